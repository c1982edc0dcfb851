// The evaluator's side of the datatypes' hooks (datatype_callbacks.h).
#include "evaluator/datatype_callbacks.h"

#include "datatypes/object.h"
#include "datatypes/port.h"
#include "evaluator/dispatch.h"
#include "evaluator/interpreter.h"
#include "evaluator/signature.h"
#include "evaluator/stack.h"

namespace zan::interp {

namespace {

// An object's body, evaluated for its effects.
void interpreter_eval(const Cell& block) {
    Cell* top = stack::s.top;
    stack::raise_status(interp::run_block(block));
    stack::s.top = top;
}

// A change handler run in a function frame named after its field, laid by
// its signature: its arguments fitted (missing ones none, extra ones
// dropped), its refinements unused, its locals.
void interpreter_call(const Cell& handler_in, const Cell&, uint32_t name, const Cell* args, int count) {
    Cell handler = object::made_copy(handler_in);
    Cell* callee_slot = stack::push(handler);
    Cell word = make_cell(Type::word, 0, name, uint32_t(-1));
    const Signature& sig = signature(handler);
    stack::mark_interp_func(word);
    for (uint32_t i = 0; i < sig.fixed; ++i) stack::push(int(i) < count ? args[i] : none_cell());
    push_unused_refinements(sig);
    push_locals(sig);
    stack::raise_status(interp::exec_function(handler, word));
    stack::unwind();
    stack::s.top = callee_slot;
}


// A port actor's function called with the arguments; answers its result.
Cell call_with_args(const Cell& fn, const Cell* args, uint32_t count, uint32_t name) {
    Cell* base = stack::s.top;
    stack::raise_status(call(fn, args, count, name));
    Cell result = stack::s.top[-1];
    stack::s.top = base;
    return result;
}

}  // namespace

void install_datatype_hooks() {
    object::set_interpreter({interpreter_eval, interpreter_call});
    port::set_function_caller(call_with_args);
    dispatch::set_port_table(&port::table_of);
}

}  // namespace zan::interp
