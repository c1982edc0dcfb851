// The block interpreter: expressions, calls with argument fetching, operators.
//
// Results are pushed: an expression leaves exactly one value above the top
// it found. A call pushes its callable as a guard slot (keeping it alive),
// opens its frame above it, evaluates the arguments straight into the
// callee's slots, runs, and leaves its result where the guard was.
//
// Operators chain strictly left to right: after an expression, an op! word
// that follows takes the value as its left operand and one value (without
// look-ahead) as its right. Integer and float arithmetic and integer
// comparisons through operators take a fast path without a frame when the
// right operand is a literal or a word holding a number.
//
// The arity cache of a callable, built on its first call, is a block: one
// typeset per argument (argument kind in header bits 20-21), a copy of each
// refinement (w3: its number in the low 16 bits, its function slot in the
// high 16), an integer holding
// the local count (functions) or the refinement count (natives and actions).
#include "evaluator/interpreter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/integer.h"
#include "datatypes/money.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "evaluator/block_plan.h"
#include "evaluator/block_steps.h"
#include "evaluator/dispatch.h"
#include "evaluator/lexer.h"
#include "evaluator/natives.h"
#include "evaluator/natives_control.h"
#include "evaluator/natives_math.h"
#include "evaluator/routines.h"
#include "evaluator/site_cache.h"
#include "evaluator/trace.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

namespace zan::interp {

Code* current = nullptr;
bool walk_only = false;

namespace {

constexpr uint32_t kind_mask = 0x300000;
constexpr uint32_t kind_get = 0x100000;
constexpr uint32_t kind_lit = 0x200000;
constexpr uint32_t kind_return = 0x300000;
using dispatch::max_refinements;
using dispatch::no_refinements;

uint32_t sym_set_path = 0;
uint32_t sym_local = 0;
uint32_t sym_return = 0;

inline Cell* cells(Node n) { return memory::buffer(n)->cells(); }
inline uint32_t length(Node n) {
    memory::Series* s = memory::buffer(n);
    return (s->tail - s->head) / sizeof(Cell);
}

inline Cell name_word(uint32_t sym) { return make_cell(Type::word, 0, sym, uint32_t(-1)); }

// The global context's node and its values, read again after every move of
// buffers (a collection, which also renumbers nodes, or an expansion): the
// memory manager's hook marks them stale by giving ctx a value no word holds.
struct GlobalValues {
    Node ctx = 0;
    Node values = 0;
    Cell* cells = nullptr;
};
constexpr Node stale_context = ~Node(0);
GlobalValues globals{stale_context};

[[gnu::noinline]] void read_globals() {
    globals.ctx = context::global();
    globals.values = context::values(globals.ctx);
    globals.cells = memory::buffer(globals.values)->cells();
}

[[gnu::always_inline]] inline void refresh_globals() {
    if (globals.ctx == stale_context) [[unlikely]]
        read_globals();
}

// The locals context of the innermost function body run (see LocalsScope)
// and its values on the value stack, marked stale like the globals (a
// collection may renumber or free the context's node); epoch: when it was
// read, for the outer run's to be put back only while it still holds.
// Set and saved field by field: a write of some fields read back as one wide
// copy stalls on every call.
struct InnerLocals {
    Node ctx = stale_context;
    Cell* cells = nullptr;
    uint32_t epoch = 0;
    void set(Node c, Cell* v, uint32_t e) {
        ctx = c;
        cells = v;
        epoch = e;
    }
};
InnerLocals inner_locals;

[[gnu::always_inline]] inline bool inner_local(Node ctx) { return ctx == inner_locals.ctx; }

// A word's value slot when its context has values now, else nullptr; never
// raises. Inline because every word evaluated and every operator look-ahead
// comes here: a context is two cells, the context cell first, whose w2 holds
// the values node (or the value-stack position of a stack-held context).
[[gnu::always_inline]] inline Cell* peek_value(const Cell& word) {
    Node ctx = word_context(word);
    int32_t index = word_index(word);
    if (ctx == globals.ctx && index >= 0) [[likely]]
        return globals.cells + index;
    if (!ctx || index < 0) [[unlikely]]
        return nullptr;
    refresh_globals();
    if (ctx == globals.ctx) return globals.cells + index;
    if (inner_local(ctx)) return inner_locals.cells + index;
    const Cell& cc = memory::buffer(ctx)->cells()[0];
    if (cc.w2 == 0) [[unlikely]]
        return nullptr;
    if (has_flag(cc, header::context_on_stack)) return stack::slot_at(cc.w2) + index;
    return memory::buffer(cc.w2)->cells() + index;
}

// peek_value for a word a block program reads as an operand: a global or,
// in a function body, mostly one of its locals, looked for before the rest.
// (A stale inner context matches no word.)
[[gnu::always_inline]] inline Cell* peek_operand(const Cell& word) {
    Node ctx = word_context(word);
    int32_t index = word_index(word);
    if (ctx == globals.ctx && index >= 0) [[likely]]
        return globals.cells + index;
    if (inner_local(ctx) && index >= 0) return inner_locals.cells + index;
    return peek_value(word);
}

// A word's value slot, with the errors of context::get.
[[gnu::always_inline]] inline Cell* word_slot(const Cell& word) {
    if (Cell* slot = peek_value(word)) [[likely]]
        return slot;
    return context::get(word);
}

// Stores a set-word's value where nothing can hear of it or fail: a plain
// store into a resolved slot unless the context is an object's with a change
// handler. False, with nothing stored, when context::set must do it.
bool store_quiet_local(const Cell& word, Cell* slot, const Cell& value);
// Whether a word's context has no change handler to hear of a store: the
// globals and the running function's locals (peek_value just read them).
[[gnu::always_inline]] inline bool unheard(Node ctx) {
    return ctx == globals.ctx || inner_local(ctx);
}
[[gnu::always_inline]] inline bool store_quiet(const Cell& word, const Cell& value) {
    Cell* slot = peek_value(word);
    if (!slot) return false;
    if (unheard(word_context(word))) [[likely]] {
        *slot = value;
        return true;
    }
    return store_quiet_local(word, slot, value);
}

bool store_quiet_local(const Cell& word, Cell* slot, const Cell& value) {
    Node ctx = word_context(word);
    const Cell& cc = memory::buffer(ctx)->cells()[0];
    if (((cc.header & header::context_kind_mask) >> header::context_kind_shift) !=
            uint32_t(context::Kind::object) ||
        has_flag(cc, header::context_on_stack)) {
        *slot = value;
        return true;
    }
    // An object's field with no change handler to hear of it: marked
    // assigned and stored, as a set through the context does.
    if (!object::quiet_field_set(ctx, word_index(word))) return false;
    *slot = value;
    return true;
}

// Stores a set-word's value (change hooks and errors through context::set).
inline void store(Cell& word, const Cell& value) {
    if (!store_quiet(word, value)) context::set(word, value);
}

// A two-item path on an object (obj/field, self/x, obj/method): its field
// read, or set (value given) when no handler hears of it. False, with
// nothing done, when the general path walk must handle the path.
// The items of a path from its index, read in place: good until anything
// allocates. A path starting with a word has it at items[0].
struct PathItems {
    const Cell* items;
    uint32_t count;
};
[[gnu::always_inline]] inline PathItems path_items(const Cell& path) {
    memory::Series* s = memory::buffer(series_node(path));
    uint32_t at = series_index(path);
    uint32_t n = (s->tail - s->head) / sizeof(Cell);
    return PathItems{s->cells() + at, n > at ? n - at : 0};
}

// The field of an object named by a word (the object being the value `head`
// of a path's first word): read, or set when no handler hears of it.
[[gnu::always_inline]] inline bool object_field_of(const Cell& head, const Cell& word, const Cell* value,
                                                   Cell& owner, Cell& out) {
    if (!is(head, Type::object) || !is(word, Type::word)) return false;
    owner = head;
    Cell field = word;
    return object::path_field(owner, field, value, out);
}

inline bool object_field(const Cell& path, const Cell* value, Cell& owner, Cell& out) {
    PathItems p = path_items(path);
    if (p.count != 2 || !is(p.items[0], Type::word)) return false;
    Cell* head = peek_value(p.items[0]);
    return head && object_field_of(*head, p.items[1], value, owner, out);
}

// The typeset of a type block: datatypes and typesets, words standing for
// their values; a word holding a word stands for object!.
Cell typeset_of(const Cell& types) {
    Cell set = typeset::make();
    Node n = series_node(types);
    for (uint32_t i = series_index(types); i < length(n); ++i) {
        Cell item = cells(n)[i];
        Cell value = item;
        if (is(item, Type::word)) {
            Cell* slot = word_context(item) ? context::get(item) : nullptr;
            value = slot ? *slot : unset_cell();
            if (is(value, Type::word)) {
                typeset::add(set, Type::object);
                continue;
            }
        }
        if (is(value, Type::datatype) || is(value, Type::typeset))
            typeset::add_type(set, value);
        else if (!is(value, Type::block))
            errors::fire(errors::Id{errors::Category::script, 13}, &item);
    }
    return set;
}

}  // namespace


void init() {
    // ZAN_WALK=1: every block by the tree walk alone, as a traced run with no
    // callback takes it (the differential tests compare runs with and without);
    // library functions kept from tracing run as usual.
    if (const char* w = std::getenv("ZAN_WALK"); w && *w && *w != '0') {
        walk_only = true;
        trace::on = trace::running = true;
    }
    memory::set_moves_hook([] {
        globals.ctx = stale_context;
        inner_locals.ctx = stale_context;
    });
    refresh_globals();
    sym_set_path = symbol::make("set-path");
    sym_local = symbol::make("local");
    sym_return = symbol::make("return");
    context::stack_slots = [](uint32_t position) { return stack::slot_at(position); };
    stack::set_near_provider([]() -> Cell {
        if (!current) return none_cell();
        Cell at = current->block;
        set_series_index(at, current->start);
        return at;
    });
    errors::set_arg_word_provider([](int position) -> Cell {
        // The callable of the nearest interpreted call sits in the guard slot
        // just below its frame's base.
        stack::Frame* f = stack::top_frame();
        for (; f && f >= stack::s.frame_bottom; --f) {
            if (stack::frame_kind(*f) != stack::kind::native &&
                stack::frame_kind(*f) != stack::kind::function)
                continue;
            Cell* base = (f + 1 < stack::s.frame_top) ? stack::s.bottom + f[1].prev_base : stack::s.base;
            Type t = base > stack::s.bottom ? type_of(base[-1]) : Type::none;
            if (is_callable(t))
                return spec_word(base[-1], uint32_t(position > 0 ? position - 1 : 0));
            // An operator's call has no guard slot (its left operand is slot
            // 0): the frame's word still names the op!.
            Cell* named = context::get_by_symbol(f->symbol, f->word_context ? f->word_context
                                                                           : context::global());
            if (named && (is(*named, Type::op) || is_callable(type_of(*named))))
                return spec_word(*named, uint32_t(position > 0 ? position - 1 : 0));
            break;
        }
        return none_cell();
    });
}

// --- arity cache ---------------------------------------------------------------------

Node arity_cache(const Cell& callable) {
    Node more = callable_more(callable);
    Cell& slot = cells(more)[1];
    if (is(slot, Type::block)) return series_node(slot);

    bool native_like = !is(callable, Type::function) && !is(callable, Type::routine);
    Node spec = callable_spec(callable);
    Cell spec_cell = series_cell(Type::block, spec);
    collector::Root keep_spec(spec_cell);
    Cell cache;
    block::make_at(cache, int32_t(length(spec)) + 2);
    collector::Root keep_cache(cache);

    uint32_t slot_index = 0;  // function slots: arguments and refinements
    int32_t refinement_number = 0;
    int32_t local_count = -1;
    uint32_t n = length(spec);
    for (uint32_t i = 0; i < n; ++i) {
        Cell v = cells(spec)[i];
        Type t = type_of(v);
        if (local_count >= 0) {
            if (t == Type::set_word) break;
            ++local_count;
            continue;
        }
        if (t == Type::word || t == Type::get_word || t == Type::lit_word || t == Type::set_word) {
            if (t == Type::set_word && symbol::resolve(word_symbol(v)) != sym_return)
                errors::fire(errors::id::bad_func_def, &v);
            Cell ts = typeset::default_arg();
            if (i + 1 < n && is(cells(spec)[i + 1], Type::block)) {
                Cell types = cells(spec)[i + 1];
                if (length(series_node(types)) > series_index(types)) ts = typeset_of(types);
            }
            if (t == Type::get_word) ts.header |= kind_get;
            if (t == Type::lit_word) ts.header |= kind_lit;
            if (t == Type::set_word) ts.header |= kind_return;
            block::rs_append(cache, ts);
            if (t != Type::set_word) ++slot_index;
        } else if (t == Type::refinement) {
            if (symbol::resolve(word_symbol(v)) == sym_local) {
                local_count = 1;
                continue;
            }
            Cell r = v;
            // w1 stays the refinement's context (the collector follows it);
            // w3 packs the refinement's number and its function slot.
            r.w3 = uint32_t(++refinement_number) | (slot_index++ << 16);
            block::rs_append(cache, r);
        }
    }
    if (local_count > 0 && !native_like) block::rs_append(cache, integer_cell(local_count));
    if (native_like && refinement_number > 0) block::rs_append(cache, integer_cell(refinement_number));
    Node result = series_node(cache);
    cells(more)[1] = cache;
    return result;
}

Cell spec_word(const Cell& callable, uint32_t index) {
    Node spec = callable_spec(callable);
    uint32_t k = 0;
    for (uint32_t i = 0, n = length(spec); i < n; ++i) {
        Cell v = cells(spec)[i];
        Type t = type_of(v);
        if (t == Type::refinement && symbol::resolve(word_symbol(v)) == sym_local) break;
        if (t == Type::word || t == Type::get_word || t == Type::lit_word || t == Type::set_word ||
            t == Type::refinement) {
            if (k++ == index) {
                set_type(v, Type::word);
                return v;
            }
        }
    }
    return none_cell();
}

// --- expressions ---------------------------------------------------------------------

namespace {

Status eval_infix(Code& c);
Status fetch_infix_walk(const Cell& fn, Code& c, const Cell& name);

// A paren evaluated by running it (c.pos already past it): with its own
// frame and its block's in a traced run, else a run standing for both.
[[gnu::always_inline]] inline Status run_paren(const Cell& paren) {
    if (trace::running) [[unlikely]] {
        stack::mark_body(stack::kind_bits(stack::kind::native) | stack::bits::interp);
        Status st = eval_block(paren, true);
        if (st) return st;
        stack::unwind();
        return stack::ok;
    }
    stack::check_native_depth();
    return run_block(paren, false, 2);
}

// Operators with a fast path on numbers (see fast_apply).
enum class Fast : uint8_t { none, add, subtract, multiply, divide, eq, ne, lt, gt, le, ge, modulo };
bool fast_apply(Fast kind, Cell& left, const Cell& right);
[[gnu::always_inline]] inline bool int_apply(Fast kind, Cell& left, const Cell& right);
// The fast kind of the operator whose call eval_infix is about to open: its
// operands are fetched as for any call, then fast_apply may answer in place
// of the operator's routine.
Fast pending_fast = Fast::none;

// What quick did with the expression at c.pos.
enum class Quick : uint8_t {
    none,     // nothing: the expression needs the general evaluation
    done,     // its value is pushed and c.pos is past it
    partial,  // the value so far is pushed and c.pos is past an operator
              // word the general evaluation must call (infix_call with
              // quick_stop, then eval_infix)
};
// The operator a partial answer stopped at: its word, its value, its fast
// kind. To be used at once (it is no collector root).
struct QuickStop {
    Cell name;
    Cell op;
    Fast kind;
};
QuickStop quick_stop;
Status infix_call(Code& c, const Cell& name, const Cell& op_value, Fast kind);
// Finishes an expression quick answered partial for.
Status finish_partial(Code& c) {
    Status st = infix_call(c, quick_stop.name, quick_stop.op, quick_stop.kind);
    if (st) return st;
    return eval_infix(c);
}
// The value of the expression at p (c.pos) when it starts simple: an inert
// value, or a word holding one, with operators on two numbers after it.
// Tracing must be off. Inline: most attempts end at the first value.
[[gnu::always_inline]] inline Quick quick(Code& c, const Cell* p);
bool quick_paren_whole(const Cell& paren, Cell& out);
[[gnu::always_inline]] inline bool quick_paren(const Cell& paren, Cell& out);
// A chosen branch's value without a run of it (see branch plans below).
[[gnu::always_inline]] inline bool branch_value(const Cell& block, Cell& v);

// One argument by kind: evaluated (normal), the value itself (get-word), or
// quoted (lit-word: parens and get-words still evaluated).
Status fetch_one(Code& c, const Cell* p, uint32_t kind, bool infix) {
    if (kind == 0) return eval_value(c, *p, infix, false);
    Cell v = *p;
    // An argument taken as it stands is fetched and pushed like a literal.
    if (trace::on) [[unlikely]]
        trace::dispatch(trace::event::fetch, &c.block, int32_t(c.pos), &v, nullptr);
    ++c.pos;
    if (kind == kind_get || !(is(v, Type::paren) || is(v, Type::get_word) || is(v, Type::get_path))) {
        stack::push(v);
        if (trace::on) [[unlikely]]
            trace::dispatch(trace::event::push, &c.block, int32_t(c.pos - 1), &v, nullptr);
        return stack::ok;
    }
    switch (type_of(v)) {
        case Type::paren: {
            stack::mark(stack::sym_anon, 0, stack::kind_bits(stack::kind::native) | stack::bits::interp);
            Status st = eval_block(v, true);
            if (st) return st;
            stack::unwind();
            return stack::ok;
        }
        case Type::get_word:
            stack::push(*context::get(v));
            if (trace::on) [[unlikely]]
                trace::dispatch(trace::event::push, &c.block, int32_t(c.pos - 1), stack::s.top - 1, nullptr);
            return stack::ok;
        default: return eval_path(v, &c, false, true, nullptr);
    }
}

[[noreturn]] void expect_arg(const Cell& fn, const Cell& name, uint32_t entry, const Cell& value) {
    Cell word = spec_word(fn, entry);
    Cell type = datatype_cell(type_of(value));
    errors::fire(errors::id::expect_arg, &name, &type, &word);
}

// The cache entry of a refinement named by a symbol, or -1.
int32_t find_refinement(Node cache, uint32_t sym) {
    uint32_t canon = symbol::resolve(sym);
    for (uint32_t i = 0, n = length(cache); i < n; ++i) {
        const Cell& e = cells(cache)[i];
        if (is(e, Type::refinement) && symbol::resolve(word_symbol(e)) == canon) return int32_t(i);
    }
    return -1;
}

bool find_any_refinement(Node cache) {
    for (uint32_t i = 0, n = length(cache); i < n; ++i)
        if (is(cells(cache)[i], Type::refinement)) return true;
    return false;
}

// The cache entry index of an argument, counting arguments and refinements
// only (the index spec_word takes).
uint32_t spec_entry(Node cache, uint32_t i) {
    (void)cache;
    return i;
}

// Fetches the arguments that follow a named refinement's cache entry. An
// apply block that ends first completes them with none.
Status fetch_refinement_args(const Cell& fn, Code* c, const Cell& name, Node cache, uint32_t at,
                             bool used, Cell* slot, bool function, bool safer, bool tail_complete) {
    uint32_t n = length(cache);
    for (uint32_t i = at + 1; i < n; ++i) {
        Cell e = cells(cache)[i];
        if (!is(e, Type::typeset)) break;
        uint32_t k = e.header & kind_mask;
        if (k == kind_return) continue;
        if (!used && safer && c && value_at(*c, c->pos)) {
            // apply/safer: the arguments of an unused refinement stay unevaluated.
            ++c->pos;
            if (function) ++slot;
            continue;
        }
        const Cell* p = c ? value_at(*c, c->pos) : nullptr;
        if (p) {
            Status st = fetch_one(*c, p, k, safer);
            if (st) return st;
            Cell* v = stack::s.top - 1;
            if (!typeset::has(e, type_of(*v))) expect_arg(fn, name, spec_entry(cache, i), *v);
        } else if (tail_complete) {
            stack::push(none_cell());
        } else {
            Cell word = spec_word(fn, spec_entry(cache, i));
            errors::fire(errors::id::no_arg, &name, &word);
        }
        Cell* v = stack::s.top - 1;
        if (function) {
            ++slot;
            if (used) *slot = *v;
            stack::pop(1);
        } else if (!used) {
            stack::pop(1);
        }
    }
    return stack::ok;
}

// The cells of an arity cache, read again only when buffers may have moved.
struct Entries {
    Node cache;
    const Cell* cells;
    uint32_t n;
    uint32_t epoch = memory::moves();
    explicit Entries(Node c) : cache(c) {
        memory::Series* cs = memory::buffer(c);
        cells = cs->cells();
        n = (cs->tail - cs->head) / sizeof(Cell);
    }
    [[gnu::always_inline]] const Cell& at(uint32_t i) {
        if (epoch != memory::moves()) [[unlikely]] {
            cells = memory::buffer(cache)->cells();
            epoch = memory::moves();
        }
        return cells[i];
    }
};

// The arity cache, built on the first call.
inline Node cached_arity(const Cell& fn) {
    const Cell& slot = cells(callable_more(fn))[1];
    if (is(slot, Type::block)) [[likely]]
        return series_node(slot);
    return arity_cache(fn);
}

// What a call through a word takes from the callee's arity cache and more
// block, kept by its more-block node while the moves epoch stands (see
// ControlShape): the fixed arguments' typesets; for a function the cells
// pushed after them (false for each refinement and for the locals' one, none
// for their arguments and the other locals) and the body, for a native or
// action nothing more. A callee the shape does not cover (a routine, a C++
// body, a return: word in its spec, more arguments or cells than it holds) is
// kept with `general` set.
struct FuncShape {
    Node more = 0;
    uint32_t epoch = 0;
    bool general = true;
    uint8_t args = 0;
    uint8_t rest = 0;
    uint32_t falses = 0;  // bit i: the i-th cell after the arguments is false
    // Its body's program was found to need a run: calls look for no answer
    // without one (see pure_value) while the shape stands.
    mutable bool runs = false;
    // A function of arguments alone for which no plan of a pure body was
    // found impossible (see pure::answer) while the shape stands.
    mutable bool pure = false;
    Cell body;
    Cell e[4];
};
FuncShape func_shapes[64];

// Calls of functions whose body is a pure expression, answered without a
// run (see "pure calls" below).
namespace pure {
// Whether a call of the function whose more-block is `more` may be answered:
// false where this epoch's plans already found it cannot.
bool may_answer(Node more);
// The value of a call of fn with its arguments at args (checked), where its
// plan answers it and nothing traces; false, with nothing done, otherwise.
[[gnu::noinline]] bool answer(const Cell& fn, const Cell* args, Cell& v);
}  // namespace pure

[[gnu::noinline]] const FuncShape* fill_func_shape(const Cell& fn, FuncShape& shape) {
    Node cache = cached_arity(fn);  // may allocate: buffers are read after it
    shape.more = callable_more(fn);
    shape.epoch = memory::moves();
    shape.general = true;
    shape.runs = false;
    bool function = is(fn, Type::function);
    const Cell* more = cells(shape.more);
    if (function ? !is(more[0], Type::block) || is(more[2], Type::integer) : is(fn, Type::routine))
        return nullptr;
    Entries entries(cache);
    uint32_t i = 0, args = 0;
    for (; i < entries.n && is(entries.at(i), Type::typeset); ++i) {
        if ((entries.at(i).header & kind_mask) == kind_return || args == 4) return nullptr;
        shape.e[args++] = entries.at(i);
    }
    shape.args = uint8_t(args);
    if (!function) {
        // A native's refinement arguments are fetched only when named.
        shape.rest = 0;
        shape.pure = false;
        shape.general = false;
        return &shape;
    }
    uint32_t rest = 0, falses = 0;
    int32_t locals = 0;
    for (; i < entries.n; ++i) {
        const Cell& e = entries.at(i);
        if (is(e, Type::typeset) && (e.header & kind_mask) == kind_return) return nullptr;
        if (is(e, Type::refinement)) falses |= 1u << (rest & 31);
        if (is(e, Type::typeset) || is(e, Type::refinement)) ++rest;
        if (is(e, Type::integer)) locals = int_of(e);
    }
    if (locals > 0) {
        falses |= 1u << (rest & 31);
        rest += uint32_t(locals);
    }
    if (rest > 32) return nullptr;
    shape.rest = uint8_t(rest);
    shape.pure = !rest && pure::may_answer(shape.more);
    shape.falses = falses;
    shape.body = more[0];
    shape.general = false;
    return &shape;
}

[[gnu::always_inline]] inline const FuncShape* func_shape(const Cell& fn) {
    Node more = callable_more(fn);
    const FuncShape& shape = func_shapes[more & 63];
    if (shape.more == more && shape.epoch == memory::moves()) [[likely]]
        return shape.general ? nullptr : &shape;
    return fill_func_shape(fn, func_shapes[more & 63]);
}

// Whether the value at a position is a word holding an operator (which
// would take the value before it as its left operand).
[[gnu::always_inline]] inline bool operator_at(const Code& c, uint32_t pos) {
    const Cell* p = value_at(c, pos);
    if (!p || !is(*p, Type::word)) return false;
    const Cell* v = peek_value(*p);
    return !v || is(*v, Type::op);
}

// One argument of a call with fixed arguments, as fetch_plain takes it: a block
// (a branch, a body) is its own value.
[[gnu::always_inline]] inline Status fetch_arg(const Cell& fn, const Cell& e, uint32_t i, Code& c,
                                               const Cell& name) {
    uint32_t k = e.header & kind_mask;
    const Cell* p = value_at(c, c.pos);
    if (!p) [[unlikely]] {
        if (k == kind_lit && typeset::has(e, Type::unset)) {
            stack::push(unset_cell());
            return stack::ok;
        }
        Cell word = spec_word(fn, i);
        errors::fire(errors::id::no_arg, &name, &word);
    }
    if (k == 0 && is(*p, Type::block) && !trace::on && !operator_at(c, c.pos + 1)) {
        stack::push(*p);
        ++c.pos;
    } else if (k != 0 || trace::on) {
        Status st = k == 0 ? eval_value(c, *p, false, false) : fetch_one(c, p, k, false);
        if (st) return st;
    } else if (Quick q = quick(c, p); q != Quick::done) {
        Status st = q == Quick::none ? eval_value(c, *p, false, false) : finish_partial(c);
        if (st) return st;
    }
    const Cell& v = stack::s.top[-1];
    if (!typeset::has(e, type_of(v))) [[unlikely]]
        expect_arg(fn, name, i, v);
    return stack::ok;
}

// Once a call's arguments are in place: a native or action runs with the
// refinements given; a function or routine gets its locals (false for
// /local, none for the rest) and is left to the caller.
[[gnu::always_inline]] inline Status run_fetched(const Cell& fn, Type t, const int32_t* refs,
                                                 int32_t local_count) {
    switch (t) {
        case Type::native: {
            natives::Fn entry = natives::entry(int(callable_code(fn)));
            if (!entry) errors::fire(errors::id::not_done);
            return entry(0, refs);
        }
        case Type::action: {
            dispatch::Entry entry = dispatch::entry(int(callable_code(fn)));
            if (!entry) errors::fire(errors::id::not_done);
            entry(refs);
            return stack::ok;
        }
        default:
            if (local_count > 0) {
                stack::push(logic_cell(false));
                for (int32_t k = 1; k < local_count; ++k) stack::push(none_cell());
            }
            return stack::ok;
    }
}

// The arguments of a call through a plain word (no path, no apply, not an
// operator): fixed arguments are fetched, and a function's or routine's
// refinements, their arguments and its locals are given false and none; then
// a native or action runs (a function's body and a routine are left to the
// caller). What fetch_args does for such a call, without its refinement and
// apply machinery.
Status fetch_plain(const Cell& fn, Type t, Code& c, const Cell& name) {
    if (t == Type::native || t == Type::action) [[likely]] {
        if (const FuncShape* shape = func_shape(fn)) [[likely]] {
            // Copies: an argument may call another native and take the slot.
            uint32_t args = shape->args;
            Cell e[4];
            for (uint32_t i = 0; i < 4; ++i) e[i] = shape->e[i];
            for (uint32_t i = 0; i < args; ++i) {
                Status st = fetch_arg(fn, e[i], i, c, name);
                if (st) return st;
            }
            if (trace::on) [[unlikely]]
                trace::dispatch(trace::event::call, nullptr, -1, &fn, &name);
            return run_fetched(fn, t, no_refinements, 0);
        }
    }
    bool function = t == Type::function || t == Type::routine;
    Node cache = cached_arity(fn);
    bool active = true;
    int32_t local_count = 0;
    Entries entries(cache);
    for (uint32_t i = 0; i < entries.n; ++i) {
        Cell e = entries.at(i);
        if (is(e, Type::typeset)) [[likely]] {
            if ((e.header & kind_mask) == kind_return) continue;
            if (!active) {
                if (!function) break;
                stack::push(none_cell());
                continue;
            }
            Status st = fetch_arg(fn, e, i, c, name);
            if (st) return st;
        } else if (is(e, Type::refinement)) {
            if (!function) break;
            stack::push(logic_cell(false));
            active = false;
        } else if (is(e, Type::integer)) {
            if (function) local_count = int_of(e);
        }
    }
    if (trace::on) [[unlikely]]
        trace::dispatch(trace::event::call, nullptr, -1, &fn, &name);
    return run_fetched(fn, t, no_refinements, local_count);
}

// A call's result moved from the top to its guard slot, which becomes the top.
[[gnu::always_inline]] inline void land_in_guard(Cell* guard) {
    move_fresh(stack::s.top[-1], *guard);
    stack::s.top = guard + 1;
}

// A call's frame closed and its result moved to the guard slot below it.
[[gnu::always_inline]] inline Status return_to_guard(Cell* guard, const Cell& name) {
    stack::unwind();
    if (trace::on) [[unlikely]]
        trace::dispatch(trace::event::return_, nullptr, -1, stack::s.top - 1, &name);
    land_in_guard(guard);
    return stack::ok;
}

// --- control natives taken inline ---------------------------------------------------
// if, unless, either, the loops and return called through a word with tracing
// off: the same guard slot, frames, argument checks and errors as a call
// through invoke, without the generic argument walk and the native's entry.

namespace control {
constexpr uint32_t if_ = 1, unless = 2, either = 3, while_ = 6, until = 7, loop = 8, repeat = 9,
                   forever = 10, return_ = 80;
// Shape slots: a native's code up to forever, then return's.
constexpr uint32_t return_slot = forever + 1;
// Arguments by slot (0: not taken inline); repeat's first is quoted.
constexpr uint8_t arity[return_slot + 1] = {0, 2, 2, 3, 0, 0, 2, 1, 2, 3, 1, 1};
// The slot of a native's code (its arity may still be 0), 0 past them.
[[gnu::always_inline]] inline uint32_t slot(uint32_t code) {
    if (code <= forever) return code;
    return code == return_ ? return_slot : 0;
}
}  // namespace control

// The control native of a slot run inline, or false when its spec is not the
// one the inline form knows (nothing evaluated then). Tracing must be off.
// The argument typesets of a control native whose arity cache was found to
// have the inline form's shape, kept with its more-block node while the moves
// epoch stands (a collection, the only thing that renumbers or frees nodes,
// bumps it): the next call of the same native skips the check.
struct ControlShape {
    Node more = 0;
    uint32_t epoch = 0;
    Cell e[3];
};
ControlShape control_shapes[control::return_slot + 1];

[[gnu::noinline]] bool check_control_shape(const Cell& fn, uint32_t slot, uint32_t n) {
    Node cache = cached_arity(fn);
    memory::Series* cs = memory::buffer(cache);
    if ((cs->tail - cs->head) / sizeof(Cell) != n) return false;
    ControlShape& shape = control_shapes[slot];
    for (uint32_t i = 0; i < n; ++i) {
        const Cell& e = cs->cells()[i];
        uint32_t want = slot == control::repeat && i == 0 ? kind_lit : 0;
        if (!is(e, Type::typeset) || (e.header & kind_mask) != want) return false;
    }
    for (uint32_t i = 0; i < n; ++i) shape.e[i] = cs->cells()[i];
    shape.more = callable_more(fn);
    shape.epoch = memory::moves();
    return true;
}

[[gnu::always_inline]] inline bool control_shape_ok(const Cell& fn, uint32_t slot) {
    const ControlShape& shape = control_shapes[slot];
    return (shape.more == callable_more(fn) && shape.epoch == memory::moves()) ||
           check_control_shape(fn, slot, control::arity[slot]);
}

// if, unless or either (c.pos at its first argument, its shape checked) whose
// condition is simple (quick) and whose branches are blocks with no operator
// after them: c.pos moves past the arguments, cond receives the condition and
// branch the chosen block (nullptr for none; read in place: good until
// anything allocates). Nothing is run, so nothing in the arguments can fail
// or be seen. False, with nothing consumed, where the general road must take
// them (it raises their errors).
bool choose_simple(uint32_t slot, Code& c, Cell& cond, const Cell*& branch) {
    const Cell* p = value_at(c, c.pos);
    if (!p) return false;
    uint32_t pos = c.pos;
    Cell* top = stack::s.top;
    Quick q = quick(c, p);
    cond = top[0];
    stack::s.top = top;
    const ControlShape& shape = control_shapes[slot];
    uint32_t n = control::arity[slot];
    bool ok = q == Quick::done && typeset::has(shape.e[0], type_of(cond));
    for (uint32_t i = 1; ok && i < n; ++i) {
        const Cell* b = value_at(c, c.pos + i - 1);
        ok = b && is(*b, Type::block) && typeset::has(shape.e[i], Type::block) && !operator_at(c, c.pos + i);
    }
    if (!ok) {
        c.pos = pos;
        return false;
    }
    bool truthy = is_truthy(cond);
    uint32_t chosen = slot == control::either ? (truthy ? 1 : 2) : truthy == (slot == control::if_) ? 1 : 0;
    branch = chosen ? value_at(c, c.pos + chosen - 1) : nullptr;
    c.pos += n - 1;
    return true;
}

// Whether a call opening its frame and pushing its guard and n arguments
// here would stay within both stacks' limits.
[[gnu::always_inline]] inline bool room_for_call(uint32_t n) {
    return stack::s.frame_top < stack::s.frame_end && stack::s.top + n + 1 < stack::s.end;
}

// The value of if, unless or either taken simple when the chosen branch needs
// no run: none, or a branch holding one simple expression.
[[gnu::always_inline]] inline bool chosen_value(const Cell* branch, Cell& value) {
    if (branch) return quick_paren(*branch, value);
    value = none_cell();
    return true;
}

// Whether a return here is straight inside its function's body run (the
// function's entry frame on top) with room for its call.
[[gnu::always_inline]] inline bool return_lands() {
    stack::Frame* entry = stack::s.frame_top - 1;
    return entry >= stack::s.frame_bottom && (entry->header & stack::bits::func_entry) && room_for_call(1);
}

// A return's value landed in its function's entry frame as the exit would
// leave it, without return's own frame (nothing in the value could fail or
// be seen).
[[gnu::always_inline]] inline void land_return(const Cell& value, Status& st) {
    stack::check_native_depth();
    *stack::s.base = value;
    stack::s.top = stack::s.base + 1;
    st = unwind::return_;
}

// return with a value quick answers, where it lands (see return_lands).
// False, with nothing done, otherwise.
[[gnu::noinline]] bool quick_return(const Cell& types, Code& c, Status& st) {
    if (!return_lands()) return false;
    const Cell* p = value_at(c, c.pos);
    if (!p) return false;
    uint32_t pos = c.pos;
    Cell* top = stack::s.top;
    Quick q = quick(c, p);
    Cell value = top[0];
    stack::s.top = top;
    if (q != Quick::done || !typeset::has(types, type_of(value))) {
        c.pos = pos;
        return false;
    }
    land_return(value, st);
    return true;
}

[[gnu::always_inline]] inline bool control_inline(const Cell& fn, uint32_t slot, Code& c, const Cell& name, Status& st) {
    uint32_t n = control::arity[slot];
    if (!n) return false;
    if (!control_shape_ok(fn, slot)) return false;
    const ControlShape& shape = control_shapes[slot];
    if (slot == control::return_slot && quick_return(shape.e[0], c, st)) return true;
    // Copies: an argument may run this native again and renew the shape.
    Cell e[3];
    for (uint32_t i = 0; i < n; ++i) e[i] = shape.e[i];
    stack::check_native_depth();
    Cell* guard = stack::push(fn);
    stack::mark_interp_native(name);
    for (uint32_t i = 0; i < n; ++i) {
        st = fetch_arg(fn, e[i], i, c, name);
        if (st) return true;
    }
    if (trace::on) [[unlikely]]  // turned on by an argument
        trace::dispatch(trace::event::call, nullptr, -1, &fn, &name);
    Cell* base = stack::s.base;
    switch (slot) {
        case control::if_:
        case control::unless:
        case control::either: {
            bool truthy = is_truthy(base[0]);
            const Cell* branch = slot == control::either ? (truthy ? &base[1] : &base[2])
                                 : truthy == (slot == control::if_) ? &base[1]
                                                                    : nullptr;
            if (!branch) {
                stack::reset_last(none_cell());
                break;
            }
            Cell block = *branch;
            // A branch holding one simple expression, or a set-word and
            // one, cannot fail: its value without a run of the block.
            Cell value;
            if (is(block, Type::block) && !trace::on && branch_value(block, value)) {
                stack::reset_last(value);
                break;
            }
            st = natives::guarded(block, true);
            if (st) return true;
            break;
        }
        case control::return_slot:
            // The exit search, without the native's entry.
            st = stack::throw_return_value();
            return true;
        default:
            st = natives::entry(int(slot))(0, no_refinements);
            if (st) return true;
            break;
    }
    return_to_guard(guard, name);
    return true;
}

// The guard slot and frame of a call through a word, its arguments fetched by
// `fetch`, its run and its result in the guard slot.
template <class Fetch>
[[gnu::always_inline]] inline Status call_fetched(const Cell& fn, Type t, const Cell& name, Fetch fetch) {
    stack::check_native_depth();
    Cell* guard = stack::push(fn);
    if (t == Type::function)
        stack::mark_interp_func(name);
    else
        stack::mark_interp_native(name);
    Status st = fetch();
    if (st) return st;
    if (t == Type::function) {
        st = exec_function(fn, 0, name);
        if (st) return st;
    } else if (t == Type::routine) {
        routines::exec(fn);
    }
    return return_to_guard(guard, name);
}

// A native, action, function or routine called through a word with tracing
// off: what invoke and fetch_args do for such a call, in one step.
Status call_function(const Cell& fn, Code& c, const Cell& name);
[[gnu::always_inline]] inline Status call_plain(const Cell& fn, Type t, Code& c, const Cell& name) {
    if (t == Type::function) return call_function(fn, c, name);
    return call_fetched(fn, t, name, [&] { return fetch_plain(fn, t, c, name); });
}

// call_plain for a method called through a path: out of line, so the word
// call in eval_value keeps its own inline copy.
[[gnu::noinline]] Status call_method(const Cell& fn, Type t, Code& c, const Cell& name) {
    return call_plain(fn, t, c, name);
}

// The right operand of an operator from a native or action (its left one is
// slot 0, just above the top), then the fast answer or the routine: what
// fetch_args does for such a call.
// The two argument typesets of an operator's routine whose arity cache is
// just those (plain arguments, no refinements), kept by its more-block node
// while the moves epoch stands (see ControlShape).
struct OpShape {
    Node more = 0;
    uint32_t epoch = 0;
    bool plain = false;
    Cell e[2];
};
OpShape op_shapes[16];

[[gnu::noinline]] const OpShape* fill_op_shape(const Cell& fn, OpShape& shape) {
    Node cache = cached_arity(fn);
    shape.more = callable_more(fn);
    shape.epoch = memory::moves();
    memory::Series* cs = memory::buffer(cache);
    const Cell* e = cs->cells();
    shape.plain = (cs->tail - cs->head) / sizeof(Cell) == 2 && is(e[0], Type::typeset) &&
                  is(e[1], Type::typeset) && (e[0].header & kind_mask) == 0 &&
                  (e[1].header & kind_mask) == 0;
    shape.e[0] = e[0];
    shape.e[1] = e[1];
    return shape.plain ? &shape : nullptr;
}

[[gnu::always_inline]] inline const OpShape* op_shape(const Cell& fn) {
    Node more = callable_more(fn);
    const OpShape& shape = op_shapes[more & 15];
    if (shape.more == more && shape.epoch == memory::moves()) [[likely]]
        return shape.plain ? &shape : nullptr;
    return fill_op_shape(fn, op_shapes[more & 15]);
}

// The right operand of an operator whose routine takes two plain
// arguments: both checked as fetch_infix's walk checks them. A paren after
// an operator with a fast kind has been tried by quick already: it is run.
[[gnu::always_inline]] inline Status fetch_right(const Cell& fn, const OpShape& shape, Fast fast,
                                                 Code& c, const Cell& name) {
    Cell e0 = shape.e[0], e1 = shape.e[1];
    if (!typeset::has(e0, type_of(*stack::s.base))) expect_arg(fn, name, 0, *stack::s.base);
    const Cell* p = value_at(c, c.pos);
    if (!p) [[unlikely]] {
        Cell word = spec_word(fn, 1);
        errors::fire(errors::id::no_arg, &name, &word);
    }
    Status st;
    if (fast != Fast::none && is(*p, Type::paren) && !trace::on) {
        Cell paren = *p;
        ++c.pos;
        st = run_paren(paren);
    } else {
        st = eval_value(c, *p, true, false);
    }
    if (st) return st;
    const Cell& v = stack::s.top[-1];
    if (!typeset::has(e1, type_of(v))) [[unlikely]]
        expect_arg(fn, name, 1, v);
    return stack::ok;
}

// An operator (a native or action) applied to the operands its frame holds,
// both checked: by its fast kind where that answers, else by its routine.
[[gnu::always_inline]] inline Status apply_infix(const Cell& fn, Type t, Fast fast, const Cell& name) {
    if (trace::on) [[unlikely]]
        trace::dispatch(trace::event::call, nullptr, -1, &fn, &name);
    else if (fast != Fast::none && (int_apply(fast, stack::s.base[0], stack::s.base[1]) ||
                                    fast_apply(fast, stack::s.base[0], stack::s.base[1])))
        return stack::ok;
    if (t == Type::native) {
        natives::Fn entry = natives::entry(int(callable_code(fn)));
        if (!entry) errors::fire(errors::id::not_done);
        return entry(0, no_refinements);
    }
    dispatch::Entry entry = dispatch::entry(int(callable_code(fn)));
    if (!entry) errors::fire(errors::id::not_done);
    entry(no_refinements);
    return stack::ok;
}

Status fetch_infix(const Cell& fn, Type t, Code& c, const Cell& name) {
    ++stack::s.top;  // cover the left operand before anything allocates
    Fast fast = pending_fast;
    pending_fast = Fast::none;
    if (const OpShape* shape = op_shape(fn)) [[likely]] {
        Status st = fetch_right(fn, *shape, fast, c, name);
        if (st) return st;
    } else {
        Status st = fetch_infix_walk(fn, c, name);
        if (st) return st;
    }
    return apply_infix(fn, t, fast, name);
}

// fetch_infix's arguments by the arity cache's walk: the left operand
// checked, the right one fetched by its kind.
Status fetch_infix_walk(const Cell& fn, Code& c, const Cell& name) {
    Node cache = cached_arity(fn);
    bool left_pending = true;
    Entries entries(cache);
    for (uint32_t i = 0; i < entries.n; ++i) {
        Cell e = entries.at(i);
        if (!is(e, Type::typeset)) break;
        uint32_t k = e.header & kind_mask;
        if (k == kind_return) continue;
        if (left_pending) {
            left_pending = false;
            if (!typeset::has(e, type_of(*stack::s.base))) expect_arg(fn, name, i, *stack::s.base);
            continue;
        }
        const Cell* p = value_at(c, c.pos);
        if (!p) [[unlikely]] {
            if (k == kind_lit && typeset::has(e, Type::unset)) {
                stack::push(unset_cell());
                continue;
            }
            Cell word = spec_word(fn, i);
            errors::fire(errors::id::no_arg, &name, &word);
        }
        Status st = fetch_one(c, p, k, true);
        if (st) return st;
        const Cell& v = stack::s.top[-1];
        if (!typeset::has(e, type_of(v))) [[unlikely]]
            expect_arg(fn, name, i, v);
    }
    return stack::ok;
}

// --- calls through a path naming refinements ------------------------------------------

// The cache entries of the refinements a path names (f/ref, f/a/b), in the
// order the path gives, which is spec order. Refinements in another order,
// named twice, unknown, or given as get-words take the general road, which
// raises its errors only after the fixed arguments are fetched.
struct NamedRefinements {
    static constexpr uint32_t most = 8;
    uint32_t at[most];
    uint32_t count = 0;
};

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

Status fetch_args(const Cell& fn, Code* c, const Cell& name, const Cell* path, uint32_t path_pos,
                  int mode, bool infix) {
    Type t = type_of(fn);
    if (mode == mode::word && c && !infix && path) {
        NamedRefinements named;
        Node cache = cached_arity(fn);
        if (plan_refinements(cache, *path, path_pos, named))
            return fetch_refined(fn, t, *c, name, cache, named);
    }
    if (!path && mode == mode::word && c) [[likely]] {
        if (!infix) return fetch_plain(fn, t, *c, name);
        if (infix && (t == Type::native || t == Type::action)) return fetch_infix(fn, t, *c, name);
    }
    bool function = t == Type::function || t == Type::routine;
    // The infix left operand is slot 0: cover it before anything allocates.
    if (infix) ++stack::s.top;
    Fast fast = infix ? pending_fast : Fast::none;
    pending_fast = Fast::none;
    Node cache = cached_arity(fn);
    int32_t refs[max_refinements];
    // Filled with -1 when the first refinement entry shows up: a callable
    // without refinements never reads it.
    bool refs_ready = false;
    auto ready_refs = [&] {
        if (refs_ready) return;
        refs_ready = true;
        for (int32_t& r : refs) r = -1;
    };
    int refinement_total = 0;
    bool active = true;
    bool left_pending = infix;

    memory::Series* cache_series = memory::buffer(cache);
    uint32_t n = (cache_series->tail - cache_series->head) / sizeof(Cell);
    int32_t local_count = 0;
    // Refreshed only when buffers may have moved.
    const Cell* entries = cache_series->cells();
    uint32_t epoch = memory::moves();
    auto refresh = [&] {
        if (epoch != memory::moves()) [[unlikely]] {
            entries = cells(cache);
            epoch = memory::moves();
        }
    };
    for (uint32_t i = 0; i < n; ++i) {
        Cell e = entries[i];
        switch (type_of(e)) {
            case Type::typeset: {
                uint32_t k = e.header & kind_mask;
                if (k == kind_return) break;
                if (!active) {
                    if ((mode & 3) == mode::all && c && value_at(*c, c->pos)) {
                        Status st = eval_expression(*c, (mode & mode::safer) != 0, false);
                        if (st) return st;
                        refresh();
                        --stack::s.top;
                    }
                    if (function) stack::push(none_cell());
                    break;
                }
                if (left_pending) {
                    left_pending = false;
                    if (!typeset::has(e, type_of(*stack::s.base))) expect_arg(fn, name, i, *stack::s.base);
                    break;
                }
                const Cell* p = c ? value_at(*c, c->pos) : nullptr;
                if (!p) {
                    if (mode > 0) {
                        stack::push(none_cell());
                        break;
                    }
                    if (k == kind_lit && typeset::has(e, Type::unset)) {
                        stack::push(unset_cell());
                        break;
                    }
                    Cell word = spec_word(fn, i);
                    errors::fire(errors::id::no_arg, &name, &word);
                }
                Status st = fetch_one(*c, p, k, infix || (mode & mode::safer) != 0);
                if (st) return st;
                refresh();
                const Cell& v = stack::s.top[-1];
                if (!typeset::has(e, type_of(v))) expect_arg(fn, name, i, v);
                break;
            }
            case Type::refinement: {
                ready_refs();
                bool at_end = !c || !value_at(*c, c->pos);
                if ((mode & 3) == mode::all && !at_end) {
                    // apply/all: the block gives each refinement's use as a logic!,
                    // fetched as an argument is (operators included).
                    Status st = eval_expression(*c, (mode & mode::safer) != 0, false);
                    if (st) return st;
                    refresh();
                    Cell v = stack::s.top[-1];
                    if (!is(v, Type::logic)) expect_arg(fn, name, i, v);
                    if (!function) {
                        --stack::s.top;
                        int32_t num = int32_t(e.w3 & 0xFFFF) - 1;
                        if (logic_of(v) && num < max_refinements)
                            refs[num] = int32_t(stack::s.top - stack::s.base);
                    }
                    active = logic_of(v);
                    break;
                }
                if (function) stack::push(logic_cell(false));
                // At the end of an apply block the rest is completed with none.
                active = mode > 0 && at_end;
                break;
            }
            case Type::integer:
                if (function)
                    local_count = int_of(e);
                else
                    refinement_total = int_of(e);
                break;
            default: break;
        }
    }
    (void)refinement_total;

    // A refinement named by a path item or an apply block, and whether it is used.
    auto named = [&](const Cell& item, bool used, const Cell* where) -> Status {
        ready_refs();
        int32_t at = find_refinement(cache, word_symbol(item));
        if (at < 0) errors::fire(errors::id::no_refine, &name, &item);
        Cell r = cells(cache)[at];
        Cell* slot = nullptr;
        if (function) {
            slot = stack::s.base + (r.w3 >> 16);
            if (logic_of(*slot)) errors::fire(errors::id::dup_refine, where);
            *slot = logic_cell(used);
        } else {
            int32_t num = int32_t(r.w3 & 0xFFFF) - 1;
            if (num < max_refinements) {
                if (refs[num] != -1) errors::fire(errors::id::dup_refine, where);
                if (used) refs[num] = int32_t(stack::s.top - stack::s.base);
            }
        }
        return fetch_refinement_args(fn, c, name, cache, uint32_t(at), used, slot, function,
                                     (mode & mode::safer) != 0, mode > 0);
    };

    // Refinements named by the path items after the callable. They come first:
    // apply 'f/r [...] takes r's arguments from the block, after the others.
    if (path) {
        Node pn = series_node(*path);
        for (uint32_t p = path_pos; p < length(pn); ++p) {
            Cell item = cells(pn)[p];
            bool used = true;
            if (is(item, Type::get_word))
                used = is_truthy(*context::get(item));
            else if (!is(item, Type::word))
                errors::fire(errors::id::bad_refine, &item);
            if (Status st = named(item, used, path)) return st;
        }
    }
    // apply without /all: refinement! values in the block, each followed by
    // the expression that says whether it is used.
    if ((mode & 3) == mode::named && c) {
        bool has_refinements = find_any_refinement(cache);
        while (const Cell* p = value_at(*c, c->pos)) {
            Cell item = *p;
            bool used = true;
            if (!is(item, Type::refinement) && !is(item, Type::get_word)) {
                if (!has_refinements) break;
                errors::fire(errors::id::bad_refine, &item);
            }
            ++c->pos;
            if (is(item, Type::get_word)) {
                used = is_truthy(*word_slot(item));
            } else if (value_at(*c, c->pos)) {
                Status st = eval_expression(*c, false, false);
                if (st) return st;
                used = is_truthy(stack::s.top[-1]);
                --stack::s.top;
            }
            if (Status st = named(item, used, &c->block)) return st;
        }
    }

    if (trace::on) [[unlikely]]
        trace::dispatch(trace::event::call, nullptr, -1, &fn, &name);
    else if (fast != Fast::none && fast_apply(fast, stack::s.base[0], stack::s.base[1]))
        return stack::ok;

    // A callable that met no refinement entry has its refinements unread.
    return run_fetched(fn, t, refs_ready ? refs : no_refinements, local_count);
}

// Values held in a locals context while its function runs point at the
// frame's argument base; the caller's are put back on any way out.
// (The context cell's w2 is the values reference: see peek_value.)
// The run's context and values are the inner locals peek_value reads
// first; the enclosing run's come back with the caller's values.
class LocalsScope {
public:
    [[gnu::always_inline]] LocalsScope(Node ctx)
        : ctx_(ctx), outer_ctx_(inner_locals.ctx), outer_epoch_(inner_locals.epoch),
          outer_cells_(inner_locals.cells) {
        Cell& cc = memory::buffer(ctx)->cells()[0];
        saved_ = cc.w2;
        cc.w2 = stack::position(stack::s.base);
        inner_locals.set(ctx, stack::s.base, memory::moves());
    }
    [[gnu::always_inline]] ~LocalsScope() {
        memory::buffer(ctx_)->cells()[0].w2 = saved_;
        if (outer_epoch_ == memory::moves())
            inner_locals.set(outer_ctx_, outer_cells_, outer_epoch_);
        else
            inner_locals.set(stale_context, nullptr, 0);
    }

private:
    Node ctx_;
    uint32_t saved_;
    Node outer_ctx_;
    uint32_t outer_epoch_;
    Cell* outer_cells_;
};

// A block run (see run_block), made in place where every call passes.
// found: the block's program, found and checked just before (nothing since
// could change its cells), or null.
template <bool Loop>
[[gnu::always_inline]] inline Status run_block_as(const Cell& block, bool chain, uint32_t frames, bool again,
                                                  steps::Program* found = nullptr);
// eval_block(block, true) with its run made in place.
[[gnu::always_inline]] inline Status eval_block_here(const Cell& block, steps::Program* found = nullptr) {
    stack::check_native_depth();
    if (trace::running) [[unlikely]]
        return eval_block_framed(block, true);
    return run_block_as<false>(block, true, 1, false, found);
}

// eval_block_here out of line, for a block whose program was found.
[[gnu::noinline]] Status eval_found(const Cell& block, steps::Program* found) {
    return eval_block_here(block, found);
}

// A function's Zan body run in its frame (the top one, its arguments in
// place): its locals context points at them meanwhile. InPlace: the block's
// run made here, not called (where the caller's own code stays small).
template <bool InPlace = true>
[[gnu::always_inline]] inline Status run_body(const Cell& fn, const Cell& body, stack::Frame* frame,
                                              const Cell& name, steps::Program* found = nullptr) {
    bool was_tracing = trace::on;
    if (fn.header & 0x200) trace::on = false;
    if (trace::on) [[unlikely]]
        trace::dispatch(trace::event::prolog, nullptr, -1, &fn, &name);
    Status st;
    {
        LocalsScope locals(callable_code(fn));
        frame->header |= stack::bits::func_entry;
        if constexpr (InPlace)
            st = eval_block_here(body, found);
        else
            st = found ? eval_found(body, found) : eval_block(body, true);
        frame->header &= ~stack::bits::func_entry;
    }
    if (st == unwind::return_ || st == unwind::exit) st = stack::ok;
    if (trace::on) [[unlikely]] {
        // The body's result lies at the top: the callback's frame goes above it.
        ++stack::s.top;
        trace::dispatch(trace::event::epilog, nullptr, -1, &fn, &name);
        --stack::s.top;
    }
    // Only a body run untraced puts tracing back: `trace true/false`
    // inside a traced function keeps its effect.
    if (fn.header & 0x200) trace::on = was_tracing;
    return st;
}

// A function's call with its shape found, the guard and frame pushed: its
// arguments fetched by the shape, its body run in the frame. Answer: the
// function may have a pure plan (see pure::answer), tried once the arguments
// are in place.
template <bool Answer>
[[gnu::always_inline]] inline Status call_shaped(const Cell& fn, Code& c, const Cell& name, const FuncShape* shape,
                                                 Cell* guard, stack::Frame* frame) {
    // Copies: an argument may call another function and take the slot.
    uint32_t args = shape->args, rest = shape->rest, falses = shape->falses;
    uint32_t epoch = shape->epoch;
    Cell body = shape->body;
    Cell e[4];
    for (uint32_t i = 0; i < 4; ++i) e[i] = shape->e[i];
    for (uint32_t i = 0; i < args; ++i)
        if (Status st = fetch_arg(fn, e[i], i, c, name)) return st;
    if constexpr (Answer) {
        if (Cell v; pure::answer(fn, stack::s.base, v)) {
            *stack::s.base = v;
            return return_to_guard(guard, name);
        }
    }
    if (epoch != memory::moves()) body = cells(callable_more(fn))[0];
    for (uint32_t i = 0; i < rest; ++i)
        stack::push((falses >> i) & 1 ? logic_cell(false) : none_cell());
    if (trace::on) [[unlikely]]  // turned on by an argument
        trace::dispatch(trace::event::call, nullptr, -1, &fn, &name);
    if (Status st = run_body(fn, body, frame, name)) return st;
    return return_to_guard(guard, name);
}

[[gnu::noinline]] Status call_answered(const Cell& fn, Code& c, const Cell& name, const FuncShape* shape,
                                       Cell* guard, stack::Frame* frame) {
    return call_shaped<true>(fn, c, name, shape, guard, frame);
}

// call_plain for a function: its arguments fetched by its shape, its body
// run in the frame, without the arity cache's walk.
Status call_function(const Cell& fn, Code& c, const Cell& name) {
    stack::check_native_depth();
    Cell* guard = stack::push(fn);
    stack::Frame* frame = stack::mark_interp_func(name);
    if (const FuncShape* shape = func_shape(fn)) [[likely]] {
        if (shape->pure) [[unlikely]]
            return call_answered(fn, c, name, shape, guard, frame);
        return call_shaped<false>(fn, c, name, shape, guard, frame);
    }
    Status st = fetch_plain(fn, Type::function, c, name);
    if (!st) st = exec_function(fn, 0, name);
    if (st) return st;
    return return_to_guard(guard, name);
}

// --- per-path call plans ------------------------------------------------------------

// What a call through a path naming refinements (f/ref) needs, kept per path
// (its node and index) and callee (its more-block node) while the moves epoch
// stands and the path's items still spell the same words: the refinements
// planned, and for a function with a Zan body the cells of its frame in order
// (`kinds`, two bits a slot: an argument fetched by its typeset, or false,
// true or none pushed) with its body. A path whose refinements need the
// general road is not kept. A plan is pinned while a call fetches its
// arguments by it: nothing refills it then, so the call reads it in place.
struct PathPlan {
    static constexpr uint32_t most_slots = 32, most_fetches = 8;
    enum Slot : uint64_t { fetch = 0, false_ = 1, true_ = 2, none = 3 };
    Node path = 0;
    uint32_t at = 0;
    Node more = 0;
    uint32_t epoch = 0;
    NamedRefinements named;
    uint32_t syms[NamedRefinements::most];
    bool shaped = false;
    uint8_t slots = 0;
    uint8_t fixed = 0;  // fetches before the first refinement
    uint8_t fetches = 0;
    uint8_t entry[most_fetches];
    uint64_t kinds = 0;
    uint32_t pins = 0;  // calls fetching their arguments by the plan now
    Cell body;
    Cell e[most_fetches];
};
PathPlan path_plans[32];

// Pins a plan for a scope (an error unwinding through it unpins it too).
struct PlanPin {
    PathPlan& plan;
    explicit PlanPin(PathPlan& p) : plan(p) { ++plan.pins; }
    ~PlanPin() { --plan.pins; }
};

// The frame cells of a Zan-bodied function called with the planned
// refinements, as fetch_refined and run_fetched lay them; false when they do
// not fit the plan (the plan then goes by fetch_refined).
bool shape_path_plan(const Cell& fn, Node cache, PathPlan& plan) {
    const Cell* more = cells(plan.more);
    if (!is(fn, Type::function) || !is(more[0], Type::block) || is(more[2], Type::integer)) return false;
    plan.body = more[0];
    Entries entries(cache);
    uint32_t slots = 0, fetches = 0, next = 0;
    uint64_t kinds = 0;
    bool active = true, fixed = true;
    auto add = [&](PathPlan::Slot k) {
        if (slots < PathPlan::most_slots) kinds |= uint64_t(k) << (2 * slots);
        ++slots;
    };
    for (uint32_t i = 0; i < entries.n; ++i) {
        const Cell& e = entries.at(i);
        if (is(e, Type::typeset)) {
            if ((e.header & kind_mask) == kind_return || i > 255) return false;
            if (!active) {
                add(PathPlan::none);
                continue;
            }
            if (fetches == PathPlan::most_fetches) return false;
            if (fixed) plan.fixed = uint8_t(fetches + 1);
            plan.entry[fetches] = uint8_t(i);
            plan.e[fetches++] = e;
            add(PathPlan::fetch);
        } else if (is(e, Type::refinement)) {
            fixed = false;
            active = next < plan.named.count && plan.named.at[next] == i;
            if (active) ++next;
            add(active ? PathPlan::true_ : PathPlan::false_);
        } else if (is(e, Type::integer)) {
            for (int32_t k = 0; k < int_of(e); ++k) add(k ? PathPlan::none : PathPlan::false_);
        }
    }
    if (slots > PathPlan::most_slots) return false;
    plan.slots = uint8_t(slots);
    plan.fetches = uint8_t(fetches);
    plan.kinds = kinds;
    return true;
}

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
    plan.fixed = 0;
    plan.shaped = shape_path_plan(fn, cache, plan);
    plan.path = series_node(path);
    plan.at = series_index(path);
    plan.epoch = memory::moves();
    return &plan;
}

// The plan of a call of `fn` through `path`, whose refinements start at item
// `from`; nullptr when they need the general road.
[[gnu::always_inline]] inline PathPlan* path_plan(const Cell& fn, const Cell& path, uint32_t from) {
    Node pn = series_node(path);
    PathPlan& plan = path_plans[pn & 31];
    if (plan.path == pn && plan.at == series_index(path) &&
        plan.more == callable_more(fn) && plan.epoch == memory::moves()) [[likely]] {
        PathItems p = path_items(path);
        bool same = p.count == plan.named.count + from;
        for (uint32_t k = 0; same && k < plan.named.count; ++k)
            same = is(p.items[k + from], Type::word) && word_symbol(p.items[k + from]) == plan.syms[k];
        if (same) return &plan;
    }
    return fill_path_plan(fn, path, from, plan);
}

// A planned function call: the frame's cells laid by the plan, the body run.
Status call_planned(const Cell& fn, Code& c, const Cell& name, PathPlan& plan) {
    stack::check_native_depth();
    Cell* guard = stack::push(fn);
    stack::Frame* frame = stack::mark_interp_func(name);
    {
        PlanPin pin(plan);
        uint64_t kinds = plan.kinds;
        for (uint32_t i = 0, j = 0, slots = plan.slots; i < slots; ++i, kinds >>= 2) {
            switch (PathPlan::Slot(kinds & 3)) {
                case PathPlan::fetch: {
                    // A refinement's arguments at the block's end are an error
                    // even where a fixed argument would take unset.
                    if (j >= plan.fixed && !value_at(c, c.pos)) [[unlikely]] {
                        Cell word = spec_word(fn, plan.entry[j]);
                        errors::fire(errors::id::no_arg, &name, &word);
                    }
                    Status st = fetch_arg(fn, plan.e[j], plan.entry[j], c, name);
                    if (st) return st;
                    ++j;
                    break;
                }
                case PathPlan::false_: stack::push(logic_cell(false)); break;
                case PathPlan::true_: stack::push(logic_cell(true)); break;
                case PathPlan::none: stack::push(none_cell()); break;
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

}  // namespace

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

Status exec_function(const Cell& fn, Node owner, const Cell& name) {
    (void)owner;
    if (is(fn, Type::routine)) {
        routines::exec(fn);
        return stack::ok;
    }
    const Cell* more = cells(callable_more(fn));
    Cell body = more[0];
    if (!is(body, Type::block)) return stack::ok;
    stack::Frame* frame = stack::top_frame();
    // A library function with a C++ body runs it, unless it leaves the case
    // to the Zan body; tracing sees the Zan body run.
    if (is(more[2], Type::integer) && (!trace::on || walk_only)) [[unlikely]] {
        if (routines::BodyFn compiled = routines::body_at(uint32_t(int_of(more[2])))) {
            frame->header |= stack::bits::func_entry;
            int32_t st = compiled(stack::s.base);
            frame->header &= ~stack::bits::func_entry;
            if (st >= 0) return Status(st) == unwind::return_ || Status(st) == unwind::exit ? stack::ok : Status(st);
        }
    }
    return run_body(fn, body, frame, name);
}

Status invoke(const Cell& callable, Code* c, const Cell& name, const Cell* path, uint32_t path_pos,
              const Cell* owner, int mode, bool infix) {
    stack::check_native_depth();
    Cell fn = callable;
    Cell* guard = infix ? nullptr : stack::push(fn);
    Cell frame_name = is(name, Type::word) ? name : name_word(stack::sym_anon);
    if (trace::on) [[unlikely]] {
        // The left operand of an operator lies just above the top.
        if (infix) ++stack::s.top;
        // The word or path called through; the function itself when nameless.
        bool nameless = !is(name, Type::word) || word_symbol(name) == stack::sym_anon;
        const Cell* through = path ? path : nameless ? &fn : &frame_name;
        trace::dispatch(trace::event::open, nullptr, -1, through, &frame_name);
        if (infix) --stack::s.top;
    }
    Type t = type_of(fn);
    Status st;
    if (t == Type::function) {
        stack::mark_interp_func(frame_name);
        st = fetch_args(fn, c, frame_name, path, path_pos, mode, infix);
        if (st) return st;
        Node owner_ctx = owner && is(*owner, Type::object) ? owner->w1 : 0;
        st = exec_function(fn, owner_ctx, frame_name);
    } else {
        stack::mark_interp_native(frame_name);
        st = fetch_args(fn, c, frame_name, path, path_pos, mode, infix);
        if (!st && t == Type::routine) routines::exec(fn);
    }
    if (st) return st;
    stack::unwind();
    if (trace::on) [[unlikely]]
        trace::dispatch(trace::event::return_, nullptr, -1, stack::s.top - 1, &frame_name);
    if (guard) land_in_guard(guard);
    return stack::ok;
}

namespace {

// --- operators ---------------------------------------------------------------------

// Fast path of an operator on numbers; answers false when it does not apply
// (the caller then calls the operator).

Fast fast_kind_of(Type src, uint32_t code) {
    if (src == Type::action) {
        switch (code) {
            case 11: return Fast::add;
            case 12: return Fast::divide;
            case 18: return Fast::subtract;
            case 13: return Fast::multiply;
            default: return Fast::none;
        }
    }
    if (src == Type::native) {
        switch (code) {
            case 25: return Fast::eq;
            case 26: return Fast::ne;
            case 28: return Fast::lt;
            case 29: return Fast::gt;
            case 30: return Fast::le;
            case 31: return Fast::ge;
            default: return Fast::none;
        }
    }
    return Fast::none;
}

// The fast kinds of operator sources, by action and native number.
struct FastKinds {
    Fast action[64];
    Fast native[128];
    FastKinds() {
        for (uint32_t i = 0; i < 64; ++i) action[i] = fast_kind_of(Type::action, i);
        for (uint32_t i = 0; i < 128; ++i) native[i] = fast_kind_of(Type::native, i);
    }
};
const FastKinds fast_kinds;

// The library's modulo function (//) when it has its C++ body: integers
// take that body's answer without a call.
bool modulo_function(const Cell& op) {
    static uint32_t body = 0;
    if (!body) body = routines::find_body("modulo");
    const Cell& code = cells(callable_more(op))[2];
    return body && is(code, Type::integer) && uint32_t(int_of(code)) == body;
}

[[gnu::noinline]] Fast function_fast_kind(const Cell& op) {
    return op_source(op) == Type::function && modulo_function(op) ? Fast::modulo : Fast::none;
}

// Inline: every operator met is asked for its kind.
[[gnu::always_inline]] inline Fast fast_kind(const Cell& op) {
    Type src = op_source(op);
    uint32_t code = callable_code(op);
    if (src == Type::action) return code < 64 ? fast_kinds.action[code] : Fast::none;
    if (src == Type::native) return code < 128 ? fast_kinds.native[code] : Fast::none;
    return function_fast_kind(op);
}

bool number(const Cell& v) { return is(v, Type::integer) || is(v, Type::float_); }
// Operands the fast path may look at: numbers, and amounts of money.
bool operand(const Cell& v) { return number(v) || is(v, Type::money); }

// The operator's result in place of its left operand, or false (nothing
// changed) when the operands need the operator's routine: other types, float
// equality, a division by zero or one that overflows.
bool fast_apply(Fast kind, Cell& left, const Cell& right) {
    if (is(left, Type::money) || is(right, Type::money)) {
        int op = kind == Fast::add        ? integer::add
                 : kind == Fast::subtract ? integer::subtract
                 : kind == Fast::multiply ? integer::multiply
                                          : -1;
        return op >= 0 && money::fast_math(left, right, op);
    }
    if (!number(left) || !number(right)) return false;
    bool ints = is(left, Type::integer) && is(right, Type::integer);
    switch (kind) {
        case Fast::modulo: return false;  // past int_apply: the function decides
        case Fast::add:
        case Fast::subtract:
        case Fast::multiply: {
            if (ints) {
                int64_t a = int_of(left), b = int_of(right);
                int64_t r = kind == Fast::add ? a + b : kind == Fast::subtract ? a - b : a * b;
                if (r >= INT32_MIN && r <= INT32_MAX)
                    left = integer_cell(int32_t(r));
                else
                    left = float_cell(double(r));
            } else {
                double a = is(left, Type::integer) ? double(int_of(left)) : float_of(left);
                double b = is(right, Type::integer) ? double(int_of(right)) : float_of(right);
                left = float_cell(kind == Fast::add ? a + b : kind == Fast::subtract ? a - b : a * b);
            }
            return true;
        }
        case Fast::divide: {
            if (ints) {
                int32_t a = int_of(left), b = int_of(right);
                if (b == 0 || (a == INT32_MIN && b == -1)) return false;
                left = a % b ? float_cell(double(a) / double(b)) : integer_cell(a / b);
            } else {
                double a = is(left, Type::integer) ? double(int_of(left)) : float_of(left);
                double b = is(right, Type::integer) ? double(int_of(right)) : float_of(right);
                left = float_cell(a / b);
            }
            return true;
        }
        default: {
            if (!ints) {
                // Orderings of floats are exact; float equality is tolerant,
                // so it takes the compare routine.
                if (kind == Fast::eq || kind == Fast::ne) return false;
                double a = is(left, Type::integer) ? double(int_of(left)) : float_of(left);
                double b = is(right, Type::integer) ? double(int_of(right)) : float_of(right);
                bool r = kind == Fast::lt ? a < b : kind == Fast::gt ? a > b : kind == Fast::le ? a <= b : a >= b;
                left = logic_cell(r);
                return true;
            }
            int32_t a = int_of(left), b = int_of(right);
            bool r = kind == Fast::eq   ? a == b
                     : kind == Fast::ne ? a != b
                     : kind == Fast::lt ? a < b
                     : kind == Fast::gt ? a > b
                     : kind == Fast::le ? a <= b
                                        : a >= b;
            left = logic_cell(r);
            return true;
        }
    }
}

// Two numbers as floats: arithmetic and orderings inline (float equality is
// tolerant: the compare routine decides it).
[[gnu::always_inline]] inline bool float_apply(Fast kind, Cell& left, double a, double b) {
    switch (kind) {
        case Fast::add: left = float_cell(a + b); return true;
        case Fast::subtract: left = float_cell(a - b); return true;
        case Fast::multiply: left = float_cell(a * b); return true;
        case Fast::divide: left = float_cell(a / b); return true;
        case Fast::lt: left = logic_cell(a < b); return true;
        case Fast::gt: left = logic_cell(a > b); return true;
        case Fast::le: left = logic_cell(a <= b); return true;
        case Fast::ge: left = logic_cell(a >= b); return true;
        default: return false;
    }
}

// Two integers answered inline; false for a result past 32 bits and a
// division (fast_apply decides those).
[[gnu::always_inline]] inline bool int_pair_apply(Fast kind, Cell& left, int32_t a, int32_t b) {
    int32_t r;
    switch (kind) {
        case Fast::add:
            if (__builtin_add_overflow(a, b, &r)) return false;
            left = integer_cell(r);
            return true;
        case Fast::subtract:
            if (__builtin_sub_overflow(a, b, &r)) return false;
            left = integer_cell(r);
            return true;
        case Fast::multiply:
            if (__builtin_mul_overflow(a, b, &r)) return false;
            left = integer_cell(r);
            return true;
        case Fast::eq: left = logic_cell(a == b); return true;
        case Fast::ne: left = logic_cell(a != b); return true;
        case Fast::lt: left = logic_cell(a < b); return true;
        case Fast::gt: left = logic_cell(a > b); return true;
        case Fast::le: left = logic_cell(a <= b); return true;
        case Fast::ge: left = logic_cell(a >= b); return true;
        case Fast::modulo: {
            // What modulo's C++ body answers: operands whose magnitudes add
            // up within 32 bits, a divisor other than zero.
            int64_t m = b < 0 ? -int64_t(b) : b;
            if (!b || (a < 0 ? -int64_t(a) : a) + m > INT32_MAX) return false;
            r = int32_t(a % m);
            left = integer_cell(r < 0 ? r + int32_t(m) : r);
            return true;
        }
        default: return false;
    }
}

// A number as a float.
[[gnu::always_inline]] inline bool as_float(const Cell& v, double& d) {
    if (is(v, Type::float_)) {
        d = float_of(v);
        return true;
    }
    if (!is(v, Type::integer)) return false;
    d = double(int_of(v));
    return true;
}

// Numbers of which one at least is a float, as fast_apply answers them;
// false for other types.
[[gnu::always_inline]] inline bool floats_apply(Fast kind, Cell& left, const Cell& right) {
    double a, b;
    return as_float(left, a) && as_float(right, b) && float_apply(kind, left, a, b);
}
[[gnu::noinline]] bool mixed_apply(Fast kind, Cell& left, const Cell& right) {
    return floats_apply(kind, left, right);
}

// Two integers, the commonest operands, answered inline (floats, alone or
// next to an integer, too: as fast_apply answers them); false for what
// fast_apply must see (other types, a result past 32 bits, a division).
[[gnu::always_inline]] inline bool int_apply(Fast kind, Cell& left, const Cell& right) {
    if (!is(left, Type::integer) || !is(right, Type::integer)) {
        if (is(left, Type::float_) && is(right, Type::float_))
            return float_apply(kind, left, float_of(left), float_of(right));
        return mixed_apply(kind, left, right);
    }
    return int_pair_apply(kind, left, int_of(left), int_of(right));
}

// The quick road's answer for an operator on two numbers, all inline but
// the rarer integer cases fast_apply decides; false (nothing changed) when
// the operator's routine must answer.
[[gnu::always_inline]] inline bool quick_apply(Fast kind, Cell& left, const Cell& right) {
    if (is(left, Type::integer) && is(right, Type::integer))
        return int_pair_apply(kind, left, int_of(left), int_of(right)) || fast_apply(kind, left, right);
    return floats_apply(kind, left, right);
}

// Types whose literal evaluates to itself, and types a word's value may
// have to stand for itself (not called, not an error).
struct Inert {
    bool literal[256] = {};
    bool held[256] = {};
    Inert() {
        for (int t = 0; t < 256; ++t) literal[t] = held[t] = true;
        for (Type t : {Type::word, Type::set_word, Type::get_word, Type::lit_word, Type::paren,
                       Type::path, Type::get_path, Type::lit_path, Type::set_path, Type::issue,
                       Type::op, Type::native, Type::action, Type::function, Type::routine,
                       Type::unset})
            literal[int(t)] = false;
        for (Type t : {Type::op, Type::native, Type::action, Type::function, Type::routine,
                       Type::unset})
            held[int(t)] = false;
    }
};
const Inert inert;

// Parens nested in what quick is evaluating now (a bound on its recursion).
uint32_t quick_depth = 0;

// A paren nested in what quick evaluates, answered by quick_paren while
// the nesting stays within its bound.
[[gnu::always_inline]] inline bool quick_nested(const Cell& paren, Cell& out) {
    if (quick_depth >= 8) return false;
    ++quick_depth;
    bool simple = quick_paren_whole(paren, out);
    --quick_depth;
    return simple;
}

// A simple first value: an inert literal, a word holding an inert value or
// a quick paren's value; false when the general road must evaluate it.
[[gnu::always_inline]] inline bool quick_first(const Cell& first, Cell& v) {
    if (is(first, Type::word)) {
        const Cell* slot = peek_value(first);
        if (!slot || !inert.held[type_id(*slot)]) return false;
        v = *slot;
        return true;
    }
    if (is(first, Type::paren)) return quick_nested(first, v) && inert.held[type_id(v)];
    if (!inert.literal[type_id(first)]) return false;
    v = first;
    return true;
}

// A simple operand: a number-like value as it stands, a word's value or a
// quick paren's value; nullptr when the general road must evaluate it.
[[gnu::always_inline]] inline const Cell* quick_operand(const Cell* p, Cell& scratch) {
    if (is(*p, Type::word)) return peek_value(*p);
    if (is(*p, Type::paren)) return quick_nested(*p, scratch) ? &scratch : nullptr;
    return p;
}

// The operator held by the word at q (before end), or nullptr: as
// eval_infix, a word without a value is no operator either.
[[gnu::always_inline]] inline const Cell* operator_word(const Cell* q, const Cell* end) {
    if (q >= end || !is(*q, Type::word)) return nullptr;
    const Cell* op = peek_value(*q);
    return op && is(*op, Type::op) ? op : nullptr;
}

// The operators from the word at q (holding op) on, applied to v in place
// while each has a fast kind that answers a simple right operand; answers
// the first cell not taken. Nothing here allocates, so the cells up to end
// stay where they are. stop: the walk ended at an operator word the general
// road must call (quick_stop says which).
[[gnu::always_inline]] inline const Cell* quick_ops_at(Cell& v, const Cell* q, const Cell* end,
                                                       const Cell* op, bool& stop) {
    for (;;) {
        Fast k = fast_kind(*op);
        Cell scratch;
        const Cell* r = k != Fast::none && q + 1 < end ? quick_operand(q + 1, scratch) : nullptr;
        if (!r || !quick_apply(k, v, *r)) {
            quick_stop = QuickStop{*q, *op, k};
            stop = true;
            return q;
        }
        q += 2;
        op = operator_word(q, end);
        if (!op) return q;
    }
}

// The operators after a paren's simple first value v (the cells from q to
// end), as quick_paren needs them: true when they end the paren.
[[gnu::always_inline]] inline bool quick_ops_whole(Cell& v, const Cell* q, const Cell* end) {
    const Cell* op = operator_word(q, end);
    bool stop = false;
    return op && quick_ops_at(v, q, end, op, stop) == end;
}
// Out of line where most parens need no walk.
bool quick_paren_ops(Cell& v, const Cell* q, const Cell* end) { return quick_ops_whole(v, q, end); }

// --- control sites --------------------------------------------------------------------
// if, unless and either choosing between blocks by a condition quick answers,
// kept by their position (see site_cache.h). A site that fails a check leaves
// the expression to the road it stands for, from the same position: nothing
// it did before can be seen (it reads values and computes).

// An operand as quick_operand may take it (other literals never answer).
bool chain_operand(const Cell& v) {
    return is(v, Type::word) || is(v, Type::paren) || is(v, Type::integer) || is(v, Type::float_);
}

// The condition at q (before end) added to s: its first value, then each
// operator with a fast kind and its operand, as quick walks them while the
// values read now stand; false where quick could not answer it whole.
bool make_condition(sites::Site& s, const Cell* q, const Cell* end) {
    if (q >= end) return false;
    if (is(*q, Type::word)) {
        const Cell* v = peek_value(*q);
        if (!v || !inert.held[type_id(*v)]) return false;
    } else if (!is(*q, Type::paren) && !inert.literal[type_id(*q)]) {
        return false;
    }
    uint32_t n = s.count;
    s.cells[n++] = *q++;
    while (const Cell* op = operator_word(q, end)) {
        Fast k = fast_kind(*op);
        if (s.ops == sites::most_ops || k == Fast::none || q + 1 >= end || !chain_operand(q[1])) return false;
        s.op[s.ops] = *op;
        s.fast[s.ops++] = uint8_t(k);
        s.cells[n++] = q[0];
        s.cells[n++] = q[1];
        q += 2;
    }
    s.count = uint8_t(n);
    return true;
}

// The site of an if, unless or either (fn, the value of the word at p, its
// inline shape known) whose condition quick answers and whose branches are
// blocks the native takes: false otherwise.
bool make_control(sites::Site& s, const Cell& fn, uint32_t slot, const Cell* p, const Cell* end) {
    const ControlShape& shape = control_shapes[slot];
    s.callee = fn;
    s.condition_types = shape.e[0];
    s.control = uint8_t(slot);
    if (!make_condition(s, p + 1, end)) return false;
    for (uint32_t i = 1; i < control::arity[slot]; ++i) {
        const Cell* b = p + s.count;
        if (b >= end || !is(*b, Type::block) || !typeset::has(shape.e[i], Type::block)) return false;
        s.cells[s.count++] = *b;
    }
    return true;
}

// Makes the site of the cells from p (before end) into s; one kept as none
// (its first cell alone) tells the next visit to take the general road. Not
// kept at all while the native's inline shape is unknown: the general road's
// first call learns it (making a site allocates nothing).
[[gnu::noinline]] void make_site(sites::Site& s, Node node, uint32_t pos, const Cell& fn, uint32_t slot,
                                 const Cell* p, const Cell* end) {
    s.node = node;
    s.pos = pos;
    s.epoch = memory::moves();
    s.cells[0] = *p;
    s.count = 1;
    s.ops = 0;
    bool known = control_shapes[slot].more == callable_more(fn) && control_shapes[slot].epoch == s.epoch;
    s.kind = known && make_control(s, fn, slot, p, end) ? sites::Kind::control : sites::Kind::none;
    if (s.kind == sites::Kind::none) {
        s.count = 1;
        if (!known) s.node = 0;
    }
}

// The control site at a position of a node (p its word, room cells from
// there to the end; fn the word's value, a control native of that slot),
// made if the table does not hold it; nullptr where none applies.
[[gnu::always_inline]] inline const sites::Site* site_at(Node node, uint32_t pos, const Cell& fn, uint32_t slot,
                                                         const Cell* p, uint32_t room) {
    sites::Site& s = sites::entry(node, pos);
    if (!sites::holds(s, node, pos, memory::moves(), p, room)) [[unlikely]]
        make_site(s, node, pos, fn, slot, p, p + room);
    return s.kind == sites::Kind::none ? nullptr : &s;
}

// A site's condition from the live cells at q, which the caller found
// bitwise the site's own: its value into v as quick would leave it, or
// false. Each operator's value must be the one the site was made with.
[[gnu::always_inline]] inline bool run_condition(const sites::Site& s, const Cell* q, Cell& v) {
    if (!quick_first(*q, v)) return false;
    for (uint32_t k = 0; k < s.ops; ++k) {
        q += 2;
        const Cell* op = peek_value(q[-1]);
        if (!op || !sites::same(*op, s.op[k])) return false;
        Cell scratch;
        const Cell* r = quick_operand(q, scratch);
        if (!r || !quick_apply(Fast(s.fast[k]), v, *r)) return false;
    }
    return true;
}

// The cells of a block or paren from its index, read in place (good until
// anything allocates): false when it has none.
[[gnu::always_inline]] inline bool cells_of(const Cell& block, const Cell*& p, const Cell*& end) {
    memory::Series* s = memory::buffer_inline(series_node(block));
    uint32_t at = series_index(block);
    uint32_t len = (s->tail - s->head) / sizeof(Cell);
    if (at >= len) return false;
    p = s->cells() + at;
    end = s->cells() + len;
    return true;
}

// The value of the cells from p to end as quick answers them whole.
[[gnu::always_inline]] inline bool quick_cells(const Cell* p, const Cell* end, Cell& out) {
    return quick_first(*p, out) && (p + 1 >= end || quick_paren_ops(out, p + 1, end));
}

// The value of a paren holding one simple expression that quick would answer
// whole; false (nothing pushed, nothing run) otherwise. Nothing in such a
// paren can fail or be traced, so it needs none of the frames a paren opens.
// Inline: most parens that are not simple start with a call, refused here.
[[gnu::always_inline]] inline bool quick_paren(const Cell& paren, Cell& out) {
    memory::Series* s = memory::buffer_inline(series_node(paren));
    uint32_t at = series_index(paren);
    uint32_t len = (s->tail - s->head) / sizeof(Cell);
    if (at >= len) return false;
    const Cell* p = s->cells() + at;
    if (!quick_first(*p, out)) return false;
    return at + 1 >= len || quick_paren_ops(out, p + 1, s->cells() + len);
}

bool quick_paren_whole(const Cell& paren, Cell& out) { return quick_paren(paren, out); }

}  // namespace

// quick_paren with its operators walked here: loops ask for their
// condition's value on every pass.
bool quick_value(const Cell& block, Cell& out) {
    const Cell *p, *end;
    if (trace::on || !cells_of(block, p, end)) return false;
    if (p + 1 >= end) return quick_first(*p, out);  // most branches: before the walk's set-up
    return quick_first(*p, out) && quick_ops_whole(out, p + 1, end);
}

namespace {

// An operator whose right operand is a number, a word holding one or a quick paren.
[[gnu::always_inline]] inline bool fast_infix(Fast kind, Code& c) {
    const Cell* p = value_at(c, c.pos);
    if (!p) return false;
    Cell scratch;
    const Cell* right = quick_operand(p, scratch);
    if (!right) return false;
    Cell& left = stack::s.top[-1];
    if (int_apply(kind, left, *right)) {
        ++c.pos;
        return true;
    }
    if (!operand(*right)) return false;
    Cell r = *right;
    if (!fast_apply(kind, left, r)) return false;
    ++c.pos;
    return true;
}

// The end of c's cells as c last read its buffer (the block's end, or a
// shrunk tail): the caller has just read a value through value_at.
[[gnu::always_inline]] inline const Cell* code_end(const Code& c) {
    memory::Series* s = c.series;
    uint32_t len = (s->tail - s->head) / sizeof(Cell);
    return s->cells() + (c.end < len ? c.end : len);
}

// p: the cell at c.pos, just read through value_at. The value goes
// straight into the slot above the top (quick declines where the stack has
// no room: the general road raises the overflow).
inline Quick quick(Code& c, const Cell* p) {
    Cell* top = stack::s.top;
    if (top + 1 >= stack::s.end || !quick_first(*p, *top)) return Quick::none;
    stack::s.top = top + 1;
    // No operator next (often a word that is an argument): done here.
    const Cell* q = value_at(c, c.pos + 1);
    const Cell* op = q && is(*q, Type::word) ? peek_value(*q) : nullptr;
    if (!op || !is(*op, Type::op)) {
        ++c.pos;
        return Quick::done;
    }
    // The operators from there on work on the pushed slot.
    bool stop = false;
    const Cell* after = quick_ops_at(*top, q, code_end(c), op, stop);
    c.pos += uint32_t(after - p) + stop;
    return stop ? Quick::partial : Quick::done;
}

}  // namespace

bool quick_next(Code& c) {
    const Cell* p = value_at(c, c.pos);
    if (trace::on || !p) return false;
    uint32_t pos = c.pos;
    Cell* top = stack::s.top;
    if (quick(c, p) == Quick::done) return true;
    c.pos = pos;
    stack::s.top = top;
    return false;
}

namespace {

// The operators after a value; inline in eval_value, its hot caller.
[[gnu::always_inline]] inline Status infix_chain(Code& c) {
    for (;;) {
        const Cell* p = value_at(c, c.pos);
        if (!p || !is(*p, Type::word)) return stack::ok;
        Cell* v = peek_value(*p);
        if (!v || !is(*v, Type::op)) return stack::ok;
        Cell name = *p;
        Cell op = *v;
        if (trace::on) [[unlikely]]
            trace::dispatch(trace::event::fetch, &c.block, int32_t(c.pos), &name, nullptr);
        ++c.pos;
        Fast k = Fast::none;
        if (!trace::on) {
            k = fast_kind(op);
            if (k != Fast::none && fast_infix(k, c)) continue;
        }
        Status st = infix_call(c, name, op, k);
        if (st) return st;
    }
}

Status eval_infix(Code& c) { return infix_chain(c); }

// Calls an operator (c.pos just past its word) on the value on top; its fast
// kind, if any, is tried once its operands are fetched.
Status infix_call(Code& c, const Cell& name, const Cell& op_value, Fast kind) {
    pending_fast = kind;
    // Made whole, not patched: a narrow write read back by a wide copy stalls.
    Cell op = make_cell(op_source(op_value), op_value.w1, op_value.w2, op_value.w3);
    --stack::s.top;  // the left operand becomes slot 0 of the call
    Type t = type_of(op);
    if (trace::on || (t != Type::native && t != Type::action))
        return invoke(op, &c, name, nullptr, 0, nullptr, mode::word, true);
    // What invoke does for an operator from a native or action, untraced.
    stack::check_native_depth();
    stack::mark_interp_native(name);
    Status st = fetch_infix(op, t, c, name);
    if (st) return st;
    stack::unwind();
    if (trace::on) [[unlikely]]  // turned on by the right operand
        trace::dispatch(trace::event::return_, nullptr, -1, stack::s.top - 1, &name);
    return stack::ok;
}

// The value of the branch an if, unless or either of control slot `slot`
// chose, where it needs no run (none, or one simple expression), stored in
// a set-word's word where no change handler hears of it, with room for the
// frames the set-word and the call would open: false, with nothing stored,
// otherwise.
[[gnu::always_inline]] inline bool store_chosen(const Cell& word, uint32_t slot, const Cell* branch, Cell& value) {
    return chosen_value(branch, value) && room_for_call(control::arity[slot] + 1) && store_quiet(word, value);
}

// A set-word whose value is if, unless or either (fn, the value of the word
// at c.pos) taken simple, its chosen branch needing no run (tracing off): the value
// stored where no change handler hears of it and pushed, as the general road
// would leave it; nothing it does can fail or be seen. False, with nothing
// consumed, otherwise.
[[gnu::noinline]] bool set_word_chosen(Code& c, const Cell& word, const Cell& fn_slot) {
    Cell fn = fn_slot;  // the slot may move once the shape is filled
    uint32_t slot = control::slot(callable_code(fn));
    if (!slot || slot > control::either || !control_shape_ok(fn, slot)) return false;
    // The set-word's frame and the call's would both be open.
    if (stack::s.frame_top + 1 >= stack::s.frame_end) return false;
    stack::check_native_depth();
    uint32_t pos = c.pos++;
    Cell cond, value;
    const Cell* chosen;
    if (choose_simple(slot, c, cond, chosen) && store_chosen(word, slot, chosen, value)) {
        stack::push(value);
        return true;
    }
    c.pos = pos;
    return false;
}

// A set-word's value started quick (c.pos just past the word; tracing off):
// true when it was simple and stored where no change handler hears of it,
// with the value pushed, as the general road would leave it. Otherwise q and
// started say what quick did, for set_word_value.
[[gnu::always_inline]] inline bool set_word_quick(Code& c, const Cell& word, Quick& q, Cell& started) {
    const Cell* next = value_at(c, c.pos);
    if (!next) return false;
    q = quick(c, next);
    if (q == Quick::done && store_quiet(word, stack::s.top[-1])) return true;
    if (q != Quick::none) started = *--stack::s.top;
    if (q != Quick::none || !is(*next, Type::word)) return false;
    const Cell* fn = peek_value(*next);
    return fn && is(*fn, Type::native) && callable_code(*fn) <= control::either &&
           set_word_chosen(c, word, *fn);
}

Status finish_set(Code& c);
// The general road of a set-word (c.pos past it): its value evaluated, or
// finished from where quick left it, checked and stored; the value is pushed.
Status set_word_value(Code& c, const Cell& v, Quick q, const Cell& started) {
    stack::mark_interp_native(v);
    stack::push(v);
    if (q != Quick::none) {
        stack::push(started);
        if (q == Quick::partial) {
            Status st = finish_partial(c);
            if (st) return st;
        }
    } else {
        if (trace::on) [[unlikely]]
            trace::dispatch(trace::event::push, &c.block, int32_t(c.pos - 1), &v, nullptr);
        const Cell* next = value_at(c, c.pos);
        if (!next) errors::fire(errors::id::need_value, &v);
        Status st = eval_value(c, *next, false, false);
        if (st) return st;
    }
    return finish_set(c);
}

// The end of a set-word's general road: the value (on top, above the word
// in the set-word's frame) checked and stored, and left in the word's place.
Status finish_set(Code& c) {
    Cell* base = stack::s.base;
    if (trace::on) [[unlikely]]
        trace::dispatch(trace::event::set, &c.block, int32_t(c.pos), &base[1], &base[0]);
    if (is(base[1], Type::unset)) errors::fire(errors::id::need_value, &base[0]);
    store(base[0], base[1]);
    base[0] = base[1];
    stack::unwind();
    return stack::ok;
}

// A set-word starting an expression of a block, without eval_value's entry
// (what eval_value does for it, tracing off): false for other values.
[[gnu::always_inline]] inline bool quick_expression(Code& c, const Cell* p, Status& st) {
    st = stack::ok;
    if (!is(*p, Type::set_word)) return false;
    Cell word = *p;
    ++c.pos;
    Quick q = Quick::none;
    Cell started;
    if (set_word_quick(c, word, q, started)) return true;
    st = set_word_value(c, word, q, started);
    if (!st) st = eval_infix(c);
    return true;
}

// Whether the word at q (before end) would be taken for an operator after
// a block argument: one holding an operator, or one without a value.
[[gnu::always_inline]] inline bool operator_after(const Cell* q, const Cell* end) {
    if (q >= end || !is(*q, Type::word)) return false;
    const Cell* v = peek_value(*q);
    return !v || is(*v, Type::op);
}

// natives::guarded for a chosen branch, its block's run made here.
[[gnu::always_inline]] inline Status guarded_branch(const Cell& block) {
    try {
        return eval_block_here(block);
    } catch (const unwind::Thrown& t) {
        if (natives::status_exit(t)) return t.code;
        throw;
    }
}

// The branch a control site chose, run as control_inline runs it: the
// native's guard slot and frame holding its arguments, the block run there.
[[gnu::noinline]] Status run_chosen(const Cell& fn, const Cell& name_at, const Cell& cond,
                                    const Cell* branches, uint32_t n, uint32_t chosen) {
    Cell name = name_at;  // read in place: the branch may move the block
    Cell args[2] = {branches[0], n > 2 ? branches[1] : Cell{}};
    Cell* guard = stack::push(fn);
    stack::mark_interp_native(name);
    stack::push(cond);
    for (uint32_t i = 0; i + 1 < n; ++i) stack::push(args[i]);
    Status st = guarded_branch(args[chosen - 1]);
    if (st) return st;
    return return_to_guard(guard, name);
}

// The branch if, unless or either (by its control slot) takes on cond: 1 or
// 2, or 0 for none.
[[gnu::always_inline]] inline uint32_t chosen_branch(uint32_t slot, const Cell& cond) {
    bool truthy = is_truthy(cond);
    return slot == control::either ? (truthy ? 1 : 2) : truthy == (slot == control::if_) ? 1 : 0;
}

// Whether a block of n cells may have a program: a shorter one gains less
// from it than looking for it costs. A branch starting with a paren that
// calls a function may have one from fewer cells (see steps::short_branch).
[[gnu::always_inline]] inline bool programmable(uint32_t n) {
    return n - steps::fewest_cells <= steps::most_cells - steps::fewest_cells;
}
[[gnu::always_inline]] inline bool programmable_branch(uint32_t n) {
    return n - steps::fewest_branch_cells <= steps::most_cells - steps::fewest_branch_cells;
}

// The cells of a block from its index to its end.
[[gnu::always_inline]] inline uint32_t block_length(const Cell& block) {
    memory::Series* s = memory::buffer(series_node(block));
    uint32_t at = series_index(block), len = (s->tail - s->head) / sizeof(Cell);
    return at < len ? len - at : 0;
}

// An if, unless or either (fn, called through `name`) whose condition and
// branches are known, c.pos already past them: the value of the branch
// chosen pushed where it needs no run (none, or a branch_value branch), else
// the branch run as control_inline runs it (at once where `run` says the
// branch would not answer). True when a branch ran and may have changed
// cells: one that may have a program and ran stirring nothing did not.
[[gnu::always_inline]] inline bool answer_control(const Cell& fn, const Cell& name, uint32_t slot, const Cell& cond,
                                                  const Cell* branches, Status& st, const bool* run = nullptr) {
    stack::check_native_depth();
    st = stack::ok;
    uint32_t chosen = chosen_branch(slot, cond);
    Cell value = none_cell();
    bool short_branch = chosen && run && run[chosen - 1];
    if (chosen && (short_branch || !branch_value(branches[chosen - 1], value))) {
        uint32_t n = block_length(branches[chosen - 1]);
        bool quiet = short_branch ? programmable_branch(n) : programmable(n);
        uint32_t stirs = steps::stirs;
        steps::short_branch = short_branch && !programmable(n);
        st = run_chosen(fn, name, cond, branches, control::arity[slot], chosen);
        steps::short_branch = false;
        return !quiet || steps::stirs != stirs;
    }
    stack::push(value);
    return false;
}

// The if, unless or either at pos (fn the value of its word, a control
// native of that slot) answered by its site: the condition computed, the
// branches checked as fetch_arg checks them; an unchosen branch or one
// holding a simple expression needs no frame (nothing in it can fail or be
// seen), the others run as control_inline runs them. The value is pushed
// and c.pos set past it; false, with nothing done, where the site does not
// answer it. No operator follows what it answers.
[[gnu::noinline]] bool sited(Code& c, uint32_t pos, const Cell& fn, uint32_t slot, Status& st) {
    const Cell* p = value_at(c, pos);
    const Cell* end = code_end(c);
    const sites::Site* s = site_at(c.node, pos, fn, slot, p, uint32_t(end - p));
    // Its first cell was compared in finding it; the others all at once.
    if (!s || !sites::same(fn, s->callee) || !sites::same_cells(p + 1, s->cells + 1, s->count - 1))
        return false;
    uint32_t count = s->count, n = control::arity[slot];
    const Cell* branches = p + count - (n - 1);
    Cell cond;
    if (!run_condition(*s, p + 1, cond) || !typeset::has(s->condition_types, type_of(cond)) ||
        operator_after(p + count, end) || !room_for_call(n))
        return false;
    c.pos = pos + count;
    answer_control(fn, *p, slot, cond, branches, st);
    return true;
}

// --- branch plans -----------------------------------------------------------------------
// A branch block holding one set-word and an expression quick answers whole
// (see block_plan.h), stored and valued without a run of the block.

using plans::Expr;
using plans::Kind;
using plans::Plan;
using plans::Read;
using plans::Term;

// Uses of a branch found general before it is looked at again (values change).
constexpr uint8_t general_retry = 255;
// Terms of one expression; parens nested in one.
constexpr uint32_t most_terms = 16, most_parens = 8;

uint32_t plan_expr(Plan& plan, const Cell* q, const Cell* end, uint32_t depth, uint32_t& index);

// A paren's expression, covering all its cells, with copies of them.
bool plan_paren(Plan& plan, const Cell& paren, uint32_t depth, uint32_t& index) {
    if (depth >= most_parens) return false;
    memory::Series* s = memory::buffer(series_node(paren));
    uint32_t at = series_index(paren), len = (s->tail - s->head) / sizeof(Cell);
    if (at >= len) return false;
    const Cell* p = s->cells() + at;
    uint32_t n = len - at;
    if (plan_expr(plan, p, p + n, depth + 1, index) != n) return false;
    plan.exprs[index].snap = uint32_t(plan.cells.size());
    plan.exprs[index].cells = n;
    plan.cells.insert(plan.cells.end(), p, p + n);
    return true;
}

// How the term of the cell v is read; false where quick would not take it.
bool plan_term(Plan& plan, const Cell& v, bool first, uint32_t depth, Term& t) {
    t.value = v;
    if (is(v, Type::word)) {
        t.read = Read::word;
        return true;
    }
    if (is(v, Type::paren)) {
        t.read = Read::paren;
        return plan_paren(plan, v, depth, t.paren);
    }
    t.read = Read::literal;
    return first ? inert.literal[type_id(v)] : chain_operand(v);
}

// The expression from q (before end) as quick walks it: a first value, then
// each operator with a fast kind and its operand. Answers the cells it
// covers and its index, or 0 where quick could not answer it whole. Its
// terms are kept together: a paren's are added before them.
uint32_t plan_expr(Plan& plan, const Cell* q, const Cell* end, uint32_t depth, uint32_t& index) {
    if (q >= end) return 0;
    Term t[most_terms];
    uint32_t n = 0;
    if (!plan_term(plan, *q, true, depth, t[n++])) return 0;
    const Cell* p = q + 1;
    while (const Cell* op = operator_word(p, end)) {
        Fast k = fast_kind(*op);
        if (n == most_terms || k == Fast::none || p + 1 >= end) return 0;
        Term& r = t[n++];
        r.fast = uint8_t(k);
        r.op_word = p[0];
        r.op = *op;
        if (!plan_term(plan, p[1], false, depth, r)) return 0;
        p += 2;
    }
    index = uint32_t(plan.exprs.size());
    plan.exprs.push_back(Expr{uint32_t(plan.terms.size()), n, 0, 0});
    plan.terms.insert(plan.terms.end(), t, t + n);
    return uint32_t(p - q);
}

bool expr_value(const Plan& plan, uint32_t e, Cell& v);

// A paren term's value, while its cells are those it was planned from.
bool paren_value(const Plan& plan, const Term& t, Cell& v) {
    const Expr& x = plan.exprs[t.paren];
    memory::Series* s = memory::buffer(series_node(t.value));
    uint32_t at = series_index(t.value), len = (s->tail - s->head) / sizeof(Cell);
    return len >= at && len - at == x.cells &&
           sites::same_cells(s->cells() + at, plan.cells.data() + x.snap, x.cells) &&
           expr_value(plan, t.paren, v);
}

// An operator's right operand as quick_operand reads it.
[[gnu::always_inline]] inline const Cell* term_operand(const Plan& plan, const Term& t, Cell& scratch) {
    switch (t.read) {
        case Read::literal: return &t.value;
        case Read::word: return peek_value(t.value);
        default: return paren_value(plan, t, scratch) ? &scratch : nullptr;
    }
}

// An expression's value from the live values, as quick would answer it:
// false where quick would not (nothing changed then).
bool expr_value(const Plan& plan, uint32_t e, Cell& v) {
    const Expr& x = plan.exprs[e];
    const Term* t = plan.terms.data() + x.first;
    switch (t[0].read) {
        case Read::literal: v = t[0].value; break;
        case Read::word: {
            const Cell* slot = peek_value(t[0].value);
            if (!slot || !inert.held[type_id(*slot)]) return false;
            v = *slot;
            break;
        }
        default:
            if (!paren_value(plan, t[0], v) || !inert.held[type_id(v)]) return false;
    }
    for (uint32_t i = 1; i < x.count; ++i) {
        const Cell* op = peek_value(t[i].op_word);
        if (!op || !(sites::same(*op, t[i].op) || (is(*op, Type::op) && uint8_t(fast_kind(*op)) == t[i].fast)))
            return false;
        Cell scratch;
        const Cell* r = term_operand(plan, t[i], scratch);
        if (!r || !quick_apply(Fast(t[i].fast), v, *r)) return false;
    }
    return true;
}

// The plan of the block whose cells are p to end, made from them and the
// values of now. Allocates nothing the collector manages.
[[gnu::noinline]] void make_plan(Plan& plan, const Cell* p, const Cell* end) {
    plan.exprs.clear();
    plan.terms.clear();
    plan.cells.assign(p, end);
    plan.kind = Kind::general;
    plan.retry = general_retry;
    plan.count = uint32_t(end - p);
    uint32_t e = 0;
    Cell v;
    if (is(*p, Type::set_word) && plan_expr(plan, p + 1, end, 0, e) == plan.count - 1 && expr_value(plan, e, v)) {
        plan.kind = Kind::assign;
        plan.expr = e;
    }
}

// The value of a branch block holding one set-word and an expression quick
// answers whole, stored: false, with nothing done, where the block must run.
[[gnu::noinline]] bool branch_assign(const Cell& block, const Cell* p, const Cell* end, Cell& v) {
    Plan& plan = plans::of(series_node(block), series_index(block));
    uint32_t count = uint32_t(end - p);
    if (plan.kind == Kind::general && --plan.retry == 0) plan.kind = Kind::unknown;
    if (plan.kind == Kind::assign && (plan.count != count || !sites::same_cells(p, plan.cells.data(), count)))
        plan.kind = Kind::unknown;
    if (plan.kind == Kind::unknown) make_plan(plan, p, end);
    return plan.kind == Kind::assign && expr_value(plan, plan.expr, v) && store_quiet(p[0], v);
}

// A branch's value without a run: one simple expression, or one set-word
// and such an expression (stored); false, with nothing done, otherwise.
[[gnu::always_inline]] inline bool branch_value(const Cell& block, Cell& v) {
    const Cell *p, *end;
    if (!cells_of(block, p, end)) return false;
    return is(*p, Type::set_word) ? branch_assign(block, p, end, v) : quick_cells(p, end, v);
}

// Whether a callee takes each argument as an evaluated expression (none as
// it stands, none as a word got).
bool plain_args(const FuncShape& shape) {
    for (uint32_t a = 0; a < shape.args; ++a)
        if (shape.e[a].header & kind_mask) return false;
    return true;
}
}  // namespace

// --- pure calls -------------------------------------------------------------------------
// A function of arguments alone (no refinements or locals) whose body is one
// expression of numbers (literals, its arguments, global words holding values,
// operators with a fast kind, parens, calls of such functions, and if, unless
// or either choosing between such expressions) computes a value that nothing
// can see, and changes no cell and allocates nothing on the way. Where it
// calls such a function (itself, mostly: the work is in the calls), its call is
// answered by a walk over terms made from its body, with no frames. What the
// terms took from cells (the body's, and its branches' and parens') and from
// words (operators, callees, control natives) is checked once per answer:
// nothing can change them while it lasts. Where the walk meets what it does
// not answer (a value of another kind, an overflow, less room on the stacks
// than a run of the same calls could need), nothing has happened: the call
// runs, and calls of that function (those the run makes among them) look for
// no answer again while its plan stands.
namespace {
namespace pure {

enum class Kind : uint8_t { literal, arg, global, chain, call, choose };

struct Term {
    Kind kind = Kind::literal;
    uint8_t slot = 0;    // choose: the control native's slot
    uint8_t count = 0;   // chain: its operators; call: its arguments
    uint32_t first = 0;  // chain: its first operand's term; choose: the condition's
    uint32_t at = 0;     // chain: its operators in `ops`; call, choose: its arguments, branches in `parts`
    uint32_t plan = 0;   // call: the callee's plan
    Node more = 0;       // call: the callee's more-block, its plan's key
    Cell value{};        // literal: the value; global: the word; choose: the condition's typeset
    uint32_t index = 0;  // arg: the argument's index
};
struct Op {
    Fast fast = Fast::none;
    uint32_t right = 0;
};
// A word whose value terms were made with: an operator, a callee or a control
// native (slot: its control slot, whose shape must hold too).
struct Watch {
    Cell word;
    Cell value;
    uint32_t slot = 0;
};
// The cells of a block or paren terms were made from, from its index to its
// end: kept in `cells` from `at`. The body's come first, then each block or
// paren after the one holding it.
struct Kept {
    Node node = 0;
    uint32_t index = 0, count = 0, at = 0;
};

enum class State : uint8_t { empty, making, pure, impure };

struct Plan {
    Node more = 0;
    // The moves epoch it was made in: a collection renumbers nodes, and the
    // function's shape is read again after one.
    uint32_t epoch = 0;
    State state = State::empty;
    uint8_t args = 0;
    uint32_t root = 0;
    // Frames, and value-stack cells, a run of one of its calls may open
    // besides its callees' own, at most.
    int32_t cost = 0;
    uint64_t checked = 0;  // the answer it was last checked for
    Cell types[steps::most_args];
    std::vector<Term> terms;
    std::vector<Op> ops;
    std::vector<uint32_t> parts;
    std::vector<Watch> watched;
    std::vector<Kept> kept;
    std::vector<Cell> cells;
};

constexpr uint32_t table_bits = 7;
Plan plans[1u << table_bits];
uint64_t answers = 0;  // answers begun

[[gnu::always_inline]] inline uint32_t slot_of(Node more) {
    return sites::position_hash(more, 0) >> (32 - table_bits);
}

// Makes the terms of one plan from the function's cells, with the values
// words hold now.
struct Maker {
    Plan& p;
    Node ctx;
    uint32_t depth;
    Node global = context::global();

    uint32_t add(const Term& t) {
        p.terms.push_back(t);
        return uint32_t(p.terms.size() - 1);
    }
    void watch(const Cell& word, const Cell& value, uint32_t slot = 0) { p.watched.push_back({word, value, slot}); }
    bool argument(const Cell& cell) const { return is(cell, Type::word) && word_context(cell) == ctx; }

    // A block's or paren's cells from its index, kept; false where it has none.
    bool keep(const Cell& series, std::vector<Cell>& out) {
        memory::Series* s = memory::buffer(series_node(series));
        uint32_t at = series_index(series), len = (s->tail - s->head) / sizeof(Cell);
        if (at >= len || len - at > steps::most_cells) return false;
        out.assign(s->cells() + at, s->cells() + len);
        p.kept.push_back({series_node(series), at, len - at, uint32_t(p.cells.size())});
        p.cells.insert(p.cells.end(), out.begin(), out.end());
        return true;
    }
    // A block (a body or a branch) of one statement.
    bool block(const Cell& series, uint32_t& t) {
        std::vector<Cell> c;
        uint32_t i = 0;
        return keep(series, c) && statement(c.data(), i, uint32_t(c.size()), t) && i == c.size();
    }
    // if, unless or either with blocks for branches, or an expression.
    bool statement(const Cell* c, uint32_t& i, uint32_t n, uint32_t& t) {
        const Cell* v = is(c[i], Type::word) && !argument(c[i]) ? peek_value(c[i]) : nullptr;
        if (!v || !is(*v, Type::native)) return expr(c, i, n, t);
        uint32_t slot = control::slot(callable_code(*v));
        if (!slot || slot > control::either || !control_shape_ok(*v, slot)) return false;
        const ControlShape& shape = control_shapes[slot];
        watch(c[i], *v, slot);
        Term choose{Kind::choose, uint8_t(slot)};
        choose.value = shape.e[0];
        ++i;
        if (!expr(c, i, n, choose.first)) return false;
        uint32_t branches = control::arity[slot] - 1;
        uint32_t b[2];
        for (uint32_t k = 0; k < branches; ++k, ++i)
            if (i >= n || !is(c[i], Type::block) || !typeset::has(shape.e[k + 1], Type::block) || !block(c[i], b[k]))
                return false;
        choose.at = uint32_t(p.parts.size());
        p.parts.insert(p.parts.end(), b, b + branches);
        t = add(choose);
        return true;
    }
    // Operands and operators with a fast kind, as make_expr reads them.
    bool expr(const Cell* c, uint32_t& i, uint32_t n, uint32_t& t) {
        Term chain{Kind::chain};
        if (!operand(c, i, n, chain.first)) return false;
        std::vector<Op> ops;
        // An argument holds no operator (see answer).
        while (const Cell* op = i < n && !argument(c[i]) ? operator_word(c + i, c + n) : nullptr) {
            Op o{fast_kind(*op)};
            if (o.fast == Fast::none || ops.size() == 255) return false;
            watch(c[i], *op);
            ++i;
            if (i >= n || !operand(c, i, n, o.right)) return false;
            ops.push_back(o);
        }
        if (ops.empty()) {
            t = chain.first;
            return true;
        }
        chain.at = uint32_t(p.ops.size());
        chain.count = uint8_t(ops.size());
        p.ops.insert(p.ops.end(), ops.begin(), ops.end());
        t = add(chain);
        return true;
    }
    bool operand(const Cell* c, uint32_t& i, uint32_t n, uint32_t& t) {
        const Cell& cell = c[i];
        if (is(cell, Type::paren)) {
            std::vector<Cell> inner;
            uint32_t j = 0;
            ++i;
            return keep(cell, inner) && expr(inner.data(), j, uint32_t(inner.size()), t) && j == inner.size();
        }
        if (!is(cell, Type::word)) {
            if (!inert.literal[type_id(cell)]) return false;
            ++i;
            t = add(Term{Kind::literal});
            p.terms[t].value = cell;
            return true;
        }
        Node in = word_context(cell);
        int32_t index = word_index(cell);
        if (in == ctx) {
            if (index < 0 || uint32_t(index) >= p.args) return false;
            ++i;
            Term arg{Kind::arg};
            arg.index = uint32_t(index);
            t = add(arg);
            return true;
        }
        const Cell* v = in == global ? peek_value(cell) : nullptr;
        if (!v) return false;
        if (is(*v, Type::function)) return call(c, i, n, *v, t);
        if (!inert.held[type_id(*v)]) return false;
        ++i;
        t = add(Term{Kind::global});
        p.terms[t].value = cell;
        return true;
    }
    // A call of a function with a plan, its arguments taken as the tree walk
    // takes them.
    bool call(const Cell* c, uint32_t& i, uint32_t n, const Cell& fn, uint32_t& t);
};

Plan* plan_of(const Cell& fn, uint32_t depth);

bool Maker::call(const Cell* c, uint32_t& i, uint32_t n, const Cell& fn, uint32_t& t) {
    Cell callee = fn;
    Plan* q = plan_of(callee, depth + 1);
    if (!q) return false;
    watch(c[i], callee);
    Term call{Kind::call};
    call.plan = uint32_t(q - plans);
    call.more = callable_more(callee);
    call.count = q->args;
    std::vector<uint32_t> args(q->args);
    ++i;
    for (uint32_t a = 0; a < args.size(); ++a)
        if (i >= n || !expr(c, i, n, args[a])) return false;
    call.at = uint32_t(p.parts.size());
    p.parts.insert(p.parts.end(), args.begin(), args.end());
    t = add(call);
    return true;
}

bool may_answer(Node more) {
    const Plan& p = plans[slot_of(more)];
    return p.epoch != memory::moves() || p.state == State::empty || (p.more == more && p.state != State::impure);
}

// The plan of fn, made where it has none: null where its body is not such an
// expression, or where another function's plan (or its finding that it has
// none) of this epoch holds the slot, or where it could not be looked at now.
// What a slot holds stays for the epoch: functions taking turns in a slot
// would otherwise be looked at again at every call.
Plan* plan_of(const Cell& fn, uint32_t depth) {
    Node more = callable_more(fn);
    Plan& p = plans[slot_of(more)];
    uint32_t epoch = memory::moves();
    if (p.epoch == epoch && p.state != State::empty)
        return p.more == more && p.state != State::impure ? &p : nullptr;
    if (depth > 4) return nullptr;
    const FuncShape* shape = func_shape(fn);
    if (!shape || shape->rest || memory::moves() != epoch || !plain_args(*shape)) return nullptr;
    p = Plan{};
    p.more = more;
    p.epoch = epoch;
    p.state = State::making;
    p.args = shape->args;
    std::copy(shape->e, shape->e + shape->args, p.types);
    Maker m{p, callable_code(fn), depth};
    bool made = m.block(shape->body, p.root);
    if (memory::moves() != epoch) {
        p.state = State::empty;  // made again at a later call
        return nullptr;
    }
    // A body calling no function answers through its run, or pure_value, for
    // less than checking a plan at each call costs.
    bool calls = std::any_of(p.terms.begin(), p.terms.end(), [](const Term& t) { return t.kind == Kind::call; });
    made = made && calls;
    p.state = made ? State::pure : State::impure;
    // A paren or block run opens two frames at most, an operator or call
    // one and a few cells.
    p.cost = 16 + 8 * int32_t(p.terms.size()) + 4 * int32_t(p.kept.size());
    return made ? &p : nullptr;
}

// Whether the cells and words p was made from are still those: its body's
// first (from its function, which is alive), then the blocks and parens
// named in cells already compared.
bool check(Plan& p) {
    const Cell& body = cells(p.more)[0];
    const Kept& first = p.kept[0];
    if (series_node(body) != first.node || series_index(body) != first.index) return false;
    for (const Kept& k : p.kept) {
        memory::Series* s = memory::buffer(k.node);
        if ((s->tail - s->head) / sizeof(Cell) != k.index + k.count ||
            std::memcmp(s->cells() + k.index, p.cells.data() + k.at, k.count * sizeof(Cell)) != 0)
            return false;
    }
    for (const Watch& w : p.watched) {
        const Cell* v = peek_value(w.word);
        if (!v || !sites::same(*v, w.value) || (w.slot && !control_shape_ok(*v, w.slot))) return false;
    }
    p.checked = answers;
    return true;
}

// The walk: frames and cells left for the runs it stands for.
struct Walk {
    int64_t room;

    // A term's value: an argument or a literal read in place, the rest by value().
    [[gnu::always_inline]] bool read(const Plan& p, uint32_t t, const Cell* args, Cell& v) {
        const Term& term = p.terms[t];
        if (term.kind == Kind::arg) {
            v = args[term.index];
            return true;
        }
        if (term.kind == Kind::literal) {
            v = term.value;
            return true;
        }
        return value(p, term, args, v);
    }
    bool value(const Plan& p, const Term& term, const Cell* args, Cell& v) {
        switch (term.kind) {
            case Kind::chain: {
                if (!read(p, term.first, args, v)) return false;
                for (const Op *o = p.ops.data() + term.at, *last = o + term.count; o < last; ++o) {
                    Cell r;
                    if (!read(p, o->right, args, r) || !quick_apply(o->fast, v, r)) return false;
                }
                return true;
            }
            case Kind::choose: {
                Cell cond;
                if (!read(p, term.first, args, cond) || !typeset::has(term.value, type_of(cond))) return false;
                uint32_t b = chosen_branch(term.slot, cond);
                if (!b) {
                    v = none_cell();
                    return true;
                }
                return read(p, p.parts[term.at + b - 1], args, v);
            }
            case Kind::call: return call(p, term, args, v);
            case Kind::global: {
                const Cell* w = peek_value(term.value);
                if (!w || !inert.held[type_id(*w)]) return false;
                v = *w;
                return true;
            }
            case Kind::arg:
            case Kind::literal: break;  // read() takes these in place
        }
        return false;
    }
    bool call(const Plan& p, const Term& term, const Cell* args, Cell& v) {
        Plan& q = plans[term.plan];
        if (q.more != term.more || q.state != State::pure || q.epoch != p.epoch ||
            (q.checked != answers && !check(q)) || room < q.cost)
            return false;
        Cell a[steps::most_args];
        for (uint32_t k = 0; k < term.count; ++k)
            if (!read(p, p.parts[term.at + k], args, a[k]) || !typeset::has(q.types[k], type_of(a[k])))
                return false;
        room -= q.cost;
        bool ok = read(q, q.root, a, v);
        room += q.cost;
        return ok;
    }
};

bool answer(const Cell& fn, const Cell* args, Cell& v) {
    // A traced call runs. A run of the calls answered needs far less of the
    // native stack than this.
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (trace::on || here < stack::s.native_limit + (16 << 20)) return false;
    Plan* p = plan_of(fn, 0);
    if (!p) {
        if (const FuncShape* shape = func_shape(fn)) shape->pure = false;
        return false;
    }
    // Values that stand for themselves, as every value the walk makes does:
    // a word holding any other would call it or take it for an operator.
    for (uint32_t a = 0; a < p->args; ++a)
        if (!inert.held[type_id(args[a])]) return false;
    ++answers;
    if (!check(*p)) {
        p->state = State::empty;
        return false;
    }
    int64_t frames = stack::s.frame_end - stack::s.frame_top, slots = stack::s.end - stack::s.top;
    Walk walk{std::min(frames, slots) - p->cost};
    if (walk.room >= 0 && walk.read(*p, p->root, args, v)) return true;
    p->state = State::impure;
    return false;
}

}  // namespace pure
}  // namespace

// --- block programs ---------------------------------------------------------------------
// Blocks run again and again kept as steps (see block_steps.h). A step that
// meets what it did not expect leaves its expression to the interpreter
// from its first cell: nothing it did before could be seen.

namespace {

using steps::Program;
using Reading = steps::Read;

// The value of an elementary function's call while its word still holds it
// and its arguments are what it takes; false otherwise. Nothing in it can
// fail or be seen, so it runs without a frame: its arguments go where it
// reads them, above the top.
[[gnu::noinline]] bool elementary_value(const Program& p, const steps::Call& k, Cell& v) {
    const Cell* fn = peek_value(k.word);
    if (!fn || !sites::same(*fn, k.callee)) return false;
    Cell args[steps::most_call_args];
    for (uint32_t a = 0; a < k.args; ++a) {
        const steps::Expr& e = p.expr[k.arg + a];
        if (!e.value(p, e, args[a]) || !typeset::has(k.types[a], type_of(args[a]))) return false;
    }
    Cell* top = stack::s.top;
    if (top + k.args + 1 >= stack::s.end) return false;
    Cell* base = stack::s.base;
    for (uint32_t a = 0; a < k.args; ++a) top[a] = args[a];
    stack::s.base = top;
    stack::s.top = top + k.args;
    k.entry(0, no_refinements);
    v = *top;
    stack::s.base = base;
    stack::s.top = top;
    return true;
}

// An operand's value as quick reads it; false where quick would not.
template <Reading R>
[[gnu::always_inline]] inline bool read_operand(const Program& p, const steps::Operand& o, Cell& v) {
    if constexpr (R == Reading::word) {
        const Cell* slot = peek_operand(o.cell);
        if (!slot || !inert.held[type_id(*slot)]) return false;
        v = *slot;
        return true;
    } else if constexpr (R == Reading::literal) {
        v = o.cell;
        return true;
    } else if constexpr (R == Reading::paren) {
        const steps::Expr& e = p.expr[o.expr];
        return e.value(p, e, v) && inert.held[type_id(v)];
    } else {
        return elementary_value(p, p.call[o.expr], v);
    }
}

// An operator applied to v as quick applies it, while its word still holds
// the operator it was made with.
// (kind: the operator's fast kind, a constant where the code is made for it.)
template <Reading R>
[[gnu::always_inline]] inline bool apply_op(const Program& p, const steps::Op& o, Fast kind, Cell& v) {
    const Cell* op = peek_value(o.word);
    Cell r;
    return op && sites::same(*op, o.op) && read_operand<R>(p, o.right, r) && quick_apply(kind, v, r);
}
template <Reading R, Fast K>
bool op_code(const Program& p, const steps::Op& o, Cell& v) {
    return apply_op<R>(p, o, K, v);
}

// Expressions by their shape: one operand, one operator, or more.
template <Reading A>
bool operand_code(const Program& p, const steps::Expr& e, Cell& v) {
    return read_operand<A>(p, e.first, v);
}
template <Reading A, Reading B, Fast K>
bool binary_code(const Program& p, const steps::Expr& e, Cell& v) {
    return read_operand<A>(p, e.first, v) && apply_op<B>(p, p.op[e.first_op], K, v);
}
// Operators on a word or literal are applied in the loop, the others by
// their code.
template <Reading A>
bool chain_code(const Program& p, const steps::Expr& e, Cell& v) {
    if (!read_operand<A>(p, e.first, v)) return false;
    const steps::Op* o = p.op + e.first_op;
    for (const steps::Op* last = o + e.ops; o < last; ++o) {
        if (o->right.read == Reading::word) {
            if (!apply_op<Reading::word>(p, *o, Fast(o->fast), v)) return false;
        } else if (o->right.read == Reading::literal) {
            if (!apply_op<Reading::literal>(p, *o, Fast(o->fast), v)) return false;
        } else if (!o->apply(p, *o, v)) {
            return false;
        }
    }
    return true;
}

constexpr uint32_t fast_kinds_count = uint32_t(Fast::modulo) + 1;

template <Reading R, size_t... K>
constexpr std::array<steps::OpFn, sizeof...(K)> op_row(std::index_sequence<K...>) {
    return {&op_code<R, Fast(K)>...};
}
template <Reading A, Reading B, size_t... K>
constexpr std::array<steps::ExprFn, sizeof...(K)> binary_row(std::index_sequence<K...>) {
    return {&binary_code<A, B, Fast(K)>...};
}
template <Reading A, size_t... B>
constexpr std::array<std::array<steps::ExprFn, fast_kinds_count>, sizeof...(B)> binary_rows(std::index_sequence<B...>) {
    return {binary_row<A, Reading(B)>(std::make_index_sequence<fast_kinds_count>())...};
}
template <size_t... R>
constexpr auto op_table(std::index_sequence<R...>) {
    return std::array<std::array<steps::OpFn, fast_kinds_count>, sizeof...(R)>{
        op_row<Reading(R)>(std::make_index_sequence<fast_kinds_count>())...};
}
// One operator on two operands made whole, for operands other than calls.
constexpr uint32_t binary_reads = 3;
template <size_t... A>
constexpr auto binary_table(std::index_sequence<A...>) {
    return std::array<std::array<std::array<steps::ExprFn, fast_kinds_count>, binary_reads>, sizeof...(A)>{
        binary_rows<Reading(A)>(std::make_index_sequence<binary_reads>())...};
}
constexpr auto op_codes = op_table(std::make_index_sequence<steps::reads>());
constexpr auto binary_codes = binary_table(std::make_index_sequence<binary_reads>());
constexpr std::array<steps::ExprFn, steps::reads> operand_codes = {
    &operand_code<Reading::literal>, &operand_code<Reading::word>, &operand_code<Reading::paren>,
    &operand_code<Reading::call>};
constexpr std::array<steps::ExprFn, steps::reads> chain_codes = {
    &chain_code<Reading::literal>, &chain_code<Reading::word>, &chain_code<Reading::paren>,
    &chain_code<Reading::call>};

// The code of an expression made: by its shape and its operands' reads.
void choose_code(const Program& p, steps::Expr& e) {
    uint32_t a = uint32_t(e.first.read);
    if (e.ops == 0) {
        e.value = operand_codes[a];
    } else if (uint32_t b = uint32_t(p.op[e.first_op].right.read);
               e.ops == 1 && a < binary_reads && b < binary_reads) {
        e.value = binary_codes[a][b][p.op[e.first_op].fast];
    } else {
        e.value = chain_codes[a];
    }
}

// Whether the cell after a step would extend its expression now.
[[gnu::always_inline]] inline bool extended(const steps::Step& s) {
    if (!s.check_after) return false;
    const Cell* v = peek_value(s.after);
    return !v || is(*v, Type::op);
}

// A value or assign step's value v, computed: checked not to go on past the
// step, stored (assign) and left at base.
template <bool Assign>
[[gnu::always_inline]] inline bool pure_step(const steps::Step& s, Cell* base, const Cell& v) {
    if (extended(s)) return false;
    if constexpr (Assign)
        if (!store_quiet(s.set, v)) return false;
    *base = v;
    stack::s.top = base + 1;
    return true;
}
// Steps by the shape of their expression: an operator on two numbers or
// words made whole here, any other through the expression's code.
template <bool Assign, Reading A, Reading B, Fast K>
bool binary_step(const Program& p, const steps::Step& s, Cell* base) {
    Cell v;
    return base + 1 < stack::s.end && read_operand<A>(p, s.expr.first, v) &&
           apply_op<B>(p, p.op[s.expr.first_op], K, v) && pure_step<Assign>(s, base, v);
}
template <bool Assign>
bool any_step(const Program& p, const steps::Step& s, Cell* base) {
    Cell v;
    return base + 1 < stack::s.end && s.expr.value(p, s.expr, v) && pure_step<Assign>(s, base, v);
}

template <bool Assign, Reading A, Reading B, size_t... K>
constexpr std::array<steps::StepFn, sizeof...(K)> step_row(std::index_sequence<K...>) {
    return {&binary_step<Assign, A, B, Fast(K)>...};
}
template <bool Assign>
constexpr auto step_table() {
    constexpr auto kinds = std::make_index_sequence<fast_kinds_count>();
    return std::array<std::array<std::array<steps::StepFn, fast_kinds_count>, 2>, 2>{
        std::array<std::array<steps::StepFn, fast_kinds_count>, 2>{
            step_row<Assign, Reading::literal, Reading::literal>(kinds),
            step_row<Assign, Reading::literal, Reading::word>(kinds)},
        std::array<std::array<steps::StepFn, fast_kinds_count>, 2>{
            step_row<Assign, Reading::word, Reading::literal>(kinds),
            step_row<Assign, Reading::word, Reading::word>(kinds)}};
}
constexpr auto value_steps = step_table<false>();
constexpr auto assign_steps = step_table<true>();

// The code of a value or assign step made.
void choose_step(const Program& p, steps::Step& s) {
    bool assign = s.kind == steps::Kind::assign;
    s.run = assign ? &any_step<true> : &any_step<false>;
    if (s.expr.ops != 1) return;
    const steps::Op& o = p.op[s.expr.first_op];
    uint32_t a = uint32_t(s.expr.first.read), b = uint32_t(o.right.read);
    if (a > 1 || b > 1) return;
    s.run = assign ? assign_steps[a][b][o.fast] : value_steps[a][b][o.fast];
}

uint32_t make_expr(Program& p, const Cell* cells, uint32_t i, uint32_t n, steps::Expr& e, uint32_t depth,
                   bool calls = false);
const FuncShape* making_shape(const Cell& fn);

// What a program has made so far, to undo what a failed attempt added.
struct Made {
    uint8_t ops, exprs, parens, paren_used, calls, kept_branches;
    explicit Made(const Program& p)
        : ops(p.ops), exprs(p.exprs), parens(p.parens), paren_used(p.paren_used), calls(p.calls),
          kept_branches(p.kept_branches) {}
    void undo(Program& p) const {
        p.ops = ops;
        p.exprs = exprs;
        p.parens = parens;
        p.paren_used = paren_used;
        p.calls = calls;
        p.kept_branches = kept_branches;
    }
};

// A call's `args` arguments from cells[j] (before n), one expression each in
// p.expr from `first` (taken here): answers the cell after them, or 0.
uint32_t make_args(Program& p, const Cell* cells, uint32_t j, uint32_t n, uint32_t args, uint8_t& first,
                   uint32_t depth) {
    first = p.exprs;
    p.exprs += args;
    for (uint32_t a = 0; a < args && j; ++a) j = make_expr(p, cells, j, n, p.expr[first + a], depth);
    return j;
}

// The cells of a paren or block some step reads (from its index to its
// end) kept in p, to be compared with the live ones as the block's own are:
// nullptr where it has none or p has no room left.
const Cell* keep_cells(Program& p, const Cell& series, uint32_t& count) {
    memory::Series* s = memory::buffer(series_node(series));
    uint32_t at = series_index(series), len = (s->tail - s->head) / sizeof(Cell);
    if (p.parens == steps::most_parens || at >= len || len - at > steps::most_paren_cells - p.paren_used)
        return nullptr;
    steps::Paren& r = p.paren[p.parens++];
    r.node = series_node(series);
    r.index = at;
    r.at = p.paren_used;
    r.count = uint8_t(len - at);
    Cell* kept = p.paren_cells + r.at;
    std::memcpy(static_cast<void*>(kept), s->cells() + at, r.count * sizeof(Cell));
    p.paren_used += r.count;
    count = r.count;
    return kept;
}

// A paren operand whose cells hold one expression make_expr takes: its
// cells kept in p and its expression made from them.
bool make_paren(Program& p, const Cell& paren, steps::Operand& o, uint32_t depth) {
    if (depth >= steps::most_nesting || p.exprs == steps::most_exprs) return false;
    uint32_t count = 0;
    const Cell* kept = keep_cells(p, paren, count);
    if (!kept) return false;
    o.expr = p.exprs++;
    return make_expr(p, kept, 0, count, p.expr[o.expr], depth + 1) == count;
}

// A call of the elementary function fn (the value of the word cells[at])
// whose arguments are all expressions make_expr takes: answers the cell
// after it, or 0.
uint32_t make_elementary(Program& p, const Cell* cells, uint32_t at, uint32_t n, const Cell& fn,
                         steps::Operand& o, uint32_t depth) {
    const FuncShape* shape = making_shape(fn);
    if (!shape || depth >= steps::most_nesting || shape->args > steps::most_call_args ||
        p.calls == steps::most_calls || p.exprs + shape->args > steps::most_exprs || !plain_args(*shape))
        return 0;
    steps::Call& k = p.call[p.calls];
    std::copy(shape->e, shape->e + shape->args, k.types);
    o.read = Reading::call;
    o.expr = p.calls++;
    k.word = cells[at];
    k.callee = fn;
    k.entry = natives::entry(int(callable_code(fn)));
    k.args = shape->args;
    return make_args(p, cells, at + 1, n, k.args, k.arg, depth + 1);
}

// A paren holding one call of a function whose arguments are all
// expressions make_expr takes: its cells kept in p, the call made from them.
bool make_invoke(Program& p, const Cell& paren, steps::Operand& o) {
    uint32_t count = 0;
    const Cell* kept = keep_cells(p, paren, count);
    if (!kept || !is(kept[0], Type::word) || p.calls == steps::most_calls) return false;
    const Cell* v = peek_value(kept[0]);
    if (!v || !is(*v, Type::function)) return false;
    const FuncShape* shape = making_shape(*v);
    if (!shape || shape->args > steps::most_args || p.exprs + shape->args > steps::most_exprs ||
        !plain_args(*shape))
        return false;
    steps::Call& k = p.call[p.calls];
    o.read = Reading::invoke;
    o.expr = p.calls++;
    k.word = kept[0];
    k.callee = *v;
    k.args = shape->args;
    return make_args(p, kept, 1, count, k.args, k.arg, 1) == count;
}

// Whether an operator's routine takes two plain arguments (found without
// allocating): one a calls step may apply to a called paren's value.
bool plain_op(const Cell& op) {
    uint32_t epoch = memory::moves();
    return op_shape(op) && memory::moves() == epoch;
}

// An operand from cells[at] (before n) as quick would take it with the
// values of now: an inert literal, a word holding an inert value, a paren
// holding one expression such as make_expr takes; or a call of an
// elementary function; with `calls`, a paren calling a function too.
// Answers the cell after it, or 0.
uint32_t make_operand(Program& p, const Cell* cells, uint32_t at, uint32_t n, steps::Operand& o,
                      uint32_t depth, bool calls) {
    const Cell& cell = cells[at];
    o.cell = cell;
    if (is(cell, Type::word)) {
        const Cell* v = peek_value(cell);
        if (v && is(*v, Type::native) && natives::elementary(natives::entry(int(callable_code(*v)))))
            return make_elementary(p, cells, at, n, *v, o, depth);
        o.read = Reading::word;
        return v && inert.held[type_id(*v)] ? at + 1 : 0;
    }
    if (is(cell, Type::paren)) {
        Made made(p);
        o.read = Reading::paren;
        if (make_paren(p, cell, o, depth)) return at + 1;
        made.undo(p);
        return calls && make_invoke(p, cell, o) ? at + 1 : 0;
    }
    o.read = Reading::literal;
    return inert.literal[type_id(cell)] ? at + 1 : 0;
}

// An expression of operands and operators with a fast kind from cells[i]
// (before n) into e: answers the cell after it, or 0. Its operators are
// gathered first and kept together after those of the operands made on the
// way. With `calls` its own operands may be invoke parens; it then has no
// code of its own (a calls step runs it).
uint32_t make_expr(Program& p, const Cell* cells, uint32_t i, uint32_t n, steps::Expr& e, uint32_t depth,
                   bool calls) {
    if (i >= n || !(i = make_operand(p, cells, i, n, e.first, depth, calls))) return 0;
    steps::Op ops[steps::most_ops];
    uint32_t count = 0;
    bool invokes = e.first.read == Reading::invoke;
    while (const Cell* op = operator_word(cells + i, cells + n)) {
        Fast k = fast_kind(*op);
        if (k == Fast::none || i + 1 >= n || count == steps::most_ops) return 0;
        steps::Op& o = ops[count++];
        o.fast = uint8_t(k);
        o.word = cells[i];
        o.op = *op;
        o.at = uint8_t(i);
        if (!(i = make_operand(p, cells, i + 1, n, o.right, depth, calls))) return 0;
        if (o.right.read != Reading::invoke)
            o.apply = op_codes[uint32_t(o.right.read)][o.fast];
        else if (!plain_op(o.op))
            return 0;
        invokes |= o.right.read == Reading::invoke;
    }
    if (p.ops + count > steps::most_ops) return 0;
    e.first_op = p.ops;
    e.ops = uint8_t(count);
    std::copy(ops, ops + count, p.op + p.ops);
    p.ops += count;
    if (!invokes) choose_code(p, e);
    return i;
}
// One of the block's own expressions.
uint32_t make_expr(Program& p, uint32_t i, uint32_t n, steps::Expr& e, bool calls = false) {
    return make_expr(p, p.cells, i, n, e, 0, calls);
}

uint32_t expression_end(const Program& p, uint32_t i, uint32_t n, uint32_t depth);

// A callee's shape while a program is made, or nullptr where finding it
// allocated: the copied cells are no collector roots, so what they name is
// looked up no further then (the block is made again a little later).
const FuncShape* making_shape(const Cell& fn) {
    uint32_t epoch = memory::moves();
    const FuncShape* shape = func_shape(fn);
    return memory::moves() == epoch ? shape : nullptr;
}

// The cell after one value from cell i (before n) as the interpreter takes
// it with the values of now (a call with its arguments), without the
// operators after it; 0 where that is not known.
uint32_t value_end(const Program& p, uint32_t i, uint32_t n, uint32_t depth) {
    if (i >= n || depth > 8) return 0;
    const Cell& cell = p.cells[i];
    if (is(cell, Type::set_word) || is(cell, Type::set_path)) return expression_end(p, i + 1, n, depth + 1);
    if (is(cell, Type::path) || is(cell, Type::get_path)) return 0;
    if (!is(cell, Type::word)) return i + 1;
    const Cell* v = peek_value(cell);
    if (!v || is(*v, Type::op) || is(*v, Type::unset)) return 0;
    if (!is_callable(type_of(*v)) || is(*v, Type::routine)) return i + 1;
    const FuncShape* shape = making_shape(*v);
    if (!shape || !plain_args(*shape)) return 0;  // one taken as it stands is not followed here
    uint32_t args = shape->args;
    uint32_t j = i + 1;
    for (uint32_t a = 0; a < args && j; ++a) j = expression_end(p, j, n, depth + 1);
    return j;
}

// The cell after the expression from cell i: a value and the operators
// after it, each with its right operand.
uint32_t expression_end(const Program& p, uint32_t i, uint32_t n, uint32_t depth) {
    uint32_t j = value_end(p, i, n, depth);
    while (j && operator_word(p.cells + j, p.cells + n)) j = value_end(p, j + 1, n, depth + 1);
    return j;
}

// A call of a native, action or function (the value of the word at cell i)
// whose arguments are all expressions make_expr takes.
uint32_t make_call(Program& p, uint32_t i, uint32_t n, steps::Step& s) {
    if (i >= n || !is(p.cells[i], Type::word)) return 0;
    const Cell* v = peek_value(p.cells[i]);
    if (!v) return 0;
    Type t = type_of(*v);
    if (!(t == Type::function || t == Type::action || (t == Type::native && !control::slot(callable_code(*v)))))
        return 0;
    Cell fn = *v;
    const FuncShape* shape = making_shape(fn);
    if (!shape || shape->args > steps::most_args || p.exprs + shape->args > steps::most_exprs ||
        !plain_args(*shape))
        return 0;
    s.kind = steps::Kind::call;
    s.word = p.cells[i];
    s.callee = fn;
    s.args = shape->args;
    return make_args(p, p.cells, i + 1, n, s.args, s.arg, 0);
}

// A branch block holding a set-word and one expression make_expr takes:
// kept in p (its index in `branch` + 1), else 0. (A branch of one
// expression alone is answered by the quick road for less than comparing
// its cells costs.)
uint8_t make_branch(Program& p, const Cell& block) {
    if (p.kept_branches == steps::most_branches || p.exprs == steps::most_exprs) return 0;
    Made made(p);
    uint32_t count = 0;
    const Cell* kept = keep_cells(p, block, count);
    if (kept && is(kept[0], Type::set_word)) {
        steps::Branch& b = p.branch[p.kept_branches];
        b.set = kept[0];
        b.expr = p.exprs++;
        if (make_expr(p, kept, 1, count, p.expr[b.expr], 1) == count) return ++p.kept_branches;
    }
    made.undo(p);
    return 0;
}

// Whether a block starts with a paren calling a function, which quick
// cannot answer: its branch is run without trying.
bool calls_first(const Cell& block) {
    const Cell *p, *end;
    if (!cells_of(block, p, end) || !is(*p, Type::paren) || !cells_of(*p, p, end) || !is(*p, Type::word))
        return false;
    const Cell* v = peek_value(*p);
    return v && is(*v, Type::function);
}

// if, unless or either (the value of the word at cell i) whose condition
// make_expr takes and whose branches are blocks (each kept where it can be,
// but after a set-word: its `target`); or return with such a value.
uint32_t make_control(Program& p, uint32_t i, uint32_t n, steps::Step& s, bool target = false) {
    if (i >= n || !is(p.cells[i], Type::word)) return 0;
    const Cell* v = peek_value(p.cells[i]);
    if (!v || !is(*v, Type::native)) return 0;
    uint32_t slot = control::slot(callable_code(*v));
    if (!slot || (slot > control::either && (target || slot != control::return_slot))) return 0;
    Cell fn = *v;
    uint32_t epoch = memory::moves();
    if (!control_shape_ok(fn, slot) || memory::moves() != epoch) return 0;
    const ControlShape& shape = control_shapes[slot];
    uint32_t j = make_expr(p, i + 1, n, s.expr);
    s.branches = uint8_t(j);
    for (uint32_t b = 1; j && b < control::arity[slot]; ++b, ++j)
        if (j >= n || !is(p.cells[j], Type::block) || !typeset::has(shape.e[b], Type::block)) return 0;
    for (uint32_t b = 1; j && !target && b < control::arity[slot]; ++b) {
        const Cell& block = p.cells[s.branches + b - 1];
        s.branch[b - 1] = make_branch(p, block);
        s.kept_branch |= s.branch[b - 1] != 0;
        s.run_branch[b - 1] = calls_first(block);
    }
    s.kind = steps::Kind::control;
    s.target = target;
    s.apart = target || s.kept_branch || slot == control::return_slot;
    s.word = p.cells[i];
    s.slot = uint8_t(slot);
    s.callee = fn;
    s.types = shape.e[0];
    return j;
}

// A value step: an expression make_expr takes, a calls step where a paren
// of its own calls a function.
uint32_t make_value(Program& p, uint32_t i, uint32_t n, steps::Step& s) {
    s.expr = steps::Expr{};
    uint32_t end = make_expr(p, i, n, s.expr, true);
    s.kind = s.expr.value ? steps::Kind::value : steps::Kind::calls;
    return end;
}

// The step of the expression at cell i into s: answers the cell after it,
// or 0 where even its end is not known.
uint32_t make_step(Program& p, uint32_t i, uint32_t n, steps::Step& s) {
    Made made(p);
    auto tried = [&](uint32_t end) {
        if (!end) made.undo(p);
        return end;
    };
    const Cell& cell = p.cells[i];
    uint32_t end = 0;
    if (is(cell, Type::set_word)) {
        s.set = cell;
        s.kind = steps::Kind::assign;
        if ((end = tried(make_expr(p, i + 1, n, s.expr)))) return end;
        if ((end = tried(make_call(p, i + 1, n, s)))) {
            s.target = true;
            return end;
        }
        if ((end = tried(make_control(p, i + 1, n, s, true)))) return end;
    } else if (is(cell, Type::word)) {
        const Cell* v = peek_value(cell);
        bool callable = v && is_callable(type_of(*v));
        if (callable && (end = tried(make_control(p, i, n, s)))) return end;
        if (callable && (end = tried(make_call(p, i, n, s)))) return end;
        if (!callable && (end = tried(make_value(p, i, n, s)))) return end;
    } else {
        if ((end = tried(make_value(p, i, n, s)))) return end;
    }
    s = steps::Step{};
    return expression_end(p, i, n, 0);
}

// Whether a block starts with a value quick may answer: an inert literal,
// a word holding an inert value, or a paren.
bool starts_simply(const Cell& block) {
    const Cell *p, *end;
    if (!cells_of(block, p, end)) return false;
    if (!is(*p, Type::word)) return inert.literal[type_id(*p)] || is(*p, Type::paren);
    const Cell* v = peek_value(*p);
    return v && inert.held[type_id(*v)];
}

// Whether p, as a function's body, may answer a call without a run (see
// pure_value).
bool answers_whole(const Program& p) {
    const steps::Step& s = p.step[0];
    if (p.steps != 1 || s.kind != steps::Kind::control || s.next != p.count) return false;
    if (s.slot == control::return_slot) return true;
    if (s.apart) return false;
    for (uint32_t b = 1; b < control::arity[s.slot]; ++b)
        if (s.run_branch[b - 1] || !starts_simply(p.cells[s.branches + b - 1])) return false;
    return true;
}

// Makes p from the cells of c from its position on (c just read them): kept
// when some step is more than the interpreter's.
[[gnu::noinline]] void make_program(Program& p, const Code& c) {
    uint32_t n = c.end - c.pos;
    uint32_t epoch = memory::moves();
    std::memcpy(static_cast<void*>(p.cells), c.series->cells() + c.pos, n * sizeof(Cell));
    p.count = uint8_t(n);
    p.steps = p.ops = p.exprs = p.parens = p.paren_used = p.calls = p.kept_branches = 0;
    // What a program saves against what finding and checking it costs: a
    // control step, a calls step or an assigned call pays for it, a single
    // value, assign or call does not.
    uint32_t worth = 0;
    for (uint32_t i = 0; i < n && p.steps < steps::most_steps;) {
        steps::Step s;
        uint32_t end = make_step(p, i, n, s);
        if (!end || end > n) break;
        s.start = uint8_t(i);
        s.next = uint8_t(end);
        s.check_after = end < n && is(p.cells[end], Type::word);
        if (s.check_after) s.after = p.cells[end];
        if (s.kind == steps::Kind::value || s.kind == steps::Kind::assign) choose_step(p, s);
        if (s.kind != steps::Kind::general) {
            bool pays = s.kind == steps::Kind::control || s.kind == steps::Kind::calls ||
                        (s.kind == steps::Kind::call && s.target);
            worth += pays ? 2 : 1;
        }
        p.step[p.steps++] = s;
        i = end;
    }
    p.made = worth >= 2;
    if (!p.made && memory::moves() != epoch) p.wait = 2;
    p.answers = p.made && answers_whole(p);
}

// Whether the live cells of the parens p reads are still those it keeps
// (checked after the block's own: their handles come from those).
bool parens_same(const Program& p) {
    for (const steps::Paren *r = p.paren, *last = r + p.parens; r < last; ++r) {
        memory::Series* s = memory::buffer(r->node);
        uint32_t len = (s->tail - s->head) / sizeof(Cell);
        if (len != r->index + r->count ||
            std::memcmp(s->cells() + r->index, p.paren_cells + r->at, r->count * sizeof(Cell)) != 0)
            return false;
    }
    return true;
}

// Whether p, the entry of c's position, is a made program of the n cells
// from there as they are now.
[[gnu::always_inline]] inline bool still_kept(const Program& p, const Code& c, uint32_t n) {
    return p.made && p.count == n && std::memcmp(c.series->cells() + c.pos, p.cells, n * sizeof(Cell)) == 0 &&
           (!p.parens || parens_same(p));
}

// Whether the live cells of c's block from step cell `from` on, and those
// of the parens, are still the program's.
bool still_same(const Program& p, const Code& c, uint32_t index, uint32_t from) {
    memory::Series* s = memory::buffer(c.node);
    uint32_t len = (s->tail - s->head) / sizeof(Cell);
    return len == index + p.count &&
           std::memcmp(s->cells() + index + from, p.cells + from, (p.count - from) * sizeof(Cell)) == 0 &&
           parens_same(p);
}

// The callee of a step, when its word still holds the value it was made with.
[[gnu::always_inline]] inline const Cell* same_callee(const steps::Step& s) {
    const Cell* fn = peek_value(s.word);
    return fn && sites::same(*fn, s.callee) ? fn : nullptr;
}

// A callee and its arguments as a call step or an invoke paren takes them
// now (see prepare_call).
struct Prepared {
    const FuncShape* shape;
    Cell fn;
    Type type;
    Cell body;  // a function's
    uint32_t args, rest, falses;
    Cell arg[steps::most_args];
};

// The callee word holds and its `args` arguments, the expressions `expr`
// from `first`: false, with nothing done, where the word no longer holds the
// callee it was made with, finding its shape allocated (the program's cells
// are read no further then), or an argument is not quick or not of a type
// the callee takes.
[[gnu::always_inline]] inline bool prepare_call(const Program& p, const Cell& word, const Cell& callee,
                                                uint32_t args, uint32_t first, Prepared& call) {
    const Cell* fnp = peek_value(word);
    if (!fnp || !sites::same(*fnp, callee)) return false;
    call.fn = *fnp;
    call.type = type_of(call.fn);
    uint32_t epoch = memory::moves();
    const FuncShape* shape = func_shape(call.fn);
    if (!shape || shape->args != args || memory::moves() != epoch) return false;
    for (uint32_t a = 0; a < args; ++a) {
        const steps::Expr& e = p.expr[first + a];
        if (!e.value(p, e, call.arg[a]) || !typeset::has(shape->e[a], type_of(call.arg[a]))) return false;
    }
    call.args = args;
    call.shape = shape;
    bool function = call.type == Type::function;
    call.rest = function ? shape->rest : 0;
    call.falses = shape->falses;
    call.body = shape->body;
    if (function && shape->epoch != memory::moves()) call.body = cells(callable_more(call.fn))[0];
    return true;
}

// A prepared call made through `word` (the stacks have room for it): the
// callee and a frame pushed, the arguments above them, the result left in
// the guard slot. quiet: a function whose body may take a program, whose run
// counts whatever it stirs. InPlace: see run_body.
template <bool InPlace>
[[gnu::always_inline]] inline Status call_prepared(const Prepared& call, const Cell& word, bool& quiet,
                                                   Program* found = nullptr) {
    Cell* guard = stack::push(call.fn);
    bool function = call.type == Type::function;
    stack::Frame* frame = function ? stack::mark_interp_func(word) : stack::mark_interp_native(word);
    for (uint32_t a = 0; a < call.args; ++a) stack::push(call.arg[a]);
    Status st;
    if (function) {
        for (uint32_t k = 0; k < call.rest; ++k)
            stack::push((call.falses >> k) & 1 ? logic_cell(false) : none_cell());
        quiet = programmable(block_length(call.body));
        st = run_body<InPlace>(call.fn, call.body, frame, word, found);
    } else {
        quiet = false;
        st = run_fetched(call.fn, call.type, no_refinements, 0);
    }
    if (st) return st;
    return return_to_guard(guard, word);
}

// The program kept for c's cells from its position, made and still theirs;
// null otherwise. Unlike program_of it makes nothing and counts nothing.
Program* kept_program(const Code& c) {
    uint32_t n = c.end - c.pos;
    if (!programmable(n)) return nullptr;
    Program& p = steps::entry(c.node, c.pos);
    return p.node == c.node && p.index == c.pos && still_kept(p, c, n) ? &p : nullptr;
}

// The running function's locals read from `cells` while the object lives
// (a call's arguments before they are pushed).
struct LocalsAt {
    InnerLocals outer = inner_locals;
    LocalsAt(Node ctx, Cell* cells) { inner_locals.set(ctx, cells, memory::moves()); }
    ~LocalsAt() { inner_locals.set(outer.ctx, outer.cells, outer.epoch); }
};

// The value of a prepared call of a function without further locals whose
// body answers it without running anything: one simple expression, or one
// if, unless or either choosing a branch of one (or none), or return of one.
// Its arguments are the locals the body reads, and no frame is opened:
// nothing in it can fail or be seen. A body that needs a run may still
// answer as pure::answer answers. False, with nothing done, otherwise or
// where the stacks lack ample room for the frames a run would open; `found`
// then holds the body's program where one was found, for the run to take
// (and the function's shape learns whether its body runs).
[[gnu::noinline]] bool pure_value(Prepared& call, Cell& v, Program*& found) {
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (trace::on || here < stack::s.native_limit + (64 << 10) || stack::s.frame_top + 8 > stack::s.frame_end ||
        stack::s.top + call.args + 8 >= stack::s.end)
        return false;
    Code c = code_of(call.body);
    if (!programmable(c.end - c.pos)) {
        LocalsAt locals(callable_code(call.fn), call.arg);
        return quick_value(call.body, v);
    }
    found = kept_program(c);
    if (!found) return false;
    if (!found->answers) {
        call.shape->runs = true;
        return call.shape->pure && pure::answer(call.fn, call.arg, v);
    }
    LocalsAt locals(callable_code(call.fn), call.arg);
    const Program& p = *found;
    const steps::Step& s = p.step[0];
    Cell cond;
    if (!same_callee(s) || !s.expr.value(p, s.expr, cond) || !typeset::has(s.types, type_of(cond))) return false;
    if (s.slot == control::return_slot) {
        v = cond;
        return true;
    }
    uint32_t b = chosen_branch(s.slot, cond);
    return chosen_value(b ? p.cells + s.branches + b - 1 : nullptr, v);
}

// The end of a call step with a target: its value (on top, above the
// set-word in its frame) stored as finish_set stores it, in place where no
// one hears of it. (A change handler finish_set runs counts itself.)
[[gnu::always_inline]] inline void store_result(const Cell& set, Code& c, Status& st) {
    Cell* base = stack::s.base;
    if (trace::on || is(base[1], Type::unset) || !store_quiet(set, base[1])) {
        st = finish_set(c);
        return;
    }
    base[0] = base[1];
    stack::unwind();
}

// A call step: its arguments computed, checked and pushed above the guard
// and frame a call through its word opens, the callee run, the result in
// the guard slot (after the set-word's frame when it has a target). Status
// through st; ran tells whether the call may have run script code; false,
// with nothing done, where the interpreter must take it.
bool run_call(const Program& p, const steps::Step& s, Code& c, uint32_t index, Status& st, bool& ran) {
    Prepared call;
    if (extended(s) || !prepare_call(p, s.word, s.callee, s.args, s.arg, call)) return false;
    if (stack::s.frame_top + 2 > stack::s.frame_end || stack::s.top + s.args + call.rest + 3 >= stack::s.end)
        return false;
    c.pos = index + s.next;
    stack::check_native_depth();
    if (s.target) {
        stack::mark_interp_native(s.set);
        stack::push(s.set);
    }
    uint32_t stirs = steps::stirs;
    bool quiet = true;
    Program* found = nullptr;
    if (Cell v; call.type == Type::function && !call.rest &&
                (call.shape->runs ? call.shape->pure && pure::answer(call.fn, call.arg, v)
                                  : pure_value(call, v, found)))
        stack::push(v);
    else
        st = call_prepared<false>(call, s.word, quiet, found);
    if (!st && s.target) store_result(s.set, c, st);
    ran |= !quiet || steps::stirs != stirs;
    return true;
}

// An invoke paren's call, prepared where the stacks have room for it and
// the frames the tree walk opens around it (the paren's two and, for an
// operator's right operand, the operator's: `more`): false otherwise, the
// tree walk then raising the overflow where it would.
[[gnu::always_inline]] inline bool prepare_invoke(const Program& p, const steps::Call& k, Prepared& call, uint32_t more) {
    return prepare_call(p, k.word, k.callee, k.args, k.arg, call) && stack::native_room() &&
           stack::s.frame_top + 4 + more <= stack::s.frame_end &&
           stack::s.top + k.args + call.rest + 3 + more < stack::s.end;
}

// An invoke paren's call run as the tree walk runs the paren (standing for
// two frames) and the call in it: its value pushed at the top. stirred: the
// call may have changed cells.
[[gnu::always_inline]] inline Status invoke(const steps::Call& k, const Prepared& call, bool& stirred) {
    struct Paren {
        stack::Frame* end = stack::s.frame_end;
        Paren() { stack::s.frame_end -= 2; }
        ~Paren() { stack::s.frame_end = end; }
    } paren;
    uint32_t stirs = steps::stirs;
    bool quiet = false;
    Status st = call_prepared<true>(call, k.word, quiet);
    stirred = !quiet || steps::stirs != stirs;
    return st;
}

// An operand other than an invoke paren, as quick reads it.
bool pure_operand(const Program& p, const steps::Operand& o, Cell& v) {
    switch (o.read) {
        case Reading::literal: return read_operand<Reading::literal>(p, o, v);
        case Reading::word: return read_operand<Reading::word>(p, o, v);
        case Reading::paren: return read_operand<Reading::paren>(p, o, v);
        case Reading::call: return read_operand<Reading::call>(p, o, v);
        default: return false;
    }
}

// The tree walk taking an expression over from cell `at` of c's block, with
// v, its value so far, pushed at base: the operators from there on.
Status walk_on(Code& c, uint32_t at, Cell* base, const Cell& v) {
    stack::s.top = base;
    stack::push(v);
    c.pos = at;
    return infix_chain(c);
}

// An operator whose right operand is an invoke paren, applied to v as the
// tree walk applies it: its frame opened with v, the paren's call run in
// it, then the operator's fast kind or else its routine (which checks the
// right operand first). False, with nothing done, where the call is not
// prepared; otherwise the value is left at base, or `routed` tells that the
// routine took it.
bool invoke_right(const Program& p, const steps::Op& o, Code& c, uint32_t at, Cell* base, Cell& v,
                  Status& st, bool& stirred, bool& routed) {
    Prepared call;
    const steps::Call& k = p.call[o.right.expr];
    // The operator's left operand is checked before its right one runs.
    if (!(is(v, Type::integer) || is(v, Type::float_)) || !prepare_invoke(p, k, call, 1)) return false;
    Cell op = o.op, name = o.word;
    stack::s.top = base;
    *base = v;
    stack::mark_interp_native(name);
    stack::s.top = base + 1;
    c.pos = at + 2;
    st = invoke(k, call, stirred);
    if (st) return true;
    Fast kind = Fast(o.fast);
    routed = trace::on || !quick_apply(kind, v, base[1]);
    if (routed) {
        // Made with a plain shape: the right operand is checked as fetch_right checks it.
        if (const OpShape* shape = op_shape(op); shape && !typeset::has(shape->e[1], type_of(base[1])))
            expect_arg(op, name, 1, base[1]);
        st = apply_infix(op, type_of(op), kind, name);
        if (st) return true;
        v = *base;
    }
    stack::unwind();
    if (routed && trace::on) [[unlikely]]
        trace::dispatch(trace::event::return_, nullptr, -1, stack::s.top - 1, &name);
    *base = v;
    return true;
}

// A calls step: its operands read and its invoke parens run as the tree
// walk runs them, in the frames it opens for them; the value left at base.
// Before a call has run, false (nothing done) where the interpreter must
// take the whole step. After it, whatever the steps cannot take (the cells
// changed, an operator rebound, a value quick would not take) the tree walk
// takes over from where the expression stands, and c.pos tells where the
// step ended. ran tells whether a call may have run script code.
[[gnu::noinline]] bool run_calls(const Program& p, const steps::Step& s, Code& c, uint32_t index, Status& st,
                                  bool& ran) {
    if (extended(s)) return false;
    Cell* base = stack::s.top;
    const steps::Expr& e = s.expr;
    Cell v;
    bool called = false, stirred = false;
    // The tree walk takes the expression over from cell `from`, v its value so far.
    auto take_over = [&](uint32_t from) {
        ran = true;
        st = walk_on(c, from, base, v);
        return true;
    };
    if (e.first.read == Reading::invoke) {
        Prepared call;
        const steps::Call& k = p.call[e.first.expr];
        if (!prepare_invoke(p, k, call, 0)) return false;
        c.pos = index + s.start + 1;
        st = invoke(k, call, stirred);
        ran |= stirred;
        if (st) return true;
        v = *base;
        called = true;
    } else if (!pure_operand(p, e.first, v)) {
        return false;
    }
    for (const steps::Op *o = p.op + e.first_op, *last = o + e.ops; o < last; ++o) {
        uint32_t at = index + o->at;
        if (stirred) {
            if (trace::on || !still_same(p, c, index, o->at)) return take_over(at);
            stirred = false;
        }
        const Cell* op = peek_value(o->word);
        bool same = op && sites::same(*op, o->op);
        if (same && o->right.read == Reading::invoke) {
            bool routed = false;
            if (invoke_right(p, *o, c, at, base, v, st, stirred, routed)) {
                ran |= stirred;
                called = true;
                if (st) return true;
                if (!routed) continue;
                return take_over(o + 1 < last ? index + o[1].at : index + s.next);
            }
        } else if (Cell r; same && pure_operand(p, o->right, r) && quick_apply(Fast(o->fast), v, r)) {
            continue;
        }
        if (!called) return false;
        return take_over(at);
    }
    // A call may have edited the cells after the step, or made its next word an operator.
    if ((stirred && (trace::on || !still_same(p, c, index, s.next))) || extended(s)) {
        if (!called) return false;
        return take_over(index + s.next);
    }
    *base = v;
    stack::s.top = base + 1;
    c.pos = index + s.next;
    return true;
}

// The branch a control step chooses on cond, where it is kept: its value
// stored and pushed; false, with nothing done, where it is not kept or
// would not answer now.
[[gnu::always_inline]] inline bool kept_branch(const Program& p, const steps::Step& s, const Cell& cond) {
    uint32_t b = chosen_branch(s.slot, cond);
    if (!b || !s.branch[b - 1]) return false;
    stack::check_native_depth();
    const steps::Branch& kept = p.branch[s.branch[b - 1] - 1];
    const steps::Expr& e = p.expr[kept.expr];
    Cell v;
    if (!e.value(p, e, v) || !store_quiet(kept.set, v)) return false;
    stack::push(v);
    return true;
}

// A control step after a set-word whose chosen branch needs no run (none,
// or one simple expression), as set_word_chosen answers it: the value
// stored and pushed; false, with nothing done, otherwise.
[[gnu::noinline]] bool assign_chosen(const Program& p, const steps::Step& s, const Cell& cond) {
    if (stack::s.frame_top + 1 >= stack::s.frame_end) return false;
    stack::check_native_depth();
    uint32_t b = chosen_branch(s.slot, cond);
    Cell value;
    if (!store_chosen(s.set, s.slot, b ? p.cells + s.branches + b - 1 : nullptr, value)) return false;
    stack::push(value);
    return true;
}

// if, unless or either as sited answers it (see there), or return as
// quick_return answers it: ran tells whether a branch was run.
[[gnu::always_inline]] inline bool run_control(const Program& p, const steps::Step& s, Code& c, uint32_t index,
                                               Status& st, bool& ran) {
    const Cell* fnp = same_callee(s);
    Cell cond;
    if (!fnp || !s.expr.value(p, s.expr, cond) || !typeset::has(s.types, type_of(cond)) || extended(s) ||
        !room_for_call(control::arity[s.slot]))
        return false;
    c.pos = index + s.next;
    if (s.apart) [[unlikely]] {
        if (s.target) return assign_chosen(p, s, cond);
        if (s.kept_branch && kept_branch(p, s, cond)) return true;
        if (s.slot == control::return_slot) {
            if (!return_lands()) return false;
            land_return(cond, st);
            return true;
        }
    }
    ran |= answer_control(s.callee, s.word, s.slot, cond, p.cells + s.branches, st, s.run_branch);
    return true;
}

// One expression by the interpreter, from c.pos.
[[gnu::always_inline]] inline Status interpret_one(Code& c, const Cell* p) {
    Status st;
    if (!quick_expression(c, p, st)) st = eval_value(c, *p, false, false);
    return st;
}

// The expressions of c from its position to its end, each leaving its value
// at base. Inline: run_block's own loop.
[[gnu::always_inline]] inline Status interpret_rest(Code& c, Cell* base) {
    while (const Cell* p = value_at(c, c.pos)) {
        stack::s.top = base;
        c.start = c.pos;
        if (Status st = interpret_one(c, p)) return st;
    }
    return stack::ok;
}

// Holds a program while a run uses it: nothing refills it meanwhile.
struct Pin {
    Program& p;
    explicit Pin(Program& p) : p(p) { ++p.pins; }
    ~Pin() { --p.pins; }
};

// The steps of p over the cells of c (checked the program's), then the rest
// of the block by the interpreter from where they stopped.
// Whatever may run script code or leaves the steps adds to steps::stirs (a
// run ended by an exit is not taken as quiet: see run_loop_body).
[[gnu::noinline]] Status run_program(Program& p, Code& c, Cell* base) {
    Pin pin(p);
    uint32_t index = c.pos;
    bool ran = false;  // something since the last check may have run script code
    const steps::Step *s = p.step, *last = p.step + p.steps;
    for (; s < last; ++s) {
        if (ran) {
            ++steps::stirs;
            c.pos = index + s->start;
            if (trace::on || !still_same(p, c, index, s->start)) [[unlikely]]
                break;
            ran = false;
        }
        if (s->run) {
            if (s->run(p, *s, base)) continue;
        } else if (s->kind != steps::Kind::general) {
            c.pos = c.start = index + s->start;
            stack::s.top = base;
            Status st = stack::ok;
            bool done;
            if (s->kind == steps::Kind::control) {
                done = run_control(p, *s, c, index, st, ran);
            } else if (s->kind == steps::Kind::call) {
                done = run_call(p, *s, c, index, st, ran);
            } else {
                // Its own flags: the others' stay in registers.
                Status calls_st = stack::ok;
                bool calls_ran = false;
                done = run_calls(p, *s, c, index, calls_st, calls_ran);
                st = calls_st;
                ran |= calls_ran;
                // Taken over by the tree walk, it ended elsewhere.
                if (done && !st && c.pos != index + s->next) break;
            }
            if (st) {
                // An exit out of a run branch or call: what ran is counted
                // here (a short block runs without counting itself).
                if (ran) ++steps::stirs;
                return st;
            }
            if (done) continue;
        }
        // The interpreter's: from the step's first cell, to where it ends now.
        ++steps::stirs;
        c.pos = c.start = index + s->start;
        stack::s.top = base;
        if (Status st = interpret_one(c, value_at(c, c.pos))) return st;
        ran = true;
        if (c.pos != index + s->next) break;
    }
    if (s == last) {
        c.pos = index + last[-1].next;
        if (c.pos == index + p.count) {
            if (ran) ++steps::stirs;
            return stack::ok;
        }
    }
    // The rest by the interpreter, from where the steps stopped.
    ++steps::stirs;
    return interpret_rest(c, base);
}

// The program of c's cells from its position, where one is kept and they
// are still its cells: a block is made one on its second run, and made again
// a few runs after its cells changed. A block that may have one but runs
// without adds to steps::stirs (the tree walk may change cells).
[[gnu::always_inline]] inline Program* program_of(const Code& c, bool again) {
    uint32_t n = c.end - c.pos;
    if (!programmable(n)) {
        if (!steps::short_branch) return nullptr;
        steps::short_branch = false;
        if (!programmable_branch(n)) return nullptr;
    }
    // The loop's last run of the body was its run and stirred nothing, and
    // nothing ran since: its cells stand (and its entry is still its own).
    if (Program* q = steps::quiet_body;
        again && q && q->node == c.node && q->index == c.pos && steps::quiet_from == steps::stirs) [[likely]]
        return q;
    Program& p = steps::entry(c.node, c.pos);
    if (p.node != c.node || p.index != c.pos) [[unlikely]] {
        if (!p.pins) {
            p.node = c.node;
            p.index = c.pos;
            p.made = false;
            p.wait = 1;
        }
        ++steps::stirs;
        return nullptr;
    }
    if (still_kept(p, c, n)) [[likely]]
        return &p;
    if (!p.pins) {
        if (p.made) {
            p.made = false;
            p.wait = 8;
        } else if (p.wait && --p.wait == 0) {
            make_program(p, c);
        }
    }
    ++steps::stirs;
    return nullptr;
}

}  // namespace

void set_word(Cell& word, const Cell& value) { store(word, value); }
bool set_word_quiet(const Cell& word, const Cell& value) { return store_quiet(word, value); }

bool set_loop_word_found(LoopWord& loop_word, const Cell& word, const Cell& value) {
    loop_word.slot = nullptr;
    Cell* slot = peek_value(word);
    if (!slot) return false;
    if (!unheard(word_context(word))) return store_quiet_local(word, slot, value);
    loop_word = LoopWord{slot, memory::moves()};
    *slot = value;
    return true;
}

Status eval_expression(Code& c, bool no_infix, bool no_call) {
    return eval_value(c, *value_at(c, c.pos), no_infix, no_call);
}

// eval_expression for the value at c.pos, already read by the caller.
Status eval_value(Code& c, const Cell& at, bool no_infix, bool no_call) {
    // Copied whole from the block (a by-value cell arrives in two registers,
    // spilled in halves and read back wide: a stall on every value).
    Cell v = at;
    if (trace::on) [[unlikely]]
        trace::dispatch(trace::event::fetch, &c.block, int32_t(c.pos), &v, nullptr);
    ++c.pos;
    Status st = stack::ok;
    bool plain = false;  // delivered without a call: a push event follows
    switch (type_of(v)) {
        case Type::word: {
            Cell value = *word_slot(v);
            switch (type_of(value)) {
                case Type::native:
                    if (uint32_t slot = control::slot(callable_code(value)); slot && !trace::on) {
                        // A site answers with no operator after it.
                        if (slot <= control::either && sited(c, c.pos - 1, value, slot, st)) return st;
                        if (control_inline(value, slot, c, v, st)) {
                            if (st) return st;
                            break;
                        }
                    }
                    [[fallthrough]];
                case Type::action:
                case Type::function:
                case Type::routine:
                    if (!trace::on) [[likely]] {
                        st = call_plain(value, type_of(value), c, v);
                        if (st) return st;
                        break;
                    }
                    st = invoke(value, &c, v, nullptr, 0, nullptr, mode::word, false);
                    if (st) return st;
                    break;
                case Type::op: errors::fire(errors::id::no_op_arg, &v);
                case Type::unset: errors::fire(errors::id::no_value, &v);
                default:
                    stack::push(value);
                    plain = true;
                    break;
            }
            break;
        }
        case Type::set_word: {
            Quick q = Quick::none;
            Cell started;
            if (!trace::on && set_word_quick(c, v, q, started)) [[likely]]
                break;
            st = set_word_value(c, v, q, started);
            if (st) return st;
            break;
        }
        case Type::get_word:
            stack::push(*word_slot(v));
            plain = true;
            break;
        case Type::lit_word:
            stack::push(set_type(v, Type::word));
            plain = true;
            break;
        case Type::paren: {
            Cell value;
            if (!trace::on && quick_paren(v, value)) {
                stack::push(value);
                break;
            }
            st = run_paren(v);
            if (st) return st;
            break;
        }
        case Type::path:
            if (!trace::on && quick_path(v, c, st)) {
                if (st) return st;
                break;
            }
            st = eval_path(v, &c, false, false, nullptr);
            if (st) return st;
            break;
        case Type::get_path:
            st = eval_path(v, &c, false, true, nullptr);
            if (st) return st;
            break;
        case Type::lit_path: {
            set_type(v, Type::path);
            v.w3 = 0;
            stack::push(v);
            plain = true;
            break;
        }
        case Type::set_path: {
            if (trace::on) [[unlikely]]
                trace::dispatch(trace::event::push, &c.block, int32_t(c.pos - 1), &v, nullptr);
            if (!value_at(c, c.pos)) errors::fire(errors::id::need_value, &v);
            stack::mark_interp_native(name_word(sym_set_path));
            stack::push(v);
            st = eval_expression(c, false, false);
            if (st) return st;
            Cell* base = stack::s.base;
            if (trace::on) [[unlikely]]
                trace::dispatch(trace::event::set, &c.block, int32_t(c.pos), &base[1], &base[0]);
            Cell owner, field;
            if (!trace::on && object_field(base[0], &base[1], owner, field)) {
                stack::push(field);
            } else {
                st = eval_path(base[0], nullptr, true, false, &base[1]);
                if (st) return st;
            }
            base[0] = base[1];
            stack::unwind();
            break;
        }
        case Type::issue: {
            // #system [...] and #system-global [...] hold code that only a
            // compiler can run: refused rather than skipped as data.
            static const uint32_t sym_system = symbol::resolve(symbol::make("system"));
            static const uint32_t sym_system_global = symbol::resolve(symbol::make("system-global"));
            uint32_t sym = symbol::resolve(word_symbol(v));
            const Cell* next = value_at(c, c.pos);
            if ((sym == sym_system || sym == sym_system_global) && next && is(*next, Type::block))
                errors::fire(errors::id::zan_system);
            stack::push(v);
            plain = true;
            break;
        }
        case Type::op: errors::fire(errors::id::not_done);
        case Type::native:
        case Type::action:
        case Type::function:
        case Type::routine:
            if (no_call) {
                stack::push(v);
                plain = true;
            } else {
                st = invoke(v, &c, name_word(stack::sym_anon), nullptr, 0, nullptr, mode::word, false);
                if (st) return st;
            }
            break;
        default:
            stack::push(v);
            plain = true;
            break;
    }
    if (plain && trace::on) [[unlikely]]
        trace::dispatch(trace::event::push, &c.block, int32_t(c.pos - 1), stack::s.top - 1, nullptr);
    if (!no_infix) {
        st = infix_chain(c);
        if (st) return st;
    }
    return stack::ok;
}

namespace {

// The block being evaluated, for the near field of an error raised in it;
// an error unwinding through here gives the caller's back too.
struct Current {
    Code* saved = current;
    explicit Current(Code* c) { current = c; }
    ~Current() { current = saved; }
};

}  // namespace

// A block run with a frame of its own, as traced runs keep them.
Status eval_block_framed(const Cell& block, bool chain) {
    ++steps::stirs;
    stack::mark_body(stack::kind_bits(stack::kind::eval) | stack::bits::interp);
    Code c = code_of(block);
    Current in_block(&c);
    if (trace::on) [[unlikely]]
        trace::dispatch(trace::event::enter, &block, int32_t(c.pos), nullptr, nullptr);
    if (c.pos >= c.end) {
        stack::push(unset_cell());
    } else {
        while (const Cell* p = value_at(c, c.pos)) {
            stack::s.top = stack::s.base;
            c.start = c.pos;
            Status st;
            if (trace::on || !quick_expression(c, p, st)) st = eval_value(c, *p, false, false);
            if (st) return st;
            if (trace::on) [[unlikely]]
                trace::dispatch(trace::event::expr, &block, int32_t(c.pos), stack::s.base, nullptr);
        }
        if (stack::s.top == stack::s.base) stack::push(unset_cell());
    }
    if (trace::on) [[unlikely]]
        trace::dispatch(trace::event::exit, &block, int32_t(c.end), stack::s.base, nullptr);
    if (chain)
        stack::unwind_last();
    else
        stack::unwind();
    return stack::ok;
}

// A block run outside traced runs, without a frame: its results go on from
// the top it found, and it stands for `frames` frames in the call depth (see
// stack::open_frameless). Tracing is off throughout: it can come on only in a
// traced run. chain: the result goes into the caller's result slot (the top
// left where the run found it); otherwise it is left pushed. Loop: a loop's
// body, whose program and the count of stirs at its start are noted for the
// next run (again: the loop ran it last and nothing ran since).
namespace {

template <bool Loop>
[[gnu::always_inline]] inline Status run_block_as(const Cell& block, bool chain, uint32_t frames, bool again,
                                                  steps::Program* found) {
    Code c = code_of(block);
    struct Run {
        Code* saved = current;
        stack::Frame* end = stack::s.frame_end;
        Run(Code* c, uint32_t frames) {
            stack::open_frameless(frames);
            current = c;
        }
        ~Run() {
            current = saved;
            stack::s.frame_end = end;
        }
    } run(&c, frames);
    Cell* base = stack::s.top;
    Program* program = found ? found : program_of(c, Loop && again);
    if constexpr (Loop) {
        steps::quiet_body = program;
        steps::quiet_from = steps::stirs;
    }
    if (Status st = program ? run_program(*program, c, base) : interpret_rest(c, base)) return st;
    if (stack::s.top == base) stack::push(unset_cell());
    if (chain) {
        *stack::s.base = *base;
        stack::s.top = base;
    } else {
        stack::s.top = base + 1;
    }
    return stack::ok;
}

}  // namespace

Status run_block(const Cell& block, bool chain, uint32_t frames) {
    return run_block_as<false>(block, chain, frames, false);
}
Status run_loop_body(const Cell& block, bool again) { return run_block_as<true>(block, false, 1, again); }

Status eval_next_index(const Cell& block, uint32_t& next) {
    stack::mark_body(stack::kind_bits(stack::kind::native) | stack::bits::interp);
    Code c = code_of(block);
    if (!value_at(c, c.pos)) {
        stack::push(unset_cell());
    } else {
        Status st = eval_expression(c, false, false);
        if (st) return st;
    }
    next = c.pos;
    stack::unwind();
    return stack::ok;
}

Status call(const Cell& callable, const Cell* args, uint32_t count, uint32_t name_symbol) {
    Cell fn = callable;
    if (!is_callable(type_of(fn))) errors::fire(errors::id::invalid_arg, &fn);
    Cell* guard = stack::push(fn);
    Cell name = name_word(name_symbol ? name_symbol : stack::sym_anon);
    struct TracingOff {
        bool was = trace::on;
        TracingOff() { trace::on = walk_only; }
        ~TracingOff() { trace::on = was; }
    } tracing_off;
    bool function = is(fn, Type::function) || is(fn, Type::routine);
    if (function)
        stack::mark_interp_func(name);
    else
        stack::mark_interp_native(name);
    Node cache = arity_cache(fn);
    uint32_t given = 0;
    bool active = true;
    int32_t local_count = 0;
    for (uint32_t i = 0; i < length(cache); ++i) {
        Cell e = cells(cache)[i];
        if (is(e, Type::typeset)) {
            if ((e.header & kind_mask) == kind_return) continue;
            if (!active) {
                if (function) stack::push(none_cell());
                continue;
            }
            Cell v = given < count ? args[given] : none_cell();
            ++given;
            if (!typeset::has(e, type_of(v))) expect_arg(fn, name, i, v);
            stack::push(v);
        } else if (is(e, Type::refinement)) {
            if (function) stack::push(logic_cell(false));
            active = false;
        } else if (is(e, Type::integer) && function) {
            local_count = int_of(e);
        }
    }
    Status st = stack::ok;
    switch (type_of(fn)) {
        case Type::native: {
            natives::Fn entry = natives::entry(int(callable_code(fn)));
            if (!entry) errors::fire(errors::id::not_done);
            st = entry(0, no_refinements);
            break;
        }
        case Type::action: dispatch::entry(int(callable_code(fn)))(no_refinements); break;
        case Type::routine: routines::exec(fn); break;
        default:
            if (local_count > 0) {
                stack::push(logic_cell(false));
                for (int32_t k = 1; k < local_count; ++k) stack::push(none_cell());
            }
            st = exec_function(fn, 0, name);
            break;
    }
    if (st) return st;
    stack::unwind();
    land_in_guard(guard);
    return stack::ok;
}

// --- lexer callbacks --------------------------------------------------------------------

namespace {

const char* const lexer_event_words[] = {"prescan", "scan", "load", "open", "close", "error"};

Cell global_word_of(const char* name) {
    return context::add_global(symbol::make(name), false, false);
}

// The callback gets the event word, the input, the token's type, the line and
// the token; a moved input index moves the scan.
bool lexer_call(const Cell& callback, lexer::EventArgs& a) {
    static uint32_t sym_callback = symbol::make("<lexer-callback>");
    Cell* top = stack::s.top;
    Cell* args = stack::push(global_word_of(lexer_event_words[__builtin_ctz(uint32_t(a.event))]));
    stack::push(a.input);
    if (a.code > 0)
        stack::push(datatype_cell(Type(a.code)));
    else if (a.code == 0)
        stack::push(none_cell());
    else
        stack::push(global_word_of(lexer::exit_state_name(-1 - a.code)));
    stack::push(integer_cell(a.line));
    stack::push(a.token);
    Cell* guard = stack::s.top;
    Status st = call(callback, args, 5, sym_callback);
    stack::raise_status(st);
    Cell result = stack::s.top[-1];
    // The callback's input argument, after the guard and the event word.
    Cell input = guard[2];
    stack::s.top = top;
    if (type_of(input) == type_of(a.input) && series_node(input) == series_node(a.input)) a.input = input;
    return is_truthy(result);
}

uint32_t lexer_mask(const Cell& callback) {
    if (!is(callback, Type::function)) return lexer::all_events;
    Cell body = cells(callable_more(callback))[0];
    if (!is(body, Type::block) || series_index(body) >= length(series_node(body))) return lexer::all_events;
    Cell first = cells(series_node(body))[series_index(body)];
    if (!is(first, Type::block)) return lexer::all_events;
    uint32_t mask = 0;
    for (uint32_t i = series_index(first); i < length(series_node(first)); ++i) {
        Cell w = cells(series_node(first))[i];
        if (!is(w, Type::word)) continue;
        for (uint32_t k = 0; k < 6; ++k)
            if (symbol::resolve(word_symbol(w)) == symbol::resolve(symbol::make(lexer_event_words[k])))
                mask |= 1u << k;
    }
    return mask ? mask : lexer::all_events;
}

}  // namespace

void install_lexer_hooks() { lexer::set_callback_hooks(lexer::CallbackHooks{lexer_call, lexer_mask}); }

}  // namespace zan::interp
