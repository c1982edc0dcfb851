// What an evaluation routine answers: ok, or the non-local exit in flight.
// Apart from stack.h so that the natives' calling convention, and the block
// programs that keep native entries, need not see the stacks.
#pragma once

#include <cstdint>

#include "runtime/unwind.h"

namespace zan::stack {

// An exit that crosses plain C++ code travels as the exception of the same
// code (raise_status and status_of turn one into the other).
enum class [[nodiscard]] Status : uint32_t {
    ok = 0,
    throw_ = unwind::throw_,
    exit = unwind::exit,
    return_ = unwind::return_,
    continue_ = unwind::continue_,
    break_ = unwind::break_,
};
constexpr Status ok = Status::ok;

}  // namespace zan::stack
