// The interpreter: evaluates blocks of values expression by expression.
//
// Every routine here pushes its result on the value stack (one value) or, for
// the block-level routines, leaves it in the caller's result slot. Routines
// answer a stack::Status: ok, or the code of a break, continue, return, exit
// or throw in flight. A non-ok status means the exit search has already set
// the stacks up for its target: every level on the way returns the status at
// once and touches nothing. Errors are C++ exceptions (unwind::Thrown); their
// catchers cut the stacks back themselves (stack::cut_back).
//
// A position in a block is a cell index from the buffer's start; buffers may
// move on any allocation, so values are read by index and copied out before
// anything else runs.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "evaluator/stack.h"
#include "evaluator/trace.h"
#include "runtime/memory.h"

namespace zan::interp {

using stack::Status;

// An evaluation cursor over a block.
struct Code {
    Node node;      // the block's buffer
    uint32_t pos;   // next value to evaluate
    uint32_t end;   // past the last value
    Cell block;     // the block value itself, for trace events and errors
    // The buffer as last read, valid while the memory manager's moves epoch
    // still reads `epoch`.
    mutable memory::Series* series = nullptr;
    mutable uint32_t epoch = 0;
    uint32_t start = 0;  // where the expression being evaluated began (an error's near)
};
// Inline: every block and paren evaluated starts here.
[[gnu::always_inline]] inline Code code_of(const Cell& block) {
    Node n = series_node(block);
    memory::Series* s = memory::buffer(n);
    uint32_t len = (s->tail - s->head) / sizeof(Cell);
    uint32_t pos = series_index(block);
    return Code{n, pos > len ? len : pos, len, block, s, memory::moves()};
}
// The value at a position, or nullptr past the end (or past a shrunk tail).
[[gnu::always_inline]] inline const Cell* value_at(const Code& c, uint32_t pos) {
    if (pos >= c.end) return nullptr;
    if (c.epoch != memory::moves()) [[unlikely]] {
        c.series = memory::buffer(c.node);
        c.epoch = memory::moves();
    }
    // Compared in bytes: no division of the length on every read.
    memory::Series* s = c.series;
    uint64_t at = s->head + uint64_t(pos) * sizeof(Cell);
    if (at >= s->tail) return nullptr;
    return reinterpret_cast<const Cell*>(s->data() + at);
}

// Apply modes of call_from_code and fetch_args.
namespace mode {
constexpr int word = 0;   // calls through a word or a path
constexpr int all = 1;    // apply/all
constexpr int named = 2;  // apply without /all
constexpr int safer = 4;  // apply/safer
}  // namespace mode

void init();

// native!, action!, function! or routine!: what call() and call_from_code() can run.
[[gnu::always_inline]] inline bool is_callable(Type t) {
    return t == Type::native || t == Type::action || t == Type::function || t == Type::routine;
}

// Sets a word's value as a set-word does: a plain store where nothing can
// hear of it, else through context::set (errors and change hooks included).
void set_word(Cell& word, const Cell& value);
// The plain store alone: false, with nothing stored, where set_word would go
// through context::set (which may raise or run a change handler).
bool set_word_quiet(const Cell& word, const Cell& value);

// A word a loop sets on every step, with the value slot a quiet store goes
// to (a global's, or a local of the function running the loop), kept while
// the moves epoch it was found in is unchanged: later steps store without looking
// the word up.
struct LoopWord {
    Cell* slot = nullptr;
    uint32_t epoch = 0;
};
bool set_loop_word_found(LoopWord& loop_word, const Cell& word, const Cell& value);
// set_word_quiet for a loop's word.
[[gnu::always_inline]] inline bool set_loop_word(LoopWord& loop_word, const Cell& word, const Cell& value) {
    if (loop_word.slot && loop_word.epoch == memory::moves()) [[likely]] {
        *loop_word.slot = value;
        return true;
    }
    return set_loop_word_found(loop_word, word, value);
}

// Where a block run leaves its value: pushed as one value, or in the
// caller's result slot (its slot 0) with the top put back where the run
// found it.
enum class Leave : bool { pushed, in_result_slot };

// Whether a block run is a loop's body, and what the loop knows of it. A
// body's program is noted for the loop's next run, which takes it again
// unchecked where nothing ran since; a body leaves its value pushed.
enum class Loop : uint8_t {
    none,           // not a loop's body
    body,           // a loop's body, run after anything else
    again,          // the body again: the loop ran it last, that run ended normally and nothing ran since
    again_untraced  // again, with tracing known to be off: no test for it
};

namespace steps {
struct Program;
}
namespace form {
struct Form;
}

// How run_block runs a block.
struct BlockRun {
    Leave leave = Leave::pushed;
    Loop loop = Loop::none;
    // The frames the run counts as in the call depth: 2 for a paren run as
    // a value, which a traced run gives a frame of its own and its block's.
    uint32_t frames = 1;
    // The block's program, found and checked just before (nothing since
    // could change its cells).
    steps::Program* program = nullptr;
    // The block's form, parsed with the form that runs it (a branch): taken
    // in place of the table's while the block's stamp reads as parsed.
    form::Form* form = nullptr;
    // One expression only, from the block's position, its value pushed:
    // where it ended (at the tail, where it began: the value is unset).
    uint32_t* next = nullptr;
};

// Where run_block's untraced run is made: in a call, or in place (the
// evaluator's hottest callers; they include walk_internal.h).
enum class Made : bool { called, in_place };

// The two ways run_block runs a block, called from it alone.
namespace block_run {
// With a frame of its own, as traced runs keep them (and one more where the
// run counts as two frames).
Status framed(const Cell& block, Leave leave, uint32_t frames);
// Without a frame: the results go on from the top the run found, and it
// counts as `frames` frames in the call depth.
Status frameless(const Cell& block, Leave leave, uint32_t frames);
Status loop_body(const Cell& block, bool again);
Status with_program(const Cell& block, Leave leave, uint32_t frames, steps::Program* program);
Status with_form(const Cell& block, Leave leave, uint32_t frames, form::Form* form);
Status one_expression(const Cell& block, uint32_t& next);
}  // namespace block_run

namespace walk {
// block_run::frameless made in place (walk_internal.h).
template <bool Loop>
[[gnu::always_inline]] inline Status run_frameless(const Cell& block, Leave leave, uint32_t frames, bool again,
                                                   steps::Program* found, form::Form* form = nullptr);
}  // namespace walk

// Runs a block as `how` says: with a frame of its own in traced runs, else
// without (see block_run). Inline: every body, branch and paren run starts
// here, and a call with a constant `how` folds to one of them.
template <Made made = Made::called>
[[gnu::always_inline]] inline Status run_block(const Cell& block, const BlockRun& how = {}) {
    if (how.next) return block_run::one_expression(block, *how.next);
    stack::check_block_depth();
    if (how.loop != Loop::again_untraced && trace::running) [[unlikely]]
        return block_run::framed(block, how.leave, how.frames);
    if constexpr (made == Made::in_place) {
        if (how.loop != Loop::none)
            return walk::run_frameless<true>(block, Leave::pushed, 1, how.loop != Loop::body, how.program);
        return walk::run_frameless<false>(block, how.leave, how.frames, false, how.program, how.form);
    } else {
        if (how.loop != Loop::none) return block_run::loop_body(block, how.loop != Loop::body);
        if (how.program) return block_run::with_program(block, how.leave, how.frames, how.program);
        if (how.form) return block_run::with_form(block, how.leave, how.frames, how.form);
        return block_run::frameless(block, how.leave, how.frames);
    }
}

// Whether an expression goes on into the operators written after its first
// value (1 + 2 * 3 as a whole), or stops before them, as an operator's right
// operand and apply/safer's arguments do.
enum class Infix : bool { take, stop };

// Evaluates one expression at c.pos and pushes its value; c.pos moves past it.
Status eval_expression(Code& c, Infix infix = Infix::take);
// The same for the value at c.pos, which the caller has just read (where
// it lies: it is copied before anything runs).
Status eval_value(Code& c, const Cell& value, Infix infix = Infix::take);


// How a callable is called: before its arguments, or as an operator between
// them (its left operand already pushed, just above the top).
enum class Called : bool { prefix, infix };

// Calls a native!, action!, function! or routine! with its arguments taken
// from c (null: no block, arguments completed by refinements and apply
// rules). path and path_pos name the refinements of a call through a path.
// The result is pushed.
Status call_from_code(const Cell& callable, Code* c, const Cell& name, const Cell* path, uint32_t path_pos, int mode,
              Called called = Called::prefix);

// Runs a function whose arguments are in place in the top frame.
Status exec_function(const Cell& fn, const Cell& name);

// Runs a callable with the given argument values (refinements absent):
// how the runtime calls script functions back from C++. The frame is
// named by `name` (a symbol id; 0 for <anon>); tracing is off during the call.
// The result is pushed. Missing arguments are none. The argument cells must
// stay reachable by the collector while the call runs (on the value stack,
// for instance): they are copied only once the frame is open.
Status call(const Cell& callable, const Cell* args, uint32_t count, uint32_t name = 0);

// Installs the lexer's callback hooks (the <lexer-callback> calls).
void install_lexer_hooks();

// The spec word at `index` among a callable's words before /local
// (arguments, refinements and return: in spec order; see Param::spec_at),
// for error reports.
Cell spec_word(const Cell& callable, uint32_t index);
// The callable of the nearest interpreted call, or none.
Cell running_callable();
// Raises expect-arg for argument k of refinement r of the running call,
// named by its place in the callable's spec as its signature records it.
[[noreturn]] void expect_refinement_arg(const Cell& value, uint32_t r, uint32_t k = 0);

// What a path evaluation does at its end: the value taken, a callable there
// called (a path); the value taken as it is (a get-path); or `value` assigned
// there (a set-path).
enum class PathUse : uint8_t { evaluate, get, set };
// Whether keys are compared with letter case (get/case).
enum class Case : bool { ignored, sensitive };

// Path evaluation, as `use` says. The result is pushed.
//
// With a resume record (four value-stack cells, the first with w1 = 0 when
// fresh) a paren item is not evaluated: the walk stops before it, keeps its
// state in the record (cell 0: w1 the item's index + 1, w2 the kind, w3 the
// position; cell 1 the current value; cell 2 the parent) and answers with the
// top at cell 3. The caller evaluates the paren, leaves its value on the top
// and calls again with the record to go on from that item.
Status eval_path(const Cell& path, Code* c, PathUse use, const Cell* value, Cell* resume = nullptr,
                 Case letters = Case::ignored);

// Kinds of a resume record's current value.
namespace resume_kind {
constexpr uint32_t head = 0;     // the head word's value, fetched again
constexpr uint32_t on_stack = 1; // a value-stack slot (position + 1)
constexpr uint32_t element = 2;  // a cell of the parent's buffer (index)
constexpr uint32_t copy = 4;     // the copy kept in cell 1
}  // namespace resume_kind

// current (the block and position evaluated now) and walk_only (set by
// ZAN_WALK) are in evaluator/state.h.

}  // namespace zan::interp
