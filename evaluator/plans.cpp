// Pure calls: functions whose body is one expression of numbers, answered
// by a walk over terms made from it, as the quick road would answer them,
// checked against the cells and words they were made from before each use.
#include <cstdio>
#include <vector>

#include "evaluator/walk_internal.h"

namespace zan::interp {

namespace {

// Stops the run when kept cells differ from the live ones though the
// stamp reads the same: a writer that does not stamp.
[[maybe_unused]] void check_kept(const memory::Series* s, uint32_t at, const Cell* kept, uint32_t count) {
    uint32_t len = (s->tail - s->head) / sizeof(Cell);
    if (len == at + count && sites::same_cells(const_cast<memory::Series*>(s)->cells() + at, kept, count)) return;
    std::fprintf(stderr, "a planned block's cells changed without a new stamp\n");
    std::abort();
}

}  // namespace

namespace walk {

// Whether a callee takes each argument as an evaluated expression (none as
// it stands, none as a word got).
bool plain_args(const FuncShape& shape) {
    for (uint32_t a = 0; a < shape.args; ++a)
        if (shape.e[a].header & kind_mask) return false;
    return true;
}
}  // namespace walk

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
namespace walk::pure {

namespace {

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
// A block or paren terms were made from, with its stamp then; its cells
// from its index to its end are kept in `cells` from `at` (for debug builds'
// check). The body's come first, then each block or paren after the one
// holding it.
struct Kept {
    Node node = 0;
    uint32_t index = 0, count = 0, at = 0, changes = 0;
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
        p.kept.push_back({series_node(series), at, len - at, uint32_t(p.cells.size()), s->changes});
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

}  // namespace

bool may_answer(Node more) {
    const Plan& p = plans[slot_of(more)];
    return p.epoch != memory::moves() || p.state == State::empty || (p.more == more && p.state != State::impure);
}

namespace {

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
        if (s->changes != k.changes) return false;
#ifdef ZAN_DEBUG
        check_kept(s, k.index, p.cells.data() + k.at, k.count);
#endif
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

}  // namespace

void drop_stamps() {
    for (Plan& p : plans) p.state = State::empty;
}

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

}  // namespace walk::pure

}  // namespace zan::interp
