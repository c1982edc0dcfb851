// The interpreter's state besides the heap, in one object, and the one place
// that drops its caches. docs/design.md tables each cache with what it keeps
// and the rule it keeps: the moves epoch, change stamps, or a count the
// interpreter keeps. An entry checked against its rule at every use needs no
// dropping; the drops here are for those that cannot be (too hot to check,
// or their count wrapped).
//
// The code reaches each member by the name it has where it is used
// (stack::s, trace::on, interp::current...): references bound below, which
// address the member as a global is addressed.
//
// Every member starts as zero bytes, so the object lies in the zeroed data,
// and a member is reset by clearing it; what start-up sets otherwise,
// init_state and reset_state set (tests/unit/state_test.cpp holds both to
// it). The block programs' table lies beside it (see `programs`).
#pragma once

#include <bit>
#include <csignal>
#include <cstdint>
#include <memory>
#include <vector>

#include "evaluator/block_steps.h"
#include "runtime/cell.h"

namespace zan::interp {
struct Code;
}  // namespace zan::interp

namespace zan::lexer {
struct State;
}  // namespace zan::lexer

namespace zan::interp::form {
struct Form;
}  // namespace zan::interp::form

namespace zan::stack {

// One call frame. The called word's symbol is kept whole (not in 16 header
// bits), so names above 65,535 stay right in errors and backtraces.
struct Frame {
    uint32_t header;        // kind and flags
    uint32_t prev_base;     // argument base (slot index) when the frame was pushed
    Node word_context;      // context of the called word, 0 for none
    Node func_context;      // locals context (frames of mark_func), else 0
    uint32_t saved_values;  // that context's values reference at call time
    uint32_t symbol;        // symbol id naming the frame
    Frame* end;             // the frame limit when the frame was pushed
};

// The value stack and the frame stack (see stack.h).
struct Stacks {
    Cell* bottom = nullptr;
    Cell* top = nullptr;  // first free slot
    Cell* end = nullptr;
    Cell* base = nullptr;  // slot 0 of the running call
    Frame* frame_bottom = nullptr;
    Frame* frame_top = nullptr;  // first free frame
    Frame* frame_end = nullptr;  // the frame limit, lowered by block runs without frames
    const char* native_limit = nullptr;  // lowest native stack address evaluation may reach
    // The limit the native stack really has: native_limit is put out of
    // reach while an interrupt is asked, so that the next depth check sees it.
    const char* real_limit = nullptr;
};

}  // namespace zan::stack

namespace zan::interp {

namespace walk {

// A context node no word holds: the globals and the inner locals are marked
// stale with it (by init_state and drop_moved; a State not yet started holds
// 0 there, and nothing evaluates before start-up).
constexpr Node stale_context = ~Node(0);

// The global context's node and its values, read again after every move of
// buffers (a collection, which also renumbers nodes, or an expansion).
struct GlobalValues {
    Node ctx = 0;
    Node values = 0;
    Cell* cells = nullptr;
};

// The locals context of the innermost function body run (see LocalsScope)
// and its values on the value stack, marked stale like the globals (a
// collection may renumber or free the context's node); epoch: when it was
// read, for the outer run's to be put back only while it still holds.
// Set and saved field by field: a write of some fields read back as one wide
// copy stalls on every call.
struct InnerLocals {
    Node ctx = 0;
    Cell* cells = nullptr;
    uint32_t epoch = 0;
    void set(Node c, Cell* v, uint32_t e) {
        ctx = c;
        cells = v;
        epoch = e;
    }
};

// The object context whose fields the last method called reads and stores:
// its values, its word records and its context cell (the owner after it),
// read at that call, so that steps find its words' slots as they find the
// globals' (see near_slot); marked stale like the globals.
struct ObjectFields {
    Node ctx = 0;
    Cell* values = nullptr;
    Cell* words = nullptr;
    const Cell* cell = nullptr;
};

// Operators with a fast path on numbers (see fast_apply).
// (strict_eq answers where eq does, two integers or two characters, the
// same: it lies among the comparisons.)
enum class Fast : uint8_t { none, add, subtract, multiply, divide, eq, strict_eq, ne, lt, gt, le, ge, modulo, remainder,
                            and_, or_, xor_ };

// The two argument typesets of an operator's routine whose signature is
// just those (plain arguments, no refinements), kept by its more-block node
// while the moves epoch is unchanged (see FuncShape).
struct OpShape {
    Node more = 0;
    uint32_t epoch = 0;
    bool plain = false;
    Cell e[2];
};

// What a call through a word takes from the callee's signature and more
// block, kept by its more-block node while the moves epoch is unchanged (a
// collection, the only thing that renumbers or frees nodes, bumps it): the
// fixed arguments' typesets and kinds; for a function the cells
// pushed after them (false for each refinement and for the locals' one, none
// for their arguments and the other locals) and the body, for a native or
// action nothing more. A callee the shape does not cover (a routine, a C++
// body, a return: word in its spec, more arguments or cells than it holds) is
// kept with `covered` clear, as is an entry never filled.
struct FuncShape {
    Node more = 0;
    uint32_t epoch = 0;
    bool covered = false;
    uint8_t args = 0;
    uint8_t rest = 0;
    uint32_t falses = 0;  // bit i: the i-th cell after the arguments is false
    // Calls look for no answer from its body's program (see answer_call)
    // while the shape holds: its body neither answers whole nor may return
    // from its first step, or an answer that went through calls gave up.
    // Read only where covered.
    mutable bool skips_answer = false;
    uint8_t open = 0;    // bit i: argument i takes every type but unset
    uint8_t quoted = 0;  // bit i: argument i is not evaluated (see ArgKind)
    uint8_t got = 0;     // bit i: argument i is got (see ArgKind)
    Cell body;
    Cell e[4];
};

// Deletes a form (evaluator/forms.cpp, where a form is complete).
struct FormDeleter {
    void operator()(form::Form* f) const;
};

// A block position's entry in the table of forms (evaluator/forms.cpp): the
// stamp its last run found, and its form once parsed.
struct FormEntry {
    Node node = 0;  // 0: a free slot
    uint32_t index = 0;
    uint32_t changes = 0;
    std::unique_ptr<form::Form, FormDeleter> form;
};

// Each object's methods are functions of their own, and a program of many
// objects calls hundreds of them: a table of 64 shapes had them put each
// other out at every call. Found by the top bits of the more node's hash:
// an object's methods are made together, at strides that the low bits
// alone would map to a few slots. Slots go in pairs, the shape met last
// first: a function not found at its slot is looked for in the other.
constexpr uint32_t shape_bits = 10;
[[gnu::always_inline]] inline uint32_t shape_slot(Node more) { return (more * 0x9E3779B1u) >> (32 - shape_bits); }

}  // namespace walk

struct State {
    // First: at the object's start a shape's address takes no more
    // arithmetic than a global array's.
    walk::FuncShape func_shapes[1u << walk::shape_bits];
    walk::OpShape op_shapes[16];
    stack::Stacks stacks;
    // Frame where a throw started (0 when unset); the next where-lookup clears it.
    uint32_t throw_origin = 0;
    // Tracing now; and a run of do/trace in progress (tracing can be on only
    // then): blocks run with frames of their own, so callbacks see the
    // stacks they always did.
    bool tracing = false;
    bool traced_run = false;
    // Under ZAN_WALK, where `tracing` stays set for the walk: tracing is off by
    // the script's account (trace false, a function called from C++ code), so
    // no event reaches the callback.
    bool trace_quiet = false;
    // Set by ZAN_WALK: the tree walk takes every block (see interp::init).
    bool walk_only = false;
    // Set by ZAN_FORMS: every block run without a frame is run by its form
    // (evaluator/form.h), no program made, no call answered.
    bool forms_only = false;
    // The block and position evaluated now (an error's near field).
    Code* current = nullptr;
    walk::GlobalValues globals;
    walk::InnerLocals inner_locals;
    walk::ObjectFields object_fields;
    // The fast kind of the operator whose call infix_call is about to open: its
    // operands are fetched as for any call, then fast_apply may answer in place
    // of the operator's routine.
    walk::Fast pending_fast = walk::Fast::none;
    // A count of the runs that may have edited a cell anywhere: a block run
    // without a program or traced, a program leaving its steps, a step that
    // ran script code (a branch run, the tree walk, a call of anything but a
    // function whose run added nothing to the count). A loop whose body's
    // last run took its program (last_loop_body) and left the count as it
    // found it (edits_at_loop_body), with nothing run since, may take that
    // program again without comparing its cells.
    uint32_t possible_edits = 0;
    uint32_t edits_at_loop_body = 0;
    steps::Program* last_loop_body = nullptr;
    // The serial of the answered call being looked at (see answer_call): a
    // body's program, or a call's, checked under it is not checked again.
    uint32_t answer_serial = 0;
    // Asked to halt (Ctrl+C, a terminating signal): set by a signal handler,
    // taken at the next depth check (see stack::interrupt).
    volatile sig_atomic_t interrupt_asked = 0;
    // do/trace's callback (a root, which trace.cpp marks; no value, type
    // any, while no run is traced) and the events it takes.
    Cell trace_callback;
    uint32_t trace_mask = 0;
    // Whether the last print or prin ended its line.
    bool print_ended_line = false;
    // The lexer's running scans (the innermost; each links to the one it
    // runs in) and its buffers, made at its start-up: the cells the scans
    // put out (by index, so that it may grow) and the text converted for
    // them, of which in_used bytes are taken.
    lexer::State* scans = nullptr;
    Cell* scan_out = nullptr;
    uint32_t scan_out_cap = 0;
    uint8_t* scan_in = nullptr;
    uint32_t scan_in_used = 0;
    // The parse engine's two stacks (blocks made at its start-up, which
    // parse.cpp marks) and each symbol's keyword as met (see keyword_of).
    Node parse_rules = 0;
    Node parse_inputs = 0;
    std::vector<uint8_t> parse_keywords;
    // Blocks seen at the program table's slots, not yet claimed (see
    // block_steps.h).
    steps::Sighting sightings[steps::table_size];
    // The blocks' forms, by block and position (a power of two of slots,
    // forms_used of them taken; see evaluator/forms.cpp).
    std::vector<walk::FormEntry> forms;
    uint32_t forms_used = 0;
};

extern State state;

// The block programs' table, each entry on pages of its own, touched only
// once a block claims it: the interpreter's state as State's members are,
// reset with them, but an object of its own, so that the compiler knows a
// store into a program leaves State alone (as a member of State it cost a
// while loop three instructions a turn, bench loop +0.5%, string +1.4%).
extern steps::Table programs;

// Marks the caches stale and installs the drops below with the memory
// manager, once at start-up.
void init_state();

// Buffers moved (a collection or an expansion bumped memory::moves()): the
// global context's values, the innermost locals and the method's object
// fields are read again.
void drop_moved();

// The stamp count wrapped and every live series reads 1: no kept stamp may
// match now, and no loop body is taken again unchecked.
void drop_stamps();

// The answer serial wrapped: no program or call counts as checked.
void drop_answer_checks();

// The interpreter as start-up leaves it: empty stacks, tracing off (on
// under ZAN_WALK), nothing being evaluated, every cache empty. Tests call it
// between cases.
void reset_state();

// --- the members by the names the code uses ---------------------------------------
inline constexpr bool& walk_only = state.walk_only;
inline constexpr bool& forms_only = state.forms_only;
inline constexpr Code*& current = state.current;
inline constexpr uint32_t& answer_serial = state.answer_serial;
namespace walk {
inline constexpr GlobalValues& globals = state.globals;
inline constexpr InnerLocals& inner_locals = state.inner_locals;
inline constexpr ObjectFields& object_fields = state.object_fields;
inline constexpr Fast& pending_fast = state.pending_fast;
inline constexpr OpShape (&op_shapes)[16] = state.op_shapes;
inline constexpr FuncShape (&func_shapes)[1u << shape_bits] = state.func_shapes;
}  // namespace walk
namespace steps {
inline constexpr uint32_t& possible_edits = state.possible_edits;
inline constexpr uint32_t& edits_at_loop_body = state.edits_at_loop_body;
inline constexpr Program*& last_loop_body = state.last_loop_body;
inline constexpr Sighting (&sightings)[table_size] = state.sightings;
inline constexpr Position (&owners)[table_size] = programs.owners;
inline constexpr Program (&table)[table_size] = programs.entries;
inline constexpr Program &unprogrammable = programs.unmade[0], &not_worth_keeping = programs.unmade[1];

// Whether the entry at slot holds the program of the block at (node,
// index), made or not yet.
[[gnu::always_inline]] inline bool owns(uint32_t slot, Node node, uint32_t index) {
    return owners[slot].node == node && owners[slot].index == index;
}
// The same for a position read whole (as a cursor's node and position lie
// side by side, as an owner's do): one compare.
[[gnu::always_inline]] inline bool owns(uint32_t slot, Position at) {
    return std::bit_cast<uint64_t>(owners[slot]) == std::bit_cast<uint64_t>(at);
}

// Gives the entry at slot to (node, index), its state left as it is.
void set_owner(uint32_t slot, Node node, uint32_t index);

// A sight of (node, index) whose entry at slot is not its own. An entry
// claimed before is claimed for it unless pinned, to be made at its next
// run: false. An entry never claimed counts the sight (false) and is
// claimed at the sights_to_claim-th in a row: true, the entry then (node,
// index)'s as though claimed at the sight before.
[[gnu::noinline]] bool missed(uint32_t slot, Node node, uint32_t index);
}  // namespace steps

}  // namespace zan::interp

namespace zan::stack {
inline constexpr Stacks& s = interp::state.stacks;
inline constexpr uint32_t& throw_origin = interp::state.throw_origin;
}  // namespace zan::stack

namespace zan::trace {
inline constexpr bool& on = interp::state.tracing;
inline constexpr bool& running = interp::state.traced_run;
inline constexpr bool& quiet = interp::state.trace_quiet;
}  // namespace zan::trace
