// The natives that make functions, read and write words, bind words, build
// objects, retag series and apply functions.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "evaluator/natives.h"

namespace zan::natives {

// Declares natives that all have one shape, so they can be called through the same kind of
// pointer. The first parameter is passed to check_args; refs tells which refinements are on and in
// which slot the argument of one lies. Arguments come from the stack frame, and the status says
// whether a result was stored or an exit is under way.
stack::Status n_func(int32_t check, const int32_t* refs);
stack::Status n_function(int32_t check, const int32_t* refs);
stack::Status n_does(int32_t check, const int32_t* refs);
stack::Status n_has(int32_t check, const int32_t* refs);
stack::Status n_get(int32_t check, const int32_t* refs);
stack::Status n_set(int32_t check, const int32_t* refs);
stack::Status n_type_q(int32_t check, const int32_t* refs);
// Changes a block in place unless its refinement is given.
stack::Status n_bind(int32_t check, const int32_t* refs);
stack::Status n_in(int32_t check, const int32_t* refs);
stack::Status n_construct(int32_t check, const int32_t* refs);
stack::Status n_value_q(int32_t check, const int32_t* refs);
stack::Status n_extend(int32_t check, const int32_t* refs);
stack::Status n_unset(int32_t check, const int32_t* refs);
stack::Status n_new_line(int32_t check, const int32_t* refs);
stack::Status n_new_line_q(int32_t check, const int32_t* refs);
stack::Status n_context_q(int32_t check, const int32_t* refs);
stack::Status n_as(int32_t check, const int32_t* refs);
stack::Status n_apply(int32_t check, const int32_t* refs);

}  // namespace zan::natives

