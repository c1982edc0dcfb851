// The interpreter's state besides the heap, and the one place that drops its
// caches. docs/design.md tables each cache with what it keeps and the rule
// it stands by: the moves epoch, change stamps, or a count the interpreter
// keeps. An entry checked against its rule at every use needs no dropping;
// the ones here are those that cannot be (too hot to check, or their count
// wrapped).
#pragma once

#include <cstdint>

namespace zan::interp {

// The serial of the answered call being looked at (see answer_call): a
// body's program, or a call's, checked under it is not checked again.
extern uint32_t answer_serial;

// Installs the drops below with the memory manager, once at start-up.
void init_state();

// Buffers moved (a collection or an expansion bumped memory::moves()): the
// global context's values and the innermost locals are read again.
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

}  // namespace zan::interp
