// Calls through a path naming refinements (f/ref, obj/method/ref) and short
// object paths, without the general path walk: the refinements a path
// names are planned once per path and callee and checked at each call.
#include <cstdio>

#include "evaluator/walk_internal.h"

namespace zan::interp {

namespace {

// The entry of a refinement spelled as in the spec; -1 when none is (a case
// variant is left to find_refinement). A spec names a refinement once in any
// case (func refuses duplicates), so the first spelling that matches is it.
int32_t refinement_spelled(Entries& entries, uint32_t from, uint32_t sym) {
    for (uint32_t i = from; i < entries.n; ++i) {
        const Cell& e = entries.at(i);
        if (is(e, Type::refinement) && word_symbol(e) == sym) return int32_t(i);
    }
    return -1;
}

}  // namespace

namespace walk {

bool plan_refinements(Node cache, const Cell& path, uint32_t path_pos, NamedRefinements& named) {
    memory::Series* ps = memory::buffer(series_node(path));
    uint32_t n = (ps->tail - ps->head) / sizeof(Cell);
    if (path_pos >= n || n - path_pos > NamedRefinements::most) return false;
    Entries entries(cache);
    uint32_t from = 0;
    for (uint32_t p = path_pos; p < n; ++p) {
        const Cell& item = memory::buffer(series_node(path))->cells()[p];
        if (!is(item, Type::word)) return false;
        int32_t at = refinement_spelled(entries, from, word_symbol(item));
        if (at < 0) {
            at = find_refinement(cache, word_symbol(item));
            if (at < int32_t(from)) return false;
        }
        named.at[named.count++] = uint32_t(at);
        from = uint32_t(at) + 1;
    }
    return true;
}

// The arguments of a call naming refinements in spec order, in one pass over
// the arity cache: what fetch_args does for them, refinement by refinement.
// A refinement's arguments at the block's end are an error even where a fixed
// argument would take unset.
Status fetch_refined(const Cell& fn, Type t, Code& c, const Cell& name, Node cache,
                     const NamedRefinements& named) {
    bool function = t == Type::function || t == Type::routine;
    int32_t refs[max_refinements];
    if (!function) std::copy(no_refinements, no_refinements + max_refinements, refs);
    uint32_t next = 0;
    bool active = true, fixed = true;
    int32_t local_count = 0;
    Entries entries(cache);
    for (uint32_t i = 0; i < entries.n; ++i) {
        Cell e = entries.at(i);
        if (is(e, Type::typeset)) {
            if ((e.header & kind_mask) == kind_return) continue;
            if (!active) {
                if (function) stack::push(none_cell());
                continue;
            }
            if (!fixed && !value_at(c, c.pos)) {
                Cell word = spec_word(fn, i);
                errors::fire(errors::id::no_arg, &name, &word);
            }
            Status st = fetch_arg(fn, e, i, c, name);
            if (st) return st;
        } else if (is(e, Type::refinement)) {
            fixed = false;
            active = next < named.count && named.at[next] == i;
            if (active) ++next;
            if (function) {
                stack::push(logic_cell(active));
            } else if (active) {
                int32_t num = int32_t(e.w3 & 0xFFFF) - 1;
                if (num < max_refinements) refs[num] = int32_t(stack::s.top - stack::s.base);
            }
        } else if (is(e, Type::integer) && function) {
            local_count = int_of(e);
        }
    }
    if (trace::on) [[unlikely]]  // turned on by an argument
        trace::dispatch(trace::event::call, nullptr, -1, &fn, &name);
    return run_fetched(fn, t, refs, local_count);
}

}  // namespace walk

namespace {

// --- per-path call plans ------------------------------------------------------------

// What a call through a path naming refinements (f/ref) needs, kept per path
// (its node and index, and the item its refinements start at) and callee
// (its more-block node) while the moves epoch stands and the path keeps its
// change stamp (debug builds check that its items still spell the same
// words): the refinements
// planned, and for a function with a Zan body the cells of its frame in order
// (`kinds`, two bits a slot: an argument fetched by its typeset, or false,
// true or none pushed) with its body. A path whose refinements need the
// general road is not kept. A plan is pinned while a call fetches its
// arguments by it: nothing refills it then, so the call reads it in place.
struct PathPlan {
    Node path = 0;
    uint32_t at = 0;
    uint32_t from = 0;
    Node more = 0;
    uint32_t epoch = 0;
    uint32_t changes = 0;  // the path's stamp when filled
    NamedRefinements named;
    uint32_t syms[NamedRefinements::most];
    bool shaped = false;
    RefinedFrame frame;
    uint32_t pins = 0;  // calls fetching their arguments by the plan now
    Cell body;
};
PathPlan path_plans[32];

}  // namespace

namespace walk {

void drop_path_stamps() {
    for (PathPlan& p : path_plans) p.path = 0;
}

bool lay_refined(const Cell& fn, Node cache, const NamedRefinements& named, RefinedFrame& out) {
    const Cell* more = cells(callable_more(fn));
    if (!is(fn, Type::function) || !is(more[0], Type::block) || is(more[2], Type::integer)) return false;
    Entries entries(cache);
    uint32_t slots = 0, fetches = 0, next = 0;
    uint64_t kinds = 0;
    bool active = true, fixed = true;
    out.fixed = 0;
    auto add = [&](RefinedFrame::Slot k) {
        if (slots < RefinedFrame::most_slots) kinds |= uint64_t(k) << (2 * slots);
        ++slots;
    };
    for (uint32_t i = 0; i < entries.n; ++i) {
        const Cell& e = entries.at(i);
        if (is(e, Type::typeset)) {
            if ((e.header & kind_mask) == kind_return || i > 255) return false;
            if (!active) {
                add(RefinedFrame::none);
                continue;
            }
            if (fetches == RefinedFrame::most_fetches) return false;
            if (fixed) out.fixed = uint8_t(fetches + 1);
            out.entry[fetches] = uint8_t(i);
            out.e[fetches++] = e;
            add(RefinedFrame::fetch);
        } else if (is(e, Type::refinement)) {
            fixed = false;
            active = next < named.count && named.at[next] == i;
            if (active) ++next;
            add(active ? RefinedFrame::true_ : RefinedFrame::false_);
        } else if (is(e, Type::integer)) {
            for (int32_t k = 0; k < int_of(e); ++k) add(k ? RefinedFrame::none : RefinedFrame::false_);
        }
    }
    if (slots > RefinedFrame::most_slots) return false;
    out.slots = uint8_t(slots);
    out.fetches = uint8_t(fetches);
    out.kinds = kinds;
    return true;
}

}  // namespace walk

namespace {

[[gnu::noinline]] PathPlan* fill_path_plan(const Cell& fn, const Cell& path, uint32_t from,
                                           PathPlan& plan) {
    Node cache = cached_arity(fn);  // may allocate: buffers are read after it
    if (plan.pins) return nullptr;  // a call is reading it: this one goes the general road
    plan.path = 0;
    plan.named.count = 0;
    if (!plan_refinements(cache, path, series_index(path) + from, plan.named)) return nullptr;
    PathItems p = path_items(path);
    for (uint32_t k = 0; k < plan.named.count; ++k) plan.syms[k] = word_symbol(p.items[k + from]);
    plan.more = callable_more(fn);
    plan.shaped = lay_refined(fn, cache, plan.named, plan.frame);
    if (plan.shaped) plan.body = cells(plan.more)[0];
    plan.path = series_node(path);
    plan.at = series_index(path);
    plan.from = from;
    plan.epoch = memory::moves();
    plan.changes = memory::changes(plan.path);
    return &plan;
}

#ifdef ZAN_DEBUG
// Stops the run when a kept path's items no longer spell its refinements
// though its stamp reads the same: a writer that does not stamp.
void check_path(const PathPlan& plan, const Cell& path) {
    PathItems p = path_items(path);
    bool same = p.count == plan.named.count + plan.from;
    for (uint32_t k = 0; same && k < plan.named.count; ++k)
        same = is(p.items[k + plan.from], Type::word) && word_symbol(p.items[k + plan.from]) == plan.syms[k];
    if (same) return;
    std::fprintf(stderr, "a planned path's items changed without a new stamp\n");
    std::abort();
}
#endif

// The plan of a call of `fn` through `path`, whose refinements start at item
// `from`; nullptr when they need the general road.
[[gnu::always_inline]] inline PathPlan* path_plan(const Cell& fn, const Cell& path, uint32_t from) {
    Node pn = series_node(path);
    PathPlan& plan = path_plans[pn & 31];
    if (plan.path == pn && plan.at == series_index(path) && plan.from == from &&
        plan.more == callable_more(fn) && plan.epoch == memory::moves() &&
        plan.changes == memory::changes(pn)) [[likely]] {
#ifdef ZAN_DEBUG
        check_path(plan, path);
#endif
        return &plan;
    }
    return fill_path_plan(fn, path, from, plan);
}

// A planned function call: the frame's cells laid by the plan, the body run.
Status call_planned(const Cell& fn, Code& c, const Cell& name, PathPlan& plan) {
    stack::check_native_depth();
    Cell* guard = stack::push(fn);
    stack::Frame* frame = stack::mark_interp_func(name);
    {
        steps::Pin pin(plan);
        const RefinedFrame& f = plan.frame;
        uint64_t kinds = f.kinds;
        for (uint32_t i = 0, j = 0, slots = f.slots; i < slots; ++i, kinds >>= 2) {
            switch (RefinedFrame::Slot(kinds & 3)) {
                case RefinedFrame::fetch: {
                    // A refinement's arguments at the block's end are an error
                    // even where a fixed argument would take unset.
                    if (j >= f.fixed && !value_at(c, c.pos)) [[unlikely]] {
                        Cell word = spec_word(fn, f.entry[j]);
                        errors::fire(errors::id::no_arg, &name, &word);
                    }
                    Status st = fetch_arg(fn, f.e[j], f.entry[j], c, name);
                    if (st) return st;
                    ++j;
                    break;
                }
                default: push_slot(RefinedFrame::Slot(kinds & 3)); break;
            }
        }
    }
    Cell body = plan.epoch == memory::moves() ? plan.body : cells(callable_more(fn))[0];
    if (trace::on) [[unlikely]]  // turned on by an argument
        trace::dispatch(trace::event::call, nullptr, -1, &fn, &name);
    Status st = run_body(fn, body, frame, name);
    if (st) return st;
    return return_to_guard(guard, name);
}

// A call through a path whose items from `from` on name refinements (f/ref,
// obj/method/ref), tracing off: what eval_path and invoke do for it. False,
// with nothing done, when the refinements need the general road.
[[gnu::always_inline]] inline bool call_refined(const Cell& fn, Type t, Code& c, const Cell& path, uint32_t from,
                                                const Cell& name,
                  Status& st) {
    PathPlan* plan = path_plan(fn, path, from);
    if (!plan) return false;
    if (plan->shaped) {
        st = call_planned(fn, c, name, *plan);
    } else {
        // Copies: an argument may take the plan's slot.
        NamedRefinements named = plan->named;
        Node cache = cached_arity(fn);
        st = call_fetched(fn, t, name, [&] { return fetch_refined(fn, t, c, name, cache, named); });
    }
    return true;
}

}  // namespace

namespace walk {

// A path read without the general walk (tracing off): an object's field or
// method (obj/field), or a call naming refinements (f/ref). False, with
// nothing done, for any other path (longer object paths: quick_object_path).
bool quick_path(const Cell& path, Code& c, Status& st) {
    st = stack::ok;
    PathItems p = path_items(path);
    if (p.count < 2 || !is(p.items[0], Type::word)) return false;
    const Cell* head = peek_value(p.items[0]);
    if (!head) return false;
    Cell name = p.items[0];
    if (Type t = type_of(*head); is_callable(t)) {
        Cell fn = *head;
        if (!call_refined(fn, t, c, path, 1, name, st)) return false;
        if (!st && trace::on) [[unlikely]]  // turned on inside the call
            trace::dispatch(trace::event::exit, &path, -1, stack::s.top - 1, nullptr);
        return true;
    }
    Cell owner, field;
    if (p.count != 2 || !object_field_of(*head, p.items[1], nullptr, owner, field)) return false;
    if (!is_callable(type_of(field))) {
        stack::push(field);
        return true;
    }
    // A method with no refinement items: a plain call's road.
    name = path_items(path).items[1];
    stack::push(owner);
    st = call_method(field, type_of(field), c, name);
    if (st) return true;
    stack::s.top[-2] = stack::s.top[-1];
    --stack::s.top;
    return true;
}

}  // namespace walk

bool quick_object_path(const Cell& path, Code& c, Status& st) {
    st = stack::ok;
    PathItems p = path_items(path);
    if (p.count < 3 || !is(p.items[0], Type::word)) return false;
    const Cell* head = peek_value(p.items[0]);
    if (!head || !is(*head, Type::object)) return false;
    Cell owner, field = *head;
    uint32_t i = 1, n = p.count;
    do {
        Cell object = field;
        if (!object_field_of(object, path_items(path).items[i++], nullptr, owner, field)) return false;
    } while (i < n && !is_callable(type_of(field)));
    if (!is_callable(type_of(field))) {
        stack::push(field);
        return true;
    }
    // A method: called with its owner kept alive below it, as the path walk
    // calls it; the items after it name its refinements.
    Cell name = path_items(path).items[i - 1];
    stack::push(owner);
    if (i == n) {
        st = call_method(field, type_of(field), c, name);
    } else if (!call_refined(field, type_of(field), c, path, i, name, st)) {
        --stack::s.top;
        return false;
    }
    if (st) return true;
    stack::s.top[-2] = stack::s.top[-1];
    --stack::s.top;
    return true;
}

}  // namespace zan::interp
