// The hash table: one open-addressing scheme for every keyed lookup.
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
#include "runtime/hashtable.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"


namespace zan::hashtable {

namespace {

constexpr uint32_t f_occupied = 0, f_deleted = 1, f_empty = 2;
constexpr uint32_t no_bucket = 0xFFFFFFFF;
constexpr uint32_t refresh_rebuild_above = 30000;

uint32_t g_seed = 0x2F6B1C3Du;
bool g_tables_made = false;  // the seed is fixed from then on
NodeCycles g_node_cycles = nullptr;

uint32_t node_cycle() { return g_node_cycles ? g_node_cycles() : collector::node_cycles(); }

// Tables held by C++ locals (being made or rebuilt, or a caller's): marked
// whole, with every series they name, by a marker of their own.
std::vector<Node*> g_rooted;
void mark_rooted() {
    for (Node* t : g_rooted) mark(*t);
}
using Building = TableRoot;

// --- raw access -------------------------------------------------------------------

// A table's own series (header, buckets, position index, duplicate lists) are
// made with their head at the start and never move it (growing copies to the
// start too), so their words are read from the data area without loading the
// head: one dependent load less on every lookup. check() holds them to it.
// Inline: LTO left them out of line on the lookup roads.
[[gnu::always_inline]] inline Header* hdr(Node t) {
    return reinterpret_cast<Header*>(memory::buffer_inline(t)->data());
}
[[gnu::always_inline]] inline uint32_t* words(Node n) {
    return reinterpret_cast<uint32_t*>(memory::buffer_inline(n)->data());
}
uint32_t word_count(Node n) {
    memory::Series* s = memory::buffer(n);
    return (s->tail - s->head) / 4;
}
Cell* cells(Node n) { return memory::buffer_inline(n)->cells(); }
uint32_t cell_count(Node n) { return memory::buffer(n)->length(); }

// Buckets: word 2b is the tag, word 2b + 1 the slot. The tag keeps the hash
// with its top bit set, so its low bits still give the home bucket (a table
// never has 2^31 buckets).
constexpr uint32_t tag_empty = 0, tag_deleted = 1, tag_bit = 0x80000000u;
uint32_t tag_of(uint32_t hash) { return hash | tag_bit; }

// The probe sequence: the home bucket (the hash's low bits), then steps of a
// stride drawn from the whole tag. An odd stride meets every bucket once
// before the walk comes back to its start; keys that share their low bits
// (integers a power of two apart) part at the first step; the stride's mix is
// paid only when the home bucket holds another key.
// Out of line: inlined, the compiler mixes the stride ahead of every probe,
// also of the many that end at their home bucket.
[[gnu::noinline]] uint32_t stride_of(uint32_t tag) { return fmix32(tag) | 1; }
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
uint32_t* buckets_of(Node t) { return words(hdr(t)->keys); }
uint32_t state_at(const uint32_t* bk, uint32_t b) {
    uint32_t g = bk[2 * b];
    return g == tag_empty ? 2u : g == tag_deleted ? 1u : 0u;
}

// The relocation map's two flag bits a bucket.
uint32_t flag_at(const uint32_t* f, uint32_t b) { return (f[b >> 4] >> ((b & 15) * 2)) & 3; }
void set_bucket(uint32_t* f, uint32_t b, uint32_t v) {
    uint32_t shift = (b & 15) * 2;
    f[b >> 4] = (f[b >> 4] & ~(3u << shift)) | (v << shift);
}

// A byte series of exactly `bytes` bytes, each set to `fill`.
Node new_bytes(uint32_t bytes, uint8_t fill) {
    Node n = memory::alloc_series(bytes, 1);
    memory::Series* s = memory::buffer(n);
    std::memset(s->at_head(), fill, bytes);
    s->tail = s->head + bytes;
    return n;
}

// Gives a table's own series a new buffer of exactly `bytes` bytes, each set
// to `fill`, and answers the old one: readable until anything allocates, then
// given back with memory::release_old.
memory::Series* renew_bytes(Node n, uint32_t bytes, uint8_t fill) {
    memory::Renewed r = memory::renew_series(n, bytes);
    std::memset(r.fresh->data(), fill, bytes);
    r.fresh->tail = r.fresh->head + bytes;
    return r.old;
}

// Makes room for `bytes` from the head; the content is kept.
memory::Series* reserve(Node n, uint64_t bytes) {
    memory::Series* s = memory::buffer(n);
    if (s->head + bytes <= s->capacity) return s;
    uint64_t size = std::max<uint64_t>(uint64_t(s->capacity) * 2, s->head + bytes);
    size = (size + 15) & ~uint64_t(15);
    return memory::expand_series_copy(n, size);
}

void push_word(Node n, uint32_t w) {
    memory::Series* s = memory::buffer(n);
    uint32_t len = s->tail - s->head;
    s = reserve(n, len + 4);
    std::memcpy(s->at_head() + len, &w, 4);
    s->tail = s->head + len + 4;
}

// Appends k unset cells; answers the index of the first.
uint32_t push_cells(Node n, uint32_t k) {
    uint32_t len = cell_count(n);
    memory::Series* s = reserve(n, uint64_t(len + k) * 16);
    Cell* c = s->cells();
    for (uint32_t i = 0; i < k; ++i) c[len + i] = unset_cell();
    s->tail = s->head + (len + k) * 16;
    return len;
}

uint32_t next_pow2(uint64_t n) {
    uint64_t p = 4;
    while (p < n) p <<= 1;
    return uint32_t(p);
}

bool is_identity_type(Type t) {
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

bool is_any_word(Type t) {
    return t == Type::word || t == Type::set_word || t == Type::get_word || t == Type::lit_word;
}

bool is_word_like(Type t) {
    return is_any_word(t) || t == Type::refinement || t == Type::issue;
}

bool is_string_like(Type t) {
    switch (t) {
        case Type::string: case Type::file: case Type::url: case Type::tag: case Type::email:
        case Type::ref:
            return true;
        default:
            return false;
    }
}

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

// A string-like value: its head, length in characters and unit.
struct Text {
    const std::byte* at;
    uint32_t length;
    uint32_t unit;
    uint32_t operator[](uint32_t i) const {
        return string::get_char(at + size_t(i) * unit, unit);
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

Text bytes_of(const Cell& s) { return text_of(s); }

// --- probing -------------------------------------------------------------------------

struct Found {
    int32_t bucket;  // the bucket holding the key, or -1
    int32_t free;    // where the key would go, or -1
};

// Walks the probe sequence of a hash; `match` sees the slot of every occupied
// bucket whose tag is the hash's. Remembers the last deleted bucket passed for
// the insertion.
template <typename Match>
Found probe(Node t, uint32_t hash, Match&& match) {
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
void occupy(Node t, uint32_t bucket, uint32_t slot, uint32_t hash) {
    Header* h = hdr(t);
    uint32_t* bk = words(h->keys);
    if (bk[2 * bucket] == tag_empty) h->used++;
    bk[2 * bucket] = tag_of(hash);
    bk[2 * bucket + 1] = slot;
    h->count++;
}

void vacate(Node t, uint32_t bucket) {
    Header* h = hdr(t);
    words(h->keys)[2 * bucket] = tag_deleted;
    h->count--;
}

uint32_t bucket_bytes(uint32_t kind, uint32_t buckets) { return buckets * (kind == kind_map ? 4 : 8); }
// The bucket series: a map's keeps its keys' hashes behind the buckets.
uint32_t keys_bytes(uint32_t kind, uint32_t buckets, uint32_t upper) {
    return bucket_bytes(kind, buckets) + (kind == kind_map ? upper * 4 : 0);
}

void empty_buckets(Node t) {
    Header* h = hdr(t);
    std::memset(memory::buffer(h->keys)->at_head(), 0, bucket_bytes(h->kind, h->buckets));
    h->count = 0;
    h->used = 0;
}

// Fresh buckets, all empty.
void fresh_buckets(Node t, uint32_t buckets, uint32_t upper) {
    Node keys = new_bytes(keys_bytes(hdr(t)->kind, buckets, upper), 0);
    Header* h = hdr(t);
    h->keys = keys;
    h->buckets = buckets;
    h->upper = upper;
    h->count = 0;
    h->used = 0;
}

// --- hash! position index and duplicate lists -------------------------------------

uint32_t index_at(Node t, uint32_t pos) {
    Node ix = hdr(t)->index;
    if (pos >= word_count(ix)) return no_bucket;
    return words(ix)[pos];
}

void set_index(Node t, uint32_t pos, uint32_t bucket) {
    Node ix = hdr(t)->index;
    uint32_t have = word_count(ix);
    if (pos >= have) {
        if (bucket == no_bucket) return;
        uint32_t want = std::max(have * 2, pos + 1);
        memory::Series* s = reserve(ix, uint64_t(want) * 4);
        std::memset(s->at_head() + size_t(have) * 4, 0xFF, size_t(want - have) * 4);
        s->tail = s->head + want * 4;
    }
    words(ix)[pos] = bucket;
}

Node dup_list(Node t, int32_t slot) { return words(hdr(t)->duplicates)[-slot - 1]; }

// The first position a bucket's slot stands for.
uint32_t first_position(Node t, int32_t slot) {
    if (slot >= 0) return uint32_t(slot);
    return words(dup_list(t, slot))[0];
}

// Calls fn(position) for every occurrence a slot stands for.
template <typename Fn>
void for_positions(Node t, int32_t slot, Fn&& fn) {
    if (slot >= 0) {
        fn(uint32_t(slot));
        return;
    }
    Node list = dup_list(t, slot);
    uint32_t n = word_count(list);
    for (uint32_t i = 0; i < n; ++i) fn(words(list)[i]);
}

void add_duplicate(Node t, uint32_t bucket, uint32_t pos) {
    int32_t slot = int32_t(buckets_of(t)[2 * bucket + 1]);
    if (slot >= 0) {
        Node list = new_bytes(8, 0);
        collector::NodeRoot keep(list);
        words(list)[0] = uint32_t(slot);
        words(list)[1] = pos;
        Node dups = hdr(t)->duplicates;
        push_word(dups, list);
        buckets_of(t)[2 * bucket + 1] = uint32_t(-int32_t(word_count(dups)));
    } else {
        push_word(dup_list(t, slot), pos);
    }
}

// Forgets one occurrence; the bucket goes only with its last occurrence.
void forget_position(Node t, uint32_t pos) {
    uint32_t b = index_at(t, pos);
    if (b == no_bucket) return;
    set_index(t, pos, no_bucket);
    int32_t slot = int32_t(buckets_of(t)[2 * b + 1]);
    if (slot >= 0) {
        if (uint32_t(slot) == pos) vacate(t, b);
        return;
    }
    Node list = dup_list(t, slot);
    memory::Series* s = memory::buffer(list);
    uint32_t* w = reinterpret_cast<uint32_t*>(s->at_head());
    uint32_t n = (s->tail - s->head) / 4;
    uint32_t i = 0;
    while (i < n && w[i] != pos) ++i;
    if (i == n) return;
    std::memmove(w + i, w + i + 1, size_t(n - i - 1) * 4);
    s->tail -= 4;
    if (n == 1) vacate(t, b);
}

// --- map! buckets -----------------------------------------------------------------------
// One word a bucket: the hash's bits above the mask over the pair number + 1.
// The walk is the wide tables' (the stride mixed from the whole hash).

bool map_occupied(uint32_t word, uint32_t mask) { return word & mask; }
uint32_t map_position(uint32_t word, uint32_t mask) { return 2 * ((word & mask) - 1); }
uint32_t map_deleted(uint32_t mask) { return ~mask; }

template <typename Match>
Found map_probe(Node t, uint32_t hash, Match&& match) {
    Header* h = hdr(t);
    const uint32_t* bk = words(h->keys);
    Walk w(hash, h->buckets);
    const uint32_t high = hash & ~w.mask;
    int32_t deleted = -1;
    for (;;) {
        uint32_t x = bk[w.at];
        if (x == 0) return {-1, deleted >= 0 ? deleted : int32_t(w.at)};
        if (!map_occupied(x, w.mask))
            deleted = int32_t(w.at);
        else if ((x & ~w.mask) == high && match(map_position(x, w.mask)))
            return {int32_t(w.at), -1};
        if (!w.next()) return {-1, deleted};
    }
}

uint32_t* map_hashes(Node t) {
    const Header* h = hdr(t);
    return words(h->keys) + h->buckets;
}

uint32_t map_slot(Node t, uint32_t bucket) {
    const Header* h = hdr(t);
    return map_position(words(h->keys)[bucket], h->buckets - 1);
}

// The key at pos (even) takes a bucket found free; its hash waits for the
// growths. The caller made room: pos / 2 lies below the grow threshold.
void map_occupy(Node t, uint32_t bucket, uint32_t pos, uint32_t hash) {
    Header* h = hdr(t);
    uint32_t mask = h->buckets - 1;
    uint32_t* bk = words(h->keys);
    if (bk[bucket] == 0) h->used++;
    bk[bucket] = (hash & ~mask) | (pos / 2 + 1);
    bk[h->buckets + pos / 2] = hash;
    h->count++;
}

// Whether a key at pos must wait for the table to grow: no free bucket is
// left below the threshold, or (a map) its pair number would not fit; a
// map's growth makes room for every pair of its storage.
bool full(Node t, uint32_t pos) {
    const Header* h = hdr(t);
    return h->used >= h->upper || (h->kind == kind_map && pos / 2 >= h->upper);
}

// A map's growth: the buckets laid anew from the old ones, which are given
// back at once, and the hashes copied behind them.
void resize_map(Node t, uint32_t buckets, uint32_t upper) {
    Building keep(t);
    Header* h = hdr(t);
    uint32_t old_mask = h->buckets - 1, old_upper = h->upper;
    memory::Series* old = renew_bytes(h->keys, keys_bytes(kind_map, buckets, upper), 0);
    // No allocation from here on.
    h = hdr(t);
    h->buckets = buckets;
    h->upper = upper;
    const uint32_t* from = reinterpret_cast<const uint32_t*>(old->at_head());
    const uint32_t* hash_of = from + old_mask + 1;
    uint32_t* to = words(h->keys);
    std::memcpy(to + buckets, hash_of, size_t(std::min(old_upper, upper)) * 4);
    uint32_t count = 0;
    for (uint32_t i = 0; i <= old_mask; ++i) {
        uint32_t x = from[i];
        if (!map_occupied(x, old_mask)) continue;
        uint32_t pair = (x & old_mask) - 1, hash = hash_of[pair];
        Walk w(hash, buckets);
        while (to[w.at] != 0) w.next();
        to[w.at] = (hash & ~w.mask) | (pair + 1);
        ++count;
    }
    h->count = count;
    h->used = count;
    memory::release_old(old);
}

// Inserts the key of the pair at pos without growing; answers its position,
// or that of an equal key already there.
int32_t insert_pair(Node t, uint32_t pos, Mode mode) {
    const Cell* cs = cells(hdr(t)->series);
    uint32_t hash = hash_value(cs[pos]);
    Found f = map_probe(t, hash, [&](uint32_t slot) { return keys_equal(cs[slot], cs[pos], mode, true); });
    if (f.bucket >= 0) return int32_t(map_slot(t, uint32_t(f.bucket)));
    map_occupy(t, uint32_t(f.free), pos, hash);
    return int32_t(pos);
}

// --- stamps -----------------------------------------------------------------------------

void stamp_now(Node t) { hdr(t)->stamp = node_cycle() + 1; }

[[gnu::noinline]] void rebuild_if_stale(Node t) {
    Header* h = hdr(t);
    if (h->stamp == node_cycle() + 1 || collector::collecting()) return;
    if (h->kind == kind_hash)
        resize(t, cell_count(h->series));
    else if (h->kind >= kind_nodes)
        rebuild_ptr(t);
    stamp_now(t);
}

// Most tables are never stamped: one test on every lookup.
inline void check_stamp(Node t) {
    if (hdr(t)->stamp != 0) rebuild_if_stale(t);
}

// --- inserting the cells of kinds 0 and 1 ----------------------------------------------

uint32_t slot_hash(Node t, uint32_t slot);

// Inserts a position without growing; answers the position of the key now in
// the table (map!: an equal key already there wins).
int32_t insert_position(Node t, uint32_t pos, Mode mode = Mode::any_case) {
    Header* h = hdr(t);
    uint32_t kind = h->kind;
    Node series = h->series;
    if (pos >= cell_count(series)) return -1;
    if (kind == kind_map) return insert_pair(t, pos, mode);
    if (kind == kind_hash && index_at(t, pos) != no_bucket) return int32_t(pos);
    const Cell& key = cells(series)[pos];
    if (kind == kind_hash && h->stamp == 0 && is_identity_type(type_of(key))) stamp_now(t);
    uint32_t hash = hash_value(key);
    Found f = probe(t, hash, [&](uint32_t slot) {
        uint32_t p = first_position(t, int32_t(slot));
        return keys_equal(cells(series)[p], cells(series)[pos], Mode::any_case);
    });
    if (f.bucket >= 0) {
        add_duplicate(t, uint32_t(f.bucket), pos);
        set_index(t, pos, uint32_t(f.bucket));
        return int32_t(pos);
    }
    occupy(t, uint32_t(f.free), pos, hash);
    if (kind == kind_hash) set_index(t, pos, uint32_t(f.free));
    return int32_t(pos);
}

// Makes room for one more key.
void grow(Node t) {
    Header* h = hdr(t);
    uint32_t request = h->count * 2 < h->buckets ? h->buckets - 1 : h->buckets + 1;
    switch (h->kind) {
        case kind_hash: resize(t, request); break;
        case kind_map: resize_in_place(t, request); break;
        case kind_symbols: resize_in_place(t, 16 * request); break;
        default: break;
    }
}

// --- node-keyed records ---------------------------------------------------------------

Cell* record_at(Node t, uint32_t offset) {
    return reinterpret_cast<Cell*>(memory::buffer(hdr(t)->series)->at_head() + offset);
}
bool record_live(const Cell* r) { return r->header == uint32_t(Type::unset) && r->w1 != 0; }
uint32_t record_cells(Node t) { return hdr(t)->index / 16 - 1; }

void reset_record(Cell* r, Node key, uint32_t n) {
    r[0] = make_cell(Type::unset, key);
    for (uint32_t i = 1; i <= n; ++i) r[i] = unset_cell();
}

void rebuild_records(Node t, uint32_t requested) {
    uint32_t buckets = next_pow2(requested);
    uint32_t upper = uint32_t(0.77 * buckets + 0.5);
    uint32_t size = hdr(t)->index;
    NodesStay hold;
    Building keep(t);
    // Everything the rebuild needs is allocated while the table is still whole,
    // so that a collection meanwhile sweeps the old records as usual; the live
    // records then move over without allocating.
    uint32_t live = 0;
    {
        memory::Series* s = memory::buffer(hdr(t)->series);
        for (uint32_t off = 0; off < s->tail - s->head; off += size)
            live += record_live(reinterpret_cast<const Cell*>(s->at_head() + off));
    }
    Node records = memory::alloc_cells(std::max<uint32_t>(1, live * (size / 16)));
    collector::NodeRoot keep_records(records, collector::NodeRoot::As::buffer);
    memory::buffer(records)->tail = memory::buffer(records)->head;
    Node old = hdr(t)->series;
    collector::NodeRoot keep_old(old, collector::NodeRoot::As::buffer);
    fresh_buckets(t, buckets, upper);
    // No allocation from here on.
    hdr(t)->series = records;
    memory::Series* from = memory::buffer(old);
    memory::Series* to = memory::buffer(records);
    for (uint32_t off = 0; off < from->tail - from->head; off += size) {
        const Cell* r = reinterpret_cast<const Cell*>(from->at_head() + off);
        if (!record_live(r)) continue;
        uint32_t at = to->tail - to->head;
        std::memcpy(to->at_head() + at, r, size);
        to->tail += size;
        uint32_t hash = hash_pointer(r->w1);
        Found f = probe(t, hash, [](uint32_t) { return false; });
        occupy(t, uint32_t(f.free), at, hash);
    }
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

// Lowering as unicode::to_lower does, without its call for ASCII.
inline uint32_t lower(uint32_t cp) {
    if (cp < 0x80) return cp - 'A' < 26 ? cp | 0x20 : cp;
    return unicode::to_lower(cp);
}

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
        for (uint32_t i = 0; i < n; ++i) h = mix_char(h, string::get_char(p + i * Unit, Unit));
    } else {
        for (uint32_t i = 0; i < n; ++i) h = mix_char(h, lower(string::get_char(p + i * Unit, Unit)));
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

uint32_t hash_value(const Cell& v, bool case_sensitive) {
    Type t = type_of(v);
    if (t == Type::integer) return hash_integer(v.w2);
    if (t == Type::string) return hash_string(v, case_sensitive);
    if (is_word_like(t)) return fmix32(symbol::resolve(word_symbol(v)));
    if (is_string_like(t)) return hash_string(v, case_sensitive);
    if (is_identity_type(t)) {
        switch (t) {
            case Type::object: case Type::error: case Type::port:
                return fmix32(v.w1);
            case Type::native: case Type::action:
                return fmix32(v.w3);
            case Type::event: case Type::map:
                return fmix32(v.w2);
            case Type::op: case Type::function: {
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
            return symbol::resolve(word_symbol(a)) == symbol::resolve(word_symbol(b));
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
        default:
            return a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
    }
}

// --- tables ----------------------------------------------------------------------------

uint32_t buckets_for(uint32_t size) {
    if (size < 4) size = 4;
    return next_pow2(uint64_t(size / 0.77));
}
uint32_t upper_bound(uint32_t buckets) { return uint32_t(buckets * 0.77); }

Node make(uint32_t size, const Cell* series, Kind kind, uint32_t record_cells_) {
    g_tables_made = true;
    Node t = new_bytes(sizeof(Header), 0);
    Building keep(t);
    hdr(t)->kind = kind;
    if (kind == kind_symbols && size >= 4000) size *= 2;
    if (kind >= kind_nodes) {
        hdr(t)->index = (record_cells_ + 1) * 16;
        stamp_now(t);
    }
    if (size < 4) size = 4;
    uint32_t buckets = buckets_for(size);
    fresh_buckets(t, buckets, upper_bound(buckets));
    if (kind == kind_hash) {
        Node ix = new_bytes(size * 4, 0xFF);
        hdr(t)->index = ix;
        Node dups = new_bytes(0, 0);
        hdr(t)->duplicates = dups;
    }
    bool given = series && series_node(*series) != 0 && kind < kind_nodes;
    if (given) {
        hdr(t)->series = series_node(*series);
        rehash_block(t, series_index(*series), kind == kind_map ? 2 : 1);
    } else {
        Node s = memory::alloc_cells(kind >= kind_nodes ? size * (record_cells_ + 1) : size);
        memory::buffer(s)->tail = memory::buffer(s)->head;
        hdr(t)->series = s;
    }
    return t;
}

Header header(Node t) { return *hdr(t); }
uint32_t count(Node t) { return hdr(t)->count; }
Node indexed_series(Node t) { return hdr(t)->series; }

// --- hash! and map! -----------------------------------------------------------------------

int32_t put(Node t, uint32_t pos, bool* resized, Mode mode) {
    check_stamp(t);
    if (resized) *resized = false;
    if (full(t, pos)) {
        grow(t);
        if (resized) *resized = true;
    }
    return insert_position(t, pos, mode);
}

void put_unique(Node t, uint32_t pos) { put_unique(t, pos, slot_hash(t, pos)); }

void put_unique(Node t, uint32_t pos, uint32_t hash, int32_t bucket) {
    check_stamp(t);
    if (full(t, pos)) {
        grow(t);
        bucket = -1;  // the buckets were laid anew
    }
    if (bucket < 0 || map_occupied(buckets_of(t)[bucket], hdr(t)->buckets - 1))
        bucket = map_probe(t, hash, [](uint32_t) { return false; }).free;
    map_occupy(t, uint32_t(bucket), pos, hash);
}

int32_t get(Node t, const Cell& key, uint32_t start, uint32_t skip, Mode mode, bool last,
            bool reverse) {
    return get_hashed(t, key, hash_value(key), start, skip, mode, last, reverse);
}

int32_t get_map(Node t, const Cell& key_in, uint32_t hash, Mode mode, int32_t* bucket) {
    Cell key = key_in;  // a rebuild may move the buffer the key stands in
    check_stamp(t);
    // Nothing below allocates: the buffers stay where they are.
    const Cell* cs = cells(hdr(t)->series);
    int32_t slot = -1;
    // Case variants of a key may stand apart: probe on to the one that
    // matches (equal under a stricter mode is equal loosely too).
    if (type_of(key) == Type::string) {
        // The common text key: compared inline, its characters read at the
        // first stored text whose hash matches (a miss mostly meets none).
        Text x{nullptr, 0, 0};
        Found f = map_probe(t, hash, [&](uint32_t s) {
            if (type_of(cs[s]) != Type::string) return false;
            if (x.unit == 0) x = text_of(key);
            if (!texts_equal(text_of(cs[s]), x, mode)) return false;
            slot = int32_t(s);
            return true;
        });
        if (bucket) *bucket = f.free;
        return slot;
    }
    Found f = map_probe(t, hash, [&](uint32_t s) {
        if (!keys_equal(cs[s], key, mode, true)) return false;
        slot = int32_t(s);
        return true;
    });
    if (bucket) *bucket = f.free;
    return slot;
}

int32_t get_hashed(Node t, const Cell& key_in, uint32_t hash, uint32_t start, uint32_t skip,
                   Mode mode, bool last, bool reverse) {
    if (hdr(t)->kind == kind_map) return get_map(t, key_in, hash, mode);
    Cell key = key_in;  // a rebuild may move the buffer the key stands in
    check_stamp(t);
    // Nothing below allocates: the buffers stay where they are.
    const Header* h = hdr(t);
    const Cell* cs = cells(h->series);
    const uint32_t* bk = words(h->keys);
    if (skip == 0) skip = 1;
    auto qualifies = [&](uint32_t p) {
        if (reverse) return p < start && (skip == 1 || (start - p) % skip == 0);
        return p >= start && (skip == 1 || (p - start) % skip == 0);
    };
    int32_t best = -1;
    auto better = [&](uint32_t p) {
        if (best < 0) return true;
        bool later = p > uint32_t(best);
        return (later != reverse) == last;
    };
    for (Walk w(hash, h->buckets);;) {
        uint32_t i = w.at, g = bk[2 * i];
        if (g == tag_empty) return best;
        if (g == w.tag) {
            int32_t slot = int32_t(bk[2 * i + 1]);
            if (slot >= 0) {
                // One occurrence: equal loosely first, as every key of a bucket is.
                if (keys_equal(cs[slot], key, Mode::any_case)) {
                    if (qualifies(uint32_t(slot)) &&
                        (mode == Mode::any_case || keys_equal(cs[slot], key, mode)))
                        return slot;
                    return -1;
                }
            } else if (keys_equal(cs[first_position(t, slot)], key, Mode::any_case)) {
                for_positions(t, slot, [&](uint32_t p) {
                    if (qualifies(p) && keys_equal(cs[p], key, mode) && better(p)) best = int32_t(p);
                });
                return best;
            }
        }
        if (!w.next()) return best;
    }
}

namespace {

// What one bucket of get_integer's walk tells.
enum Step : int32_t { step_on = -1, step_missing = -2, step_general = -3 };
[[gnu::always_inline]] inline int32_t integer_step(const uint32_t* bk, const Cell* cs, uint32_t i,
                                                   uint32_t tag, uint32_t value) {
    uint32_t g = bk[2 * i];
    if (g == tag_empty) return step_missing;
    if (g != tag) return step_on;
    int32_t slot = int32_t(bk[2 * i + 1]);
    if (slot < 0) return step_general;
    const Cell& c = cs[slot];
    return type_of(c) == Type::integer && c.w2 == value ? slot : step_on;
}

// get_integer past a home bucket that held another key: the stride's mix is
// paid only here.
[[gnu::noinline]] int32_t integer_walk(const uint32_t* bk, const Cell* cs, Walk w, uint32_t value) {
    while (w.next()) {
        int32_t at = integer_step(bk, cs, w.at, w.tag, value);
        if (at != step_on) return at;
    }
    return step_missing;
}

}  // namespace

int32_t get_integer(Node t, const Cell& key, uint32_t start) {
    const Header* h = hdr(t);
    // Tables that may need a rebuild, and keys with several occurrences, take
    // the general road.
    memory::Series* s = memory::buffer_inline(h->series);
    uint32_t length = (s->tail - s->head) / sizeof(Cell);
    if (start >= length) return -1;
    auto within = [&](int32_t at) { return at < int32_t(length) ? at : -1; };
    if (h->stamp != 0 || h->kind != kind_hash) return within(get(t, key, start));
    uint32_t hash = hash_integer(key.w2);
    const Cell* cs = s->cells();
    const uint32_t* bk = words(h->keys);
    Walk w(hash, h->buckets);
    int32_t at = integer_step(bk, cs, w.at, w.tag, key.w2);
    if (at == step_on) at = integer_walk(bk, cs, w, key.w2);
    if (at == step_general) return within(get_hashed(t, key, hash, start));
    if (at < 0) return -1;
    return uint32_t(at) >= start && uint32_t(at) < length ? at : -1;
}

int32_t get_next(Node t, const Cell& key_in, Probe& st) {
    Cell key = key_in;
    check_stamp(t);
    Header* h = hdr(t);
    Node series = h->series;
    uint32_t mask = h->buckets - 1;
    bool map_keys = h->kind == kind_map;
    if (st.bucket < 0) {
        uint32_t hash = hash_value(key);
        st.first = hash & mask;
        st.bucket = int32_t(st.first);
        st.stride = stride_of(tag_of(hash));
        st.within = 0;
    } else if (st.within == 0) {
        st.bucket = int32_t((uint32_t(st.bucket) + st.stride) & mask);
        if (uint32_t(st.bucket) == st.first) return -1;
    }
    // A bucket's state, and its slot when occupied.
    auto read = [&](uint32_t b, int32_t& slot) {
        const uint32_t* bk = words(h->keys);
        if (!map_keys) {
            slot = int32_t(bk[2 * b + 1]);
            return state_at(bk, b);
        }
        if (bk[b] == 0) return f_empty;
        if (!map_occupied(bk[b], mask)) return f_deleted;
        slot = int32_t(map_position(bk[b], mask));
        return f_occupied;
    };
    for (;;) {
        uint32_t b = uint32_t(st.bucket);
        int32_t slot = 0;
        uint32_t f = read(b, slot);
        if (f == f_empty) return -1;
        if (f == f_occupied) {
            if (slot < 0 && h->kind == kind_hash) {
                Node list = dup_list(t, slot);
                if (st.within < word_count(list)) {
                    uint32_t p = words(list)[st.within++];
                    if (keys_equal(cells(series)[p], key, Mode::any_case)) return int32_t(p);
                }
                st.within = 0;
            } else if (st.within == 0) {
                if (keys_equal(cells(series)[uint32_t(slot)], key, Mode::any_case, map_keys)) {
                    st.within = 0;
                    int32_t p = slot;
                    st.bucket = int32_t(b);
                    // Next call moves on to the following bucket.
                    return p;
                }
            }
        }
        st.bucket = int32_t((b + st.stride) & mask);
        st.within = 0;
        if (uint32_t(st.bucket) == st.first) return -1;
    }
}

void remove(Node t, uint32_t pos) {
    check_stamp(t);
    Header* h = hdr(t);
    if (h->kind == kind_hash) {
        forget_position(t, pos);
        return;
    }
    Node series = h->series;
    if (pos >= cell_count(series)) return;
    uint32_t hash = hash_value(cells(series)[pos]);
    auto here = [&](uint32_t slot) { return slot == pos; };
    if (h->kind != kind_map) {
        Found f = probe(t, hash, here);
        if (f.bucket >= 0) vacate(t, uint32_t(f.bucket));
        return;
    }
    Found f = map_probe(t, hash, here);
    if (f.bucket < 0) return;
    words(h->keys)[f.bucket] = map_deleted(h->buckets - 1);
    h->count--;
}

void rehash_block(Node t, uint32_t start, uint32_t step) {
    Building keep(t);
    if (hdr(t)->kind == kind_symbols) {
        for (uint32_t p = start; p < cell_count(hdr(t)->series); p += step) {
            if (hdr(t)->used >= hdr(t)->upper) grow(t);
            uint32_t hash = slot_hash(t, p);
            Found f = probe(t, hash, [](uint32_t) { return false; });
            occupy(t, uint32_t(f.free), p, hash);
        }
        return;
    }
    if (hdr(t)->kind != kind_map) {
        for (uint32_t p = start; p < cell_count(hdr(t)->series); p += step) put(t, p);
        return;
    }
    // map!: the later of two equal keys gives its value to the earlier and leaves.
    uint32_t p = start;
    while (p + 1 < cell_count(hdr(t)->series)) {
        int32_t at = put(t, p);
        if (uint32_t(at) == p) {
            p += 2;
            continue;
        }
        Node s = hdr(t)->series;
        memory::Series* b = memory::buffer(s);
        Cell* c = b->cells();
        c[at + 1] = c[p + 1];
        uint32_t n = b->length();
        std::memmove(c + p, c + p + 2, size_t(n - p - 2) * 16);
        b->tail -= 32;
        // Keys behind the removed pair moved down by two: their pair numbers
        // and hashes follow.
        Header* h = hdr(t);
        uint32_t mask = h->buckets - 1, gone = p / 2;
        uint32_t* hashes = map_hashes(t);
        std::memmove(hashes + gone, hashes + gone + 1, size_t(h->upper - gone - 1) * 4);
        uint32_t* bk = words(h->keys);
        for (uint32_t i = 0; i <= mask; ++i)
            if (map_occupied(bk[i], mask) && (bk[i] & mask) - 1 > gone) bk[i] -= 1;
    }
}

void resize(Node t, uint32_t requested) {
    Header* h = hdr(t);
    if (h->kind == kind_map || h->kind == kind_symbols) return resize_in_place(t, requested);
    if (h->kind >= kind_nodes) return rebuild_records(t, requested);
    Building keep(t);
    NodesStay hold;
    // Every cell of the block comes back in, also those not put yet (a table
    // made smaller than its block grows while it is filled): room for them all.
    requested = std::max(requested, cell_count(hdr(t)->series));
    uint32_t buckets = next_pow2(uint64_t(1.5 * requested));
    bool stamped = h->stamp != 0;
    // The buckets and the position index are laid anew in their own series,
    // the old buffers given back at once; the duplicate lists are emptied in
    // place.
    memory::release_old(renew_bytes(h->keys, buckets * 8, 0));
    h = hdr(t);
    h->buckets = buckets;
    h->upper = upper_bound(buckets);
    h->count = 0;
    h->used = 0;
    memory::release_old(renew_bytes(h->index, std::max<uint32_t>(cell_count(h->series), 1) * 4, 0xFF));
    h = hdr(t);
    memory::Series* dups = memory::buffer(h->duplicates);
    dups->tail = dups->head;
    h->stamp = 0;
    for (uint32_t p = 0; p < cell_count(hdr(t)->series); ++p) insert_position(t, p);
    if (stamped) stamp_now(t);
}

void clear(Node t) {
    Header* h = hdr(t);
    memory::Series* s = memory::buffer(h->series);
    s->tail = s->head;
    empty_buckets(t);
    if (h->kind == kind_map) h->index = 0;
    if (h->kind == kind_hash) {
        memory::Series* ix = memory::buffer(h->index);
        std::memset(ix->at_head(), 0xFF, ix->tail - ix->head);
        memory::Series* d = memory::buffer(h->duplicates);
        d->tail = d->head;
    }
}

void clear_range(Node t, uint32_t index, uint32_t n) {
    check_stamp(t);
    Header* h = hdr(t);
    uint32_t len = cell_count(h->series);
    if (index >= len) return;
    n = std::min(n, len - index);
    if (h->kind != kind_hash) {
        for (uint32_t p = index; p < index + n; ++p) remove(t, p);
        return;
    }
    if (index == 0 && n == len) {
        empty_buckets(t);
        memory::Series* ix = memory::buffer(h->index);
        std::memset(ix->at_head(), 0xFF, ix->tail - ix->head);
        memory::Series* d = memory::buffer(h->duplicates);
        d->tail = d->head;
        return;
    }
    for (uint32_t p = index; p < index + n; ++p) forget_position(t, p);
}

namespace {

// Renumbers the hash! positions in [lo, hi) by f, which must map them onto
// positions no other key holds. List entries are tagged while renumbering so
// that a new number is never taken for an old one.
template <typename F>
void remap(Node t, uint32_t lo, uint32_t hi, F&& f) {
    constexpr uint32_t tag = 0x80000000u;
    struct Move {
        uint32_t to, bucket;
    };
    std::vector<Move> moves;
    std::vector<Node> lists;
    for (uint32_t p = lo; p < hi; ++p) {
        uint32_t b = index_at(t, p);
        if (b == no_bucket) continue;
        moves.push_back({f(p), b});
        int32_t slot = int32_t(buckets_of(t)[2 * b + 1]);
        if (slot >= 0) continue;
        Node list = dup_list(t, slot);
        uint32_t* w = words(list);
        uint32_t n = word_count(list);
        for (uint32_t i = 0; i < n; ++i)
            if (w[i] == p) {
                w[i] = f(p) | tag;
                break;
            }
        lists.push_back(list);
    }
    for (uint32_t p = lo; p < hi; ++p) set_index(t, p, no_bucket);
    for (const Move& m : moves) {
        uint32_t* bk = buckets_of(t);
        if (int32_t(bk[2 * m.bucket + 1]) >= 0) bk[2 * m.bucket + 1] = m.to;
        set_index(t, m.to, m.bucket);
    }
    for (Node list : lists) {
        uint32_t* w = words(list);
        uint32_t n = word_count(list);
        for (uint32_t i = 0; i < n; ++i) w[i] &= ~tag;
    }
}

}  // namespace

void refresh(Node t, int32_t offset, uint32_t start, uint32_t n, bool removal) {
    check_stamp(t);
    Header* h = hdr(t);
    if (h->kind != kind_hash) return;
    if (n > refresh_rebuild_above) {
        // Too many positions to move one by one: build afresh from the block.
        resize(t, cell_count(h->series));
        return;
    }
    if (removal && offset < 0) {
        uint32_t from = uint32_t(std::max<int64_t>(0, int64_t(start) + offset));
        for (uint32_t p = from; p < start; ++p) forget_position(t, p);
    }
    remap(t, start, start + n, [&](uint32_t p) { return uint32_t(int64_t(p) + offset); });
}

void move(Node t, uint32_t to, uint32_t from, uint32_t n) {
    check_stamp(t);
    if (hdr(t)->kind != kind_hash || n == 0 || to == from) return;
    uint32_t lo = std::min(to, from), hi = std::max(to, from) + n;
    remap(t, lo, hi, [&](uint32_t p) {
        if (p >= from && p < from + n) return to + (p - from);
        return to < from ? p + n : p - n;
    });
}

Node copy(Node t, Node new_series) {
    Building keep(t);
    Node c = memory::copy_series(t);
    Building keep_copy(c);
    Node keys = memory::copy_series(hdr(t)->keys);
    hdr(c)->keys = keys;
    if (hdr(t)->kind == kind_hash) {
        Node ix = memory::copy_series(hdr(t)->index);
        hdr(c)->index = ix;
        Node dups = memory::copy_series(hdr(t)->duplicates);
        hdr(c)->duplicates = dups;
        for (uint32_t i = 0; i < word_count(dups); ++i) {
            Node list = memory::copy_series(words(dups)[i]);
            words(dups)[i] = list;
        }
    }
    if (hdr(t)->kind >= kind_nodes) {
        Node records = memory::copy_series(hdr(t)->series);
        hdr(c)->series = records;
    } else {
        hdr(c)->series = new_series;
    }
    return c;
}

uint32_t removed(Node t) { return hdr(t)->kind == kind_map ? hdr(t)->index : 0; }
void set_removed(Node t, uint32_t n) {
    if (hdr(t)->kind == kind_map) hdr(t)->index = n;
}

// --- symbol and word tables -----------------------------------------------------------

namespace {

bool ascii_equal_nocase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
        if (x >= 'A' && x <= 'Z') x |= 0x20;
        if (y >= 'A' && y <= 'Z') y |= 0x20;
        if (x != y) return false;
    }
    return true;
}

// The name bytes of a symbol entry in the symbol block.
std::pair<const char*, size_t> entry_name(const Cell& entry) {
    memory::Series* s = memory::buffer(entry.w3);
    return {reinterpret_cast<const char*>(s->at_head()), s->tail - s->head};
}

uint32_t slot_hash(Node t, uint32_t slot) {
    const Cell& c = cells(hdr(t)->series)[slot];
    if (is(c, Type::symbol)) {
        auto [name, len] = entry_name(c);
        return hash_symbol_name(name, len);
    }
    if (hdr(t)->kind == kind_symbols) return fmix32(symbol::resolve(word_symbol(c)));
    return hash_value(c);
}

}  // namespace

void resize_in_place(Node t, uint32_t requested) {
    Header* h = hdr(t);
    // Every pair number of a map's storage must fit under the threshold.
    if (h->kind == kind_map) requested = std::max(requested, uint32_t(cell_count(h->series) / 2 / 0.77) + 1);
    uint32_t buckets = next_pow2(requested);
    uint32_t upper = uint32_t(0.77 * buckets + 0.5);
    if (h->count >= upper) return;
    if (h->kind == kind_map) return resize_map(t, buckets, upper);
    // The old buckets keep every hash: no key is read again. They are given
    // back at once, so that a growing table's discarded buckets neither wait
    // for a collection nor bring one on.
    Building keep(t);
    uint32_t old_buckets = h->buckets;
    memory::Series* old = renew_bytes(h->keys, buckets * 8, 0);
    // No allocation from here on.
    h = hdr(t);
    h->buckets = buckets;
    h->upper = upper;
    const uint32_t* from = reinterpret_cast<const uint32_t*>(old->at_head());
    uint32_t* to = buckets_of(t);
    uint32_t count = 0;
    for (uint32_t i = 0; i < old_buckets; ++i) {
        uint32_t g = from[2 * i];
        if (g == tag_empty || g == tag_deleted) continue;
        Walk w(g, buckets);  // the tag is its hash with the top bit set
        while (to[2 * w.at] != tag_empty) w.next();
        uint32_t b = w.at;
        to[2 * b] = g;
        to[2 * b + 1] = from[2 * i + 1];
        ++count;
    }
    h->count = count;
    h->used = count;
    memory::release_old(old);
}

uint32_t put_symbol(Node t, const char* name, size_t length, bool any_case, bool stays) {
    // The name may stand in a series buffer: copied before anything allocates.
    std::string copy;
    auto keep_name = [&] {
        if (!stays && copy.empty() && length) name = copy.assign(name, length).data();
    };
    if (hdr(t)->used >= hdr(t)->upper) {
        keep_name();
        grow(t);
    }
    uint32_t hash = hash_symbol_name(name, length);
    Node block = hdr(t)->series;
    // Lengths first, then bytes: a longer name sharing the prefix is another name.
    auto same = [&](uint32_t slot, bool nocase) {
        auto [n, len] = entry_name(cells(block)[slot]);
        if (len != length) return false;
        return nocase ? ascii_equal_nocase(n, name, length) : std::memcmp(n, name, length) == 0;
    };
    // A new exact spelling walks the whole probe sequence: the first
    // spelling of another case met on it is its twin.
    int32_t twin = -1;
    Found f = probe(t, hash, [&](uint32_t slot) {
        if (same(slot, any_case)) return true;
        if (!any_case && twin < 0 && same(slot, true)) twin = int32_t(slot);
        return false;
    });
    if (f.bucket >= 0) return buckets_of(t)[2 * f.bucket + 1] + 1;
    int32_t alias = -1;
    if (twin >= 0) {
        // The twin met first was interned first; store its canonical id so
        // that aliases never chain.
        int32_t twin_alias = int32_t(cells(block)[twin].w1);
        alias = twin_alias > 0 ? twin_alias : twin + 1;
    }
    // The entry: its name copied into a byte series with a NUL behind the tail.
    keep_name();
    Node name_node = memory::alloc_series(uint32_t(length) + 1, 1);
    {
        memory::Series* s = memory::buffer(name_node);
        std::memcpy(s->at_head(), name, length);
        s->at_head()[length] = std::byte{0};
        s->tail = s->head + uint32_t(length);
    }
    collector::NodeRoot keep_entry_name(name_node);
    block = hdr(t)->series;
    uint32_t pos = push_cells(block, 1);
    cells(block)[pos] = make_cell(Type::symbol, uint32_t(alias), 0, name_node);
    occupy(t, uint32_t(f.free), pos, hash);
    return pos + 1;
}

int32_t put_word(Node t, uint32_t sym, bool any_case, bool add) {
    if (add && hdr(t)->used >= hdr(t)->upper) grow(t);
    uint32_t canon = symbol::resolve(sym);
    Node words_block = hdr(t)->series;
    uint32_t hash = fmix32(canon);
    Found f = probe(t, hash, [&](uint32_t slot) {
        uint32_t s = word_symbol(cells(words_block)[slot]);
        return any_case ? symbol::resolve(s) == canon : s == sym;
    });
    if (f.bucket >= 0) return int32_t(buckets_of(t)[2 * f.bucket + 1]);
    if (add) occupy(t, uint32_t(f.free), cell_count(words_block), hash);
    return -1;
}

// --- node-keyed records -------------------------------------------------------------------

Cell* put_ptr(Node t, Node key) {
    check_stamp(t);
    if (hdr(t)->used >= hdr(t)->upper) {
        Header* h = hdr(t);
        rebuild_records(t, h->count * 2 < h->buckets ? h->buckets - 1 : h->buckets + 1);
    }
    uint32_t n = record_cells(t);
    uint32_t hash = hash_pointer(key);
    Found f = probe(t, hash, [&](uint32_t off) {
        const Cell* r = record_at(t, off);
        return record_live(r) && r->w1 == key;
    });
    if (f.bucket >= 0) {
        Cell* r = record_at(t, buckets_of(t)[2 * f.bucket + 1]);
        reset_record(r, key, n);
        return r + 1;
    }
    uint32_t bucket = uint32_t(f.free);
    uint32_t off;
    if (state_at(buckets_of(t), bucket) == f_deleted) {
        off = buckets_of(t)[2 * bucket + 1];
    } else {
        Building keep(t);
        NodesStay hold;  // the key stays the key
        off = push_cells(hdr(t)->series, n + 1) * 16;
    }
    occupy(t, bucket, off, hash);
    Cell* r = record_at(t, off);
    reset_record(r, key, n);
    return r + 1;
}

Cell* get_ptr(Node t, Node key) {
    check_stamp(t);
    Found f = probe(t, hash_pointer(key), [&](uint32_t off) {
        const Cell* r = record_at(t, off);
        return record_live(r) && r->w1 == key;
    });
    if (f.bucket < 0) return nullptr;
    return record_at(t, buckets_of(t)[2 * f.bucket + 1]) + 1;
}

void delete_ptr(Node t, Node key) {
    check_stamp(t);
    Found f = probe(t, hash_pointer(key), [&](uint32_t off) {
        const Cell* r = record_at(t, off);
        return record_live(r) && r->w1 == key;
    });
    if (f.bucket < 0) return;
    Cell* r = record_at(t, buckets_of(t)[2 * f.bucket + 1]);
    r->header = 0;
    r->w1 = 0;
    vacate(t, uint32_t(f.bucket));
}

void sweep_dead(Node t) {
    Header* h = hdr(t);
    auto dead = [](Node n) { return n != 0 && !collector::marked(n); };
    uint32_t* bk = words(h->keys);
    for (uint32_t b = 0; b < h->buckets; ++b) {
        if (state_at(bk, b) != f_occupied) continue;
        Cell* r = record_at(t, bk[2 * b + 1]);
        if (!record_live(r)) continue;
        Node key = r->w1;
        bool drop = dead(key);
        if (!drop && h->kind == kind_owners && record_cells(t) >= 2) drop = dead(r[2].w1);
        if (!drop) continue;
        if (h->kind == kind_owners && !dead(key))
            // The series outlives its owner: it is free to be owned again.
            memory::buffer(key)->flags &= ~memory::flag::owned;
        r->header = 0;
        r->w1 = 0;
        bk[2 * b] = tag_deleted;
        h->count--;
    }
}

void relocate_keys(Node t) {
    Header* h = hdr(t);
    memory::Series* s = memory::buffer(h->series);
    uint32_t end = s->tail - s->head;
    for (uint32_t off = 0; off < end; off += h->index) {
        Cell* r = reinterpret_cast<Cell*>(s->at_head() + off);
        if (record_live(r)) r->w1 = collector::relocated(r->w1);
    }
}

void rebuild_ptr(Node t) {
    empty_buckets(t);
    Header* h = hdr(t);
    memory::Series* s = memory::buffer(h->series);
    uint32_t end = s->tail - s->head;
    for (uint32_t off = 0; off < end; off += h->index) {
        const Cell* r = record_at(t, off);
        if (!record_live(r)) continue;
        uint32_t hash = hash_pointer(r->w1);
        Found f = probe(t, hash, [](uint32_t) { return false; });
        occupy(t, uint32_t(f.free), off, hash);
    }
}

// --- the collector ---------------------------------------------------------------------

void mark(Node& t) {
    if (t == 0) return;
    auto node = [](Node& n) {
        if (n) collector::mark_node(n);
    };
    node(t);
    memory::note_trace(t, memory::Trace::table);
    Header* h = hdr(t);
    node(h->keys);
    if (h->kind == kind_hash) {
        node(h->index);
        node(h->duplicates);
        if (h->duplicates) memory::note_trace(h->duplicates, memory::Trace::handles);
        if (h->duplicates) {
            uint32_t* lists = words(h->duplicates);
            for (uint32_t i = 0, n = word_count(h->duplicates); i < n; ++i) node(lists[i]);
        }
    }
    if (h->series == 0) return;
    if (h->kind < kind_nodes) {
        collector::mark_series(h->series);
        return;
    }
    // Node-keyed sets hold their keys weakly: the records' storage only. Plain
    // sets keep the values of their live records; the owner table keeps nothing.
    node(h->series);
    memory::note_trace(h->series, memory::Trace::records, t);
    if (h->kind == kind_nodes) {
        uint32_t n = record_cells(t);
        memory::Series* s = memory::buffer(h->series);
        uint32_t end = s->tail - s->head;
        for (uint32_t off = 0; off < end; off += h->index) {
            Cell* r = reinterpret_cast<Cell*>(s->at_head() + off);
            if (record_live(r)) collector::mark_cells(r + 1, r + 1 + n);
        }
    }
}

void set_node_cycles(NodeCycles fn) { g_node_cycles = fn; }

static int g_nodes_stay = 0;  // NodesStay guards alive

NodesStay::NodesStay() {
    if (g_nodes_stay++ == 0) collector::set_node_compaction_allowed(false);
}
NodesStay::~NodesStay() {
    if (--g_nodes_stay == 0) collector::set_node_compaction_allowed(true);
}

namespace {

// check() of a map past the header: every pair keyed once, under its hash,
// the removed ones counted.
const char* check_map(Node t) {
    const Header* h = hdr(t);
    uint32_t mask = h->buckets - 1, pairs = cell_count(h->series) / 2;
    const uint32_t* bk = words(h->keys);
    const uint32_t* hashes = bk + h->buckets;
    uint32_t occupied = 0, deleted = 0, dead = 0;
    for (uint32_t b = 0; b <= mask; ++b) {
        uint32_t x = bk[b];
        if (x == 0) continue;
        if (!map_occupied(x, mask)) {
            if (x != map_deleted(mask)) return "deleted bucket";
            ++deleted;
            continue;
        }
        ++occupied;
        uint32_t slot = map_position(x, mask);
        if (slot / 2 >= pairs) return "map key slot";
        if (slot / 2 >= h->upper) return "pair number past the threshold";
        uint32_t hash = hashes[slot / 2];
        if ((x & ~mask) != (hash & ~mask)) return "tag disagrees with the key's hash";
        if (hash != slot_hash(t, slot)) return "stored hash disagrees with the key's";
        if (cells(h->series)[slot + 1].header == 0) ++dead;
    }
    if (occupied != h->count) return "count";
    if (occupied + deleted != h->used) return "used";
    if (occupied != pairs) return "map pairs";
    if (dead != h->index) return "map removed count";
    return "";
}

}  // namespace

TableRoot::TableRoot(Node& t) {
    static bool registered = false;
    if (!registered) {
        collector::register_marker(mark_rooted);
        registered = true;
    }
    g_rooted.push_back(&t);
}

// Roots end in the reverse order of their making (they are scoped locals).
TableRoot::~TableRoot() { g_rooted.pop_back(); }

const char* check(Node t) {
    auto headless = [](Node n) { return n == 0 || memory::buffer(n)->head == 0; };
    if (!headless(t)) return "header series with head room";
    Header* h = hdr(t);
    if (!headless(h->keys)) return "bucket series with head room";
    if (h->kind == kind_hash) {
        if (!headless(h->index) || !headless(h->duplicates)) return "index series with head room";
        for (uint32_t i = 0; i < word_count(h->duplicates); ++i)
            if (!headless(words(h->duplicates)[i])) return "duplicate list with head room";
    }
    if (h->buckets < 4 || (h->buckets & (h->buckets - 1)) != 0) return "bucket count";
    if (h->used >= h->upper + 1 || h->upper > h->buckets) return "upper bound";
    if (memory::buffer(h->keys)->tail - memory::buffer(h->keys)->head != keys_bytes(h->kind, h->buckets, h->upper))
        return "bucket series size";
    if (h->kind == kind_map) return check_map(t);
    uint32_t occupied = 0, deleted = 0;
    const uint32_t* bk = words(h->keys);
    for (uint32_t b = 0; b < h->buckets; ++b) {
        uint32_t f = state_at(bk, b);
        if (f == f_deleted) ++deleted;
        if (f != f_occupied) continue;
        ++occupied;
        if (bk[2 * b] < tag_bit) return "tag without its top bit";
        int32_t slot = int32_t(bk[2 * b + 1]);
        if (h->kind == kind_hash) {
            bool bad = false;
            for_positions(t, slot, [&](uint32_t p) {
                if (p >= cell_count(h->series) || index_at(t, p) != b) bad = true;
            });
            if (bad) return "position index disagrees with a bucket";
            if (slot < 0 && word_count(dup_list(t, slot)) == 0) return "empty duplicate list";
        } else if (h->kind < kind_nodes && uint32_t(slot) >= cell_count(h->series)) {
            return "slot beyond the indexed series";
        }
        // A stale stamp means node numbers, and so identity hashes, changed:
        // the next use rebuilds.
        bool current = h->stamp == 0 || h->stamp == node_cycle() + 1;
        if (current && h->kind <= kind_symbols) {
            uint32_t at = h->kind == kind_hash ? first_position(t, slot) : uint32_t(slot);
            if (at < cell_count(h->series) && bk[2 * b] != tag_of(slot_hash(t, at)))
                return "tag disagrees with the key's hash";
        }
    }
    if (occupied != h->count) return "count";
    if (occupied + deleted != h->used) return "used";
    return "";
}

// --- relocation map ------------------------------------------------------------------------

namespace relocmap {

namespace {
// Flags are read a 32-bit word at a time.
size_t flag_bytes(uint32_t buckets) { return std::max<size_t>(buckets / 4, 4); }

Found find(const RelocMap* m, uint32_t key) {
    uint32_t mask = m->buckets - 1;
    uint32_t i = fmix32(key) & mask, first = i, k = 0;
    int32_t deleted = -1;
    for (;;) {
        uint32_t f = flag_at(m->flags, i);
        if (f == f_empty) return {-1, deleted >= 0 ? deleted : int32_t(i)};
        if (f == f_deleted)
            deleted = int32_t(i);
        else if (m->entries[2 * i] == key)
            return {int32_t(i), -1};
        i = (i + ++k) & mask;
        if (i == first || k > 2 * m->buckets) return {-1, deleted};
    }
}

int grow(RelocMap* m) {
    uint32_t buckets = m->buckets * 2;
    auto* entries = static_cast<uint32_t*>(std::malloc(size_t(buckets) * 8));
    auto* flags = static_cast<uint32_t*>(std::malloc(flag_bytes(buckets)));
    if (!entries || !flags) {
        std::free(entries);
        std::free(flags);
        return -1;
    }
    std::memset(flags, 0xAA, flag_bytes(buckets));
    RelocMap bigger{0, flags, entries, 0, buckets, uint32_t(0.77 * buckets + 0.5)};
    for (uint32_t i = 0; i < m->buckets; ++i) {
        if (flag_at(m->flags, i) != f_occupied) continue;
        Found f = find(&bigger, m->entries[2 * i]);
        uint32_t b = uint32_t(f.free);
        set_bucket(bigger.flags, b, f_occupied);
        bigger.entries[2 * b] = m->entries[2 * i];
        bigger.entries[2 * b + 1] = m->entries[2 * i + 1];
        bigger.count++;
        bigger.used++;
    }
    std::free(m->entries);
    std::free(m->flags);
    *m = bigger;
    return 0;
}
}  // namespace

RelocMap* make(uint32_t size) {
    // Plain process heap: a failed growth must answer -1, not end the process.
    auto* m = static_cast<RelocMap*>(std::calloc(1, sizeof(RelocMap)));
    if (!m) return nullptr;
    m->buckets = buckets_for(size);
    m->upper = upper_bound(m->buckets);
    m->flags = static_cast<uint32_t*>(std::malloc(flag_bytes(m->buckets)));
    m->entries = static_cast<uint32_t*>(std::malloc(size_t(m->buckets) * 8));
    if (!m->flags || !m->entries) {
        free(m);
        return nullptr;
    }
    std::memset(m->flags, 0xAA, flag_bytes(m->buckets));
    return m;
}

int put(RelocMap* m, uint32_t key, uint32_t value) {
    if (m->used >= m->upper && grow(m) < 0) return -1;
    Found f = find(m, key);
    uint32_t b;
    if (f.bucket >= 0) {
        b = uint32_t(f.bucket);
    } else {
        b = uint32_t(f.free);
        if (flag_at(m->flags, b) == f_empty) m->used++;
        set_bucket(m->flags, b, f_occupied);
        m->count++;
        m->entries[2 * b] = key;
    }
    m->entries[2 * b + 1] = value;
    return 0;
}

bool get(const RelocMap* m, uint32_t key, uint32_t* value) {
    Found f = find(m, key);
    if (f.bucket < 0) return false;
    *value = m->entries[2 * f.bucket + 1];
    return true;
}

void remove(RelocMap* m, uint32_t key) {
    Found f = find(m, key);
    if (f.bucket < 0) return;
    set_bucket(m->flags, uint32_t(f.bucket), f_deleted);
    m->count--;
}

bool next(const RelocMap* m, uint32_t* cursor, uint32_t* key, uint32_t* value) {
    while (*cursor < m->buckets) {
        uint32_t b = (*cursor)++;
        if (flag_at(m->flags, b) != f_occupied) continue;
        *key = m->entries[2 * b];
        *value = m->entries[2 * b + 1];
        return true;
    }
    return false;
}

void clear(RelocMap* m) {
    std::memset(m->flags, 0xAA, flag_bytes(m->buckets));
    m->count = 0;
    m->used = 0;
}

void free(RelocMap* m) {
    if (!m) return;
    std::free(m->flags);
    std::free(m->entries);
    std::free(m);
}

}  // namespace relocmap

}  // namespace zan::hashtable
