// Blocks run again and again (loop bodies, function bodies, branches,
// parens) kept as steps: each expression decoded once into what it reads,
// which operators it applies and which function it calls, so that a run
// checks values instead of decoding cells.
//
// A program is made from a copy of the cells it reads (the block from its
// index to its end, and those of the parens and branches its steps read)
// and keeps the change stamp of each series (memory::note_change); it is
// used only while every stamp reads the same: an edited block, a node reused
// for another block or words bound elsewhere all give new stamps. (Debug
// builds compare the cells too, so a writer that does not stamp shows.) What
// it took from values (each operator, the native or function called) is
// compared with the live value when it runs, and a step that finds a value
// it does not expect hands its expression to the interpreter before anything
// visible happened. After anything that may run script code the stamps are
// checked again. Nothing here is followed as a handle until the stamp of the
// series holding it has passed that check, so the collector need not see it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "evaluator/natives.h"
#include "runtime/cell.h"

namespace zan::interp::steps {

// Bitwise equality of two cells: how a value taken when a step was made is
// compared with the live one.
[[gnu::always_inline]] inline bool same_bits(const Cell& a, const Cell& b) {
    uint64_t x[2], y[2];
    std::memcpy(x, &a, sizeof x);
    std::memcpy(y, &b, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// Holds a program for a scope, an error
// unwinding through it too: nothing refills it while a run reads it.
template <class T>
struct Pin {
    T& held;
    explicit Pin(T& t) : held(t) { ++held.pins; }
    ~Pin() { --held.pins; }
};

// A longer block's program covers the steps within its first most_cells
// cells and leaves the rest to the tree walk.
constexpr uint32_t most_cells = 64;
// Shorter blocks are looked for by their shape (see programmable).
constexpr uint32_t fewest_cells = 5;
constexpr uint32_t most_steps = 12;
constexpr uint32_t most_exprs = 40;
constexpr uint32_t most_ops = 24;
constexpr uint32_t most_args = 4;
constexpr uint32_t most_parens = 12;
constexpr uint32_t most_paren_cells = 48;
constexpr uint32_t most_calls = 4;
constexpr uint32_t most_branches = 8;
constexpr uint32_t most_call_args = 2;
constexpr uint32_t most_path_cells = 4;
// The cells of the frames a program's calls through paths lay, at most.
constexpr uint32_t most_frame_cells = 32;
// Parens nested in parens, at most.
constexpr uint32_t most_nesting = 8;
constexpr uint32_t most_choices = 4;
constexpr uint32_t most_conditions = 8;
constexpr uint32_t most_switch_cells = 16;

// How an operand is read.
enum class Read : uint8_t {
    literal,  // the cell itself: an inert literal (a lit-word: its word)
    word,     // a word's value, which must be inert
    paren,    // a paren holding one such expression, its cells kept too
    choice,   // case, switch, if, unless, either, any or all whose
              // conditions, value and branches are such expressions (see Choice)
    call,     // a call of an elementary function (see natives::elementary)
              // whose arguments are such expressions
    field,    // a path of two words, obj/field, whose head holds an object
              // and whose field an inert value, its cells kept as a paren's
    invoke,   // a paren holding one call of a function whose arguments are
              // such expressions, or such a call of a native, action or
              // function written directly: only in a calls step, which runs it
};

// The reads an expression's own code takes (all but invoke).
constexpr uint32_t reads = 6;

struct Operand {
    Cell cell;  // the literal, the word or the paren
    Read read = Read::literal;
    uint8_t expr = 0;  // paren: its expression in the program's `expr`; call, invoke: its `call`;
                       // choice: its `choice`; field: its cells in `paren_cells`
};

struct Program;
struct Op;
struct Expr;
// Code made for an expression by its first operand and operators: the
// value into v, or false where quick would not answer.
using ExprFn = bool (*)(const Program& p, const Expr& e, Cell& v);
struct Step;

// An elementary function called as an operand, a function a paren calls,
// or (bare) a native, action or function a calls step's own operand calls
// through its word: its arguments are the expressions `expr` [arg, arg + args).
struct Call {
    Cell word;    // the function's word
    Cell callee;  // its value as found
    Cell types[most_args] = {};  // elementary, through a path: what each argument may be
    natives::Fn entry = nullptr;      // elementary native: its code
    void (*routine)(Cell* args) = nullptr;  // elementary routine: its code (a routines::Fn)
    // A reading action: its common case done in place (a dispatch::Quick's).
    bool (*reading)(const Cell* args, Cell& out) = nullptr;
    uint8_t args = 0;
    uint8_t arg = 0;
    bool bare = false;  // invoke: called through its word, not in a paren
    uint8_t end = 0;    // bare: the cell after its last argument
    // A call through a path (f/ref, obj/method, obj/method/ref): word is
    // the head, or (`method`) the method's item bound to the field of the
    // object the head held (`object`), whose value callee is (another
    // object's copy of that method is called alike: see `signature`); the frame
    // takes the path's item as its name. A native's or action's refinements
    // named (their numbers, and where their arguments start). The path's
    // stamp and cells as made (the stamp compared at each call, the cells
    // too in debug builds).
    uint8_t path_count = 0;  // 0: no path
    uint8_t method = 0;
    uint8_t refs = 0;
    uint8_t ref_num[most_path_cells] = {};
    uint8_t ref_at[most_path_cells] = {};
    // The frame the call lays, as the tree walk lays it for the refinements
    // named: `slots` cells from the program's frame_cells[frame], a
    // function's refinement flags, their arguments left out (none) and its
    // locals in place; each argument's slot among them (arg_slot), where a
    // literal alone its typeset takes lies already, checked when made (the
    // callee, checked at each call, keeps its typesets while it lives): bit a
    // of `computed` is clear for those, set for the arguments valued at each
    // call.
    uint8_t frame = 0;
    uint8_t slots = 0;
    uint8_t computed = 0;
    uint8_t arg_slot[most_args] = {};
    uint32_t path_changes = 0;
    Node path = 0;  // the path's series, from path_index
    uint32_t path_index = 0;
    Cell object = {};
    Cell path_cells[most_path_cells] = {};
    // A function's method: its signature's node and stamp, which the same
    // method's copies in other objects share; the last object met whose
    // method has a signature of its own (its calls are the walk's).
    Node signature = 0;
    uint32_t signature_changes = 0;
    mutable Node other_method = 0;
    // The program of a function's body that answered the call last (see
    // answer_call), taken again while it is still the body's program,
    // or within an answer while the answer serial reads `checked`, that of
    // the answer that checked it; a call through a path of a function whose
    // calls look for no answer does not look again (its callee lasts as
    // long as the call).
    mutable Program* answered = nullptr;
    mutable uint32_t checked = 0;
    mutable bool skips_answer = false;
    // To 280 bytes: a call is found by one multiply of its index, read where
    // it lies, where a power of two would take a load and a shift.
    uint8_t pad[12] = {};
};
static_assert(sizeof(Call) == 280);
// case, switch, if, unless, either, any or all called through its word with
// its blocks written in place: each block kept as a paren's cells. Its value
// needs no frame where the word still holds the native it was made with:
// nothing in a condition or branch can fail or be seen.
struct Choice;
// Code made for a choice by its native: its value into v, or false where
// quick would not answer.
using ChoiceFn = bool (*)(const Program& p, const Choice& k, Cell& v);
struct Choice {
    ChoiceFn value_of = nullptr;
    Cell word;    // the native's word
    Cell callee;  // its value as found
    Cell types;   // switch: what its value may be; control: its condition
    uint8_t slot = 0;   // control: the native's code
    uint8_t value = 0;  // switch: its value's expression
    uint8_t count = 0;  // case, any, all: its conditions; switch: its block's cells
    uint8_t at = 0;     // switch: its block's cells in the program's `paren_cells`
    // case: each condition's expression and its branch's; control: its
    // condition's, and each branch's.
    uint8_t condition[most_conditions] = {};
    uint8_t branch[most_conditions] = {};
    // switch: for each cell, the expression of the first branch block after
    // it, or no_branch.
    uint8_t branch_of[most_switch_cells] = {};
    // case: its first `keyed` conditions, each comparing one word with an
    // integer by one operator word's `=`; switch: its integer cells, `keyed`
    // of them. Their integers in order, and (switch) the branch each chooses.
    // They are compared in turn, not looked up in a table: where the branch
    // taken repeats, the compares are foreseen and the chosen branch's value
    // read ahead, where a table's would wait for the value.
    uint8_t keyed = 0;
    int32_t keys[most_switch_cells] = {};
    uint8_t key_branch[most_switch_cells] = {};
};
// In a choice's branch: none chosen. With literal_branch: an expression
// that is a literal alone, read without its code.
constexpr uint8_t no_branch = 0xff;
constexpr uint8_t literal_branch = 0x80;
static_assert(most_exprs <= literal_branch);

// Code made for a value or assign step: its value left at base, or false
// (nothing done) where the interpreter must take the step.
using StepFn = bool (*)(const Program& p, const Step& s, Cell* base);

// An operator and its right operand.
struct Op {
    Cell word;  // the operator's word
    Cell op;    // its value as found
    Operand right;
    uint8_t fast = 0;  // its fast kind
    uint8_t at = 0;    // its word's cell (in the cells its expression was made from)
    // To 64 bytes: an operator is found by a shift of its index, not a multiply.
    uint8_t pad[8] = {};
};
static_assert(sizeof(Op) == 64);

// A first operand and the operators after it: ops [first_op, first_op + ops).
struct Expr {
    ExprFn value = nullptr;
    uint8_t pad[8] = {};  // the operand at byte 16, the whole 40 bytes: see Program::pad0
    Operand first;
    uint8_t first_op = 0;
    uint8_t ops = 0;
};

enum class Kind : uint8_t {
    general,  // the interpreter evaluates it
    value,    // an expression of operands and operators
    assign,   // a set-word and such an expression
    call,     // a native, action or function with fixed arguments, each an
              // expression as above (after a set-word when `target`)
    control,  // if, unless or either: its condition an expression as above,
              // its branches blocks; or return with such a value
    calls,    // an expression as above whose operands include invokes
              // (after a set-word when `target`): run by the steps, left to
              // the tree walk from where it got to when a call made what
              // follows uncertain
    called,   // if, unless or either whose condition is one call (an invoke
              // of arguments as above), its branches blocks
};

// A branch of a control step holding a set-word and one such expression
// (stored quietly where every branch is kept), or return and one (the
// value of a call answered on return): its cells are kept as a paren's are.
struct Branch {
    Cell set;     // the set-word, or return's word
    Cell callee;  // returns: return's value as found
    Cell types;   // returns: the typeset of its argument
    uint8_t expr = 0;  // its expression in the program's `expr`
    bool returns = false;
};

struct Step {
    StepFn run = nullptr;  // value, assign, a control step answered whole: its code
    Kind kind = Kind::general;
    uint8_t start = 0;  // its first cell
    uint8_t next = 0;   // past its last
    bool target = false;  // call, calls: after a set-word (`set`)
    bool check_after = false;  // the cell after it is a word, which may hold an operator
    uint8_t slot = 0;     // control: the native's code
    uint8_t args = 0;     // call: the argument count
    uint8_t arg = 0;      // call: its first argument in `expr`
    uint8_t branches = 0; // control: the first branch's cell
    uint8_t branch[2] = {};  // control: each branch kept (its index in `branch` + 1), or 0
    bool kept_return = false;  // control: some branch kept holds return
    uint8_t valued[2] = {};    // control: each branch of one expression make_expr takes, kept
                               // (its index in `expr` + 1), or 0
    Cell word;            // call, control: the callee's word
    Cell set;             // assign, a step with a target: the set-word; or assign: a set-path
    uint8_t field = 0;    // assign to a set-path obj/field: its cells in `paren_cells` + 1
    uint8_t chained = 0;  // assign: set-words before `set` (a: b: value), from `start`
    Cell after;           // check_after: that word
    Expr expr;            // value, assign: the expression; control: the condition (return's value)
    Cell callee;          // call, control: the value called, as found
    Cell types;           // control: the condition's typeset
    uint8_t pad[8] = {};  // to 160 bytes: see Program::pad0
};
static_assert(sizeof(Step) == 160);

// A paren some step reads, or a branch kept with its step: its cells from
// its index to its end are kept in the program's `paren_cells` from `at`,
// and its stamp checked after the block's own.
struct KeptParen {
    Node node = 0;
    uint32_t index = 0;
    uint32_t changes = 0;  // its series' stamp when kept
    uint8_t at = 0;
    uint8_t count = 0;
};

struct Program {
    // The block whose program it is (0: none), as its slot's owner reads:
    // what a run holding the program checks.
    Node node = 0;
    uint32_t index = 0;
    uint32_t pins = 0;   // runs using it now: it is not refilled meanwhile
    bool made = false;   // false: not made yet, or no steps worth keeping
    uint8_t wait = 0;    // not made: runs left before it is made (again)
    uint8_t count = 0;   // the block's cells copied: all, or most_cells
    bool used = false;   // its block ran since another block last missed the entry
    uint32_t length = 0;  // the block's cells
    uint8_t steps = 0;
    uint8_t exprs = 0;
    uint8_t ops = 0;
    uint8_t parens = 0;
    uint8_t paren_used = 0;  // cells of paren_cells taken
    uint8_t frame_used = 0;  // cells of frame_cells taken
    uint8_t calls = 0;
    uint8_t kept_branches = 0;
    uint8_t choices = 0;
    // One return, one if, unless or either whose branches are each one
    // expression, or one expression, of values quick takes and calls of
    // functions: a call of the function whose body it is may be answered
    // from it without a run (see answer_call).
    bool answers = false;
    // Answers only where its first step, an if, unless or either with a
    // kept branch of return and one expression, chooses that branch; else
    // the call runs it. Never within another answer.
    bool answers_on_return = false;
    // Handed to a run by a call whose answer it did not give (see
    // answer_call): the step that run starts at, past a first step found to
    // choose no branch.
    uint8_t first = 0;
    // How run_program takes the steps: one by one (run_steps), or where
    // every step has code of its own (`run`) and the last ends the block, in
    // a loop of their own.
    bool coded = false;
    // (The fields every made program writes lie before its arrays, and
    // the arrays most programs use before the others.)
    uint32_t changes = 0;  // the block's stamp when made (0: none matches)
    // answers: each branch's expression in `expr` (+ 1) for if, unless or
    // either; whether it calls functions (never early); the frames and cells
    // a run of it may open besides its callees' at most; the one locals
    // context its words are bound to (0: none, ~0: several); the answer it
    // was last checked in.
    uint8_t answer[2] = {};
    bool calling = false;
    uint32_t cost = 0;
    Node bound = 0;
    uint32_t checked = 0;
    // While making: the step being made wanted more room than was left.
    bool full = false;
    // The arrays lie where the steps' codes address them best, as measured:
    // with steps, expressions or arrays elsewhere, the compiler spends a
    // register more finding an operator (loops +1-3% instructions).
    uint8_t pad0[167] = {};
    Cell cells[most_cells];
    Step step[most_steps];
    Expr expr[most_exprs];
    KeptParen paren[most_parens];  // outer parens before the parens in them
    Cell paren_cells[most_paren_cells];
    Op op[most_ops];
    Call call[most_calls];
    Choice choice[most_choices];
    Branch branch[most_branches];
    Cell frame_cells[most_frame_cells];  // see Call::frame
    // To three pages, each entry of the table starting one (see Table): a
    // program of a few steps, the kind a run meets most, writes its first
    // page alone. (Aligned by its type, the entries cost the steps' code
    // instructions.)
    uint8_t pad[2272] = {};
};
static_assert(sizeof(Program) == 3 * 4096);

// Every object's methods run bodies of their own: programs of a few hundred
// objects calling methods put each other out of a table of 256 entries. An
// entry's pages are touched only once a block claims it.
constexpr uint32_t table_bits = 10;
constexpr uint32_t table_size = 1u << table_bits;

// The slot a block's position maps to in the table: the top bits of its hash.
[[gnu::always_inline]] inline uint32_t slot_of(Node node, uint32_t index) {
    return (node * 0x9E3779B1u + index * 0x85EBCA77u) >> (32 - table_bits);
}

// Each entry is on pages of its own, and start-up meets dozens of blocks
// once: a lookup reads who holds an entry (its node and index) from a
// compact copy, its slot's owner, so that a miss touches none of the
// entry's pages; and an entry never claimed is claimed only at a block's
// sights_to_claim-th sight in a row, the sights counted in the slot's
// sighting (a block that start-up runs twice or three times is not worth a
// program and its pages).
struct Position {
    Node node = 0;  // 0: none
    uint32_t index = 0;
};
struct Sighting {
    Position at;
    uint32_t times = 0;
};
constexpr uint32_t sights_to_claim = 4;
// An owner and its entry are found from one address. What program_of
// gives a block the walk keeps where its shape takes no program
// (unprogrammable) or the program made of it was not worth keeping (its
// runs count as possible edits) lies beside the entries, never made: only
// its `made` is read, and its pages stay untouched but the first.
struct alignas(4096) Table {
    Program entries[table_size];
    Program unmade[2];
    Position owners[table_size];
};
// The table itself, who holds each entry and the sightings are in State
// (evaluator/state.h), with owns, set_owner and missed.

}  // namespace zan::interp::steps
