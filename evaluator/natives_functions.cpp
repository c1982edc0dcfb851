// Function, word and context natives: thin layers over function!, the
// contexts and object!. What is settled here is argument handling, which
// refinement does what, and the errors.
#include "evaluator/natives_functions.h"

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/function.h"
#include "datatypes/map.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "datatypes/symbol.h"
#include "evaluator/dispatch.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives_control.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

namespace zan::natives {

using stack::Status;

namespace {

// Makes and applies functions, gets and sets words, binds, builds objects, marks lines and retags
// series. A native calls check_args first, reads its arguments from the frame through arg, asks
// given which refinements are on, and hands its answer to finish. The function makers differ only
// in how they fill slots 0 and 1; make_function then builds from those two slots. Calls into the
// interpreter (paths and apply) can come back with a status other than ok, which is returned at
// once without finish.
bool any_path(Type t) {
    return t == Type::path || t == Type::lit_path || t == Type::set_path || t == Type::get_path;
}
// An op! counts as a function here, although n_apply swaps its header before the call.
bool any_function(Type t) {
    return t == Type::native || t == Type::action || t == Type::op || t == Type::function ||
           t == Type::routine;
}

// A block argument whose index lies past its tail is taken at its tail.
Cell clamped(const Cell& block) {
    // Works on a copy of the cell, so the caller's block keeps its own index. A block at index 5
    // whose series has since shrunk to 3 values is read from index 3, that is, as empty.
    Cell b = block;
    uint32_t len = memory::buffer(series_node(b))->length();
    if (series_index(b) > len) set_series_index(b, len);
    return b;
}

// Makes the function from the spec and body in slots 0 and 1.
Status make_function() {
    // Both slots must hold blocks by now. They are read, clamped and written back before anything
    // is validated, so the slots and the cells given to push agree.
    Cell spec = clamped(*arg(0));
    Cell body = clamped(*arg(1));
    *arg(0) = spec;
    *arg(1) = body;
    // Validation comes before push because push takes the flags it works out.
    uint32_t flags = function::validate_spec(spec);
    Cell fn = function::push(spec, body, 0, 0, 0, flags);
    return finish(fn);
}

// A word without a context: node 0 and index -1. n_value_q tests for just these two marks before
// it looks up a value.
Cell unbound_word(Type t, const char* name) {
    return make_cell(t, 0, symbol::make(name), uint32_t(-1));
}

}  // namespace

// Takes the spec as it stands: set-words in the body do not become locals, unlike in n_function.
Status n_func(int32_t check, const int32_t* refs) {
    check_args(check, 14, refs);
    return make_function();
}

// Like n_func, but collects the locals from the body first. The spec is cloned because
// collect_words cuts and extends it in place; without the clone the caller's own block would
// change.
Status n_function(int32_t check, const int32_t* refs) {
    check_args(check, 15, refs);
    // Drops whatever lies above the two arguments, so that later pushes start right after slot 1.
    stack::s.top = stack::s.base + 2;
    *arg(0) = block::clone(clamped(*arg(0)), false, false);
    // Has to run before make_function, which reads the extended spec back from slot 0.
    function::collect_words(*arg(0), clamped(*arg(1)));
    return make_function();
}

// The only argument is the body and it arrives in slot 0, while make_function wants it in slot 1.
// The top is moved first, so that slot 1 belongs to the frame when it is written.
Status n_does(int32_t check, const int32_t* refs) {
    check_args(check, 16, refs);
    stack::s.top = stack::s.base + 2;
    *arg(1) = *arg(0);
    // Overwrites slot 0 with an empty spec block, so the body must have been copied to slot 1
    // already.
    block::make_at(*arg(0), 1);
    return make_function();
}

// The first block lists nothing but locals. A clone of it gets /local in front, so [a b] becomes
// [/local a b], and the caller's block stays as it was.
Status n_has(int32_t check, const int32_t* refs) {
    check_args(check, 17, refs);
    stack::s.top = stack::s.base + 2;
    *arg(0) = block::clone(clamped(*arg(0)), false, false);
    block::insert_value(*arg(0), unbound_word(Type::refinement, "local"), false, false);
    return make_function();
}

// Reads a path, an object or a word. The first refinement lets an unset word through and is looked
// at only for words; the second makes path lookup case-sensitive.
Status n_get(int32_t check, const int32_t* refs) {
    check_args(check, 21, refs);
    Cell w = *arg(0);
    Type t = type_of(w);
    if (any_path(t)) {
        stack::keep();
        interp::Case letters = given(refs, 1) ? interp::Case::sensitive : interp::Case::ignored;
        Status st = interp::eval_path(w, nullptr, interp::PathUse::get, nullptr, nullptr, letters);
        // A status other than ok is a non-local exit under way, so it goes up with no result
        // stored.
        if (st != stack::ok) return st;
        // The path's value is the cell that eval_path left on top of the stack.
        return finish(stack::s.top[-1]);
    }
    if (t == Type::object) {
        // The object's values, as reflect gives them.
        Cell* a = stack::push(w);
        // The action puts its answer over the pushed cell, which is why the result is read from
        // the same slot.
        dispatch::get_action<3>(*a)(a, symbol::make("values"));
        return finish(*a);
    }
    Cell v = *context::get(w);
    if (is(v, Type::unset) && !given(refs, 0)) errors::fire(errors::id::no_value, &w);
    return finish(v);
}

// Sets a path, an object's values, a block of words or a single word, and always answers the value
// given, not what the target ended up with. The flags any, only and some reach just the object and
// block forms.
Status n_set(int32_t check, const int32_t* refs) {
    check_args(check, 22, refs);
    bool any = given(refs, 0), only = given(refs, 2), some = given(refs, 3);
    Cell target = *arg(0);
    Cell value = *arg(1);
    // Checked before the target is looked at, so a refused unset value changes nothing.
    if (is(value, Type::unset) && !any) errors::fire(errors::id::need_value, &target);
    Type t = type_of(target);
    if (any_path(t)) {
        stack::s.top = stack::s.base + 2;
        Status st = interp::eval_path(target, nullptr, interp::PathUse::set, &value);
        if (st != stack::ok) return st;
    } else if (t == Type::object) {
        object::set_many(target, value, any, only, some);
    } else if (t == Type::block) {
        stack::s.top = stack::s.base + 2;
        // The anonymous frame surrounds set_words, and unwind_drop closes it again. The two calls
        // must stay paired, or finish would work on the wrong frame.
        stack::mark(stack::sym_anon, 0, stack::kind_bits(stack::kind::native));
        set_words(target, value, block::rs_length(target), any, only, some);
        stack::unwind_drop();
    } else {
        // Whatever is not a path, object or block is handed on as a word.
        context::set(target, value);
    }
    return finish(value);
}

// Takes one word or a block of them. In a block only plain words count: with [a 5 b:] just a is
// cleared. Nested blocks are not entered, and the block itself is not changed.
Status n_unset(int32_t check, const int32_t* refs) {
    check_args(check, 88, refs);
    Cell target = *arg(0);
    if (is(target, Type::word)) {
        context::set(target, unset_cell());
    } else {
        for (int32_t i = 0, n = block::rs_length(target); i < n; ++i) {
            Cell w = *block::rs_abs_at(target, int32_t(series_index(target)) + i);
            if (is(w, Type::word)) context::set(w, unset_cell());
        }
    }
    return finish(unset_cell());
}

// A value that is not a word is tested itself, so the answer is false only for unset. For a word
// the value is looked up without raising an error.
Status n_value_q(int32_t check, const int32_t* refs) {
    check_args(check, 69, refs);
    Cell v = *arg(0);
    if (!any_word(type_of(v))) return finish(logic_cell(!is(v, Type::unset)));
    // A word bound nowhere, or to a context without values now, has none.
    Node ctx = word_context(v);
    if (!ctx || word_index(v) < 0) return finish(logic_cell(false));
    Cell* slot = context::value_at(ctx, word_index(v));
    // The slot pointer can be null, so it is tested before the cell is read.
    return finish(logic_cell(slot && !is(*slot, Type::unset)));
}

Status n_type_q(int32_t check, const int32_t* refs) {
    check_args(check, 34, refs);
    Type t = type_of(*arg(0));
    if (!given(refs, 0)) return finish(datatype_cell(t));
    // With the refinement the answer is a word, not a datatype!. The type's name is added to the
    // global context, so the word comes back bound.
    Cell w = context::add_global(symbol::make(datatype::name(t)), false, false);
    return finish(w);
}

namespace {

// The context a bind or in argument stands for; 0 when it has none.
Node context_of(const Cell& v) {
    // A word stands for the context it is bound to. Objects, errors and ports keep their context
    // node in w1, while functions have to be asked for theirs.
    Type t = type_of(v);
    if (any_word(t)) return word_context(v);
    if (t == Type::object || t == Type::error || t == Type::port) return v.w1;
    if (t == Type::function || t == Type::routine) return function::own_context(v);
    return 0;
}

}  // namespace

// A word is bound in a local copy and returned, so the caller has to use the result. A block is
// bound in place unless the refinement asks for a clone.
Status n_bind(int32_t check, const int32_t* refs) {
    check_args(check, 38, refs);
    Cell target = *arg(0);
    Cell ctx_value = *arg(1);
    Node ctx = context_of(ctx_value);
    // Node 0 means the second argument leads to no context, as with an unbound word. It is refused
    // before any word is rebound.
    if (!ctx) errors::fire(errors::id::not_defined, &ctx_value);
    if (any_word(type_of(target))) {
        context::bind_word(ctx, target);
        return finish(target);
    }
    if (given(refs, 0)) {
        *arg(0) = block::clone(target, true, true);
        // The clone is stored in slot 0 first and bound after, so the caller's block keeps its old
        // bindings.
        target = *arg(0);
    }
    context::bind(target, ctx, is(ctx_value, Type::object));
    return finish(target);
}

// bind_word rebinds the local copy and answers a negative index when the context lacks the word;
// that case gives none instead of an error.
Status n_in(int32_t check, const int32_t* refs) {
    check_args(check, 39, refs);
    Node ctx = context_of(*arg(0));
    Cell w = *arg(1);
    if (!ctx || context::bind_word(ctx, w) < 0) return finish(none_cell());
    // A refinement is returned as a plain word; other word types keep their type.
    if (is(w, Type::refinement)) set_type(w, Type::word);
    return finish(w);
}

// Gives none both for a word without a context and for a context whose owner is unset.
Status n_context_q(int32_t check, const int32_t* refs) {
    check_args(check, 92, refs);
    Node ctx = word_context(*arg(0));
    if (!ctx) return finish(none_cell());
    Cell owner = context::owner(ctx);
    return finish(is(owner, Type::unset) ? none_cell() : owner);
}

Status n_construct(int32_t check, const int32_t* refs) {
    check_args(check, 68, refs);
    Cell block = *arg(0);
    // refs[0] is the slot of the refinement's argument and may be used as one only when given says
    // so; without it the prototype is null.
    const Cell* proto = given(refs, 0) ? arg(refs[0]) : nullptr;
    Cell obj = object::construct(proto, block, given(refs, 1));
    return finish(obj);
}

Status n_extend(int32_t check, const int32_t* refs) {
    check_args(check, 83, refs);
    // Objects cannot grow this way; maps extend through their own datatype.
    if (!is(*arg(0), Type::map)) errors::fire(errors::id::not_done);
    // Extends the map in slot 0 itself, and that same map is the answer.
    map::extend(*arg(0), *arg(1), given(refs, 0));
    return finish(*arg(0));
}

// --- new-line markers -------------------------------------------------------------------

Status n_new_line(int32_t check, const int32_t* refs) {
    // A size of 0 marks just the value at the position; otherwise markers follow a period up to
    // the tail. The first refinement means a period of 1. The second brings its own period and
    // wins when both are given.
    check_args(check, 89, refs);
    Cell pos = *arg(0);
    bool on = logic_of(*arg(1));
    int32_t size = 0;
    if (given(refs, 0)) size = 1;
    if (given(refs, 1)) {
        size = int_of(*arg(refs[1]));
        // Zero must be refused here: it would otherwise pass for the single-value form, and the
        // period serves as a divisor further down.
        if (size <= 0) {
            Cell s = *arg(refs[1]);
            errors::fire(errors::id::out_of_range, &s);
        }
    }
    Node n = series_node(pos);
    uint32_t len = memory::buffer(n)->length();
    uint32_t at = series_index(pos);
    if (size == 0) {
        // At the tail there is no cell to mark, so nothing is set.
        if (at < len) {
            Cell& c = memory::buffer(n)->cells()[at];
            if (on) set_flag(c, header::newline); else clear_newline(c);
        }
    } else {
        for (uint32_t i = at; i < len; ++i) {
            // Cells off the period get the opposite marker. With on, size 2 and five values,
            // values 0, 2 and 4 are marked and 1 and 3 cleared; with off it is the other way
            // round.
            bool period = (i - at) % uint32_t(size) == 0;
            Cell& c = memory::buffer(n)->cells()[i];
            if (period == on) set_flag(c, header::newline); else clear_newline(c);
        }
    }
    memory::note_change(n);
    return finish(pos);
}

// The length test comes first, so at the tail the answer is false and no cell is read.
Status n_new_line_q(int32_t check, const int32_t* refs) {
    check_args(check, 90, refs);
    Cell pos = *arg(0);
    Node n = series_node(pos);
    bool set = series_index(pos) < memory::buffer(n)->length() &&
               newline_before(memory::buffer(n)->cells()[series_index(pos)]);
    return finish(logic_cell(set));
}

// --- as ---------------------------------------------------------------------------------

namespace {

// 1 the list class, 2 the text class, 0 neither.
int coerce_class(Type t) {
    // Types in one class can be retagged into each other by n_as. A type added here must share its
    // series layout with the rest of its class.
    switch (t) {
        case Type::block:
        case Type::paren:
        case Type::path:
        case Type::lit_path:
        case Type::set_path:
        case Type::get_path: return 1;
        case Type::string:
        case Type::file:
        case Type::url:
        case Type::tag:
        case Type::email:
        case Type::ref: return 2;
        default: return 0;
    }
}

}  // namespace

// The target type comes from a datatype! or from the type of an example value.
Status n_as(int32_t check, const int32_t* refs) {
    check_args(check, 98, refs);
    Cell type = *arg(0);
    Cell spec = *arg(1);
    Type to = is(type, Type::datatype) ? datatype_of(type) : type_of(type);
    int c = coerce_class(to);
    // Class 0 is tested on its own, because two types outside both classes would otherwise compare
    // as equal. A url! can become a string!, a block! cannot.
    if (c == 0 || c != coerce_class(type_of(spec))) {
        Cell from_type = datatype_cell(type_of(spec)), to_type = datatype_cell(to);
        errors::fire(errors::id::not_same_class, &from_type, &to_type);
    }
    // The series is shared: only the type tag changes.
    Cell result = spec;
    set_type(result, to);
    return finish(result);
}

// --- apply ------------------------------------------------------------------------------

Status n_apply(int32_t check, const int32_t* refs) {
    // Finds the function first, then has the interpreter call it with the argument block as its
    // code. A function value goes by the name <applied>; one reached through a word or path goes
    // by that word.
    check_args(check, 107, refs);
    Cell f = *arg(0);
    Cell args = *arg(1);
    Cell name = unbound_word(Type::word, "<applied>");
    Cell* path = nullptr;
    Cell fn = f;
    if (any_word(type_of(f))) {
        fn = *context::get(f);
        name = f;
        set_type(name, Type::word);
    } else if (any_path(type_of(f))) {
        // Only the head of the path is looked up here. call_from_code gets the path and the
        // position after the head: 1 for a path at index 0.
        Cell head = *block::rs_abs_at(f, int32_t(series_index(f)));
        if (!any_word(type_of(head))) errors::fire(errors::id::invalid_arg, &f);
        fn = *context::get(head);
        name = head;
        set_type(name, Type::word);
        path = arg(0);
    }
    if (!any_function(type_of(fn))) errors::fire(errors::id::invalid_arg, &f);
    // An op! is called as what it was made from: the header is replaced with its source and the
    // other cell words stay.
    if (is(fn, Type::op)) fn.header = uint32_t(op_source(fn));
    int mode = given(refs, 0) ? interp::mode::all : interp::mode::named;
    if (given(refs, 1)) mode |= interp::mode::safer;
    // Keeps both arguments in the frame while the call runs, since path points into slot 0.
    stack::s.top = stack::s.base + 2;
    interp::Code c = interp::code_of(args);
    uint32_t path_pos = path ? series_index(*path) + 1 : 0;
    Status st = interp::call_from_code(fn, &c, name, path, path_pos, mode);
    if (st != stack::ok) return st;
    return finish(stack::s.top[-1]);
}

}  // namespace zan::natives
