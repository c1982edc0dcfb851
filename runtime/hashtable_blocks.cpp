// hash! and map! tables: the positions of a block's cells, or of a map's
// keys, keyed by the cells' values. A hash! keeps a position index and
// duplicate lists beside its buckets, so that the block may change under it
// position by position; a map!'s bucket is one word (see hashtable.h).
#include "runtime/hashtable.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/hashtable_parts.h"
#include "runtime/memory.h"

namespace zan::hashtable {

using namespace detail;

namespace {

constexpr uint32_t refresh_rebuild_above = 30000;

// --- hash! position index and duplicate lists -------------------------------------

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

// --- inserting the cells of kinds 0 and 1 ----------------------------------------------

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

}  // namespace

namespace detail {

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

void rebuild_hash(Node t, uint32_t requested) {
    Header* h = hdr(t);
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

}  // namespace detail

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
    // the general way.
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
    // Room first: running out halfway would leave positions tagged.
    moves.reserve(hi - lo);
    lists.reserve(hi - lo);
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

uint32_t removed(Node t) { return hdr(t)->kind == kind_map ? hdr(t)->index : 0; }
void set_removed(Node t, uint32_t n) {
    if (hdr(t)->kind == kind_map) hdr(t)->index = n;
}

}  // namespace zan::hashtable
