// Hashing values for the tables, and the equality of keys the tables use.
// Equal keys hash alike under the same case rule: texts by code point
// whatever their unit, words by their canonical symbol, series and other
// reference values by identity.
#include "runtime/hashtable.h"

#include <array>
#include <cstring>

#include "runtime/hashtable_parts.h"
#include "runtime/memory.h"

namespace zan::hashtable {

using namespace detail;

namespace detail {

uint32_t g_seed = 0x2F6B1C3Du;
bool g_tables_made = false;

}  // namespace detail

namespace {

// --- MurmurHash3 pieces ------------------------------------------------------------

constexpr uint32_t c1 = 0xCC9E2D51, c2 = 0x1B873593;

uint32_t rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

uint32_t mix_block(uint32_t h, uint32_t k) {
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13);
    return h * 5 + 0xE6546B64;
}

// The tail block (k: the last length % 4 bytes, or 0), the length, the final mix.
uint32_t finish(uint32_t h, uint32_t k, size_t length) {
    if (length & 3) {
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        h ^= k;
    }
    h ^= uint32_t(length);
    return fmix32(h);
}

}  // namespace

// --- hashing ------------------------------------------------------------------------

uint32_t fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6B;
    h ^= h >> 13;
    h *= 0xC2B2AE35;
    h ^= h >> 16;
    return h;
}

uint32_t murmur3(const void* bytes, size_t length, uint32_t seed) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t h = seed;
    size_t blocks = length / 4;
    for (size_t i = 0; i < blocks; ++i) {
        uint32_t k = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 |
                     uint32_t(p[4 * i + 2]) << 16 | uint32_t(p[4 * i + 3]) << 24;
        h = mix_block(h, k);
    }
    const uint8_t* tail = p + blocks * 4;
    uint32_t k = 0;
    switch (length & 3) {
        case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
        case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
        case 1: k ^= tail[0];
    }
    return finish(h, k, length);
}

uint32_t murmur3(const void* bytes, size_t length) { return murmur3(bytes, length, g_seed); }
uint32_t seed() { return g_seed; }
void set_seed(uint32_t s) {
    if (!g_tables_made && s) g_seed = s;
}

uint32_t hash_pointer(uint32_t word) { return fmix32(word); }

// An integer is its own hash: counting keys take neighbouring buckets, one
// probe each while they fit, and a walk over them reads the buckets (and the
// cache lines) one after the other. Keys a power of two apart share a home
// bucket and part at the walk's first step (see Walk).
uint32_t hash_integer(uint32_t x) { return x; }

// A-Z lowered in each of four bytes at once: a byte's top bit after adding
// tells whether its low seven bits reach 'A', and 'Z' + 1. No sum carries
// into the next byte.
inline uint32_t lower_ascii4(uint32_t x) {
    uint32_t low7 = x & 0x7F7F7F7Fu;
    uint32_t from_a = low7 + 0x3F3F3F3Fu;
    uint32_t past_z = low7 + 0x25252525u;
    uint32_t upper = from_a & ~past_z & ~x & 0x80808080u;
    return x | upper >> 2;
}

uint32_t hash_symbol_name(const char* name, size_t length) {
    // Lowered on the fly, four bytes a block, as murmur3 over the lowered copy.
    auto lower = [&](size_t i) {
        uint8_t b = uint8_t(name[i]);
        return uint32_t(b >= 'A' && b <= 'Z' ? b | 0x20 : b);
    };
    uint32_t h = g_seed;
    size_t blocks = length / 4;
    for (size_t i = 0; i < blocks; ++i) {
        uint32_t k;
        std::memcpy(&k, name + 4 * i, 4);
        h = mix_block(h, lower_ascii4(k));
    }
    uint32_t k = 0;
    size_t t = blocks * 4;
    switch (length & 3) {
        case 3: k ^= lower(t + 2) << 16; [[fallthrough]];
        case 2: k ^= lower(t + 1) << 8; [[fallthrough]];
        case 1: k ^= lower(t);
    }
    return finish(h, k, length);
}

namespace {

// lower() of every Latin-1 code point, for one-byte text.
const uint32_t* latin1_lower() {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t c = 0; c < 256; ++c) t[c] = lower(c);
        return t;
    }();
    return table.data();
}

// Texts take one step per code point (FNV-1a's xor and multiply), then the
// final mix: equal texts hash alike whatever their unit, at two operations a
// character (murmur's block mix took nine, and keys are mostly short).
constexpr uint32_t char_prime = 0x01000193;
inline uint32_t mix_char(uint32_t h, uint32_t c) { return (h ^ c) * char_prime; }

template <uint32_t Unit>
uint32_t hash_units(const std::byte* p, uint32_t n, bool case_sensitive) {
    uint32_t h = g_seed;
    if constexpr (Unit == 1) {
        const auto* b = reinterpret_cast<const uint8_t*>(p);
        if (case_sensitive) {
            for (uint32_t i = 0; i < n; ++i) h = mix_char(h, b[i]);
        } else {
            const uint32_t* low = latin1_lower();
            for (uint32_t i = 0; i < n; ++i) h = mix_char(h, low[b[i]]);
        }
    } else if (case_sensitive) {
        for (uint32_t i = 0; i < n; ++i) h = mix_char(h, unicode::get_char(p + i * Unit, Unit));
    } else {
        for (uint32_t i = 0; i < n; ++i) h = mix_char(h, lower(unicode::get_char(p + i * Unit, Unit)));
    }
    return fmix32(h ^ n);
}

}  // namespace

uint32_t hash_string(const Cell& s, bool case_sensitive) {
    Text text = text_of(s);
    switch (text.unit) {
        case 1: return hash_units<1>(text.at, text.length, case_sensitive);
        case 2: return hash_units<2>(text.at, text.length, case_sensitive);
        default: return hash_units<4>(text.at, text.length, case_sensitive);
    }
}

uint64_t function_key(const Cell& f) {
    const Cell& made = f.header & header::late ? f : memory::buffer(callable_more(f))->cells()[late_cell];
    if (!is_late(made)) return uint64_t(callable_more(f)) << 32;
    return uint64_t(late_record(made)) << 32 | (late_place(made) + 1);
}

uint32_t hash_value(const Cell& v, bool case_sensitive) {
    Type t = type_of(v);
    if (t == Type::integer) return hash_integer(v.w2);
    if (t == Type::string) return hash_string(v, case_sensitive);
    if (is_word_like(t)) return fmix32(canonical_symbol(word_symbol(v)));
    if (is_string_like(t)) return hash_string(v, case_sensitive);
    if (is_identity_type(t)) {
        switch (t) {
            case Type::object: case Type::error: case Type::port:
                return fmix32(v.w1);
            case Type::native: case Type::action:
                return fmix32(v.w3);
            case Type::event: case Type::map:
                return fmix32(v.w2);
            case Type::function: {
                uint64_t key = function_key(v);
                uint32_t w[2] = {uint32_t(key), uint32_t(key >> 32)};
                return murmur3(w, 8);
            }
            case Type::op: {
                uint32_t w[3] = {v.w1, v.w2, v.w3};
                return murmur3(w, 12);
            }
            default: {
                uint32_t w[2] = {v.w1, v.w2};
                return murmur3(w, 8);
            }
        }
    }
    switch (t) {
        case Type::integer: case Type::char_:
            return hash_integer(v.w2);
        case Type::symbol: {
            if (v.w3 == 0) return 0;
            memory::Series* s = memory::buffer(v.w3);
            return hash_symbol_name(reinterpret_cast<const char*>(s->at_head()), s->length());
        }
        case Type::float_: case Type::percent: case Type::time: case Type::pair: {
            uint32_t w[2] = {v.w2, v.w3};
            return murmur3(w, 8);
        }
        case Type::point2d: {
            uint32_t w[2] = {v.w1, v.w2};
            return murmur3(w, 8);
        }
        case Type::point3d: case Type::typeset: case Type::triple: case Type::date:
        case Type::tuple: {
            uint32_t w[3] = {v.w1, v.w2, v.w3};
            return murmur3(w, 12);
        }
        case Type::money: {
            Cell c = v;
            c.header &= header::type_mask;
            return murmur3(&c, 16);
        }
        case Type::binary: {
            Text b = bytes_of(v);
            return murmur3(b.at, size_t(b.length) * b.unit);
        }
        case Type::none: return 0xFFFFFFFF;
        case Type::unset: return 0xFFFFFFFE;
        case Type::logic: case Type::datatype: return fmix32(v.w1);
        case Type::handle: return fmix32(v.w2);
        default: return 0;
    }
}

namespace {

bool texts_equal(const Cell& a, const Cell& b, Mode mode) { return texts_equal(text_of(a), text_of(b), mode); }

}  // namespace

bool keys_equal(const Cell& a, const Cell& b, Mode mode, bool map_keys) {
    Type ta = type_of(a), tb = type_of(b);
    // The common cases of integer and string keys first.
    if (ta == Type::integer && tb == Type::integer) return a.w2 == b.w2;
    if (ta == Type::string && tb == Type::string) return texts_equal(a, b, mode);
    if (map_keys) {
        if (is_any_word(ta)) ta = Type::set_word;
        if (is_any_word(tb)) tb = Type::set_word;
    }
    if (ta != tb) return false;
    if (is_word_like(ta)) {
        if (mode == Mode::any_case)
            return canonical_symbol(word_symbol(a)) == canonical_symbol(word_symbol(b));
        return word_symbol(a) == word_symbol(b);
    }
    if (is_string_like(ta)) return texts_equal(a, b, mode);
    switch (ta) {
        case Type::none: case Type::unset: return true;
        case Type::logic: case Type::datatype: return a.w1 == b.w1;
        case Type::integer: case Type::char_: return a.w2 == b.w2;
        case Type::symbol: return a.w3 == b.w3;
        case Type::binary: {
            Text x = bytes_of(a), y = bytes_of(b);
            size_t n = size_t(x.length) * x.unit;
            return n == size_t(y.length) * y.unit && std::memcmp(x.at, y.at, n) == 0;
        }
        case Type::money: case Type::tuple:
            return ((a.header ^ b.header) & ~header::newline) == 0 && a.w1 == b.w1 &&
                   a.w2 == b.w2 && a.w3 == b.w3;
        case Type::function: return function_key(a) == function_key(b);
        default:
            return a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
    }
}

}  // namespace zan::hashtable
