// Calls through a path naming refinements (f/ref, obj/method/ref) for the
// tree walk: the refinements a path names found in the callee's signature
// (block programs' decoder finds them so too), its arguments fetched in one
// pass; and short object paths read or called without the general path walk.
#include "evaluator/walk_internal.h"

namespace zan::interp {

namespace walk {

bool plan_refinements(const Signature& sig, const Cell& path, uint32_t path_pos, NamedRefinements& named) {
    Node pn = series_node(path);
    uint32_t n = length(pn);
    if (path_pos >= n || n - path_pos > NamedRefinements::most) return false;
    for (uint32_t p = path_pos, from = 0; p < n; ++p) {
        const Cell& item = cells(pn)[p];
        int32_t at = is(item, Type::word) ? sig.find(word_symbol(item)) : -1;
        if (at < int32_t(from)) return false;
        named.at[named.count++] = uint32_t(at);
        from = uint32_t(at) + 1;
    }
    return true;
}

// The arguments of a call naming refinements in spec order (or none), in one
// pass over the signature: what fetch_args does for them, refinement by
// refinement. (The signature is taken again after each argument fetched:
// that may move buffers.)
Status fetch_refined(const Cell& fn, Type t, Code& c, const Cell& name, const NamedRefinements& named) {
    bool function = t == Type::function || t == Type::routine;
    int32_t refs[max_refinements];
    if (!function) std::copy(no_refinements, no_refinements + max_refinements, refs);
    uint32_t fixed = signature(fn).fixed;
    for (uint32_t i = 0; i < fixed; ++i) {
        Param e = signature(fn).param(i);
        if (Status st = fetch_arg(fn, e.types, e.kind, e.spec_at, c, name); st != stack::ok) return st;
    }
    for (uint32_t r = 0, next = 0; r < signature(fn).refinements; ++r) {
        bool active = next < named.count && named.at[next] == r;
        next += active;
        if (function)
            stack::push(logic_cell(active));
        else if (active && r < uint32_t(max_refinements))
            refs[r] = int32_t(stack::s.top - stack::s.base);
        Refinement ref = signature(fn).refinement(r);
        for (uint32_t i = ref.first; i < uint32_t(ref.first + ref.count); ++i) {
            if (!active) {
                if (function) stack::push(none_cell());
                continue;
            }
            Param e = signature(fn).param(i);
            if (Status st = fetch_arg(fn, e.types, e.kind, e.spec_at, c, name, false); st != stack::ok) return st;
        }
    }
    int32_t local_count = function ? signature(fn).locals : 0;
    if (trace::on) [[unlikely]]  // turned on by an argument
        trace::dispatch(trace::event::call, nullptr, -1, &fn, &name);
    return run_fetched(fn, t, refs, local_count);
}

}  // namespace walk

bool quick_object_path(const Cell& path, Code& c, Status& st) {
    st = stack::ok;
    PathItems p = path_items(path);
    if (p.count < 2 || !is(p.items[0], Type::word)) return false;
    const Cell* head = peek_value(p.items[0]);
    Cell owner, field;
    // (Reading fields allocates nothing: the items stay where they are.)
    if (!head || !object_field_of(*head, p.items[1], nullptr, owner, field)) return false;
    uint32_t i = 2, n = p.count;
    while (i < n && !is_callable(type_of(field))) {
        Cell object = field;
        if (!object_field_of(object, p.items[i++], nullptr, owner, field)) return false;
    }
    if (!is_callable(type_of(field))) {
        stack::push(field);
        return true;
    }
    // A method: called with its owner kept alive below it, as the path walk
    // calls it; the items after it name its refinements, in spec order here.
    Cell name = p.items[i - 1];
    Type t = type_of(field);
    stack::push(owner);
    if (i == n) {
        st = call_method(field, t, c, name);
    } else {
        NamedRefinements named;
        if (!plan_refinements(signature(field), path, series_index(path) + i, named)) {
            --stack::s.top;
            return false;
        }
        st = call_fetched(field, t, name, [&] { return fetch_refined(field, t, c, name, named); });
    }
    if (st != stack::ok) return true;
    stack::s.top[-2] = stack::s.top[-1];
    --stack::s.top;
    return true;
}

}  // namespace zan::interp
