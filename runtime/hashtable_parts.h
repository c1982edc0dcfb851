// The hash tables' shared insides: raw access to a table's own series, the
// probe walk, buckets, the byte series a table is made of, and the text reads
// that hashing and key comparison share. For runtime/hashtable*.cpp and
// runtime/hash_value.cpp only; everyone else goes through hashtable.h.
//
// A table is a small series of ten words (Header) naming its other series:
// the buckets (a tag and a 32-bit slot each, a map's one word; zero bytes =
// all empty) and the indexed series the slots point into. hash! adds a
// position index (position -> bucket, so a position is forgotten without
// looking at the cell that stood there) and duplicate lists (a bucket
// holding -k stands for list k of equal keys). Node-keyed sets keep
// records of their own: a live record's first cell is unset with the key node
// in its second word, so the key is never marked through it.
//
// Invariants: used = occupied + deleted buckets, used < upper bound <= 0.77 of
// the buckets, so a probe always ends at an empty bucket; count = occupied
// buckets. Everything lives in movable buffers: addresses are re-read after
// every allocation.
#pragma once

#include <algorithm>
#include <cstring>

#include "runtime/collector.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"

namespace zan::hashtable::detail {

inline constexpr uint32_t f_occupied = 0, f_deleted = 1, f_empty = 2;
inline constexpr uint32_t no_bucket = 0xFFFFFFFF;

// The seed is fixed once the first table is made.
extern uint32_t g_seed;
extern bool g_tables_made;

// The collector's node-cycle counter, or the one a test put in its place.
uint32_t node_cycle();

// Tables held by C++ locals while they are made or rebuilt.
using Building = TableRoot;

// --- raw access -------------------------------------------------------------------

// A table's own series (header, buckets, position index, duplicate lists) are
// made with their head at the start and never move it (growing copies to the
// start too), so their words are read from the data area without loading the
// head: one dependent load less on every lookup. check() holds them to it.
// Inline: LTO left them out of line on the lookup ways.
[[gnu::always_inline]] inline Header* hdr(Node t) {
    return reinterpret_cast<Header*>(memory::buffer_inline(t)->data());
}
[[gnu::always_inline]] inline uint32_t* words(Node n) {
    return reinterpret_cast<uint32_t*>(memory::buffer_inline(n)->data());
}
inline uint32_t word_count(Node n) {
    memory::Series* s = memory::buffer(n);
    return (s->tail - s->head) / 4;
}
inline Cell* cells(Node n) { return memory::buffer_inline(n)->cells(); }
inline uint32_t cell_count(Node n) { return memory::buffer(n)->length(); }

// Buckets: word 2b is the tag, word 2b + 1 the slot. The tag keeps the hash
// with its top bit set, so its low bits still give the home bucket (a table
// never has 2^31 buckets).
inline constexpr uint32_t tag_empty = 0, tag_deleted = 1, tag_bit = 0x80000000u;
inline uint32_t tag_of(uint32_t hash) { return hash | tag_bit; }

// The probe sequence: the home bucket (the hash's low bits), then steps of a
// stride drawn from the whole tag. An odd stride meets every bucket once
// before the walk comes back to its start; keys that share their low bits
// (integers a power of two apart) part at the first step; the stride's mix is
// paid only when the home bucket holds another key.
// Out of line: inlined, the compiler mixes the stride ahead of every probe,
// also of the many that end at their home bucket.
[[gnu::noinline]] inline uint32_t stride_of(uint32_t tag) { return fmix32(tag) | 1; }
struct Walk {
    uint32_t mask, tag, at, first, stride = 0;
    Walk(uint32_t hash, uint32_t buckets)
        : mask(buckets - 1), tag(tag_of(hash)), at(hash & mask), first(at) {}
    // Moves to the next bucket; false once every bucket was seen.
    bool next() {
        if (stride == 0) stride = stride_of(tag);
        at = (at + stride) & mask;
        return at != first;
    }
};
inline uint32_t* buckets_of(Node t) { return words(hdr(t)->keys); }
inline uint32_t state_at(const uint32_t* bk, uint32_t b) {
    uint32_t g = bk[2 * b];
    return g == tag_empty ? 2u : g == tag_deleted ? 1u : 0u;
}

// A byte series of exactly `bytes` bytes, each set to `fill`.
Node new_bytes(uint32_t bytes, uint8_t fill);

// Gives a table's own series a new buffer of exactly `bytes` bytes, each set
// to `fill`, and answers the old one: readable until anything allocates, then
// given back with memory::release_old.
memory::Series* renew_bytes(Node n, uint32_t bytes, uint8_t fill);

// Makes room for `bytes` from the head; the content is kept.
memory::Series* reserve(Node n, uint64_t bytes);

void push_word(Node n, uint32_t w);

// Appends k unset cells; answers the index of the first.
uint32_t push_cells(Node n, uint32_t k);

inline uint32_t next_pow2(uint64_t n) {
    uint64_t p = 4;
    while (p < n) p <<= 1;
    return uint32_t(p);
}

inline bool is_identity_type(Type t) {
    switch (t) {
        case Type::block: case Type::paren: case Type::path: case Type::lit_path:
        case Type::set_path: case Type::get_path: case Type::hash: case Type::image:
        case Type::event: case Type::map: case Type::native: case Type::action:
        case Type::port: case Type::error: case Type::object: case Type::op:
        case Type::function:
            return true;
        default:
            return false;
    }
}

inline bool is_any_word(Type t) {
    return t == Type::word || t == Type::set_word || t == Type::get_word || t == Type::lit_word;
}

inline bool is_word_like(Type t) {
    return is_any_word(t) || t == Type::refinement || t == Type::issue;
}

inline bool is_string_like(Type t) {
    switch (t) {
        case Type::string: case Type::file: case Type::url: case Type::tag: case Type::email:
        case Type::ref:
            return true;
        default:
            return false;
    }
}

// A string-like value: its head, length in characters and unit.
struct Text {
    const std::byte* at;
    uint32_t length;
    uint32_t unit;
    uint32_t operator[](uint32_t i) const {
        return unicode::get_char(at + size_t(i) * unit, unit);
    }
};

// Inline: every text key's hash and comparison reads two of these.
[[gnu::always_inline]] inline Text text_of(const Cell& s) {
    Node n = series_node(s);
    if (n == 0) return {nullptr, 0, 1};
    memory::Series* b = memory::buffer_inline(n);
    uint32_t len = b->length();
    uint32_t index = std::min(series_index(s), len);
    return {b->at_head() + size_t(index) * b->unit(), len - index, b->unit()};
}

inline Text bytes_of(const Cell& s) { return text_of(s); }

// --- probing -------------------------------------------------------------------------

struct Found {
    int32_t bucket;  // the bucket holding the key, or -1
    int32_t free;    // where the key would go, or -1
};

// Walks the probe sequence of a hash; `match` sees the slot of every occupied
// bucket whose tag is the hash's. Remembers the last deleted bucket passed for
// the insertion.
template <typename Match>
inline Found probe(Node t, uint32_t hash, Match&& match) {
    Header* h = hdr(t);
    const uint32_t* bk = words(h->keys);
    Walk w(hash, h->buckets);
    int32_t deleted = -1;
    for (;;) {
        uint32_t i = w.at, g = bk[2 * i];
        if (g == tag_empty) return {-1, deleted >= 0 ? deleted : int32_t(i)};
        if (g == tag_deleted)
            deleted = int32_t(i);
        else if (g == w.tag && match(bk[2 * i + 1]))
            return {int32_t(i), -1};
        if (!w.next()) return {-1, deleted};
    }
}

// Fills a bucket found free with the slot of a key of that hash.
inline void occupy(Node t, uint32_t bucket, uint32_t slot, uint32_t hash) {
    Header* h = hdr(t);
    uint32_t* bk = words(h->keys);
    if (bk[2 * bucket] == tag_empty) h->used++;
    bk[2 * bucket] = tag_of(hash);
    bk[2 * bucket + 1] = slot;
    h->count++;
}

inline void vacate(Node t, uint32_t bucket) {
    Header* h = hdr(t);
    words(h->keys)[2 * bucket] = tag_deleted;
    h->count--;
}

inline uint32_t bucket_bytes(uint32_t kind, uint32_t buckets) { return buckets * (kind == kind_map ? 4 : 8); }
// The bucket series: a map's keeps its keys' hashes behind the buckets.
inline uint32_t keys_bytes(uint32_t kind, uint32_t buckets, uint32_t upper) {
    return bucket_bytes(kind, buckets) + (kind == kind_map ? upper * 4 : 0);
}

void empty_buckets(Node t);

// Fresh buckets, all empty.
void fresh_buckets(Node t, uint32_t buckets, uint32_t upper);

// --- hash! position index and duplicate lists -------------------------------------------

inline uint32_t index_at(Node t, uint32_t pos) {
    Node ix = hdr(t)->index;
    if (pos >= word_count(ix)) return no_bucket;
    return words(ix)[pos];
}

inline Node dup_list(Node t, int32_t slot) { return words(hdr(t)->duplicates)[-slot - 1]; }

// The first position a bucket's slot stands for.
inline uint32_t first_position(Node t, int32_t slot) {
    if (slot >= 0) return uint32_t(slot);
    return words(dup_list(t, slot))[0];
}

// Calls fn(position) for every occurrence a slot stands for.
template <typename Fn>
inline void for_positions(Node t, int32_t slot, Fn&& fn) {
    if (slot >= 0) {
        fn(uint32_t(slot));
        return;
    }
    Node list = dup_list(t, slot);
    uint32_t n = word_count(list);
    for (uint32_t i = 0; i < n; ++i) fn(words(list)[i]);
}

// --- text keys -------------------------------------------------------------------------

// Lowering as unicode::to_lower does, without its call for ASCII.
inline uint32_t lower(uint32_t cp) {
    if (cp < 0x80) return cp - 'A' < 26 ? cp | 0x20 : cp;
    return unicode::to_lower(cp);
}

// Equal bytes, by words while they last: keys are mostly short, and a call
// to memcmp costs more than the compare.
[[gnu::always_inline]] inline bool bytes_equal(const std::byte* a, const std::byte* b, size_t n) {
    for (; n >= 8; n -= 8, a += 8, b += 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return false;
    }
    if (n >= 4) {
        uint32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        if (x != y) return false;
        n -= 4, a += 4, b += 4;
    }
    for (; n; --n, ++a, ++b)
        if (*a != *b) return false;
    return true;
}

[[gnu::always_inline]] inline bool texts_equal(const Text& x, const Text& y, Mode mode) {
    if (x.length != y.length) return false;
    if (x.unit == y.unit && bytes_equal(x.at, y.at, size_t(x.length) * x.unit)) return true;
    for (uint32_t i = 0; i < x.length; ++i) {
        uint32_t p = x[i], q = y[i];
        if (p == q) continue;
        if (mode != Mode::any_case || lower(p) != lower(q)) return false;
    }
    return true;
}

// --- node-keyed records ----------------------------------------------------------------

inline Cell* record_at(Node t, uint32_t offset) {
    return reinterpret_cast<Cell*>(memory::buffer(hdr(t)->series)->at_head() + offset);
}
inline bool record_live(const Cell* r) { return r->header == uint32_t(Type::unset) && r->w1 != 0; }
inline uint32_t record_cells(Node t) { return hdr(t)->index / 16 - 1; }

// Lays the records out anew in a fresh series, the dead ones left behind.
void rebuild_records(Node t, uint32_t requested);

// --- stamps -----------------------------------------------------------------------------

inline void stamp_now(Node t) { hdr(t)->stamp = node_cycle() + 1; }

void rebuild_if_stale(Node t);

// Most tables are never stamped: one test on every lookup.
inline void check_stamp(Node t) {
    if (hdr(t)->stamp != 0) rebuild_if_stale(t);
}

// --- across the kinds -------------------------------------------------------------------

// Makes room for one more key.
void grow(Node t);
// The hash a slot's key was stored under.
uint32_t slot_hash(Node t, uint32_t slot);
// hash!: the buckets and the position index laid anew from the whole block.
void rebuild_hash(Node t, uint32_t requested);
// map!: the buckets laid anew for a new size.
void resize_map(Node t, uint32_t buckets, uint32_t upper);
// check() of a map past the header.
const char* check_map(Node t);

}  // namespace zan::hashtable::detail
