// The symbol table and context word tables (kind 2): the symbol table
// interns spellings into the symbol block, a word table finds a symbol's word
// record in a context. Both keep cell positions in wide buckets.
#include "runtime/hashtable.h"

#include <cstring>
#include <string>

#include "runtime/hashtable_parts.h"
#include "runtime/memory.h"

namespace zan::hashtable {

using namespace detail;

namespace {

const Node* g_symbol_table = nullptr;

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

}  // namespace

namespace detail {

uint32_t slot_hash(Node t, uint32_t slot) {
    const Cell& c = cells(hdr(t)->series)[slot];
    if (is(c, Type::symbol)) {
        auto [name, len] = entry_name(c);
        return hash_symbol_name(name, len);
    }
    if (hdr(t)->kind == kind_symbols) return fmix32(canonical_symbol(word_symbol(c)));
    return hash_value(c);
}

}  // namespace detail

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
    uint32_t canon = canonical_symbol(sym);
    uint32_t hash = fmix32(canon);
    auto find = [&] {
        Node words_block = hdr(t)->series;
        return probe(t, hash, [&](uint32_t slot) {
            uint32_t s = word_symbol(cells(words_block)[slot]);
            return any_case ? canonical_symbol(s) == canon : s == sym;
        });
    };
    Found f = find();
    if (f.bucket >= 0) return int32_t(buckets_of(t)[2 * f.bucket + 1]);
    if (!add) return -1;
    // Only a word that is missing grows the table: a full one that holds
    // the word (a context's table made at its size) stays as it is.
    if (hdr(t)->used >= hdr(t)->upper) {
        grow(t);
        f = find();
    }
    occupy(t, uint32_t(f.free), cell_count(hdr(t)->series), hash);
    return -1;
}

void set_symbol_table(const Node* table) { g_symbol_table = table; }

uint32_t canonical_symbol(uint32_t id) {
    Node t = g_symbol_table ? *g_symbol_table : 0;
    if (t == 0 || id == 0) return id;
    Node block = hdr(t)->series;
    if (id > cell_count(block)) return id;
    int32_t alias = int32_t(cells(block)[id - 1].w1);
    return alias > 0 ? uint32_t(alias) : id;
}

Node words_block(Node w) { return is_table(w) ? indexed_series(w) : w; }

}  // namespace zan::hashtable
