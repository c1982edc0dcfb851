// The hash table: hashing, capacity rules, and every table kind checked
// against a plain model under random operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "datatypes/symbol.h"
#include "runtime/collector.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"

using namespace zan;
namespace ht = zan::hashtable;

namespace {

// A series of cells the test owns, rooted for the test's life.
struct Block {
    // The members are built in the order they are declared, so the node exists before the root
    // takes hold of it; swapping the two would root an unset node.
    Node node;
    collector::NodeRoot root;
    // The tail is set back to the head so that the block starts with no cells, whatever length the
    // allocator gave it. The capacity is room only, and insert widens it when needed.
    explicit Block(uint32_t capacity = 8) : node(memory::alloc_cells(capacity)), root(node) {
        memory::buffer(node)->tail = memory::buffer(node)->head;
    }
    uint32_t length() const { return memory::buffer(node)->length(); }
    // The reference points into the buffer, so it holds until the block grows or a collection
    // moves the buffer. Callers copy the cell or write through the reference at once.
    Cell& at(uint32_t i) { return memory::buffer(node)->cells()[i]; }
    // Makes room for n cells counted from the head. Offsets are in bytes and a cell takes 16, so n
    // cells need head + 16n; when that passes the capacity, the block asks for twice the need plus
    // one cell. For n = 9 that is 304 bytes where 144 would do, which keeps repeated appends from
    // expanding at each step.
    void reserve(uint32_t n) {
        memory::Series* s = memory::buffer(node);
        if (s->head + n * 16 > s->capacity) memory::expand_series_copy(node, uint64_t(n) * 32 + 16);
    }
    // Opens a gap at i and writes the cell there; i may equal the length, which makes it an
    // append. It touches the block alone, so a table over this block must be told of the shift
    // separately, as HashBlock::insert does.
    void insert(uint32_t i, Cell c) {
        uint32_t len = length();
        reserve(len + 1);
        // The series is looked up after reserve, not before, because an expansion may replace the
        // buffer that an earlier pointer named.
        memory::Series* s = memory::buffer(node);
        Cell* cells = s->cells();
        // Source and target overlap by all but one cell, so this has to be memmove. With len 5 and
        // i 2, three cells (48 bytes) go from 2..4 to 3..5.
        std::memmove(cells + i + 1, cells + i, size_t(len - i) * 16);
        cells[i] = c;
        s->tail += 16;
    }
    void append(Cell c) { insert(length(), c); }
    // Closes the gap left by n cells from i on. The caller keeps i + n within the length;
    // otherwise the unsigned count len - i - n would wrap to a huge size.
    void erase(uint32_t i, uint32_t n) {
        uint32_t len = length();
        memory::Series* s = memory::buffer(node);
        Cell* cells = s->cells();
        std::memmove(cells + i, cells + i + n, size_t(len - i - n) * 16);
        s->tail -= n * 16;
    }
    Cell value(Type t = Type::block) const { return series_cell(t, node); }
};

// Builds a text cell with one byte per character. Nothing roots the new series, so a caller either
// switches the collector off or stores the cell in a rooted block before the next collection.
Cell str(const std::string& text, Type t = Type::string) {
    Node n = memory::alloc_series(uint32_t(text.size()), 1);
    memory::Series* s = memory::buffer(n);
    std::memcpy(s->at_head(), text.data(), text.size());
    s->tail = s->head + uint32_t(text.size());
    return series_cell(t, n);
}

// The symbol is made from the name exactly as spelled, so two spellings that differ in case give
// two symbols. Whether they meet is then left to the hashing and the compare mode.
Cell word(const char* name, Type t = Type::word) {
    return make_cell(t, 0, symbol::make(name), uint32_t(-1));
}

}  // namespace

// --- hashing -------------------------------------------------------------------------

TEST(Murmur3, PublishedVectors) {
    // The input is a std::string rather than a char pointer, so its length travels with it and the
    // case of four zero bytes is hashed as four bytes, not as an empty text.
    struct Case {
        std::string bytes;
        uint32_t seed, hash;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7},
        {"", 0xFFFFFFFF, 0x81F16F39},
        {std::string("\0\0\0\0", 4), 0, 0x2362F9DE},
        {"\xFF\xFF\xFF\xFF", 0, 0x76293B50},
        {"\x21\x43\x65\x87", 0, 0xF55B516B},
        {"\x21\x43\x65", 0, 0x7E4A8634},
        {"\x21\x43", 0, 0xA0F7B07A},
        {"\x21", 0, 0x72661CF4},
        {"aaaa", 0x9747B28C, 0x5A97808A},
        {"aaa", 0x9747B28C, 0x283E0130},
        {"aa", 0x9747B28C, 0x5D211726},
        {"a", 0x9747B28C, 0x7FA09EA6},
        {"abcd", 0x9747B28C, 0xF0478627},
        {"abc", 0x9747B28C, 0xC84A62DD},
        {"ab", 0x9747B28C, 0x74875592},
        {"Hello, world!", 0x9747B28C, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 0x9747B28C, 0x2FA826CD},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ht::murmur3(c.bytes.data(), c.bytes.size(), c.seed), c.hash)
            << '"' << c.bytes << "\" seed " << c.seed;
}

TEST(Hashing, FixedValuesAndCaseRules) {
    collector::set_enabled(false);  // the strings here are held by no root
    EXPECT_EQ(ht::hash_value(none_cell()), 0xFFFFFFFFu);
    EXPECT_EQ(ht::hash_value(unset_cell()), 0xFFFFFFFEu);
    EXPECT_EQ(ht::hash_value(integer_cell(7)), ht::hash_integer(7));
    // A char and an integer of the same number land on the same hash, so an equal hash alone does
    // not prove that two keys are equal; the key compare still has to decide.
    EXPECT_EQ(ht::hash_value(char_cell(7)), ht::hash_integer(7));
    EXPECT_EQ(ht::hash_pointer(12345), ht::fmix32(12345));

    // A symbol name hashes its ASCII-lowered bytes; other bytes stay as they are.
    std::string lowered = "hello-world\xC3\x89";
    // Lowering ASCII letters does not change the byte count, so the length of the lowered text
    // serves for both. The two trailing bytes are equal on both sides because they lie outside
    // ASCII and must come through untouched.
    EXPECT_EQ(ht::hash_symbol_name("HeLLo-World\xC3\x89", lowered.size()),
              ht::murmur3(lowered.data(), lowered.size()));

    // Strings: case folded unless asked not to; one step per code point, so
    // the same text in two- and four-byte units hashes as in one-byte units.
    EXPECT_EQ(ht::hash_value(str("ABC")), ht::hash_value(str("abc")));
    // The second argument asks for case-sensitive hashing, so the two spellings that shared a hash
    // above must now part.
    EXPECT_NE(ht::hash_string(str("ABC"), true), ht::hash_string(str("abc"), true));
    for (uint32_t unit : {2u, 4u}) {
        const char* text = "Key-\xC9t\xE9";  // Latin-1 letters above ASCII
        size_t n = std::strlen(text);
        Node wide = memory::alloc_series(uint32_t(n), unit);
        memory::Series* s = memory::buffer(wide);
        for (size_t i = 0; i < n; ++i) {
            // The cast through uint8_t comes first because char may be signed: 0xC9 would
            // otherwise widen to 0xFFFFFFC9, and the four-byte unit would hold a wrong code point.
            uint32_t cp = uint8_t(text[i]);
            std::memcpy(s->at_head() + i * unit, &cp, unit);  // little-endian: the low bytes
        }
        // The tail is a byte offset, so the character count is scaled by the unit: these 7
        // characters end 14 bytes past the head in two-byte units and 28 in four-byte units.
        s->tail = s->head + uint32_t(n * unit);
        Node narrow = memory::alloc_series(uint32_t(n), 1);
        s = memory::buffer(narrow);
        std::memcpy(s->at_head(), text, n);
        s->tail = s->head + uint32_t(n);
        // Both the folding and the exact hash must be free of the unit width, so each is compared
        // between the wide and the narrow series.
        for (bool case_sensitive : {false, true})
            EXPECT_EQ(ht::hash_string(series_cell(Type::string, wide), case_sensitive),
                      ht::hash_string(series_cell(Type::string, narrow), case_sensitive))
                << "unit " << unit;
    }
    // The same letters in another order must hash apart, which a plain sum of the characters would
    // not manage.
    EXPECT_NE(ht::hash_string(str("ab"), true), ht::hash_string(str("ba"), true));
    // The head index counts: only the characters from the head on.
    Cell tail_part = str("xxabc");
    // w1 is the cell's head index, counted in characters. Setting it to 2 skips the leading xx, so
    // the cell stands for abc though its series still holds five characters.
    tail_part.w1 = 2;
    EXPECT_EQ(ht::hash_value(tail_part), ht::hash_value(str("abc")));

    // Words hash their canonical symbol, so every letter case meets.
    EXPECT_EQ(ht::hash_value(word("Hash-Case")), ht::hash_value(word("hash-case")));
    // The word type does not enter the hash: a set-word and a word with the same canonical symbol
    // meet. Map lookups depend on this, since there the two kinds of word count as one key.
    EXPECT_EQ(ht::hash_value(word("hash-case", Type::set_word)), ht::hash_value(word("HASH-CASE")));
}

TEST(Hashing, KeyEqualityByMode) {
    collector::set_enabled(false);  // the strings here are held by no root
    // Each row gives a pair of cells and the answer expected in the two modes. Rows with cells of
    // different types expect false in both, even when the contents agree, as with integer 3 and
    // float 3.0.
    struct Case {
        Cell a, b;
        bool any_case, case_sensitive;
    };
    const Case cases[] = {
        {str("abc"), str("ABC"), true, false},
        {str("abc"), str("abc"), true, true},
        {str("abc"), str("abc", Type::file), false, false},
        {str("abc"), str("abcd"), false, false},
        {word("eqw"), word("EQW"), true, false},
        {word("eqw"), word("eqw", Type::set_word), false, false},
        {integer_cell(3), integer_cell(3), true, true},
        {integer_cell(3), float_cell(3.0), false, false},
        {none_cell(), none_cell(), true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ht::keys_equal(c.a, c.b, ht::Mode::any_case), c.any_case);
        EXPECT_EQ(ht::keys_equal(c.a, c.b, ht::Mode::case_sensitive), c.case_sensitive);
    }
    // Map keys: any word is a set-word.
    EXPECT_TRUE(ht::keys_equal(word("mk"), word("mk", Type::set_word), ht::Mode::any_case, true));
    // The last argument merges the word types but leaves the letter case to the mode, so a
    // lit-word and a get-word match here across two spellings because the mode is any_case.
    EXPECT_TRUE(ht::keys_equal(word("mk", Type::lit_word), word("MK", Type::get_word),
                               ht::Mode::any_case, true));
}

// --- sizes -------------------------------------------------------------------------------

TEST(HashTable, SizesAndBounds) {
    struct Case {
        uint32_t size;
        ht::Kind kind;
        uint32_t buckets, upper;
    };
    // In these rows upper is the bucket count times 0.77, rounded down: 16 gives 12.32, so 12, and
    // 8192 gives 6307.84, so 6307. The symbols kind takes a step up at a size of 4000, to twice
    // the buckets that kind_hash gets for the same size, while 3999 still gets 8192.
    const Case cases[] = {
        {0, ht::kind_hash, 8, 6},
        {3, ht::kind_map, 8, 6},
        {4, ht::kind_nodes, 8, 6},
        {10, ht::kind_hash, 16, 12},
        {4000, ht::kind_symbols, 16384, 12615},
        {3999, ht::kind_symbols, 8192, 6307},
        {4000, ht::kind_hash, 8192, 6307},
    };
    for (const Case& c : cases) {
        Node t = ht::make(c.size, nullptr, c.kind, 1);
        ht::Header h = ht::header(t);
        EXPECT_EQ(h.buckets, c.buckets) << c.size;
        EXPECT_EQ(h.upper, c.upper) << c.size;
        EXPECT_EQ(h.count, 0u);
        EXPECT_STREQ(ht::check(t), "");
    }
}

// --- hash! against a model ------------------------------------------------------------------

namespace {

// A hash! block and its table, changed the way the block actions change them,
// and compared with a linear search after every step.
struct HashBlock {
    // The order of these members matters: make_table reads the block, and the root takes the
    // table, so block, table and root must be built in this sequence.
    Block block;
    Node table;
    ht::TableRoot root;
    HashBlock() : table(make_table()), root(table) {}
    // The table starts at the smallest size over an empty block, so the tests that use this helper
    // pass through growth as they add cells. It refers to the block's series, which is how put
    // needs nothing but a position to find its key.
    Node make_table() {
        Cell v = block.value();
        return ht::make(0, &v, ht::kind_hash);
    }

    // The block changes first, then the positions from i on are raised by one, and only then is
    // the new cell indexed. With len 5 and i 2, refresh turns 2, 3, 4 into 3, 4, 5 and put then
    // adds 2. Putting before the refresh would leave two entries claiming position 2. When i
    // equals the length, the refreshed count is zero.
    void insert(uint32_t i, Cell c) {
        uint32_t len = block.length();
        block.insert(i, c);
        ht::refresh(table, 1, i, len - i, false);
        ht::put(table, i);
    }
    // The positions leave the table while the block still holds their cells, because the keys are
    // read from there. After the erase the cells behind the gap are renumbered: with len 6, i 1
    // and n 2, positions 3, 4, 5 become 1, 2, 3.
    void remove(uint32_t i, uint32_t n) {
        uint32_t len = block.length();
        ht::clear_range(table, i, n);
        block.erase(i, n);
        ht::refresh(table, -int32_t(n), i + n, len - i - n, false);
    }
    // The target index counts in the block after the n cells were cut out, so it may be at most
    // length - n. For a b c d e with from 0, n 2 and to 3, the cut leaves c d e and the result is
    // c d e a b. The table is told last, when the block already has its new order.
    void move(uint32_t to, uint32_t from, uint32_t n) {
        std::vector<Cell> cells(block.length());
        for (uint32_t i = 0; i < cells.size(); ++i) cells[i] = block.at(i);
        std::vector<Cell> moved(cells.begin() + from, cells.begin() + from + n);
        cells.erase(cells.begin() + from, cells.begin() + from + n);
        cells.insert(cells.begin() + to, moved.begin(), moved.end());
        for (uint32_t i = 0; i < cells.size(); ++i) block.at(i) = cells[i];
        ht::move(table, to, from, n);
    }

    // The slow answer that the table's get is held to: it scans the whole block, keeps the
    // positions that start, skip and direction allow, and returns -1 when none holds the key.
    int32_t linear(Cell key, uint32_t start, uint32_t skip, ht::Mode mode, bool last,
                   bool reverse) {
        int32_t best = -1;
        for (uint32_t p = 0; p < block.length(); ++p) {
            // A forward search includes start itself and a reverse one does not. With start 5 and
            // skip 2 the forward search looks at 5, 7, 9 and so on, and the reverse one at 3 and
            // 1.
            bool ok = reverse ? p < start && (start - p) % skip == 0
                              : p >= start && (p - start) % skip == 0;
            if (!ok || !ht::keys_equal(block.at(p), key, mode)) continue;
            bool nearer = best < 0 || (reverse ? p > uint32_t(best) : p < uint32_t(best));
            // Here nearer means closer to start, so last = false keeps the closest match and last
            // = true the farthest one. Matches at 2, 6 and 9 with start 0 give 2 going forward, or
            // 9 with last set; in reverse from 10 they give 9, or 2 with last set.
            if (best < 0 || nearer != last) best = int32_t(p);
        }
        return best;
    }
};

}  // namespace

TEST(HashBlock, RandomOperationsMatchLinearSearch) {
    std::mt19937 rng(20261210);
    HashBlock hb;
    std::vector<Cell> keys;
    // The keys come from a small pool so that duplicates are common. The texts hold three
    // spellings of abc and two of xyz, which makes the two compare modes give different answers on
    // the same block.
    for (int i = 0; i < 40; ++i) keys.push_back(integer_cell(i));
    const char* texts[] = {"abc", "ABC", "Abc", "xyz", "XYZ", "q"};
    for (const char* t : texts) keys.push_back(str(t));
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };

    for (int step = 0; step < 3000; ++step) {
        uint32_t len = hb.block.length();
        // Five draws in ten insert, three remove and two move. A block of fewer than four cells is
        // forced to insert, so the other branches have cells to work on.
        uint32_t op = pick(10);
        if (op < 5 || len < 4) {
            hb.insert(pick(len + 1), keys[pick(uint32_t(keys.size()))]);
        } else if (op < 8) {
            uint32_t i = pick(len);
            // The count is one to three cells but is cut to what lies behind i, so the range stays
            // inside the block: at the last cell it can only be one.
            hb.remove(i, 1 + pick(std::min<uint32_t>(3, len - i)));
        } else {
            uint32_t n = 1 + pick(3);
            if (n > len) continue;
            // Both indexes are drawn from the length - n + 1 places that exist once the n cells
            // are cut out, which is the range that move expects for its target.
            uint32_t from = pick(len - n + 1), to = pick(len - n + 1);
            hb.move(to, from, n);
        }
        ASSERT_STREQ(ht::check(hb.table), "") << "step " << step;
        // The structure check runs after each change, but the full set of searches is costly and
        // runs on one step in seven.
        if (step % 7) continue;
        for (const Cell& k : keys) {
            // The start may equal the length. A forward search from there has no cell to look at
            // and must give -1, while a reverse one may still look at cells before it.
            uint32_t start = pick(hb.block.length() + 1), skip = 1 + pick(3);
            for (ht::Mode mode : {ht::Mode::any_case, ht::Mode::case_sensitive})
                for (bool last : {false, true})
                    for (bool reverse : {false, true})
                        ASSERT_EQ(ht::get(hb.table, k, start, skip, mode, last, reverse),
                                  hb.linear(k, start, skip, mode, last, reverse))
                            << "step " << step << " start " << start << " skip " << skip;
        }
    }
}

TEST(HashBlock, MatchesMultimapThroughGrowthAndRemoval) {
    // Positions never move here: the table is a multimap from key to positions.
    // Cells are appended or changed in place, as append and poke do.
    std::mt19937 rng(7);
    HashBlock hb;
    std::unordered_multimap<int32_t, uint32_t> model;
    // Marks the positions that still hold their first key. A position is changed at most once, so
    // the model and the block agree on what is to be taken out.
    std::vector<bool> live;
    for (int i = 0; i < 5000; ++i) {
        int32_t k = int32_t(rng() % 700);
        hb.block.append(integer_cell(k));
        ht::put(hb.table, hb.block.length() - 1);
        model.emplace(k, hb.block.length() - 1);
        live.push_back(true);
        if (rng() % 3 == 0) {
            uint32_t p = rng() % hb.block.length();
            if (live[p]) {
                // The cell is changed (as by poke): its key leaves, a new one comes.
                ht::remove(hb.table, p);
                live[p] = false;
                // The old key is read from the cell here, so this lookup has to come before the
                // cell is overwritten below; remove above needs the old cell in place as well.
                auto range = model.equal_range(int_of(hb.block.at(p)));
                for (auto it = range.first; it != range.second; ++it)
                    if (it->second == p) {
                        // Several positions may share the key, so just the entry for p goes.
                        // Erasing makes the iterator invalid, hence the break straight after it.
                        model.erase(it);
                        break;
                    }
                // The new keys start at 100000, clear of the 0 to 699 range that is searched
                // later, so the model does not have to record them.
                hb.block.at(p) = integer_cell(100000 + i);
                ht::put(hb.table, p);
            }
        }
    }
    ASSERT_STREQ(ht::check(hb.table), "");
    // Shows that the run did pass through several growths, so the lookups below test entries that
    // were carried over and not just freshly put ones.
    EXPECT_GT(ht::header(hb.table).buckets, 512u);
    for (int32_t k = 0; k < 700; ++k) {
        auto range = model.equal_range(k);
        std::vector<uint32_t> want;
        for (auto it = range.first; it != range.second; ++it) want.push_back(it->second);
        std::sort(want.begin(), want.end());
        int32_t first = want.empty() ? -1 : int32_t(want.front());
        int32_t last = want.empty() ? -1 : int32_t(want.back());
        EXPECT_EQ(ht::get(hb.table, integer_cell(k)), first) << k;
        EXPECT_EQ(ht::get(hb.table, integer_cell(k), 0, 1, ht::Mode::any_case, true), last) << k;
        // get_next walks every occurrence once.
        ht::Probe probe;
        // The probe keeps the walk's place between calls, so each key begins with a new one. The
        // order in which positions come back is not relied on, hence the sort before comparing; a
        // position given twice or left out would still show.
        std::vector<uint32_t> seen;
        for (int32_t p; (p = ht::get_next(hb.table, integer_cell(k), probe)) >= 0;)
            seen.push_back(uint32_t(p));
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, want) << k;
    }
}

// Counting integers take their home buckets, one probe each; keys a power of
// two apart all share one home bucket, and each is still found (by both
// ways), and a missing one still ends its walk.
TEST(HashBlock, CountingKeysTakeTheirHomesAndStridedKeysPart) {
    const uint32_t n = 4000;
    for (uint32_t shift : {0u, 12u, 16u, 20u}) {
        HashBlock hb;
        auto key = [&](uint32_t k) { return integer_cell(int32_t(k << shift)); };
        for (uint32_t k = 0; k < n; ++k) {
            hb.block.append(key(k));
            ht::put(hb.table, k);
        }
        ASSERT_STREQ(ht::check(hb.table), "") << "shift " << shift;
        for (uint32_t k = 0; k < n; ++k) {
            ASSERT_EQ(ht::get(hb.table, key(k)), int32_t(k)) << "shift " << shift << " key " << k;
            // get_integer is a second way to look up the same keys, so it must agree with the
            // general get for found keys here and for missing ones below.
            ASSERT_EQ(ht::get_integer(hb.table, key(k), 0), int32_t(k)) << "shift " << shift;
        }
        for (uint32_t k : {n, n + 1, n + 90}) {  // all below 2^12: no wrap at shift 20
            EXPECT_EQ(ht::get(hb.table, key(k)), -1) << "shift " << shift;
            EXPECT_EQ(ht::get_integer(hb.table, key(k), 0), -1) << "shift " << shift;
        }
        // The home bucket check below holds for unshifted keys alone; the strided ones collide by
        // design and have to settle elsewhere.
        if (shift != 0) continue;
        ht::Header h = ht::header(hb.table);
        const auto* buckets = reinterpret_cast<const uint32_t*>(memory::buffer(h.keys)->data());
        // A bucket is two 32-bit numbers and the second is compared with the position. The bucket
        // count is a power of two, so the mask gives the home bucket. As key k was put at position
        // k, finding k there proves that no key was pushed out of its home.
        for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(buckets[2 * (k & (h.buckets - 1)) + 1], k);
    }
}

TEST(HashBlock, MadeSmallerThanItsBlock) {
    // Growing while the block is put re-inserts the cells not put yet too.
    Block b;
    for (int i = 0; i < 100; ++i) b.append(integer_cell(i % 30));
    Cell v = b.value(Type::hash);
    Node t = ht::make(0, &v, ht::kind_hash);
    ht::TableRoot keep(t);
    ASSERT_STREQ(ht::check(t), "");
    // The count is of distinct keys, not of positions: 100 cells with values i % 30 hold 30 keys.
    EXPECT_EQ(ht::count(t), 30u);
    EXPECT_EQ(ht::get(t, integer_cell(29)), 29);
    EXPECT_EQ(ht::get(t, integer_cell(29), 0, 1, ht::Mode::any_case, true), 89);
    // Key 5 stands at 5, 35, 65 and 95, so the first one at or after 40 is 65. In the same way key
    // 29 stands at 29, 59 and 89, which gives the first and last answers above.
    EXPECT_EQ(ht::get(t, integer_cell(5), 40), 65);
}

TEST(HashBlock, RefreshOfManyPositionsRebuilds) {
    HashBlock hb;
    const uint32_t n = 40000;
    for (uint32_t i = 0; i < n; ++i) {
        hb.block.append(integer_cell(int32_t(i)));
        ht::put(hb.table, i);
    }
    // Inserting at the front shifts all 40000 positions in one refresh, the largest shift this
    // block can ask for. Afterwards integer i stands at i + 1.
    hb.insert(0, integer_cell(-1));
    ASSERT_STREQ(ht::check(hb.table), "");
    for (uint32_t i : {0u, 1u, 20000u, n - 1})
        EXPECT_EQ(ht::get(hb.table, integer_cell(int32_t(i))), int32_t(i + 1));
    EXPECT_EQ(ht::get(hb.table, integer_cell(-1)), 0);
    hb.remove(0, 2);
    EXPECT_EQ(ht::get(hb.table, integer_cell(0)), -1);
    // The removal took -1 and 0 off the front. Integer 5 had stood at 6 since the insertion, so
    // two cells fewer in front of it put it at 4.
    EXPECT_EQ(ht::get(hb.table, integer_cell(5)), 4);
}

TEST(HashBlock, ClearEmptiesBlockAndTable) {
    HashBlock hb;
    for (int i = 0; i < 20; ++i) {
        hb.block.append(integer_cell(i % 5));
        ht::put(hb.table, uint32_t(i));
    }
    ht::clear_range(hb.table, 0, 100);  // cut to the block: the whole block
    EXPECT_EQ(ht::count(hb.table), 0u);
    EXPECT_EQ(ht::get(hb.table, integer_cell(1)), -1);
    // clear_range emptied the table but left the 20 cells in the block, so a position can be
    // indexed again: the cell at 3 still holds integer 3.
    ht::put(hb.table, 3);
    EXPECT_EQ(ht::get(hb.table, integer_cell(3)), 3);
    // Unlike clear_range, this cuts the block too, as the zero length on the next line shows.
    ht::clear(hb.table);
    EXPECT_EQ(hb.block.length(), 0u);
    EXPECT_EQ(ht::count(hb.table), 0u);
    EXPECT_STREQ(ht::check(hb.table), "");
}

TEST(HashBlock, IdentityKeysStampAndRebuildAfterNodeCycles) {
    // The counter is static so that the lambda can read it without a capture; only a lambda with
    // no capture converts to a plain function pointer.
    static uint32_t cycles = 0;
    ht::set_node_cycles([] { return cycles; });
    HashBlock hb;
    Block inner;
    hb.block.append(inner.value());
    ht::put(hb.table, 0);
    // The stamp is the cycle count plus one: 1 at cycle 0, and 4 once the count is 3. A lookup
    // that finds the count has moved on brings the table up to date first, which is why get
    // changes the stamp below.
    EXPECT_EQ(ht::header(hb.table).stamp, 1u);
    cycles = 3;
    EXPECT_EQ(ht::get(hb.table, inner.value()), 0);
    EXPECT_EQ(ht::header(hb.table).stamp, 4u);
    // The hook outlives the test, so it is taken out here; left in place, later tests would go on
    // reading this test's counter.
    ht::set_node_cycles(nullptr);
}

// --- map! ---------------------------------------------------------------------------------

TEST(Map, RepeatedKeyKeepsLastValueAndOnePair) {
    Block b;
    Cell pairs[] = {word("k1", Type::set_word), integer_cell(1), str("s"), integer_cell(2),
                    word("K1", Type::set_word), integer_cell(3), str("S"), integer_cell(4),
                    integer_cell(9), integer_cell(5)};
    for (const Cell& c : pairs) b.append(c);
    Cell v = b.value(Type::map);
    Node t = ht::make(5, &v, ht::kind_map);
    ht::TableRoot keep(t);
    // Building the map edits the block. The pairs for K1 and S repeat earlier keys, so their
    // values 3 and 4 move to the first pairs and the repeated pairs go, leaving three pairs in six
    // cells.
    ASSERT_EQ(b.length(), 6u);
    EXPECT_EQ(int_of(b.at(1)), 3);
    EXPECT_EQ(int_of(b.at(3)), 4);
    EXPECT_EQ(ht::count(t), 3u);
    // Any word finds its set-word key; a key stays found after the removals.
    EXPECT_EQ(ht::get(t, word("k1", Type::lit_word)), 0);
    EXPECT_EQ(ht::get(t, str("S")), 2);
    // The surviving key keeps its first spelling, a small s, so the capital is found when case is
    // ignored but not in case-sensitive mode.
    EXPECT_EQ(ht::get(t, str("S"), 0, 1, ht::Mode::case_sensitive), -1);
    // Integer 9 stood at 8 in the source and stands at 4 now that two pairs before it are gone;
    // its entry must name the new place.
    EXPECT_EQ(ht::get(t, integer_cell(9)), 4);
    EXPECT_STREQ(ht::check(t), "");
}

TEST(Map, DeleteAndReinsertReusesTheBucket) {
    Block b;
    b.append(integer_cell(1));
    b.append(integer_cell(10));
    Cell v = b.value(Type::map);
    Node t = ht::make(4, &v, ht::kind_map);
    ht::TableRoot keep(t);
    uint32_t used = ht::header(t).used;
    ht::remove(t, 0);
    EXPECT_EQ(ht::get(t, integer_cell(1)), -1);
    // Removing a key does not lower the used count: the bucket still counts as taken, while count
    // goes down. Putting the key again takes that same bucket, so used stands still once more.
    EXPECT_EQ(ht::header(t).used, used);
    EXPECT_EQ(ht::put(t, 0), 0);
    EXPECT_EQ(ht::header(t).used, used);
    EXPECT_EQ(ht::count(t), 1u);
    EXPECT_EQ(ht::get(t, integer_cell(1)), 0);
}

// Text keys of every length the word-wise compare splits differently
// (8-byte words, a 4-byte one, single bytes), found only by an equal text:
// one byte off anywhere misses, case counts by mode, and the same text in
// wider units, or from a head index, is the same key.
// A map's bucket holds its pair number under the mask: pairs forgotten and
// put again (the same key, so into the bucket it left) raise the pair numbers
// past the threshold while the used count stands still, and the table must
// grow for them.
TEST(Map, PairNumbersPastTheThresholdGrowTheTable) {
    Block b;
    for (int32_t k : {7, 8}) {
        b.append(integer_cell(k));
        b.append(integer_cell(k));
    }
    Cell v = b.value(Type::map);
    Node t = ht::make(4, &v, ht::kind_map);
    ht::TableRoot keep(t);
    // Holds the position of the pair that key 7 currently has, starting with the first pair. Key 8
    // stays at position 2 throughout and shows that growth does not lose a key nobody touches.
    uint32_t upper = ht::header(t).upper, at = 0;
    for (int32_t i = 0; i < int32_t(3 * upper); ++i) {
        ht::remove(t, at);
        // The forgotten pair stays in the block as dead cells, so positions climb while the count
        // of keys stays at two. On round i the new pair starts at 4 + 2i, which is pair number 2 +
        // i; with an upper of 6, pair number 6 comes up at i = 4.
        at = b.length();
        b.append(integer_cell(7));
        b.append(integer_cell(i));
        ASSERT_EQ(ht::put(t, at), int32_t(at)) << i;
        ASSERT_EQ(ht::get(t, integer_cell(7)), int32_t(at)) << i;
        ASSERT_EQ(ht::get(t, integer_cell(8)), 2) << i;
        ASSERT_EQ(ht::count(t), 2u);
        ASSERT_GT(ht::header(t).upper, at / 2) << i;
    }
}

// A copied map keeps its keys' hashes: the copy grows from them on its own
// and finds every key, the original none of the new ones.
TEST(Map, CopyGrowsFromItsOwnHashes) {
    collector::set_enabled(false);  // the key strings are held by no root
    Block b;
    for (int i = 0; i < 20; ++i) {
        b.append(str("key" + std::to_string(i)));
        b.append(integer_cell(i));
    }
    Cell v = b.value(Type::map);
    Node t = ht::make(0, &v, ht::kind_map);
    ht::TableRoot keep(t);
    Block c;
    // The cells are copied but the texts behind them are shared: both blocks name the same string
    // series. What has to be separate is the block and the table over it.
    for (uint32_t i = 0; i < b.length(); ++i) c.append(b.at(i));
    Node copy = ht::copy(t, c.node);
    ht::TableRoot keep_copy(copy);
    uint32_t buckets = ht::header(copy).buckets;
    for (int i = 20; i < 2000; ++i) {
        c.append(str("key" + std::to_string(i)));
        c.append(integer_cell(i));
        // For a new key put returns the position it was given. Another number would mean the key
        // was taken for one already in the map.
        ASSERT_EQ(ht::put(copy, c.length() - 2), int32_t(c.length() - 2));
    }
    EXPECT_GT(ht::header(copy).buckets, buckets);
    EXPECT_STREQ(ht::check(copy), "");
    EXPECT_STREQ(ht::check(t), "");
    for (int i = 0; i < 2000; ++i) {
        EXPECT_EQ(ht::get(copy, str("KEY" + std::to_string(i))), 2 * i) << i;
        EXPECT_EQ(ht::get(t, str("key" + std::to_string(i))), i < 20 ? 2 * i : -1) << i;
    }
    collector::set_enabled(true);
}

TEST(Map, TextKeysMatchByEveryByteAndMode) {
    collector::set_enabled(false);  // the strings here are held by no root
    Block b;
    std::vector<std::string> texts;
    for (uint32_t n = 0; n <= 19; ++n) {
        std::string t;
        // Gives one text per length, such as dkr for length 3. As the lengths differ, no two texts
        // are equal, and the text of length n keeps its key at position 2n, the empty one at 0.
        for (uint32_t i = 0; i < n; ++i) t += char('a' + (i * 7 + n) % 26);
        texts.push_back(t);
        b.append(str(t));
        b.append(integer_cell(int32_t(n)));
    }
    b.append(str("abc", Type::file));
    b.append(integer_cell(-1));
    Cell v = b.value(Type::map);
    Node t = ht::make(0, &v, ht::kind_map);
    ht::TableRoot keep(t);
    ASSERT_STREQ(ht::check(t), "");
    // One hash, from the case-folding hash_value, serves all three modes. The exact modes
    // therefore start from the same hash as any_case, and the compare alone turns down another
    // spelling.
    auto at = [&](const Cell& key, ht::Mode mode) {
        return ht::get_map(t, key, ht::hash_value(key), mode);
    };
    for (uint32_t n = 0; n < texts.size(); ++n) {
        const std::string& text = texts[n];
        int32_t pos = int32_t(2 * n);
        for (ht::Mode mode : {ht::Mode::any_case, ht::Mode::case_sensitive, ht::Mode::strict})
            EXPECT_EQ(at(str(text), mode), pos) << text;
        for (uint32_t i = 0; i < text.size(); ++i) {
            std::string off = text;
            // Steps to a neighbouring letter, with z going back to y so the byte stays a lowercase
            // letter. The changed text matches no other key, since this length has just one text.
            off[i] = char(off[i] == 'z' ? 'y' : off[i] + 1);
            EXPECT_EQ(at(str(off), ht::Mode::any_case), -1) << off;
            std::string upper = text;
            upper[i] = char(upper[i] - 'a' + 'A');
            EXPECT_EQ(at(str(upper), ht::Mode::any_case), pos) << upper;
            EXPECT_EQ(at(str(upper), ht::Mode::case_sensitive), -1) << upper;
            EXPECT_EQ(at(str(upper), ht::Mode::strict), -1) << upper;
        }
        Cell longer = str(text + "q"), from_head = str("xy" + text);
        from_head.w1 = 2;
        EXPECT_EQ(at(longer, ht::Mode::any_case), -1) << text;
        EXPECT_EQ(at(from_head, ht::Mode::any_case), pos) << text;
        // One unit more than the text needs is asked for, so the empty text still gets a series
        // with room in it.
        Node wide = memory::alloc_series(uint32_t(text.size()) + 1, 2);
        memory::Series* s = memory::buffer(wide);
        for (size_t i = 0; i < text.size(); ++i) {
            uint16_t cp = uint8_t(text[i]);
            std::memcpy(s->at_head() + 2 * i, &cp, 2);
        }
        s->tail = s->head + uint32_t(2 * text.size());
        EXPECT_EQ(at(series_cell(Type::string, wide), ht::Mode::case_sensitive), pos) << text;
    }
    // Another text type is another key.
    EXPECT_EQ(at(str("abc"), ht::Mode::any_case), -1);
    // The file key follows the 20 string pairs, so it stands at 2 * 20 = 40. The string abc above
    // misses it although the bytes are the same.
    EXPECT_EQ(at(str("ABC", Type::file), ht::Mode::any_case), 40);
}

TEST(Map, GrowsAndMatchesModel) {
    std::mt19937 rng(3);
    Block b;
    Cell v = b.value(Type::map);
    Node t = ht::make(0, &v, ht::kind_map);
    ht::TableRoot keep(t);
    std::map<int32_t, int32_t> model;
    for (int i = 0; i < 3000; ++i) {
        int32_t k = int32_t(rng() % 1000), val = int32_t(rng());
        b.append(integer_cell(k));
        b.append(integer_cell(val));
        int32_t at = ht::put(t, b.length() - 2);
        // put returns the position of the pair that already has the key. The new value then goes
        // into that pair and the pair just appended is dropped; it was the last one, so no indexed
        // position moves.
        if (uint32_t(at) != b.length() - 2) {
            b.at(uint32_t(at) + 1) = integer_cell(val);
            b.erase(b.length() - 2, 2);
        }
        model[k] = val;
    }
    ASSERT_STREQ(ht::check(t), "");
    EXPECT_EQ(ht::count(t), model.size());
    for (int32_t k = 0; k < 1000; ++k) {
        int32_t at = ht::get(t, integer_cell(k));
        auto it = model.find(k);
        if (it == model.end()) {
            EXPECT_EQ(at, -1);
        } else {
            ASSERT_GE(at, 0);
            EXPECT_EQ(int_of(b.at(uint32_t(at) + 1)), it->second);
        }
    }
}

TEST(Map, GrowingGivesBackItsOldBucketsAtOnce) {
    // Nothing is collected here: buckets a growth discards would stay mapped.
    collector::set_enabled(false);
    const uint32_t n = 1500000;
    Block b;
    // The block gets its full room before memory is first measured, so its own growth does not
    // enter the difference that is tested at the end.
    b.reserve(2 * n);
    Cell v = b.value(Type::map);
    Node t = ht::make(0, &v, ht::kind_map);
    ht::TableRoot keep(t);
    uint64_t before = memory::total_bytes();
    uint32_t buckets = ht::header(t).buckets;
    for (uint32_t k = 0; k < n; ++k) {
        // The product wraps past 32 bits, but an odd multiplier maps distinct numbers to distinct
        // numbers, so each k still gives a new key and put must return the new position.
        b.append(integer_cell(int32_t(k * 7919)));
        b.append(integer_cell(int32_t(k)));
        ASSERT_EQ(ht::put(t, b.length() - 2), int32_t(b.length() - 2));
        if (ht::header(t).buckets != buckets) {
            buckets = ht::header(t).buckets;
            // A full check is slow at this size, so it runs just after the bucket count changed,
            // when the entries have been carried over.
            ASSERT_STREQ(ht::check(t), "") << "grown to " << buckets;
        }
    }
    for (uint32_t k = 0; k < n; k += 997) ASSERT_EQ(ht::get(t, integer_cell(int32_t(k * 7919))), int32_t(2 * k));
    // The last buckets and hashes (in whole huge pages) and some frame room,
    // not every bucket series made on the way (another 8 MB and more here).
    uint64_t grown = memory::total_bytes() - before;
    // Four bytes for a bucket and four for a stored hash, up to the threshold. With 2097152
    // buckets and an upper of 1614807 that comes to 14847836 bytes; the limit below adds 6 MB of
    // slack.
    uint64_t last = uint64_t(buckets + ht::header(t).upper) * 4;
    EXPECT_LT(grown, last + (6u << 20)) << "buckets " << buckets;
    collector::set_enabled(true);
}

TEST(HashBlock, GrowingGivesBackItsOldBucketsAndIndexAtOnce) {
    collector::set_enabled(false);  // as for maps above
    const uint32_t n = 1000000;
    HashBlock hb;
    hb.block.reserve(n);
    uint64_t before = memory::total_bytes();
    uint32_t buckets = ht::header(hb.table).buckets;
    for (uint32_t k = 0; k < n; ++k) {
        hb.block.append(integer_cell(int32_t(k * 7919)));
        ASSERT_EQ(ht::put(hb.table, k), int32_t(k));
        if (ht::header(hb.table).buckets != buckets) {
            buckets = ht::header(hb.table).buckets;
            ASSERT_STREQ(ht::check(hb.table), "") << "grown to " << buckets;
        }
    }
    for (uint32_t k = 0; k < n; k += 997) ASSERT_EQ(ht::get(hb.table, integer_cell(int32_t(k * 7919))), int32_t(k));
    // The last buckets, the position index (grown by doubling between
    // rebuilds) and frame room, all in whole huge pages; not every bucket
    // array and index made on the way (another 25 MB here).
    uint64_t grown = memory::total_bytes() - before;
    // Eight bytes go to a bucket, since this kind keeps two numbers in it. The position index is
    // allowed 16 bytes a cell, and 8 MB is left for page rounding.
    EXPECT_LT(grown, uint64_t(buckets) * 8 + uint64_t(n) * 16 + (8u << 20)) << "buckets " << buckets;
    collector::set_enabled(true);
}

// --- word tables and copies -----------------------------------------------------------------

TEST(WordTable, FindsByExactOrCanonicalSymbolAndGrows) {
    Block words;
    Cell v = words.value();
    Node t = ht::make(0, &v, ht::kind_symbols);
    ht::TableRoot keep(t);
    // Adds a word by its exact symbol. put_word returns -1 for a word it lacks and, with the add
    // flag, records it at the position the block's next cell will have. The cell must therefore be
    // appended straight after, before another lookup compares against that position.
    auto add = [&](const char* name) {
        uint32_t sym = symbol::make(name);
        uint32_t index = words.length();
        EXPECT_EQ(ht::put_word(t, sym, false, true), -1) << name;
        words.append(make_cell(Type::word, 0, sym, index));
        return int32_t(index);
    };
    int32_t foo = add("wt-foo");
    int32_t bar = add("wt-bar");
    struct Case {
        const char* name;
        bool any_case;
        int32_t index;
    };
    const Case cases[] = {
        {"wt-foo", false, foo}, {"WT-FOO", false, -1}, {"WT-FOO", true, foo},
        {"wt-Bar", true, bar},  {"wt-baz", true, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ht::put_word(t, symbol::make(c.name), c.any_case, false), c.index) << c.name;
    // The exact twin is a word of its own.
    int32_t upper_foo = add("WT-FOO");
    EXPECT_EQ(ht::put_word(t, symbol::make("WT-FOO"), false, false), upper_foo);
    EXPECT_EQ(ht::put_word(t, symbol::make("wt-foo"), false, false), foo);
    for (int i = 0; i < 300; ++i) add(("wt-" + std::to_string(i)).c_str());
    EXPECT_GT(ht::header(t).buckets, 300u);
    // In any-case mode the capital spelling leads to the lowercase word added last, so the answer
    // is the block's last index: 3 words and then 300 make it 302.
    EXPECT_EQ(ht::put_word(t, symbol::make("WT-299"), true, false), int32_t(words.length()) - 1);
    EXPECT_EQ(ht::put_word(t, symbol::make("wt-bar"), false, false), bar);
    EXPECT_STREQ(ht::check(t), "");
}

// A table at its upper bound grows for a word it lacks, not for one it
// holds: looking up a context's own fields with the add flag (a set-word of
// a spec) left a full table sixteen times its size.
TEST(WordTable, GrowsOnlyForAMissingWord) {
    Block words;
    Cell v = words.value();
    Node t = ht::make(0, &v, ht::kind_symbols);
    ht::TableRoot keep(t);
    uint32_t first = symbol::make("wt-full-0");
    // Fills the table right up to its threshold, so the next word that is really missing has to
    // trigger growth. The first word is kept by symbol because it is looked up again below.
    for (uint32_t i = 0; ht::header(t).used < ht::header(t).upper; ++i) {
        uint32_t sym = i ? symbol::make(("wt-full-" + std::to_string(i)).c_str()) : first;
        uint32_t index = words.length();
        ASSERT_EQ(ht::put_word(t, sym, false, true), -1);
        words.append(make_cell(Type::word, 0, sym, index));
    }
    uint32_t buckets = ht::header(t).buckets;
    // The word is present at position 0, so the lookup succeeds and the bucket count must not
    // move, even with the add flag set on a full table.
    EXPECT_EQ(ht::put_word(t, first, true, true), 0);
    EXPECT_EQ(ht::header(t).buckets, buckets);
    EXPECT_EQ(ht::put_word(t, symbol::make("wt-full-new"), false, true), -1);
    EXPECT_GT(ht::header(t).buckets, buckets);
}

TEST(HashBlock, CopyIsIndependent) {
    HashBlock hb;
    for (int i = 0; i < 30; ++i) hb.insert(hb.block.length(), integer_cell(i % 6));
    Block other;
    for (uint32_t i = 0; i < hb.block.length(); ++i) other.append(hb.block.at(i));
    Node c = ht::copy(hb.table, other.node);
    ht::TableRoot keep(c);
    ASSERT_STREQ(ht::check(c), "");
    EXPECT_EQ(ht::indexed_series(c), other.node);
    // Removing from the original leaves the copy whole.
    hb.remove(0, 1);
    // Key 0 stood at 0, 6, 12 and so on. With the first cell gone, the next one has moved from 6
    // to 5 in the original, while the copy still answers 0.
    EXPECT_EQ(ht::get(hb.table, integer_cell(0)), 5);
    EXPECT_EQ(ht::get(c, integer_cell(0)), 0);
    EXPECT_EQ(ht::get(c, integer_cell(5), 0, 1, ht::Mode::any_case, true), 29);
    ht::remove(c, 0);
    // Here just the table entry is removed and the cell stays in the block, so nothing shifts and
    // the next 0 is found at 6, not at 5.
    EXPECT_EQ(ht::get(c, integer_cell(0)), 6);
    EXPECT_EQ(ht::get(hb.table, integer_cell(0)), 5);
}

// --- node-keyed sets ---------------------------------------------------------------------

TEST(NodeSet, MatchesUnorderedMap) {
    std::mt19937 rng(11);
    // The last argument gives the number of value cells in a record; with 2, put_ptr and get_ptr
    // hand back a pointer to v[0] and v[1].
    Node t = ht::make(0, nullptr, ht::kind_nodes, 2);
    ht::TableRoot keep(t);
    std::unordered_map<Node, int32_t> model;
    for (int i = 0; i < 20000; ++i) {
        Node key = 1 + rng() % 3000;
        switch (rng() % 3) {
            case 0:
            case 1: {
                Cell* v = ht::put_ptr(t, key);
                // The record comes back unset even when the key was already there with a value,
                // which happens often with 3000 keys and 20000 steps. A caller that wants the old
                // value must ask get_ptr first.
                EXPECT_TRUE(is(v[0], Type::unset) && is(v[1], Type::unset));
                v[1] = integer_cell(int32_t(i));
                model[key] = i;
                break;
            }
            default:
                // The key may be absent, as the model's erase also allows; deleting it then has to
                // leave the table as it was.
                ht::delete_ptr(t, key);
                model.erase(key);
        }
    }
    ASSERT_STREQ(ht::check(t), "");
    EXPECT_EQ(ht::count(t), model.size());
    for (Node key = 1; key <= 3000; ++key) {
        Cell* v = ht::get_ptr(t, key);
        auto it = model.find(key);
        if (it == model.end()) {
            EXPECT_EQ(v, nullptr);
        } else {
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(int_of(v[1]), it->second);
        }
    }
    size_t visited = 0;
    // The walk must pass over deleted records: the visits are counted against the keys still
    // alive, not against the number ever put.
    ht::for_each_record(t, [&](Node, Cell*) { ++visited; });
    EXPECT_EQ(visited, model.size());
}

TEST(NodeSet, ManyDeletionsRebuildInsteadOfDoubling) {
    Node t = ht::make(0, nullptr, ht::kind_nodes, 1);
    ht::TableRoot keep(t);
    for (Node k = 1; k <= 40; ++k) ht::put_ptr(t, k);
    uint32_t buckets = ht::header(t).buckets;
    for (Node k = 1; k <= 36; ++k) ht::delete_ptr(t, k);
    // Fill the deleted buckets up to the grow trigger with new keys.
    Node k = 100;
    while (ht::header(t).used < ht::header(t).upper) ht::put_ptr(t, k++);
    // This put finds the table at its threshold and makes it rebuild. As most of the used buckets
    // were deleted ones, the size stays the same, and afterwards used equals count because no
    // deleted bucket is left.
    ht::put_ptr(t, k++);
    EXPECT_EQ(ht::header(t).buckets, buckets);
    EXPECT_EQ(ht::header(t).used, ht::header(t).count);
    // Two keys that outlived the deletions, the first new one and the last one: entries from
    // before the rebuild and the key that caused it.
    for (Node key : {37u, 40u, 100u, k - 1}) EXPECT_NE(ht::get_ptr(t, key), nullptr);
    EXPECT_EQ(ht::get_ptr(t, 1), nullptr);
    EXPECT_STREQ(ht::check(t), "");
}

// --- across collections ------------------------------------------------------------------

namespace {

// Every Nth allocation collects while it lives, so every buffer may move at
// any allocation the table makes.
struct Stress {
    explicit Stress(uint32_t every) {
        collector::set_enabled(true);
        memory::set_gc_stress(every);
    }
    ~Stress() {
        memory::set_gc_stress(0);
        collector::set_enabled(false);
    }
};

// Appending may expand the block and so allocate. Until the cell is stored, a new text in it is
// reachable from nowhere else, so it is rooted for the length of the call.
void add_key(Block& keys, Cell c) {
    collector::Root keep(c);
    keys.append(c);
}

}  // namespace

TEST(HashTableGC, HashBlockUnderStressMatchesLinearSearch) {
    HashBlock hb;
    Block keys;
    for (int i = 0; i < 30; ++i) add_key(keys, integer_cell(i));
    for (const char* t : {"abc", "ABC", "xyz", "Xyz", "q"}) add_key(keys, str(t));
    // Stress begins after the keys are in their rooted block, so the texts made by str are not
    // exposed to a collection while they are being built.
    Stress stress(3);
    uint32_t cycles = collector::cycles();
    std::mt19937 rng(99);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    for (int step = 0; step < 1500; ++step) {
        uint32_t len = hb.block.length();
        uint32_t op = pick(10);
        if (op < 6 || len < 4) {
            hb.insert(pick(len + 1), keys.at(pick(keys.length())));
        } else if (op < 8) {
            uint32_t i = pick(len);
            hb.remove(i, 1 + pick(std::min<uint32_t>(3, len - i)));
        } else {
            // Two cells are moved, so both indexes come from the length - 1 places that remain
            // valid once they are cut out.
            uint32_t from = pick(len - 1), to = pick(len - 1);
            hb.move(to, from, 2);
        }
        if (step % 25) continue;
        // A collection is forced right before the check, so the table is examined in the state
        // that compaction leaves behind.
        collector::do_cycle();
        ASSERT_STREQ(ht::check(hb.table), "") << "step " << step;
        for (uint32_t j = 0; j < keys.length(); ++j) {
            Cell k = keys.at(j);
            ASSERT_EQ(ht::get(hb.table, k), hb.linear(k, 0, 1, ht::Mode::any_case, false, false))
                << "step " << step;
        }
    }
    // The loop forces 60 cycles itself, one in 25 of 1500 steps. More than 100 can be reached only
    // if allocations collected as well, so this shows that the stress setting was at work.
    EXPECT_GT(collector::cycles(), cycles + 100);
}

TEST(HashTableGC, NodeSetAndMapSurviveCompaction) {
    Node set = ht::make(0, nullptr, ht::kind_nodes, 1);
    ht::TableRoot keep_set(set);
    Block b;
    Cell v = b.value(Type::map);
    Node map = ht::make(0, &v, ht::kind_map);
    ht::TableRoot keep_map(map);
    Stress stress(2);
    for (int i = 0; i < 2000; ++i) {
        Cell* r = ht::put_ptr(set, Node(i + 1));
        // The record is written before anything else allocates. The appends below may collect and
        // move the set's buffer, after which r would point at the old place; the loop at the end
        // asks get_ptr again for the same reason.
        r[0] = integer_cell(i);
        b.append(integer_cell(i * 7));
        b.append(integer_cell(i));
        ht::put(map, b.length() - 2);
    }
    collector::do_cycle();
    ASSERT_STREQ(ht::check(set), "");
    ASSERT_STREQ(ht::check(map), "");
    for (int i = 0; i < 2000; i += 37) {
        Cell* r = ht::get_ptr(set, Node(i + 1));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(int_of(r[0]), i);
        int32_t at = ht::get(map, integer_cell(i * 7));
        ASSERT_GE(at, 0);
        // The value cell follows its key, so at + 1 reads it. Key and value come from the same i,
        // which ties the position the table gives to the right pair.
        EXPECT_EQ(int_of(b.at(uint32_t(at) + 1)), i);
    }
}
