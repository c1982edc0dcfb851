// A block's compiled form: its expressions parsed once, by the values their
// words held then, into a tree of units that run without reading the cells
// again.
//
// A unit is one expression or operand: where it starts and ends, what it
// is, and its operands (a call's arguments, an operator chain's right
// operands, a paren's statements). Running a unit does what the tree walk
// does for those cells, in the same order and with the same frames, checking
// each thing the parse took from a value (a word that held no callable, the
// callee a word held, the operator a word held) at the moment the walk would
// read it. A check that fails before the unit did anything hands the unit to
// the walk (`eval_value` from its first cell); whatever the walk took, the
// unit's parent goes on from where it ended: with its next operand where the
// walk ended where the parse said, else by the walk too. After anything that
// may have run script code the block's stamp is checked and tracing must
// still be off, so an edited block, or a traced run, is left to the walk from
// where it got to.
//
// A *quick* unit is valued with no frame and nothing run (a literal, a word
// or object field holding an inert value, numbers through operators with a
// fast kind, a paren of one such expression, an elementary function of such
// arguments): a frame there would show nothing, so none is opened, and one
// that finds anything else has done nothing and takes its full run.
//
// The form keeps a copy of the cells it was parsed from (the block's from its
// position, then each paren's and path's it reads) and the stamps of their
// series then; it is used while the block's stamp reads the same, a paren's
// or path's checked where it is read. It holds handles without the collector
// seeing them: none is followed before a stamp, or the live value compared
// bitwise, says it is still what it was.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "evaluator/interpreter.h"
#include "evaluator/natives.h"
#include "evaluator/state.h"
#include "runtime/cell.h"

namespace zan::interp::form {

enum class Kind : uint8_t {
    literal,    // a value that stands for itself
    lit_word,   // 'word: the word
    word,       // a word holding a value that is no callable, operator or unset
    field,      // a path of words through objects to an inert value
    set_word,   // word: and one expression
    set_field,  // object/field: and one expression
    paren,      // a paren: its statements
    call,       // a word holding a native, action or function, and its arguments
    chain,      // an operand, and the operators after it with their right operands
    walk,       // anything else: the tree walk's, from its first cell
};

struct Unit {
    Kind kind = Kind::walk;
    // chain: a word follows it, which may hold an operator at a run.
    bool tail = false;
    // It may be quick: made of quick kinds of units alone, as parsed.
    bool quickable = false;
    uint16_t count = 0;  // call: its arguments; chain: its operators; paren: 1 where one statement takes it whole
    uint32_t at = 0;     // its first cell in its series
    uint32_t end = 0;    // past its last, as parsed
    uint32_t cell = 0;   // its first cell in the form's `cells`
    uint32_t link = 0;   // call, paren: its operands in `links`; set_word, set_field, chain: its first
    uint32_t site = 0;   // call: in `sites`; chain: in `operators`; field, set_field, paren: in `kept`
};

// A call's callee as the parse found it, compared bitwise with the word's
// value at each call; what its shape says of its arguments and frame, read
// again when the moves epoch changed (see FuncShape); for an elementary
// function, how it is valued without a frame; for if, unless or either of
// literal blocks, the forms of its branches.
struct Site {
    Cell callee;
    Cell types[4];
    Cell body;  // a function's
    uint32_t epoch = 0;
    uint32_t falses = 0;
    uint8_t rest = 0;
    natives::Fn elementary = nullptr;
    bool (*reading)(const Cell* args, Cell& out) = nullptr;
    uint32_t control = 0;   // the choosing native's code (see walk::control)
    uint32_t branches = 0;  // its first branch's form in `inner`
};

// An operator of a chain: its word's value as found, and its right operand.
struct Operator {
    Cell op;
    uint32_t right = 0;
};

// A paren or path the form read: its series' stamp then, and where its
// cells are copied (a path's items, for field and set_field).
struct Kept {
    Node node = 0;
    uint32_t changes = 0;
    uint32_t cell = 0;
    uint32_t count = 0;
};

struct Form {
    Node node = 0;
    uint32_t index = 0;
    uint32_t changes = 0;  // the block's stamp when parsed
    uint32_t pins = 0;     // runs using it now: it is not dropped meanwhile
    std::vector<Cell> cells;  // the block's cells from index, then the parens' and paths'
    std::vector<Unit> units;
    std::vector<uint32_t> statements;  // the block's, in order
    std::vector<uint32_t> links;       // units, as operands
    std::vector<Site> sites;
    std::vector<Operator> operators;
    std::vector<Kept> kept;
    // The branches' forms, run in place of the table's (they go with this one).
    std::vector<std::unique_ptr<Form>> inner;
};

// Parses c's block from its position into a form (form_compile.cpp).
Form* compile(const Code& c);
// A site's copy of its callee's shape.
void fill(Site& site, const walk::FuncShape& shape);

// Runs a form over c's block from its position, the values left from base as
// run_frameless leaves them; what the form does not take, the walk does
// (form_run.cpp).
Status run(Form& f, Code& c, Cell* base);

// The form of c's block from its position, where it is parsed and still
// holds; parsed at a run that finds the block as the run before found it.
// nullptr: none (forms.cpp).
Form* of(const Code& c);

// Drops every form not running (the stamps wrapped; reset_state).
void drop_all();

}  // namespace zan::interp::form
