// The Zanbin reader's series and references (see zanbin_reader.h).
#include <bit>
#include <cstring>

#include "codecs/zanbin_reader.h"
#include "datatypes/bitset.h"
#include "datatypes/char.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/native.h"
#include "datatypes/object.h"
#include "datatypes/string.h"

namespace zan::zanbin::detail {

// --- references ---------------------------------------------------------------------------

// A reference path: walked from the target's first decoded cell down through
// series, contexts and function parts. Answers a copy of the cell reached.
Cell Reader::walk() {
    const uint8_t* at = p_;
    uint32_t n;
    if (compact_) {
        n = leb();
    } else {
        if (u32() != fixed::reference_type) bad(at);
        at = p_;
        n = u32();
    }
    if (n < 1 || n > max_reference_path || n > left()) bad(at);
    if (path_.size() < n) path_.resize(n);
    for (uint32_t i = 0; i < n; ++i) path_[i] = count();
    Node t = series_node(target_);
    uint64_t first = uint64_t(base_) + path_[0];
    if (first >= length_of(t)) bad(at);
    Cell cur = memory::buffer_inline(t)->cells()[first];
    auto values_at = [&](Node ctx, uint32_t k, uint32_t skip) {
        Node v = context::values(ctx);
        if (!v || uint64_t(k) + skip >= length_of(v)) bad(at);
        return memory::buffer_inline(v)->cells()[k + skip];
    };
    auto spec_block = [](Node spec) { return series_cell(Type::block, spec); };
    for (uint32_t i = 1; i < n; ++i) {
        uint32_t k = path_[i];
        Type ct = type_of(cur);
        if (word_family(ct)) {
            Node ctx = word_context(cur);
            if (!ctx || ctx == context::global()) bad(at);
            if (!context::values_on_stack(ctx)) {
                cur = values_at(ctx, k, 0);
                continue;
            }
            cur = context::owner(ctx);
            ct = type_of(cur);
            if (ct != Type::function) bad(at);
        }
        if (block_family(ct) || ct == Type::hash || ct == Type::map) {
            Node s = series_node(cur);
            if (k >= length_of(s)) bad(at);
            cur = memory::buffer_inline(s)->cells()[k];
        } else if (ct == Type::object) {
            cur = values_at(object::context_node(cur), k, 0);
        } else if (ct == Type::error) {
            cur = values_at(object::context_node(cur), k, error::field::arg1);
        } else if (ct == Type::native || ct == Type::action) {
            Node s = native::spec_node(cur);
            if (k >= length_of(s)) bad(at);
            cur = memory::buffer(s)->cells()[k];
        } else if (ct == Type::function) {
            if (k == 0) {
                cur = spec_block(function::spec_node(cur));
            } else if (k == 1) {
                cur = memory::buffer(function::more_node(cur))->cells()[function::more::body];
                if (!is(cur, Type::block)) bad(at);
            } else {
                bad(at);
            }
        } else if (ct == Type::routine) {
            if (k != 0) bad(at);
            cur = spec_block(function::spec_node(cur));
        } else if (ct == Type::op) {
            if (k != 0) bad(at);
            cur = spec_block(native::spec_node(cur));
        } else {
            bad(at);
        }
    }
    clear_flag(cur, header::newline);
    return cur;
}

// The cell a reference record stands for, checked to be of the record's kind.
Cell Reader::reach(const Head& h) {
    const uint8_t* at = p_;
    Cell c = walk();
    Type want = h.type;
    Type got = type_of(c);
    // A function seen through an operator made from it.
    if (got == Type::op && (op_source(c) == Type::function || op_source(c) == Type::routine)) {
        c = memory::buffer(function::more_node(c))->cells()[function::more::op_source];
        got = type_of(c);
    }
    // Natives' spec blocks were written at the native's own position.
    if (block_family(want) && (got == Type::native || got == Type::action || got == Type::op ||
                               got == Type::routine)) {
        c = series_cell(Type::block, native::spec_node(c));
        got = Type::block;
    }
    bool owner_kind = want == Type::object || want == Type::function || want == Type::error ||
                      word_family(want);
    if (owner_kind && word_family(got)) {
        Node ctx = word_context(c);
        if (!ctx || ctx == context::global()) bad(at);
        c = context::owner(ctx);
        got = type_of(c);
    }
    bool ok;
    if (block_family(want)) ok = block_family(got);
    else if (string_family(want)) ok = string_family(got);
    else if (word_family(want)) ok = got == Type::object || got == Type::function || got == Type::error;
    else ok = got == want;
    if (!ok) bad(at);
    return c;
}

// The context a word's reference path leads to (through the owner it names).
Node Reader::owner_context(const Head& h) {
    if (!compact_) return reach(h).w1;
    // Paths of up to eight bytes (a one-byte count, then that many numbers)
    // are compared as one word: the bytes that end a number have the top bit
    // clear, and the count-th of them after the count ends the path.
    const uint8_t* from = p_;
    uint64_t key = 0;
    if (end_ - from >= 8) {
        uint64_t w;
        std::memcpy(&w, from, 8);
        uint32_t n = uint32_t(w & 0xFF);
        uint64_t ends = ~w & 0x8080808080808000ull;
        for (uint32_t i = 1; i < n && ends; ++i) ends &= ends - 1;
        if (n >= 1 && n < 8 && ends) {
            uint32_t size = uint32_t(std::countr_zero(ends)) / 8 + 1;
            key = size == 8 ? w : w & ((uint64_t(1) << (8 * size)) - 1);
            for (const OwnerPath& o : owner_paths_) {
                if (o.key == key) {
                    p_ = from + size;
                    return o.ctx;
                }
            }
        }
    }
    Node ctx = reach(h).w1;
    if (key) owner_paths_[owner_next_++ % owner_paths] = OwnerPath{key, ctx};
    return ctx;
}

// --- series -----------------------------------------------------------------------------------

void Reader::series(const Head& h, Sink& s) {
    Type t = h.type;
    bool bits = t == Type::bitset;
    uint32_t index = bits ? 0 : head_index(h);
    if (h.reference) {
        series_reference(h, s, index);
        return;
    }
    if (block_family(t)) {
        uint32_t n = bounded(1);
        if (index > n) bad(h.at);
        // Once put, the block hangs from its holder (put roots it while the
        // holder grows), and every holder from the target: no root of its own.
        Node node = memory::alloc_cells(n ? n : 1);
        put(s, series_cell(t, node, index));
        records_into(node, n);
        return;
    }
    bytes(h, s, index);
}

// A series met before, at its own index.
void Reader::series_reference(const Head& h, Sink& s, uint32_t index) {
    Cell c = reach(h);
    memory::Series* b = memory::buffer(series_node(c));
    if (b->unit() && index > b->capacity / b->unit()) bad(h.at);
    c.header = uint32_t(h.type);
    if (h.type != Type::bitset) set_series_index(c, index);
    put(s, c);
}

// The series whose contents are bytes or units: strings, binary!, bitset!,
// vector!.
void Reader::bytes(const Head& h, Sink& s, uint32_t index) {
    Type t = h.type;
    bool bits = t == Type::bitset;
    uint32_t unit = 1, n;
    Type element = Type::any;
    if (t == Type::vector) {
        const uint8_t* at = p_;
        if (compact_) {
            uint8_t k = u8();
            unit = 1u << (k & 3);
            element = Type(k >> 2);
            n = leb();
        } else {
            unit = (h.bits >> fixed::unit_shift) & fixed::unit_mask;
            n = u32();
            uint32_t e = u32();
            element = Type(e > 255 ? 0 : e);
        }
        // The element types and widths vector! holds.
        bool ok = ((element == Type::char_ || element == Type::integer) &&
                   (unit == 1 || unit == 2 || unit == 4)) ||
                  (element == Type::float_ && (unit == 4 || unit == 8)) ||
                  (element == Type::percent && unit == 8);
        if (!ok) bad(at);
        if (uint64_t(n) * unit > left()) bad(at);
    } else if (string_family(t)) {
        const uint8_t* at = p_;
        if (compact_) {
            uint32_t e = leb();
            if ((e & 3) == 3) bad(at);
            unit = 1u << (e & 3);
            n = e >> 2;
        } else {
            unit = (h.bits >> fixed::unit_shift) & fixed::unit_mask;
            if (unit != 1 && unit != 2 && unit != 4) bad(h.at);
            n = u32();
        }
        if (uint64_t(n) * unit > left()) bad(at);
    } else {
        n = bounded(1);
    }
    if (index > n) bad(h.at);
    const uint8_t* data = p_;
    p_ += size_t(n) * unit;
    if (!compact_) p_ += (4 - (size_t(n) * unit) % 4) % 4;
    if (p_ > end_) bad(data);
    if (unit > 1 && string_family(t))
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* c = data + size_t(i) * unit;
            if (!character::is_char(string::get_char(reinterpret_cast<const std::byte*>(c), unit)))
                bad(c);
        }
    Node node = bits ? memory::alloc_bytes(n) : memory::alloc_series(n + 1, unit);
    memory::Series* b = memory::buffer(node);
    std::memcpy(b->at_head(), data, size_t(n) * unit);
    b->tail = b->head + n * unit;
    Cell c = series_cell(t, node, index, t == Type::vector ? uint32_t(element) : 0);
    if (bits) {
        c = bitset::make_cell(node);
        bool complement = compact_ ? h.variant : (h.bits & fixed::complement);
        if (complement) memory::set_series_flags(node, bitset::complement_flag);
    }
    put(s, c);
}

}  // namespace zan::zanbin::detail
