// The collector's relocation map: node handles to node handles, on the
// process heap, so that growing it may fail without ending the process.
// Open addressing with quadratic steps and two flag bits a bucket.
#include "runtime/relocmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/hashtable.h"
#include "runtime/hashtable_parts.h"

namespace zan::hashtable::relocmap {

using namespace detail;

namespace {

// Two flag bits a bucket: occupied, deleted or empty.
uint32_t flag_at(const uint32_t* f, uint32_t b) { return (f[b >> 4] >> ((b & 15) * 2)) & 3; }
// Sixteen buckets share a word: bucket 21 is in word 1 at shift 10. The old two bits are cleared
// first, since OR alone would mix the two states.
void set_bucket(uint32_t* f, uint32_t b, uint32_t v) {
    uint32_t shift = (b & 15) * 2;
    f[b >> 4] = (f[b >> 4] & ~(3u << shift)) | (v << shift);
}

// Flags are read a 32-bit word at a time.
size_t flag_bytes(uint32_t buckets) { return std::max<size_t>(buckets / 4, 4); }

// Answers the key's bucket, or -1 with a bucket where it can be inserted: the last deleted one
// passed, else the empty one that ended the probe. Masking needs a power-of-two bucket count.
// Steps grow by one (offsets 0, 1, 3, 6, 10), which then reaches each bucket before coming back to
// the first.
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

// Builds the doubled table aside and overwrites *m only at the end, so a failed allocation leaves
// the map as it was.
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
        // Keys are unique and the new table has no deleted buckets, so the probe ends at an empty
        // one. Deleted buckets are not carried over, which makes used equal count again.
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
    // Must come before find, because growing moves entries to other buckets. A full table grows,
    // or fails, even when the key is already present.
    if (m->used >= m->upper && grow(m) < 0) return -1;
    Found f = find(m, key);
    uint32_t b;
    if (f.bucket >= 0) {
        b = uint32_t(f.bucket);
    } else {
        b = uint32_t(f.free);
        // used also counts deleted buckets, so taking one over leaves it unchanged.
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
    // Marking the bucket empty would end probes early and hide keys placed beyond it. used stays
    // as it is for the same reason.
    set_bucket(m->flags, uint32_t(f.bucket), f_deleted);
    m->count--;
}

bool next(const RelocMap* m, uint32_t* cursor, uint32_t* key, uint32_t* value) {
    while (*cursor < m->buckets) {
        // The cursor moves on before the answer, so the entry just returned may be removed during
        // the walk; a put may grow the table and reorder it.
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

// Also takes the half-built map from make, whose calloc left unset pointers null.
void free(RelocMap* m) {
    if (!m) return;
    std::free(m->flags);
    std::free(m->entries);
    std::free(m);
}

}  // namespace zan::hashtable::relocmap
