// Signatures built from specs (see signature.h for the layout and the
// rule that keeps one valid).
//
// A spec's words before /local are its arguments (word, get-word,
// lit-word), each with the type block after it (none: any type but
// unset!), its refinements, and at most one return: (a set-word of another
// name is refused). After /local, every cell up to a set-word counts as a
// local.
#include "evaluator/signature.h"

#include <cstring>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "evaluator/stack.h"
#include "runtime/collector.h"
#include "runtime/errors.h"

namespace zan::interp {

namespace {

// The typeset of a type block: datatypes and typesets, words standing for
// their values; a word holding a word stands for object!.
Cell typeset_of(const Cell& types) {
    Cell set = typeset::make();
    Node n = series_node(types);
    for (uint32_t i = series_index(types); i < memory::buffer(n)->length(); ++i) {
        Cell item = memory::buffer(n)->cells()[i];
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

ArgKind kind_of(Type t) {
    return t == Type::get_word ? ArgKind::got : t == Type::lit_word ? ArgKind::quoted : ArgKind::evaluated;
}

// A signature as it is read from the spec, before it is laid in its buffer.
struct Reading {
    Signature head;
    std::vector<Param> params;
    std::vector<Refinement> refinements;
    uint16_t slot = 0;  // a function's frame slots so far

    void argument(const Cell& types, ArgKind kind, uint16_t spec_at) {
        params.push_back(Param{types, kind, spec_at});
        if (refinements.empty()) ++head.fixed;
        else ++refinements.back().count;
        ++slot;
    }
    void refinement(uint32_t symbol, uint16_t spec_at) {
        refinements.push_back(Refinement{symbol, spec_at, slot++, uint16_t(params.size()), 0});
    }
};

// The spec's reading (raising its errors).
void read_spec(Node spec, Reading& r) {
    static const uint32_t sym_local = symbol::resolve(symbol::make("local"));
    static const uint32_t sym_return = symbol::resolve(symbol::make("return"));
    uint16_t spec_at = 0;
    int32_t locals = -1;
    uint32_t n = memory::buffer(spec)->length();
    for (uint32_t i = 0; i < n; ++i) {
        Cell v = memory::buffer(spec)->cells()[i];
        Type t = type_of(v);
        if (locals >= 0) {
            if (t == Type::set_word) break;
            ++locals;
            continue;
        }
        if (t == Type::word || t == Type::get_word || t == Type::lit_word || t == Type::set_word) {
            if (t == Type::set_word && symbol::resolve(word_symbol(v)) != sym_return)
                errors::fire(errors::id::bad_func_def, &v);
            Cell types = typeset::default_arg();
            if (i + 1 < n && is(memory::buffer(spec)->cells()[i + 1], Type::block)) {
                Cell block = memory::buffer(spec)->cells()[i + 1];
                if (memory::buffer(series_node(block))->length() > series_index(block)) types = typeset_of(block);
            }
            if (t == Type::set_word)
                r.head.returns = true;
            else
                r.argument(types, kind_of(t), spec_at);
            ++spec_at;
        } else if (t == Type::refinement) {
            uint32_t sym = symbol::resolve(word_symbol(v));
            if (sym == sym_local) {
                locals = 1;
                continue;
            }
            r.refinement(sym, spec_at++);
        }
    }
    r.head.locals = uint16_t(locals > 0 ? locals : 0);
}

}  // namespace

int32_t Signature::find(uint32_t symbol) const {
    uint32_t canon = symbol::resolve(symbol);
    for (uint32_t r = 0; r < refinements; ++r)
        if (refinement(r).symbol == canon) return int32_t(r);
    return -1;
}

const Signature& build_signature(const Cell& callable_in) {
    // Held while the spec is read and the bytes allocated: a caller's cell may
    // be a copy no root holds, or lie in a buffer that moves.
    // A late copy is made before its call: its own cell holds none of it.
    if (function::made_late(callable_in)) errors::fire(errors::id::not_done);
    Cell callable = callable_in;
    collector::Root keep(callable);
    Node more = callable_more(callable);
    Node spec = function::spec_node(callable);
    collector::NodeRoot keep_more(more), keep_spec(spec);
    // Before a function's first call its body is its own (a method that
    // lent it). The copies made from one method's late copies share one
    // signature, read once.
    Type source = is(callable, Type::op) ? op_source(callable) : type_of(callable);
    Node lender = source == Type::function ? object::signature_lender(more) : 0;
    collector::NodeRoot keep_lender(lender);
    if (source == Type::function) object::own_body(more);
    if (const Cell* lent = lender ? object::lent_signature(lender, spec) : nullptr) {
        memory::buffer(more)->cells()[1] = *lent;
        return *reinterpret_cast<const Signature*>(memory::buffer(series_node(*lent))->at_head());
    }
    Reading r;
    read_spec(spec, r);
    // An op! shares its source's more block, and so this signature: one made
    // from a function has the function's locals.
    if (source != Type::function && source != Type::routine) r.head.locals = 0;
    r.head.params = uint16_t(r.params.size());
    r.head.refinements = uint16_t(r.refinements.size());
    // A spec changed before the first call may lay a frame short of the
    // locals, whose words would then read past it.
    if ((source == Type::function || source == Type::routine) &&
        r.head.frame() < context::length(function::context_node(callable))) {
        Cell changed = series_cell(Type::block, spec);
        errors::fire(errors::id::bad_func_def, &changed);
    }

    size_t params = r.params.size() * sizeof(Param), refinements = r.refinements.size() * sizeof(Refinement);
    uint32_t size = uint32_t(sizeof(Signature) + params + refinements);
    Node bytes = memory::alloc_bytes(size);
    memory::Series* s = memory::buffer(bytes);
    s->tail = s->head + size;
    std::byte* at = s->at_head();
    std::memcpy(at, &r.head, sizeof(Signature));
    if (params) std::memcpy(at + sizeof(Signature), r.params.data(), params);
    if (refinements) std::memcpy(at + sizeof(Signature) + params, r.refinements.data(), refinements);
    memory::buffer(more)->cells()[1] = series_cell(Type::binary, bytes);
    if (lender) object::lend_signature(lender, memory::buffer(more)->cells()[1], spec);
    const Cell& kept = memory::buffer(more)->cells()[1];  // read again: lending allocates
    return *reinterpret_cast<const Signature*>(memory::buffer(series_node(kept))->at_head());
}

void push_unused_refinements(const Signature& sig) {
    for (uint32_t r = 0; r < sig.refinements; ++r) {
        stack::push(logic_cell(false));
        for (uint32_t k = 0; k < sig.refinement(r).count; ++k) stack::push(none_cell());
    }
}

void push_locals(const Signature& sig) {
    if (sig.locals == 0) return;
    stack::push(logic_cell(false));
    for (uint32_t k = 1; k < sig.locals; ++k) stack::push(none_cell());
}

}  // namespace zan::interp
