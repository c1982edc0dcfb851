// The interpreter's state besides the heap, in one object, and the one place
// that drops its caches. docs/design.md tables each cache with what it keeps
// and the rule it keeps: the moves epoch, change stamps, or a count the
// interpreter keeps. An entry checked against its rule at every use needs no
// dropping; the drops here are for those that cannot be (too hot to check,
// or their count wrapped).
//
// The code reaches each member by the name it has where it is used
// (stack::s, trace::on, interp::current...): references bound below, which
// address the member as a global is addressed. The block programs' table
// stays beside the programs, reached by the drops.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace zan::interp {
struct Code;
namespace steps {
struct Program;
}
}  // namespace zan::interp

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
};

}  // namespace zan::stack

namespace zan::interp {

namespace walk {

// A context node no word holds: the globals and the inner locals are marked
// stale with it.
constexpr Node stale_context = ~Node(0);

// The global context's node and its values, read again after every move of
// buffers (a collection, which also renumbers nodes, or an expansion).
struct GlobalValues {
    Node ctx = stale_context;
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
    Node ctx = stale_context;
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
    Node ctx = stale_context;
    Cell* values = nullptr;
    Cell* words = nullptr;
    const Cell* cell = nullptr;
};

// Operators with a fast path on numbers (see fast_apply).
enum class Fast : uint8_t { none, add, subtract, multiply, divide, eq, ne, lt, gt, le, ge, modulo, remainder };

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
// kept with `general` set.
struct FuncShape {
    Node more = 0;
    uint32_t epoch = 0;
    bool general = true;
    uint8_t args = 0;
    uint8_t rest = 0;
    uint32_t falses = 0;  // bit i: the i-th cell after the arguments is false
    // Calls look for no answer from its body's program (see answer_call)
    // while the shape holds: its body neither answers whole nor may return
    // from its first step, or an answer that went through calls gave up.
    mutable bool skips_answer = true;
    uint8_t open = 0;    // bit i: argument i takes every type but unset
    uint8_t quoted = 0;  // bit i: argument i is not evaluated (see ArgKind)
    uint8_t got = 0;     // bit i: argument i is got (see ArgKind)
    Cell body;
    Cell e[4];
};

}  // namespace walk

struct State {
    // First: at the object's start a shape's address takes no more
    // arithmetic than a global array's.
    walk::FuncShape func_shapes[64];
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
};

extern State state;

// Installs the drops below with the memory manager, once at start-up.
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
inline constexpr Code*& current = state.current;
inline constexpr uint32_t& answer_serial = state.answer_serial;
namespace walk {
inline constexpr GlobalValues& globals = state.globals;
inline constexpr InnerLocals& inner_locals = state.inner_locals;
inline constexpr ObjectFields& object_fields = state.object_fields;
inline constexpr Fast& pending_fast = state.pending_fast;
inline constexpr OpShape (&op_shapes)[16] = state.op_shapes;
inline constexpr FuncShape (&func_shapes)[64] = state.func_shapes;
}  // namespace walk
namespace steps {
inline constexpr uint32_t& possible_edits = state.possible_edits;
inline constexpr uint32_t& edits_at_loop_body = state.edits_at_loop_body;
inline constexpr Program*& last_loop_body = state.last_loop_body;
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
