// The hash tables: making one, the byte series it is made of, growing and
// rebuilding for every kind, copying, and the invariant check. The kinds'
// own ways are in hashtable_blocks.cpp (hash!, map!), hashtable_symbols.cpp
// (symbol and word tables) and hashtable_records.cpp (node-keyed records);
// the collector's side is in hashtable_collector.cpp, hashing in
// hash_value.cpp. hashtable_parts.h describes a table's layout.
#include "runtime/hashtable.h"

#include <algorithm>
#include <cstring>

#include "runtime/hashtable_parts.h"
#include "runtime/memory.h"

namespace zan::hashtable {

using namespace detail;

namespace detail {

// The tail is set to the full length at once, so the bytes count as content rather than spare
// capacity. A zero fill makes buckets empty; with 0 bytes this yields an empty list.
Node new_bytes(uint32_t bytes, uint8_t fill) {
    Node n = memory::alloc_series(bytes, 1);
    memory::Series* s = memory::buffer(n);
    std::memset(s->at_head(), fill, bytes);
    s->tail = s->head + bytes;
    return n;
}

// Node n keeps its number and gets a fresh filled buffer, while the old buffer comes back to the
// caller, who reads what it still needs and then hands it to memory::release_old.
memory::Series* renew_bytes(Node n, uint32_t bytes, uint8_t fill) {
    memory::Renewed r = memory::renew_series(n, bytes);
    std::memset(r.fresh->data(), fill, bytes);
    r.fresh->tail = r.fresh->head + bytes;
    return r.old;
}

// Answers a buffer with room for `bytes` counted from the head. Growing may replace the buffer, so
// callers must go on with the answered pointer, not an earlier one. Capacity at least doubles and
// is rounded up to 16: a full 16-byte buffer asked for 20 gets max(32, 20) = 32.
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

// Appends k unset cells and answers the index of the first, which is the old cell count. They are
// filled before the tail moves over them, so no uninitialised cell ever counts as content.
uint32_t push_cells(Node n, uint32_t k) {
    uint32_t len = cell_count(n);
    memory::Series* s = reserve(n, uint64_t(len + k) * 16);
    Cell* c = s->cells();
    for (uint32_t i = 0; i < k; ++i) c[len + i] = unset_cell();
    s->tail = s->head + (len + k) * 16;
    return len;
}

// Keeps the bucket series and its size; zero is the empty tag. Only the bucket part is cleared, as
// the hashes behind a map's buckets mean nothing without a bucket naming their pair.
void empty_buckets(Node t) {
    Header* h = hdr(t);
    std::memset(memory::buffer(h->keys)->at_head(), 0, bucket_bytes(h->kind, h->buckets));
    h->count = 0;
    h->used = 0;
}

// Allocates before taking the header's address, because an allocation can move the header's
// buffer. The old bucket series is simply no longer named, and the caller has to insert the keys
// again.
void fresh_buckets(Node t, uint32_t buckets, uint32_t upper) {
    Node keys = new_bytes(keys_bytes(hdr(t)->kind, buckets, upper), 0);
    Header* h = hdr(t);
    h->keys = keys;
    h->buckets = buckets;
    h->upper = upper;
    h->count = 0;
    h->used = 0;
}

// --- stamps -----------------------------------------------------------------------------

[[gnu::noinline]] void rebuild_if_stale(Node t) {
    Header* h = hdr(t);
    // During a collection the stamp stays old as well, so the first use afterwards still rebuilds.
    // Map and symbol tables take neither branch below and are only stamped.
    if (h->stamp == node_cycle() + 1 || collector::collecting()) return;
    if (h->kind == kind_hash)
        resize(t, cell_count(h->series));
    else if (h->kind >= kind_nodes)
        rebuild_ptr(t);
    stamp_now(t);
}

// Makes room for one more key.
void grow(Node t) {
    Header* h = hdr(t);
    // With less than half the buckets live, the table is full of deleted ones, so asking for
    // buckets - 1 keeps the size and drops them; otherwise buckets + 1 doubles it. With 16
    // buckets, 7 keys request 15 and stay at 16, while 12 keys request 17 and get 32.
    uint32_t request = h->count * 2 < h->buckets ? h->buckets - 1 : h->buckets + 1;
    switch (h->kind) {
        case kind_hash: resize(t, request); break;
        case kind_map: resize_in_place(t, request); break;
        // Symbol tables grow in far bigger steps: 16 buckets with 12 keys request 16 * 17 = 272
        // and get 512.
        case kind_symbols: resize_in_place(t, 16 * request); break;
        default: break;
    }
}

}  // namespace detail

// --- tables ----------------------------------------------------------------------------

uint32_t buckets_for(uint32_t size) {
    // For 10 keys, 10 / 0.77 truncates to 12, which gives 16 buckets and an upper bound of 12.
    if (size < 4) size = 4;
    return next_pow2(uint64_t(size / 0.77));
}
// Rounds down, unlike resize_in_place, which rounds to nearest: 32 buckets give 24 here and 25
// there.
uint32_t upper_bound(uint32_t buckets) { return uint32_t(buckets * 0.77); }

Node make(uint32_t size, const Cell* series, Kind kind, uint32_t record_cells_) {
    // From here on set_seed has no effect, since the buckets about to be filled depend on the
    // seed.
    g_tables_made = true;
    Node t = new_bytes(sizeof(Header), 0);
    Building keep(t);
    hdr(t)->kind = kind;
    if (kind == kind_symbols && size >= 4000) size *= 2;
    if (kind >= kind_nodes) {
        // For record sets this field is the record size in bytes, one key cell plus the value
        // cells: 2 value cells give 48. for_each_record steps by it.
        hdr(t)->index = (record_cells_ + 1) * 16;
        stamp_now(t);
    }
    if (size < 4) size = 4;
    uint32_t buckets = buckets_for(size);
    fresh_buckets(t, buckets, upper_bound(buckets));
    if (kind == kind_hash) {
        // One word per position, the bucket holding it. The 0xFF fill gives 0xFFFFFFFF, which no
        // bucket number reaches. The node goes through a local so that hdr(t) is read after the
        // allocation.
        Node ix = new_bytes(size * 4, 0xFF);
        hdr(t)->index = ix;
        Node dups = new_bytes(0, 0);
        hdr(t)->duplicates = dups;
    }
    // Record sets ignore a given series and always make their own.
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

void resize(Node t, uint32_t requested) {
    Header* h = hdr(t);
    if (h->kind == kind_map || h->kind == kind_symbols) return resize_in_place(t, requested);
    if (h->kind >= kind_nodes) return rebuild_records(t, requested);
    rebuild_hash(t, requested);
}

void resize_in_place(Node t, uint32_t requested) {
    Header* h = hdr(t);
    // Every pair number of a map's storage must fit under the threshold.
    if (h->kind == kind_map) requested = std::max(requested, uint32_t(cell_count(h->series) / 2 / 0.77) + 1);
    uint32_t buckets = next_pow2(requested);
    uint32_t upper = uint32_t(0.77 * buckets + 0.5);
    // Leaves the table untouched when the keys would not stay below the new threshold; staying
    // below it guarantees empty buckets, on which every walk relies to end.
    if (h->count >= upper) return;
    if (h->kind == kind_map) return resize_map(t, buckets, upper);
    // The old buckets keep every hash: no key is read again. They are given
    // back at once, so that a growing table's discarded buckets neither wait
    // for a collection nor bring one on.
    Building keep(t);
    // Read before the header is overwritten below, as the loop runs over the old bucket count.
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
    // Deleted buckets were not carried over, so used falls back to the live count.
    h->used = count;
    memory::release_old(old);
}

Node copy(Node t, Node new_series) {
    Building keep(t);
    // The copied header still names the original's series; each one is replaced below, or the two
    // tables would share and change the same buckets.
    Node c = memory::copy_series(t);
    Building keep_copy(c);
    Node keys = memory::copy_series(hdr(t)->keys);
    hdr(c)->keys = keys;
    if (hdr(t)->kind == kind_hash) {
        Node ix = memory::copy_series(hdr(t)->index);
        hdr(c)->index = ix;
        Node dups = memory::copy_series(hdr(t)->duplicates);
        hdr(c)->duplicates = dups;
        // The copied outer list still holds the original's list nodes, so each inner list is
        // copied too. words(dups) is read again after each copy, which may have moved the buffer.
        for (uint32_t i = 0; i < word_count(dups); ++i) {
            Node list = memory::copy_series(words(dups)[i]);
            words(dups)[i] = list;
        }
    }
    if (hdr(t)->kind >= kind_nodes) {
        Node records = memory::copy_series(hdr(t)->series);
        hdr(c)->series = records;
    } else {
        // The buckets are taken over without rehashing, so new_series must hold the same cells at
        // the same positions.
        hdr(c)->series = new_series;
    }
    return c;
}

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
    // A used count equal to upper is still valid; only going past it is a fault.
    if (h->used >= h->upper + 1 || h->upper > h->buckets) return "upper bound";
    if (memory::buffer(h->keys)->tail - memory::buffer(h->keys)->head != keys_bytes(h->kind, h->buckets, h->upper))
        return "bucket series size";
    // Map buckets are one word, not a tag and slot pair, so the loop below could not read them.
    if (h->kind == kind_map) return check_map(t);
    uint32_t occupied = 0, deleted = 0;
    const uint32_t* bk = words(h->keys);
    for (uint32_t b = 0; b < h->buckets; ++b) {
        uint32_t f = state_at(bk, b);
        if (f == f_deleted) ++deleted;
        if (f != f_occupied) continue;
        ++occupied;
        if (bk[2 * b] < tag_bit) return "tag without its top bit";
        // In a hash! a negative slot names a duplicate list and any other is the position itself;
        // the signed reading tells them apart.
        int32_t slot = int32_t(bk[2 * b + 1]);
        if (h->kind == kind_hash) {
            bool bad = false;
            // Checks the link both ways: each position the bucket holds must lie inside the block
            // and have this bucket in the position index.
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
            // One position stands for a whole duplicate list, since equal keys share a hash.
            uint32_t at = h->kind == kind_hash ? first_position(t, slot) : uint32_t(slot);
            if (at < cell_count(h->series) && bk[2 * b] != tag_of(slot_hash(t, at)))
                return "tag disagrees with the key's hash";
        }
    }
    // The header's counters must match the buckets: 3 occupied and 2 deleted require count 3 and
    // used 5.
    if (occupied != h->count) return "count";
    if (occupied + deleted != h->used) return "used";
    return "";
}

}  // namespace zan::hashtable
