// A block parsed into its form (see form.h): each expression by the values
// its words hold now, as the tree walk would take it if it ran now.
#include "evaluator/form.h"

#include <memory>

#include "evaluator/natives_math.h"
#include "evaluator/walk_internal.h"

namespace zan::interp::form {

namespace {

using namespace walk;

// Operands nested deeper than this end the parse: the walk takes the rest.
constexpr uint32_t deepest = 200;

// The cells of a series from its index, copied to the end of the form's.
Kept keep(Form& f, const Cell& series) {
    memory::Series* s = memory::buffer(series_node(series));
    uint32_t at = series_index(series), n = s->length();
    Kept k{series_node(series), s->changes, uint32_t(f.cells.size()), at < n ? n - at : 0};
    f.cells.insert(f.cells.end(), s->cells() + at, s->cells() + at + k.count);
    return k;
}

// The parse of one series' cells (the block's, or a paren's), copied in the
// form from `cell` on, at positions [at, end) of the series.
class Compiler {
public:
    Compiler(Form& f, uint32_t cell, uint32_t at, uint32_t end, uint32_t& depth)
        : f_(f), cell_(cell), at_(at), end_(end), depth_(depth) {}

    // The statements from the position, until one the parse cannot tell
    // the end of (the walk takes it and the rest).
    std::vector<uint32_t> statements() {
        std::vector<uint32_t> found;
        uint32_t pos = at_, unit;
        while (pos < end_ && expression(pos, unit)) found.push_back(unit);
        return found;
    }

private:
    Form& f_;
    uint32_t cell_, at_, end_;
    uint32_t& depth_;

    // Read afresh: parsing parens and paths appends to the cells.
    Cell at(uint32_t pos) const { return f_.cells[cell_ + pos - at_]; }

    uint32_t add(Kind kind, uint32_t from, uint32_t to) {
        Unit u;
        u.kind = kind;
        u.at = from;
        u.end = to;
        u.cell = cell_ + from - at_;
        f_.units.push_back(u);
        return uint32_t(f_.units.size() - 1);
    }

    uint32_t link(const std::vector<uint32_t>& units) {
        uint32_t first = uint32_t(f_.links.size());
        f_.links.insert(f_.links.end(), units.begin(), units.end());
        return first;
    }

    // An expression: an operand, and the operators after it where a word
    // follows (one that holds no operator now may hold one at a run).
    bool expression(uint32_t& pos, uint32_t& unit) {
        uint32_t from = pos, first;
        if (!operand(pos, first)) return false;
        if (pos >= end_ || !is(at(pos), Type::word)) {
            unit = first;
            return true;
        }
        std::vector<Operator> ops;
        for (;;) {
            const Cell* op = pos < end_ && is(at(pos), Type::word) ? peek_value(at(pos)) : nullptr;
            if (!op || !is(*op, Type::op)) break;
            Operator o{*op, 0};
            ++pos;
            if (pos >= end_ || !operand(pos, o.right)) return false;
            ops.push_back(o);
        }
        if (ops.size() >= 0xffff) return false;
        unit = add(Kind::chain, from, pos);
        Unit& u = f_.units[unit];
        u.tail = pos < end_ && is(at(pos), Type::word);
        u.count = uint16_t(ops.size());
        u.site = uint32_t(f_.operators.size());
        u.link = link({first});
        f_.operators.insert(f_.operators.end(), ops.begin(), ops.end());
        return true;
    }

    // One value without the operators after it.
    bool operand(uint32_t& pos, uint32_t& unit) {
        if (++depth_ > deepest) return false;
        bool told = value(pos, unit);
        --depth_;
        return told;
    }

    bool value(uint32_t& pos, uint32_t& unit) {
        const Cell v = at(pos);
        uint32_t from = pos++;
        switch (type_of(v)) {
            case Type::word: {
                const Cell* held_now = peek_value(v);
                if (!held_now) break;
                Cell held = *held_now;
                if (is_callable(type_of(held))) return call(from, pos, held, unit);
                if (!inert.held[int(type_of(held))]) break;
                unit = add(Kind::word, from, pos);
                return true;
            }
            case Type::lit_word: unit = add(Kind::lit_word, from, pos); return true;
            case Type::set_word: {
                uint32_t operand_unit;
                if (pos >= end_) break;
                if (!expression(pos, operand_unit)) return false;
                unit = add(Kind::set_word, from, pos);
                f_.units[unit].link = link({operand_unit});
                return true;
            }
            case Type::paren: return paren(v, from, pos, unit);
            case Type::path: {
                Cell field;
                if (fields(v, field) && inert.held[int(type_of(field))]) {
                    unit = add(Kind::field, from, pos);
                    f_.units[unit].site = uint32_t(f_.kept.size());
                    f_.kept.push_back(keep(f_, v));
                    return true;
                }
                if (!path_arguments(v, pos)) return false;
                break;
            }
            case Type::set_path: {
                uint32_t operand_unit;
                if (pos >= end_ || !expression(pos, operand_unit)) return false;
                if (!settable(v)) break;
                unit = add(Kind::set_field, from, pos);
                f_.units[unit].link = link({operand_unit});
                f_.units[unit].site = uint32_t(f_.kept.size());
                f_.kept.push_back(keep(f_, v));
                return true;
            }
            case Type::native:
            case Type::action:
            case Type::function:
            case Type::routine:
                if (!arguments(v, nullptr, pos)) return false;
                break;
            default:
                if (inert.literal[int(type_of(v))]) {
                    unit = add(Kind::literal, from, pos);
                    return true;
                }
                break;
        }
        unit = add(Kind::walk, from, pos);
        return true;
    }

    // A paren: its own cells parsed, as statements of their own.
    bool paren(const Cell& v, uint32_t from, uint32_t pos, uint32_t& unit) {
        Kept k = keep(f_, v);
        uint32_t index = series_index(v);
        std::vector<uint32_t> inner = Compiler(f_, k.cell, index, index + k.count, depth_).statements();
        unit = add(Kind::paren, from, pos);
        Unit& u = f_.units[unit];
        // One statement taking the whole paren may be quick.
        bool whole = inner.size() == 1 && f_.units[inner[0]].end == index + k.count;
        u.count = whole;
        u.link = link(inner);
        u.site = uint32_t(f_.kept.size());
        f_.kept.push_back(k);
        return true;
    }

    // A word holding a callable, its arguments from pos: a call unit where
    // every argument is evaluated and its shape covers it, else the walk's.
    bool call(uint32_t from, uint32_t& pos, Cell fn, uint32_t& unit) {
        if (function::made_late(fn)) fn = object::made_copy(fn);  // as its first call would make it
        const FuncShape* shape = func_shape(fn);  // may allocate
        if (!shape || shape->quoted || is(fn, Type::routine)) {
            if (!arguments(fn, nullptr, pos)) return false;
            unit = add(Kind::walk, from, pos);
            return true;
        }
        Site site;
        site.callee = fn;
        fill(site, *shape);
        uint32_t count = shape->args;
        std::vector<uint32_t> args;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t arg;
            if (pos >= end_ || !expression(pos, arg)) return false;
            args.push_back(arg);
        }
        if (is(fn, Type::native) && natives::elementary(natives::entry(int(callable_code(fn)))))
            site.elementary = natives::entry(int(callable_code(fn)));
        else if (is(fn, Type::action) && !dispatch::quick(callable_code(fn)).writes)
            site.reading = dispatch::quick(callable_code(fn)).fn;
        else if (is(fn, Type::native))
            branches(site, args);
        unit = add(Kind::call, from, pos);
        Unit& u = f_.units[unit];
        u.count = uint16_t(count);
        u.link = link(args);
        u.site = uint32_t(f_.sites.size());
        f_.sites.push_back(site);
        return true;
    }

    // if, unless or either of literal blocks: room for each branch's form,
    // parsed at its first run.
    void branches(Site& site, const std::vector<uint32_t>& args) {
        uint32_t code = callable_code(site.callee);
        if (code == control::return_ || !control::arity(code) || control::arity(code) != args.size()) return;
        for (size_t i = 1; i < args.size(); ++i) {
            const Unit& arg = f_.units[args[i]];
            if (arg.kind != Kind::literal || !is(f_.cells[arg.cell], Type::block)) return;
        }
        site.control = code;
        site.branches = uint32_t(f_.inner.size());
        f_.inner.resize(f_.inner.size() + args.size() - 1);
    }

    // Where the arguments of a call of fn end, with the refinements a path
    // names: an evaluated one an expression, any other one cell. False where
    // the block ends first (the call's error ends the run) or a refinement
    // is not fn's.
    bool arguments(const Cell& fn, const std::vector<Cell>* named, uint32_t& pos) {
        std::vector<bool> evaluated;
        {
            // (May allocate, a late copy then made: read whole before parsing.)
            const Signature& sig = signature(function::made_late(fn) ? object::made_copy(fn) : fn);
            for (uint32_t i = 0; i < sig.fixed; ++i) evaluated.push_back(sig.param(i).kind == ArgKind::evaluated);
            for (const Cell& item : named ? *named : std::vector<Cell>{}) {
                int32_t r = is(item, Type::word) ? sig.find(word_symbol(item)) : -1;
                if (r < 0) return false;
                const Refinement& ref = sig.refinement(uint32_t(r));
                for (uint32_t i = ref.first; i < uint32_t(ref.first + ref.count); ++i)
                    evaluated.push_back(sig.param(i).kind == ArgKind::evaluated);
            }
        }
        for (bool e : evaluated) {
            if (pos >= end_) return false;
            uint32_t ignored;
            if (!e)
                ++pos;
            else if (!expression(pos, ignored))
                return false;
        }
        return true;
    }

    // A path's items, where each is a word or an inert literal (a paren or
    // get-word in it ends the parse).
    static bool items(const Cell& path, std::vector<Cell>& out) {
        memory::Series* s = memory::buffer(series_node(path));
        for (uint32_t i = series_index(path), n = s->length(); i < n; ++i) out.push_back(s->cells()[i]);
        if (out.empty() || !is(out[0], Type::word)) return false;
        return std::all_of(out.begin(), out.end(),
                           [](const Cell& item) { return is(item, Type::word) || inert.literal[int(type_of(item))]; });
    }

    // The value a path of words through objects reads now: false where its
    // head holds no object or an item is no field of the object before it.
    static bool fields(const Cell& path, Cell& value) {
        std::vector<Cell> words;
        if (!items(path, words) || words.size() < 2) return false;
        const Cell* head = peek_value(words[0]);
        if (!head) return false;
        value = *head;
        for (size_t i = 1; i < words.size(); ++i) {
            Cell owner, field;
            if (!object_field_of(value, words[i], nullptr, owner, field)) return false;
            value = field;
        }
        return true;
    }

    // Whether a set-path is object/field, the head holding an object now.
    static bool settable(const Cell& path) {
        std::vector<Cell> words;
        if (!items(path, words) || words.size() != 2 || !is(words[1], Type::word)) return false;
        const Cell* head = peek_value(words[0]);
        return head && is(*head, Type::object);
    }

    // Where a path's call ends: a path whose head holds a callable, or an
    // object whose fields lead to a method, takes the arguments of the
    // refinements after it; any other path is a value.
    bool path_arguments(const Cell& path, uint32_t& pos) {
        std::vector<Cell> words;
        if (!items(path, words)) return false;
        const Cell* head = peek_value(words[0]);
        if (!head) return true;
        Cell value = *head;
        size_t i = 1;
        while (is(value, Type::object) && i < words.size()) {
            Cell owner, field;
            if (!object_field_of(value, words[i], nullptr, owner, field)) return true;
            value = field;
            ++i;
        }
        if (!is_callable(type_of(value))) return true;
        std::vector<Cell> named(words.begin() + long(i), words.end());
        return arguments(value, &named, pos);
    }
};

}  // namespace

namespace {

// Whether a unit may be valued quick at a run: its kind, operands and
// operators, as parsed, can be (its operands come before it in `units`).
bool quickable(const Form& f, const Unit& u) {
    auto operand = [&](uint32_t i = 0) -> const Unit& { return f.units[f.links[u.link + i]]; };
    switch (u.kind) {
        case Kind::literal:
        case Kind::lit_word:
        case Kind::word:
        case Kind::field: return true;
        case Kind::chain:
            for (uint32_t i = 0; i < u.count; ++i) {
                const Operator& o = f.operators[u.site + i];
                if (fast_kind(o.op) == Fast::none || !f.units[o.right].quickable) return false;
            }
            return operand().quickable;
        case Kind::paren: return u.count == 1 && operand().quickable;
        case Kind::call: {
            const Site& s = f.sites[u.site];
            if (!s.elementary && !s.reading) return false;
            for (uint32_t i = 0; i < u.count; ++i)
                if (!operand(i).quickable) return false;
            return true;
        }
        default: return false;
    }
}

}  // namespace

void fill(Site& site, const FuncShape& shape) {
    for (uint32_t i = 0; i < 4; ++i) site.types[i] = shape.e[i];
    site.body = shape.body;
    site.epoch = shape.epoch;
    site.falses = shape.falses;
    site.rest = shape.rest;
}

Form* compile(const Code& c) {
    auto f = std::make_unique<Form>();
    memory::Series* s = memory::buffer(c.node);
    uint32_t end = std::min(c.end, s->length());
    f->node = c.node;
    f->index = c.pos;
    f->changes = s->changes;
    f->cells.assign(s->cells() + std::min(c.pos, end), s->cells() + end);
    uint32_t depth = 0;
    f->statements = Compiler(*f, 0, c.pos, std::max(c.pos, end), depth).statements();
    for (Unit& u : f->units) u.quickable = quickable(*f, u);
    return f.release();
}

}  // namespace zan::interp::form
