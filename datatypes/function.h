// function! and routine!: user functions and low-level routines.
//
// A function! cell: header type 24 plus attribute bits (trace, no-trace); w1
// its locals context (kind 1, values on the value stack while a call runs), w2
// the spec block's node (the spec is always held from its head), w3 the more
// block. A routine! has the same shape; its code is an index into the routine
// registry, and header bits 25-29 hold its argument count.
//
// The more block has exactly seven cells:
//   0  the body: a deep copy bound to the locals (routine: the block given), or none
//   1  the signature (a binary!), unset until the interpreter reads the spec on the first call
//   2  integer! index of the compiled body (routine: registry index), else unset
//   3  unset; an op! made from the function keeps a copy of it here
//   4  integer! node of the owning object's context for methods, else unset
//      (routine: the extra integer given)
//   5  a method's lent block (see object.h) once it lends its body to the
//      objects copied from its own, logic! false where it cannot (its body
//      holds a hash!), else unset
//   6  in a function made from a method copied late, that cell (cell.h:
//      the two are one value), else unset
// The locals context's owner cell holds a copy of the function value.
//
// A method copied late (object.h) is a cell only (cell.h): until it is
// made, it reads through its lent block, a more block whose cells past
// the body hold no signature, and whose cell `own` is a function! cell of
// the method's locals and the spec the copies were made with, which
// context_node and spec_node answer.
#pragma once

#include <cstdint>

#include "datatypes/actions.h"
#include "runtime/cell.h"
#include "runtime/memory.h"

namespace zan::function {

namespace attr {
constexpr uint32_t trace = 0x400;
constexpr uint32_t no_trace = 0x200;
constexpr uint32_t routine_flag = 0x8000;
constexpr uint32_t late = header::late;  // a method copied late: see cell.h
constexpr uint32_t arity_shift = 25;
constexpr uint32_t arity_mask = 0x1Fu << arity_shift;
}  // namespace attr

namespace more {
constexpr int body = 0, arity = 1, code = 2, op_source = 3, owner = 4, lent = 5, late = late_cell;
constexpr int size = 7;
constexpr int own = size;  // a lent block's: see above
}  // namespace more

inline Node more_node(const Cell& f) { return f.w3; }
inline bool made_late(const Cell& f) { return is_late(f); }
inline const Cell& own_cell(const Cell& f) { return memory::buffer(more_node(f))->cells()[more::own]; }
// A function's or routine's locals (inlined: every call reads them; a
// method copied late answers its method's).
[[gnu::always_inline]] inline Node context_node(const Cell& f) { return f.w1 ? f.w1 : own_cell(f).w1; }
// Any callable's spec.
inline Node spec_node(const Cell& f) { return made_late(f) ? own_cell(f).w2 : f.w2; }
// The function's locals; a method copied late is made first: for what binds
// to them or shows them.
Node own_context(const Cell& f);

// The collector's step for a more block or a native's: its cells are
// marked (the signature's binary as a buffer only: it holds no node).
void mark_more(Node& more);

// A cell of the more block; valid until the next allocation.
Cell* more_at(const Cell& f, int index);
// A new more block of `cells` unset cells.
Node make_more(uint32_t cells);

// A new function! (the caller roots it). A spec not at its head is copied from
// its head. Without a context the body (when not none) is deep-copied and
// bound to new locals made from the spec; with one (locals made from this
// spec) the body is taken as it is, a copy already bound to them. code 0 and
// owner 0 leave their cells unset.
// The spec is taken as it is: make and the function natives check it first
// with validate_spec.
Cell push(const Cell& spec, const Cell& body, Node context, int32_t code, Node owner, uint32_t flags);

// Checks a spec; answers its attribute flags. Raises bad-func-def (with the
// spec), invalid-type-spec (with the entry) or dup-vars (with the word).
uint32_t validate_spec(const Cell& spec);

// The locals collector of `function`: set-words of the body and the words of
// foreach, remove-each and repeat become locals; /extern words never do.
// Changes the spec in place (cut at /extern, /local and the collected words
// appended) and answers the block of collected words.
Cell collect_words(const Cell& spec, const Cell& body);

// From the start index: 1 for the first /local plus 1 for each word! after
// it; -1 when required and the spec has no /local.
int32_t count_locals(Node spec, int32_t start, bool required);

// --- actions ----------------------------------------------------------------------
void make(actions::Args args, Type type);
void reflect(actions::Args args, uint32_t field_symbol);
int32_t form(const Cell& value, Node buffer, bool part, int32_t budget);
int32_t mold(const Cell& value, Node buffer, actions::MoldFlags flags, bool part, int32_t budget,
             int32_t indent);
int32_t compare(const Cell& a, const Cell& b, int32_t op);
// Registers function!.
void init();

}  // namespace zan::function

namespace zan::routine {

// A new routine! for routine-registry entry `code`, its body kept as given
// (not copied), `extra` in more-block cell 4; the flag sets header bit 15.
Cell push(const Cell& spec, const Cell& body, int32_t code, int32_t extra, bool flag);
// Header bits 25-29: the number of word! entries of the spec.
void set_arity(Cell& routine);
inline int get_arity(const Cell& routine) {
    return int((routine.header & function::attr::arity_mask) >> function::attr::arity_shift);
}

int32_t form(const Cell& value, Node buffer, bool part, int32_t budget);
int32_t mold(const Cell& value, Node buffer, actions::MoldFlags flags, bool part, int32_t budget,
             int32_t indent);
int32_t compare(const Cell& a, const Cell& b, int32_t op);

// Registers routine! (parent function!).
void init();

}  // namespace zan::routine
