// Node-keyed record sets (kinds 3 and 4): a record of value cells for each
// key node, held weakly. A live record's first cell is unset with the key
// node in its second word, so marking never reaches the key through it; the
// collector deletes the records of keys that died and gives the live ones
// their keys' new handles when nodes move.
#include "runtime/hashtable.h"

#include <algorithm>
#include <cstring>

#include "runtime/collector.h"
#include "runtime/hashtable_parts.h"
#include "runtime/memory.h"

namespace zan::hashtable {

using namespace detail;

namespace {

void reset_record(Cell* r, Node key, uint32_t n) {
    r[0] = make_cell(Type::unset, key);
    for (uint32_t i = 1; i <= n; ++i) r[i] = unset_cell();
}

}  // namespace

namespace detail {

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

}  // namespace detail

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

}  // namespace zan::hashtable
