// The one place the interpreter's caches are dropped (see state.h).
#include "evaluator/state.h"

#include "evaluator/walk_internal.h"

namespace zan::interp {

constinit State state;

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
    steps::last_loop_body = nullptr;
}

void drop_answer_checks() {
    for_each_claimed([](steps::Program& p) {
        p.checked = 0;
        for (steps::Call& k : p.call) k.checked = 0;
    });
}

void init_state() {
    memory::set_moves_hook(drop_moved);
    memory::set_changes_wrap_hook(drop_stamps);
}

void reset_state() {
    stack::init();
    trace::on = trace::running = walk_only;
    trace::quiet = false;
    current = nullptr;
    walk::pending_fast = walk::Fast::none;
    drop_moved();
    walk::inner_locals = walk::InnerLocals{};
    walk::object_fields = walk::ObjectFields{};
    for (walk::FuncShape& f : walk::func_shapes) f = walk::FuncShape{};
    for (walk::OpShape& o : walk::op_shapes) o = walk::OpShape{};
    for (steps::Program& p : steps::table) p = steps::Program{};
    for (steps::Position& o : steps::owners) o = steps::Position{};
    for (steps::Sighting& s : steps::sightings) s = steps::Sighting{};
    steps::possible_edits = steps::edits_at_loop_body = 0;
    steps::last_loop_body = nullptr;
    answer_serial = 0;
}

}  // namespace zan::interp
