// The one place the interpreter's caches are dropped (see state.h).
#include "evaluator/state.h"

#include <cstring>
#include <type_traits>

#include "datatypes/object.h"
#include "evaluator/form.h"
#include "evaluator/parse_engine.h"
#include "evaluator/walk_internal.h"

namespace zan::interp {

constinit State state;
constinit steps::Table programs;

void drop_moved() {
    walk::globals.ctx = walk::stale_context;
    walk::inner_locals.ctx = walk::stale_context;
    walk::object_fields.ctx = walk::stale_context;
}

namespace {

// Each table entry ever claimed (one never claimed holds nothing, and its
// pages are left untouched).
template <class Drop>
void for_each_claimed(Drop drop) {
    for (uint32_t slot = 0; slot < steps::table_size; ++slot)
        if (steps::owners[slot].node) drop(steps::table[slot]);
}

}  // namespace

void drop_stamps() {
    for_each_claimed([](steps::Program& p) { p.changes = 0; });
    form::drop_all();
    steps::last_loop_body = nullptr;
}

void drop_answer_checks() {
    for_each_claimed([](steps::Program& p) {
        p.checked = 0;
        for (steps::Call& k : p.call) k.checked = 0;
    });
}

void init_state() {
    drop_moved();
    memory::set_moves_hook(drop_moved);
    memory::set_changes_wrap_hook(drop_stamps);
}

namespace {

// A member as a State starts: zero bytes (see state.h), its padding too, so
// that a member is seen whole to be reset.
template <class T>
void clear(T& member) {
    static_assert(std::is_trivially_copyable_v<std::remove_all_extents_t<T>>);
    std::memset(static_cast<void*>(&member), 0, sizeof member);
}

}  // namespace

// Member by member, in State's order (tests/unit/state_test.cpp counts them).
void reset_state() {
    clear(state.func_shapes);
    clear(state.op_shapes);
    stack::init();  // the stacks, their arrays kept, and throw_origin
    state.tracing = state.traced_run = walk_only;
    state.trace_quiet = false;
    // walk_only, forms_only: set from the environment for the whole run.
    state.current = nullptr;
    clear(state.globals);
    clear(state.inner_locals);
    clear(state.object_fields);
    drop_moved();
    state.pending_fast = walk::Fast::none;
    state.possible_edits = state.edits_at_loop_body = 0;
    state.last_loop_body = nullptr;
    state.answer_serial = 0;
    state.interrupt_asked = 0;
    clear(state.trace_callback);
    state.trace_mask = 0;
    state.print_ended_line = false;
    // The lexer's buffers and the parse engine's stacks stay, emptied.
    state.scans = nullptr;
    state.scan_in_used = 0;
    for (Node n : {state.parse_rules, state.parse_inputs})
        if (n) parse::detail::drop_cells(n, parse::detail::used(n));
    state.parse_keywords.clear();
    clear(state.sightings);
    form::drop_all();
    std::vector<walk::FormEntry>().swap(state.forms);
    state.forms_used = 0;
    clear(programs);
    object::drop_caches();
}

}  // namespace zan::interp
