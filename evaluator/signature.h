// A callable's signature: what a call of it takes, read from its spec once,
// on its first call. Every argument fetcher, the block programs' decoder and
// the error reports read it; nothing else decodes a spec for a call.
//
// Layout: a Signature, then its Params (the fixed arguments, then each
// refinement's in spec order), then its Refinements, in the bytes of a
// binary! kept in cell 1 of the callable's more block (an op! shares its
// source's more block, and so its signature). It holds no node and no
// pointer (symbols by number, typesets by their bits), so the collector
// keeps its buffer and looks no further, and renumbering leaves it true.
//
// Validity: a spec is fixed once its callable is made (a function defined
// again is a new function with a new more block), so a signature holds as
// long as its callable. Its buffer moves like any: a reference from
// signature() holds until the next allocation may move buffers
// (memory::moves() tells); readers that evaluate between reads take it again.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/memory.h"

namespace zan::interp {

// How an argument is taken: its expression's value, the value as
// written (get-word), or quoted (lit-word: parens and get-words evaluated).
enum class ArgKind : uint8_t { evaluated, got, quoted };

struct Param {
    Cell types;        // a typeset!
    ArgKind kind;
    uint16_t spec_at;  // its word's place among the spec's words (see spec_word)
};

struct Refinement {
    uint32_t symbol;   // canonical
    uint16_t spec_at;
    uint16_t slot;     // a function's frame: its flag's slot, its arguments after it
    uint16_t first;    // its arguments: params [first, first + count)
    uint16_t count;
};

struct alignas(16) Signature {
    uint16_t fixed = 0;        // arguments before the first refinement
    uint16_t params = 0;       // every argument, the refinements' too
    uint16_t refinements = 0;
    uint16_t locals = 0;       // a function's or routine's: /local's flag and its words
    bool returns = false;      // the spec has a return: (taken by no argument)

    const Param& param(uint32_t i) const { return reinterpret_cast<const Param*>(this + 1)[i]; }
    const Refinement& refinement(uint32_t r) const {
        return reinterpret_cast<const Refinement*>(reinterpret_cast<const Param*>(this + 1) + params)[r];
    }
    // The refinement named by a symbol, or -1.
    int32_t find(uint32_t symbol) const;
    // A function's frame cells: arguments, refinement flags, locals.
    uint32_t frame() const { return params + refinements + locals; }
};

static_assert(sizeof(Signature) % alignof(Param) == 0 && sizeof(Param) % alignof(Refinement) == 0);

// Builds a callable's signature and keeps it in its more block (raising a
// bad spec's error); answers it.
[[gnu::noinline]] const Signature& build_signature(const Cell& callable);

// The signature of a callable (native, action, function, routine or op!),
// built on the first call; see the validity rule above.
[[gnu::always_inline]] inline const Signature& signature(const Cell& callable) {
    const Cell& slot = memory::buffer(callable_more(callable))->cells()[1];
    if (is(slot, Type::binary)) [[likely]]
        return *reinterpret_cast<const Signature*>(memory::buffer(series_node(slot))->at_head());
    return build_signature(callable);
}

// A call's frame cells after its fixed arguments where no refinement is
// used: each refinement's flag (false) and its arguments (none), pushed.
void push_unused_refinements(const Signature& sig);
// A function's locals as its call opens them, pushed: /local's flag false,
// its words none.
void push_locals(const Signature& sig);

// Whether a callable's signature is built (finding it then allocates nothing).
inline bool has_signature(const Cell& callable) {
    return is(memory::buffer(callable_more(callable))->cells()[1], Type::binary);
}

}  // namespace zan::interp
