// The natives that start and stop non-local exits: try, catch, throw, break,
// continue, return and exit.
#pragma once

#include <cstdint>

#include "evaluator/natives.h"

namespace zan::natives {

stack::Status n_try(int32_t check, const int32_t* refs);
stack::Status n_break(int32_t check, const int32_t* refs);
stack::Status n_continue(int32_t check, const int32_t* refs);
stack::Status n_exit(int32_t check, const int32_t* refs);
stack::Status n_return(int32_t check, const int32_t* refs);
stack::Status n_throw(int32_t check, const int32_t* refs);
stack::Status n_catch(int32_t check, const int32_t* refs);

// throw/name from plain C++ code (the halt an interrupt asks for): leaves as
// the exception of a throw. False, with nothing done, when nothing would
// stop it (no catch of that name, no try/all).
bool raise_throw(const Cell& value, const Cell& name);

}  // namespace zan::natives
