// block!: building blocks, the block actions through block!'s row, their
// errors, the root block and deep copies, some under forced collections.
#include <algorithm>
#include <cstdlib>

#include "datatypes/paren.h"
#include "datatypes/symbol.h"
#include "runtime/hashtable.h"
#include "runtime/ownership.h"
#include "series_support.h"

namespace zan {
namespace {

using blocktest::block_of;
using blocktest::block_of_cells;
using blocktest::ints;
using blocktest::molded;
using blocktest::raised;
using blocktest::Slots;
namespace id = errors::id;

// As the runtime starts before any test object is built, r can be bound at construction. It is the
// block! row; the paren! row is fetched separately in the Paren test.
class BlockTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { blocktest::start_runtime(); }
    const actions::Row& r = blocktest::row(Type::block);
};

// The block is taken by value, so the caller's cell keeps its own index while the returned cell
// points into the same series.
Cell at_index(Cell b, int32_t i) {
    set_series_index(b, uint32_t(i));
    return b;
}

TEST_F(BlockTest, MakeAtAndAppendCell) {
    Slots s;
    // A capacity of zero must still give a block that can grow, as the 100 appends below require.
    block::make_at(s[0], 0);
    EXPECT_TRUE(is(s[0], Type::block));
    EXPECT_EQ(block::rs_length(s[0]), 0);
    // append_cell extends the block by one cell and hands back its address; the caller fills it
    // before appending again.
    for (int i = 0; i < 100; ++i) *block::append_cell(s[0]) = integer_cell(i);
    EXPECT_EQ(block::rs_length(s[0]), 100);
    EXPECT_EQ(int_of(*block::rs_abs_at(s[0], 99)), 99);
    block::rs_truncate(s[0], 10);
    EXPECT_EQ(block::rs_length(s[0]), 10);
}

TEST_F(BlockTest, AppendAndInsert) {
    // With 0 meaning absent, a real part of zero is left to AppendPartZeroOfAValueAddsNothing.
    struct Case {
        bool append, only;
        int part, dup;  // 0: absent
        std::vector<int> all;
        uint32_t index;  // of the result
    };
    // Append answers the head, while insert answers the position just past what it added: three
    // copies of 3 4 give index 6. A part of 1 takes only the 3, and a negative dup adds nothing.
    const Case cases[] = {
        {true, false, 0, 0, {1, 2, 3, 4}, 0},
        {true, false, 1, 0, {1, 2, 3}, 0},
        {true, false, 0, 2, {1, 2, 3, 4, 3, 4}, 0},
        {false, false, 0, 0, {3, 4, 1, 2}, 2},
        {false, false, 0, 3, {3, 4, 3, 4, 3, 4, 1, 2}, 6},
        {true, false, 0, -1, {1, 2}, 0},
    };
    for (const Case& c : cases) {
        Slots s;
        s[3] = block_of({1, 2});
        // The action writes its result into s[0], so s[3] keeps a view of the whole series from
        // its head.
        s[0] = s[3];
        s[1] = block_of({3, 4});
        s[2] = integer_cell(c.part);
        Cell dup = integer_cell(c.dup);
        // Both actions take the same arguments, which lets one table drive them.
        auto fn = c.append ? r.append.fn : r.insert.fn;
        fn(s, c.part ? &s[2] : nullptr, c.only, c.dup ? &dup : nullptr);
        EXPECT_EQ(ints(s[3]), c.all) << c.append << c.part << c.dup;
        EXPECT_EQ(series_index(s[0]), c.index);
    }
}

TEST_F(BlockTest, AppendOnlyAddsTheBlockAsOneValue) {
    Slots s;
    s[3] = block_of({1});
    s[0] = s[3];
    s[1] = block_of({2, 3});
    // With only set, the block goes in as a single nested cell; without it, 2 and 3 would be added
    // one by one.
    r.append.fn(s, nullptr, true, nullptr);
    EXPECT_EQ(molded(s[3]), "[1 [2 3]]");
}

TEST_F(BlockTest, AppendPartZeroOfAValueAddsNothing) {
    Slots s;
    s[3] = block_of({1});
    s[0] = s[3];
    s[1] = integer_cell(7);
    // A value that is not a block counts as one cell, so a part of zero leaves nothing of it to
    // add.
    s[2] = integer_cell(0);
    r.append.fn(s, &s[2], false, nullptr);
    r.insert.fn(s, &s[2], false, nullptr);
    EXPECT_EQ(ints(s[3]), (std::vector<int>{1}));
}

TEST_F(BlockTest, AppendDupOfAValue) {
    Slots s;
    block::make_at(s[0], 1);
    s[3] = s[0];
    s[1] = integer_cell(7);
    Cell dup = integer_cell(3);
    r.append.fn(s, nullptr, false, &dup);
    EXPECT_EQ(ints(s[3]), (std::vector<int>{7, 7, 7}));
}

TEST_F(BlockTest, AppendDupOverflowRaisesNoMemory) {
    Slots s;
    s[3] = block_of({1});
    s[0] = s[3];
    s[1] = block_of({1, 2, 3, 4});
    // The size has to be checked before it is multiplied out in 32 bits, since a wrapped product
    // would pass for a small request and the writes would then run past the buffer.
    Cell dup = integer_cell(0x7FFFFFFF);
    EXPECT_EQ(raised([&] { r.append.fn(s, nullptr, false, &dup); }), id::no_memory);
    dup = integer_cell(0x10000000);  // 4 cells x 2^28 x 16 bytes wraps 32 bits exactly
    EXPECT_EQ(raised([&] { r.insert.fn(s, nullptr, false, &dup); }), id::no_memory);
    // 4 cells x 2^29 x 16 bytes is 2^35, which also wraps to zero in 32 bits.
    dup = integer_cell(0x20000000);
    EXPECT_EQ(raised([&] { r.change.fn(s, nullptr, false, &dup); }), id::no_memory);
    // None of the three failed calls may have touched the block, so the size check comes before
    // any cell is moved or written.
    EXPECT_EQ(ints(s[3]), (std::vector<int>{1}));
}

TEST_F(BlockTest, MakeWithAHugeCapacityRaisesNoMemory) {
    Slots s;
    s[0] = datatype_cell(Type::block);
    // An integer argument to make is a capacity, so this asks for about 2^31 cells of 16 bytes and
    // must raise instead of wrapping to a small allocation.
    s[1] = integer_cell(0x7FFFFFFF);
    EXPECT_EQ(raised([&] { r.make.fn(s, Type::block); }), id::no_memory);
}

TEST_F(BlockTest, AppendABlockToItself) {
    Slots s;
    s[3] = block_of({1, 2, 3});
    s[0] = s[3];
    // Source and target are the same series. Opening a gap of two cells at the head moves 2 3 from
    // index 1 to index 3, so the values inserted must be the ones that stood there before the
    // move.
    s[1] = at_index(s[3], 1);
    r.insert.fn(s, nullptr, false, nullptr);
    EXPECT_EQ(ints(s[3]), (std::vector<int>{2, 3, 1, 2, 3}));
}

TEST_F(BlockTest, Change) {
    struct Case {
        int32_t start;
        bool only;
        int part, dup;
        std::vector<int> all;
        uint32_t index;
    };
    // The result index is the start plus the number of cells written. Without part the new cells
    // overwrite as many old ones, and from index 4 the 9 extends the block. With part the given
    // count is replaced: a part of 3 at index 1 swaps 2 3 4 for 8 9 and shrinks the block, a part
    // of 1 swaps only the 2 and grows it.
    const Case cases[] = {
        {0, false, 0, 0, {8, 9, 3, 4, 5}, 2},
        {4, false, 0, 0, {1, 2, 3, 4, 8, 9}, 6},
        {1, false, 3, 0, {1, 8, 9, 5}, 3},
        {1, false, 1, 0, {1, 8, 9, 3, 4, 5}, 3},
        {0, false, 0, 2, {8, 9, 8, 9, 5}, 4},
        {0, false, 5, 0, {8, 9}, 2},
    };
    for (const Case& c : cases) {
        Slots s;
        s[3] = block_of({1, 2, 3, 4, 5});
        s[0] = at_index(s[3], c.start);
        s[1] = block_of({8, 9});
        s[2] = integer_cell(c.part);
        Cell dup = integer_cell(c.dup);
        r.change.fn(s, c.part ? &s[2] : nullptr, c.only, c.dup ? &dup : nullptr);
        EXPECT_EQ(ints(s[3]), c.all) << c.start << " " << c.part << " " << c.dup;
        EXPECT_EQ(series_index(s[0]), c.index) << c.start << " " << c.part;
    }
}

TEST_F(BlockTest, FindAndSelect) {
    Cell n = none_cell(), t = logic_cell(true);
    struct Case {
        const char* what;
        actions::FindRefs refs;
        Cell value;
        int32_t found;  // index, -1 for none
    };
    // The refinements hold pointers to these cells, so they are named locals that outlive every
    // find below.
    Cell skip2 = integer_cell(2), part2 = integer_cell(2);
    actions::FindRefs plain, last, only, skip, match, tail, part, reverse;
    last.last = true;
    only.only = true;
    skip.skip = &skip2;
    match.match = true;
    tail.tail = true;
    part.part = &part2;
    reverse.reverse = true;
    // block: [none 1 true 2 1 datatype!-integer]
    const Case cases[] = {
        {"value", plain, integer_cell(1), 1},
        {"last", last, integer_cell(1), 4},
        {"datatype", plain, datatype_cell(Type::integer), 1},
        {"datatype only", only, datatype_cell(Type::integer), 5},
        {"skip 2 misses odd cells", skip, integer_cell(1), 4},
        {"skip 2 finds even cells", skip, integer_cell(2), -1},
        {"match answers the position after", match, none_cell(), 1},
        {"match fails", match, integer_cell(1), -1},
        {"tail", tail, integer_cell(1), 2},
        {"part", part, integer_cell(2), -1},
        {"absent", plain, integer_cell(5), -1},
        {"reverse from the head", reverse, integer_cell(1), -1},
    };
    for (const Case& c : cases) {
        Slots s;
        s[0] = block_of_cells({n, integer_cell(1), t, integer_cell(2), integer_cell(1),
                               datatype_cell(Type::integer)});
        s[1] = c.value;
        r.find.fn(s, c.refs);
        // A failed find answers none, which has no index to compare, so the type is checked
        // instead.
        if (c.found < 0)
            EXPECT_TRUE(is(s[0], Type::none)) << c.what;
        else
            EXPECT_EQ(int32_t(series_index(s[0])), c.found) << c.what;
    }
}

TEST_F(BlockTest, FindARun) {
    Slots s;
    // The run 2 3 4 matches two cells at index 1 and then fails on the 2 at index 3. The search
    // must go on from there and find the full run at index 3.
    s[0] = block_of({1, 2, 3, 2, 3, 4});
    s[1] = block_of({2, 3, 4});
    r.find.fn(s, {});
    EXPECT_EQ(series_index(s[0]), 3u);
    s[0] = block_of({1, 2, 3, 2, 3});
    s[1] = block_of({2, 3});
    actions::FindRefs last;
    // The pair 2 3 occurs at indexes 1 and 3; last must answer the later one.
    last.last = true;
    r.find.fn(s, last);
    EXPECT_EQ(series_index(s[0]), 3u);
}

TEST_F(BlockTest, FindLastStaysFromTheHeadOn) {
    actions::FindRefs last;
    last.last = true;
    Slots s;
    s[0] = block_of({2, 1, 1, 3});
    // Searching for the last match walks back from the tail but stops at the block's index. The 2
    // at index 0 lies before index 1 and is not found, whereas the later of the two 1s, at index
    // 2, is.
    set_series_index(s[0], 1);
    s[1] = integer_cell(2);
    r.find.fn(s, last);
    EXPECT_TRUE(is(s[0], Type::none));
    s[0] = block_of({2, 1, 1, 3});
    set_series_index(s[0], 1);
    s[1] = integer_cell(1);
    r.find.fn(s, last);
    EXPECT_EQ(series_index(s[0]), 2u);
}

TEST_F(BlockTest, FindErrors) {
    Slots s;
    s[0] = block_of({1, 2});
    s[1] = integer_cell(1);
    // A part given as a block marks an end position, so it has to belong to the searched series;
    // this one is a different series. A skip of zero would never advance.
    Cell zero = integer_cell(0), other = block_of({1});
    actions::FindRefs a, b;
    a.skip = &zero;
    b.part = &other;
    EXPECT_EQ(raised([&] { r.find.fn(s, a); }), id::out_of_range);
    EXPECT_EQ(raised([&] { r.find.fn(s, b); }), id::invalid_refine_arg);
}

TEST_F(BlockTest, Select) {
    Slots s;
    s[0] = block_of({1, 2, 3});
    s[1] = integer_cell(2);
    // Select answers the value after the match, hence 3 for 2. The 3 is the last cell with nothing
    // after it, so selecting it gives none.
    r.select.fn(s, {});
    EXPECT_EQ(int_of(s[0]), 3);
    s[0] = block_of({1, 2, 3});
    s[1] = integer_cell(3);
    r.select.fn(s, {});
    EXPECT_TRUE(is(s[0], Type::none));
    s[3] = block_of({1, 2, 3});
    EXPECT_EQ(int_of(block::rs_select(s[3], integer_cell(1))), 2);
}

// The spelling is kept exactly as given, because SelectWord depends on its letter case.
Cell word_of(Type t, const char* name) {
    return make_cell(t, 0, symbol::make(name), uint32_t(-1));
}

TEST_F(BlockTest, SelectWord) {
    Slots s;
    s[0] = block_of_cells({word_of(Type::set_word, "Alpha"), integer_cell(1),
                           word_of(Type::refinement, "beta"), integer_cell(2),
                           word_of(Type::lit_word, "beta"), integer_cell(3),
                           word_of(Type::word, "last")});
    struct Case {
        const char* name;
        bool case_;
        int expect;  // 0: none
    };
    // For beta the refinement at index 2 is passed over and the lit-word at index 4 matches,
    // giving 3. The word last is found but has no value behind it, so it answers none just like
    // the absent gamma. Case matters only when case_ is true.
    const Case cases[] = {
        {"alpha", false, 1}, {"ALPHA", false, 1}, {"alpha", true, 0}, {"Alpha", true, 1},
        {"beta", false, 3},  // a refinement is not among the words looked at
        {"last", false, 0}, {"gamma", false, 0},
    };
    for (const Case& c : cases) {
        Cell got = block::select_word(s[0], word_of(Type::word, c.name), c.case_);
        if (c.expect)
            EXPECT_EQ(int_of(got), c.expect) << c.name;
        else
            EXPECT_TRUE(is(got, Type::none)) << c.name;
    }
    // Path access by word ignores case here, so ALPHA reaches the value behind Alpha. The result
    // goes to s[1] and leaves the block in s[0] as it was.
    Cell key = word_of(Type::word, "ALPHA");
    actions::PathStep step{&key, nullptr, nullptr, nullptr, nullptr, 0, false, true, true, false};
    r.eval_path.fn(s[1], s[0], step);
    EXPECT_EQ(int_of(s[1]), 1);
}

TEST_F(BlockTest, RemoveValue) {
    Slots s;
    s[0] = block_of({1, 2, 3, 2});
    set_series_index(s[0], 2);
    // With false the search starts at the block's index, so from index 2 it removes the 2 at index
    // 3, not the one at index 1.
    EXPECT_TRUE(block::rs_remove_value(s[0], integer_cell(2), false));
    EXPECT_EQ(ints(s[0]), (std::vector<int>{3}));
    // With true it starts at the head whatever the index is, and so removes the remaining 2 at
    // index 1.
    EXPECT_TRUE(block::rs_remove_value(s[0], integer_cell(2), true));
    set_series_index(s[0], 0);
    EXPECT_EQ(ints(s[0]), (std::vector<int>{1, 3}));
    EXPECT_FALSE(block::rs_remove_value(s[0], integer_cell(7), true));
}

TEST_F(BlockTest, InsertValueAndBlock) {
    Slots s;
    s[0] = block_of({1, 2});
    set_series_index(s[0], 1);
    // The first flag moves the index past the new value, giving 1 9 2 at index 2. The second
    // inserts at the head without moving the index, so 0 1 9 2 is still at index 2, and 7 8 land
    // between 1 and 9.
    block::insert_value(s[0], integer_cell(9), true, false);
    EXPECT_EQ(series_index(s[0]), 2u);
    block::insert_value(s[0], integer_cell(0), false, true);
    s[1] = block_of({7, 8});
    block::insert_block(s[0], s[1]);
    set_series_index(s[0], 0);
    EXPECT_EQ(ints(s[0]), (std::vector<int>{0, 1, 7, 8, 9, 2}));  // the head index stayed
}

TEST_F(BlockTest, Put) {
    Slots s;
    s[3] = block_of({1, 2, 3, 4});
    struct Case {
        int key, value;
        std::vector<int> all;
    };
    // The cases build on each other through s[3]. Key 1 is followed by a value, which is replaced.
    // Key 4 is the last cell, so only its value is appended. Key 7 is absent, so both key and
    // value are appended.
    const Case cases[] = {{1, 9, {1, 9, 3, 4}}, {4, 5, {1, 9, 3, 4, 5}}, {7, 8, {1, 9, 3, 4, 5, 7, 8}}};
    for (const Case& c : cases) {
        // Put answers the stored value in s[0], so the block has to be put back there for each
        // case.
        s[0] = s[3];
        s[1] = integer_cell(c.key);
        s[2] = integer_cell(c.value);
        r.put.fn(s, false);
        EXPECT_EQ(int_of(s[0]), c.value);
        EXPECT_EQ(ints(s[3]), c.all);
    }
}

TEST_F(BlockTest, Compare) {
    struct Case {
        std::vector<int> a, b;
        int32_t op;
        int sign;
    };
    const Case cases[] = {
        {{1, 2}, {1, 2}, 0, 0},
        {{1, 2}, {1, 2, 3}, 0, 1},  // lengths differ: unequal at once
        {{1, 2}, {1, 3}, 3, -1},
        {{1, 3}, {1, 2}, 3, 1},
        {{1}, {1, 2}, 3, -1},
        // The empty block orders before others, whichever side it is on.
        {{}, {1}, 3, -1},
        {{1}, {}, 5, 1},
        {{}, {}, 3, 0},
    };
    for (const Case& c : cases) {
        Slots s;
        s[0] = block_of_cells({});
        for (int v : c.a) block::rs_append(s[0], integer_cell(v));
        s[1] = block_of_cells({});
        for (int v : c.b) block::rs_append(s[1], integer_cell(v));
        int32_t got = r.compare.fn(s[0], s[1], c.op);
        // Only the sign is compared, as the action may answer any magnitude.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a.size() << " " << c.b.size() << " " << c.op;
    }
    Slots s;
    s[0] = block_of({1});
    s[1] = integer_cell(1);
    // A block compared with something that is not a block answers -2, which callers can tell apart
    // from an ordinary ordering of -1, 0 or 1.
    EXPECT_EQ(r.compare.fn(s[0], s[1], 0), -2);
    s[1] = block_of_cells({logic_cell(true)});
    EXPECT_NE(r.compare.fn(s[0], s[1], 0), 0);
}

TEST_F(BlockTest, CompareOfSelfContainingBlocksEnds) {
    Slots s;
    s[0] = block_of({1});
    // Each block contains itself as its second cell, so a plain recursive comparison would never
    // finish. The cycle has to be recognised, and with the first cells equal the two blocks count
    // as equal.
    block::rs_append(s[0], s[0]);
    s[1] = block_of({1});
    block::rs_append(s[1], s[1]);
    EXPECT_EQ(r.compare.fn(s[0], s[1], 0), 0);
}

TEST_F(BlockTest, TrimRemovesNoneOnly) {
    Slots s;
    s[0] = block_of_cells({none_cell(), integer_cell(1), none_cell(), logic_cell(false),
                           integer_cell(2), none_cell()});
    s[3] = s[0];
    r.trim.fn(s, {});
    // INT_MIN is how ints shows the false cell, which must survive: trim removes none values, not
    // everything that counts as false. The none in the middle goes as well as those at the ends.
    EXPECT_EQ(ints(s[3]), (std::vector<int>{1, INT_MIN, 2}));
}

TEST_F(BlockTest, Swap) {
    Slots s;
    s[2] = block_of({1, 2});
    s[3] = block_of({3, 4});
    s[0] = s[2];
    // Swap exchanges the two cells at the current positions, so the 1 at the head trades places
    // with the 4 at index 1.
    s[1] = at_index(s[3], 1);
    r.swap.fn(s);
    EXPECT_EQ(ints(s[2]), (std::vector<int>{4, 2}));
    EXPECT_EQ(ints(s[3]), (std::vector<int>{3, 1}));
    // Cells cannot be exchanged with the bytes of a string, so a series of another kind must be
    // refused.
    Node str = memory::alloc_series(4, 1);
    s[1] = series_cell(Type::string, str);
    EXPECT_EQ(raised([&] { r.swap.fn(s); }), id::invalid_arg);
    s[1] = at_index(s[3], 2);  // at the tail: nothing happens
    r.swap.fn(s);
    EXPECT_EQ(ints(s[2]), (std::vector<int>{4, 2}));
}

TEST_F(BlockTest, CopyDeep) {
    Slots s;
    s[2] = block_of({2, 3});
    s[0] = block_of({1});
    block::rs_append(s[0], s[2]);
    // The copy replaces s[0], so s[3] keeps the source for the shallow copy that follows.
    s[3] = s[0];
    r.copy.fn(s, nullptr, true, nullptr);
    Cell inner = *block::rs_abs_at(s[0], 1);
    EXPECT_NE(series_node(inner), series_node(s[2]));
    EXPECT_EQ(ints(inner), (std::vector<int>{2, 3}));
    s[0] = s[3];
    r.copy.fn(s, nullptr, false, nullptr);
    // A shallow copy duplicates the cells only, so the nested cell still names the original inner
    // series.
    EXPECT_EQ(series_node(*block::rs_abs_at(s[0], 1)), series_node(s[2]));
}

TEST_F(BlockTest, CopyDeepCopiesNestedByteSeries) {
    Slots s;
    Node bytes = memory::alloc_series(4, 1);
    // The tail is moved by hand to give the series a length of three bytes; only the length is
    // checked later, not the contents.
    memory::buffer(bytes)->tail = memory::buffer(bytes)->head + 3;
    s[2] = series_cell(Type::binary, bytes);
    // The new-line marker sits on the cell, not in the series, so the deep copy has to carry it
    // over when it points the cell at a new series.
    set_flag(s[2], header::newline);
    s[0] = block_of_cells({});
    block::rs_append(s[0], s[2]);
    r.copy.fn(s, nullptr, true, nullptr);
    Cell copy = *block::rs_abs_at(s[0], 0);
    EXPECT_TRUE(is(copy, Type::binary));
    EXPECT_TRUE(newline_before(copy));
    EXPECT_NE(series_node(copy), bytes);
    EXPECT_EQ(memory::buffer(series_node(copy))->length(), 3u);
}

TEST_F(BlockTest, CopyTypesCopiesOnlyTheMatchingNested) {
    Slots s;
    s[2] = block_of({2});
    s[0] = block_of({1});
    block::rs_append(s[0], s[2]);
    // This paren names the same series as the nested block, so the two differ by type alone.
    // Copying with paren! as the type must give index 2 a series of its own and leave index 1
    // sharing the old one.
    Cell paren = s[2];
    set_type(paren, Type::paren);
    block::rs_append(s[0], paren);
    Cell types = datatype_cell(Type::paren);
    r.copy.fn(s, nullptr, false, &types);
    EXPECT_EQ(series_node(*block::rs_abs_at(s[0], 1)), series_node(s[2]));
    EXPECT_NE(series_node(*block::rs_abs_at(s[0], 2)), series_node(s[2]));
}

TEST_F(BlockTest, DeepCopyOfASelfContainingBlockRaisesNoCycle) {
    Slots s;
    s[0] = block_of({1});
    block::rs_append(s[0], s[0]);
    // A deep copy cannot finish on a block that contains itself, so it raises an error where mold
    // would print a marker.
    EXPECT_EQ(raised([&] { r.copy.fn(s, nullptr, true, nullptr); }), id::no_cycle);
    // The raise has to unwind the cycle tracking too; an entry left behind would count against the
    // next mold or copy.
    EXPECT_EQ(mold::cycle_depth(), 0);
}

TEST_F(BlockTest, TakeDeepCopiesNestedBlocks) {
    Slots s;
    s[2] = block_of({5});
    s[0] = block_of_cells({});
    block::rs_append(s[0], s[2]);
    // Taking with deep copies the taken value itself: the nested block comes back with the same
    // contents in a new series.
    r.take.fn(s, nullptr, true, false);
    ASSERT_TRUE(is(s[0], Type::block));
    EXPECT_NE(series_node(s[0]), series_node(s[2]));
    EXPECT_EQ(ints(s[0]), (std::vector<int>{5}));
}

TEST_F(BlockTest, MakeAndTo) {
    Slots s;
    s[0] = datatype_cell(Type::block);
    // An integer is a capacity for make, so the block is empty, while to wraps the integer as its
    // only value.
    s[1] = integer_cell(10);
    r.make.fn(s, Type::block);
    EXPECT_TRUE(is(s[0], Type::block));
    EXPECT_EQ(block::rs_length(s[0]), 0);

    s[2] = block_of({1, 2, 3});
    // Make from a block copies from that block's index on, so the 1 before it is left out, and the
    // result is a separate series.
    s[1] = at_index(s[2], 1);
    r.make.fn(s, Type::block);
    EXPECT_NE(series_node(s[0]), series_node(s[2]));
    EXPECT_EQ(ints(s[0]), (std::vector<int>{2, 3}));

    s[1] = logic_cell(true);
    EXPECT_EQ(raised([&] { r.make.fn(s, Type::block); }), id::bad_make_arg);

    s[1] = integer_cell(4);
    r.to.fn(s, Type::block);
    EXPECT_EQ(ints(s[0]), (std::vector<int>{4}));
}

TEST_F(BlockTest, EvalPath) {
    Slots s;
    s[0] = block_of_cells({logic_cell(true), integer_cell(20), none_cell(), integer_cell(30)});
    // The step holds pointers to both locals, so assigning to element or value changes what the
    // next call sees.
    Cell element = integer_cell(2), value = integer_cell(99);
    actions::PathStep step{&element, nullptr, nullptr, nullptr, nullptr, 0, false, true, true, false};
    r.eval_path.fn(s[1], s[0], step);  // an integer picks
    EXPECT_EQ(int_of(s[1]), 20);
    // The key true is matched at index 0 and the value behind it is read, which is 20. A key that
    // is absent reads as none.
    element = logic_cell(true);  // another value selects
    r.eval_path.fn(s[1], s[0], step);
    EXPECT_EQ(int_of(s[1]), 20);
    element = logic_cell(false);
    r.eval_path.fn(s[1], s[0], step);
    EXPECT_TRUE(is(s[1], Type::none));

    step.value_to_set = &value;
    element = integer_cell(4);
    r.eval_path.fn(s[1], s[0], step);
    EXPECT_EQ(int_of(*block::rs_abs_at(s[0], 3)), 99);
    // The none at index 2 is the key, so the cell at index 3 goes from 99 to 7.
    element = none_cell();  // sets the value after the key
    value = integer_cell(7);
    r.eval_path.fn(s[1], s[0], step);
    EXPECT_EQ(int_of(*block::rs_abs_at(s[0], 3)), 7);
    // Reading an absent key gave none, but setting one raises an error and appends nothing, unlike
    // put. An integer beyond the four cells raises out_of_range.
    element = logic_cell(false);
    EXPECT_EQ(raised([&] { r.eval_path.fn(s[1], s[0], step); }), id::bad_path_set);
    element = integer_cell(9);
    EXPECT_EQ(raised([&] { r.eval_path.fn(s[1], s[0], step); }), id::out_of_range);
}

TEST_F(BlockTest, MoldAndForm) {
    Slots s;
    s[0] = block_of({1, 2});
    s[1] = block_of({3});
    block::rs_append(s[0], s[1]);
    EXPECT_EQ(molded(s[0]), "[1 2 [3]]");
    // Form drops the brackets at every level, whereas mold with only set drops just the outermost
    // pair.
    EXPECT_EQ(mold::form_text(s[0]), "1 2 3");
    actions::MoldFlags only;
    only.only = true;
    EXPECT_EQ(mold::mold_text(s[0], only), "1 2 [3]");
    // The block now contains itself. Mold prints a marker at the repeated block instead of
    // descending into it again.
    block::rs_append(s[0], s[0]);
    EXPECT_EQ(molded(s[0]), "[1 2 [3] [...]]");
}

TEST_F(BlockTest, MoldWithNewLineMarkers) {
    Slots s;
    Cell one = integer_cell(1), two = integer_cell(2);
    set_flag(one, header::newline);
    set_flag(two, header::newline);
    // A marker on the first cell gives the indented layout with the closing bracket on its own
    // line. In s[1] only the second cell has one, so the line breaks there without indentation.
    // The flat option ignores the markers.
    s[0] = block_of_cells({one, two});
    EXPECT_EQ(molded(s[0]), "[\n    1\n    2\n]");
    actions::MoldFlags flat;
    flat.flat = true;
    EXPECT_EQ(mold::mold_text(s[0], flat), "[1 2]");
    s[1] = block_of_cells({integer_cell(1), two});
    EXPECT_EQ(molded(s[1]), "[1\n2]");
}

TEST_F(BlockTest, MoldPartStopsEarly) {
    Slots s;
    block::make_at(s[0], 1000);
    for (int i = 0; i < 1000; ++i) block::rs_append(s[0], integer_cell(i));
    // The limit counts characters: "[0 1 " is exactly five, so the cut may fall between values and
    // leave no closing bracket.
    EXPECT_EQ(mold::mold_text(s[0], {}, 5), "[0 1 ");
    EXPECT_EQ(mold::form_text(s[0], 3), "0 1");
}

TEST_F(BlockTest, DeepNestingRaisesTooDeep) {
    Slots s;
    block::make_at(s[0], 1);
    // s[1] follows the innermost block while s[0] stays on the outermost, so each round nests one
    // level deeper, down to 1000.
    s[1] = s[0];
    for (int i = 0; i < 1000; ++i) {
        block::make_at(s[2], 1);
        block::rs_append(s[1], s[2]);
        s[1] = s[2];
    }
    // Nesting this deep must end in an error the caller can handle, not in exhausting the native
    // stack. As in the cycle test, the depth must be back at zero afterwards.
    EXPECT_EQ(raised([&] { molded(s[0]); }), id::too_deep);
    EXPECT_EQ(mold::cycle_depth(), 0);
    Slots t;
    t[0] = s[0];
    t[1] = s[0];
    // Deep copying recurses in the same way, so it needs the same limit.
    EXPECT_EQ(raised([&] { r.copy.fn(t, nullptr, true, nullptr); }), id::too_deep);
    EXPECT_EQ(mold::cycle_depth(), 0);
}

TEST_F(BlockTest, Paren) {
    Slots s;
    s[0] = block_of({1, 2});
    // A paren has the same series layout as a block, so changing the type of the cell is enough to
    // make one.
    set_type(s[0], Type::paren);
    EXPECT_EQ(molded(s[0]), "(1 2)");
    EXPECT_EQ(mold::form_text(s[0]), "1 2");
    block::rs_append(s[0], s[0]);
    EXPECT_EQ(molded(s[0]), "(1 2 (...))");
    const actions::Row& pr = blocktest::row(Type::paren);
    // Paren! shares the block! functions compared here but offers no trim, so callers must expect
    // a null entry in a row.
    EXPECT_EQ(pr.trim.fn, nullptr);
    EXPECT_EQ(pr.append.fn, r.append.fn);
    EXPECT_EQ(pr.sort.fn, r.sort.fn);
    EXPECT_EQ(pr.pick.fn, r.pick.fn);
}

// Collects the action names across hook calls; each case clears it before running its action.
std::vector<std::string> reported;
void record_change(const Cell&, const Cell&, const Cell&, const Cell& action, const Cell&, int32_t,
                   int32_t, int32_t) {
    reported.push_back(std::string(symbol::name(word_symbol(action))));
}

// Every modifying action reports to the owner of the series, before and after.
TEST_F(BlockTest, ModifyingActionsReportToTheirOwner) {
    collector::set_enabled(false);  // the stand-in owner has no context to keep it
    ownership::init();
    ownership::set_deep_change_hook(record_change);
    struct Case {
        const char* before;
        const char* after;
        void (*call)(const actions::Row& r, Slots& s);
    };
    // The lambdas capture nothing, so they convert to plain function pointers. The report names
    // are compared exactly as spelled, including put-ed and swaped.
    const Case cases[] = {
        {"append", "appended", [](const actions::Row& r, Slots& s) { r.append.fn(s, nullptr, false, nullptr); }},
        {"insert", "inserted", [](const actions::Row& r, Slots& s) { r.insert.fn(s, nullptr, false, nullptr); }},
        {"change", "changed", [](const actions::Row& r, Slots& s) { r.change.fn(s, nullptr, false, nullptr); }},
        {"remove", "removed", [](const actions::Row& r, Slots& s) { r.remove.fn(s, nullptr, nullptr); }},
        {"clear", "cleared", [](const actions::Row& r, Slots& s) { r.clear.fn(s); }},
        {"poke", "poked", [](const actions::Row& r, Slots& s) { r.poke.fn(s, 1); }},
        {"reverse", "reversed", [](const actions::Row& r, Slots& s) { r.reverse.fn(s, nullptr, nullptr); }},
        {"take", "taken", [](const actions::Row& r, Slots& s) { r.take.fn(s, nullptr, false, false); }},
        {"sort", "sorted", [](const actions::Row& r, Slots& s) { r.sort.fn(s, {}); }},
        {"trim", "trimmed", [](const actions::Row& r, Slots& s) { r.trim.fn(s, {}); }},
        {"put", "put-ed", [](const actions::Row& r, Slots& s) { r.put.fn(s, false); }},
        {"random", "randomized", [](const actions::Row& r, Slots& s) { r.random.fn(s, false, false, false); }},
        {"swap", "swaped", [](const actions::Row& r, Slots& s) {
             // The second operand has no owner, so only the change to the owned block in s[0] is
             // reported.
             s[1] = block_of({9});
             r.swap.fn(s);
         }},
        {"move", "moved", [](const actions::Row& r, Slots& s) {
             // The owned block becomes the destination and an unowned one the source, so the
             // reports have to come from the receiving side.
             s[1] = s[0];
             s[0] = block_of({9});
             r.move.fn(s, nullptr);
         }},
    };
    for (const Case& c : cases) {
        Slots s;
        s[0] = block_of({3, 1, 2});
        Cell owner = make_cell(Type::object, 0, 0, 1);
        Cell word = make_cell(Type::word, 0, symbol::make("field"), uint32_t(-1));
        ownership::set_owner_deep(s[0], owner, word);
        // These two cells serve all the actions: s[1] is the value to append, insert or change to
        // and the key for put, while s[2] is the value for poke and put.
        s[1] = integer_cell(1);
        s[2] = integer_cell(5);
        reported.clear();
        c.call(r, s);
        EXPECT_EQ(reported, (std::vector<std::string>{c.before, c.after})) << c.before;
    }
    // A series without an owner reports nothing.
    Slots s;
    s[0] = block_of({1});
    s[1] = integer_cell(2);
    reported.clear();
    r.append.fn(s, nullptr, false, nullptr);
    EXPECT_TRUE(reported.empty());
    // Hook and collector switch are global, so both are restored for the tests that follow.
    ownership::set_deep_change_hook(nullptr);
    collector::set_enabled(true);
}

// A value removed or overwritten in an owned block leaves the owner.
TEST_F(BlockTest, RemovedValuesLeaveTheOwner) {
    collector::set_enabled(false);
    ownership::init();
    // Ownership is a flag on the series buffer, not on the cell, so it can be observed through
    // s[2] even after the outer block has dropped its own cell.
    auto owned = [](const Cell& b) {
        return (memory::buffer(series_node(b))->flags & memory::flag::owned) != 0;
    };
    for (int action = 0; action < 4; ++action) {
        Slots s;
        s[2] = block_of({5});
        s[0] = block_of({1});
        block::rs_append(s[0], s[2]);
        Cell owner = make_cell(Type::object, 0, 0, 1);
        Cell word = make_cell(Type::word, 0, symbol::make("field"), uint32_t(-1));
        ownership::set_owner_deep(s[0], owner, word);
        // Setting the owner deep must have marked the nested block first, otherwise the final
        // check would pass without proving anything.
        ASSERT_TRUE(owned(s[2]));
        // Index 1 is where the nested block sits, so each of the four actions removes or
        // overwrites that cell.
        set_series_index(s[0], 1);
        s[1] = integer_cell(0);
        switch (action) {
        case 0: r.remove.fn(s, nullptr, nullptr); break;
        case 1: r.clear.fn(s); break;
        case 2: r.take.fn(s, nullptr, false, false); break;
        case 3: r.change.fn(s, nullptr, false, nullptr); break;
        }
        EXPECT_FALSE(owned(s[2])) << action;
    }
    collector::set_enabled(true);
}

// A value put into an owned block joins the owner.
TEST_F(BlockTest, AddedValuesJoinTheOwner) {
    collector::set_enabled(false);
    ownership::init();
    auto owned = [](const Cell& b) {
        return (memory::buffer(series_node(b))->flags & memory::flag::owned) != 0;
    };
    for (int action = 0; action < 5; ++action) {
        Slots s;
        s[0] = block_of({1, 2});
        Cell owner = make_cell(Type::object, 0, 0, 1);
        Cell word = make_cell(Type::word, 0, symbol::make("field"), uint32_t(-1));
        ownership::set_owner_deep(s[0], owner, word);
        // s[3] keeps the new block in view, because the actions may overwrite the operand slots.
        // Append, insert and change take it from s[1], poke and put from s[2].
        s[3] = block_of({5});
        s[1] = s[3];
        s[2] = s[3];
        switch (action) {
        // Only is set so that the block itself is added; otherwise just the integer inside would
        // go in and there would be no series to own.
        case 0: r.append.fn(s, nullptr, true, nullptr); break;
        case 1: r.insert.fn(s, nullptr, true, nullptr); break;
        case 2: r.change.fn(s, nullptr, true, nullptr); break;
        case 3: r.poke.fn(s, 2); break;
        case 4:
            // Put needs a key in s[1]. The 1 is present, so the 2 behind it is replaced by the new
            // block.
            s[1] = integer_cell(1);
            r.put.fn(s, false);
            break;
        }
        EXPECT_TRUE(owned(s[3])) << action;
        const Cell* by = ownership::get_owner(series_node(s[3]));
        // The flag alone does not say who owns the block, so the recorded owner is looked up, and
        // it must exist before it is dereferenced.
        ASSERT_NE(by, nullptr) << action;
        EXPECT_TRUE(is(*by, Type::object)) << action;
    }
    collector::set_enabled(true);
}

// A hash! over the integers: a block whose w3 names a hash table of its cells.
Cell hash_of(std::initializer_list<int> values) {
    Cell b = block_of(values);
    // Making the table allocates and may start a collection while b is held only by a local
    // variable, so it is registered as a root until the function returns.
    collector::Root keep(b);
    Node t = hashtable::make(uint32_t(values.size()), &b, hashtable::kind_hash);
    set_type(b, Type::hash);
    set_series_extra(b, t);
    return b;
}

// Whether the hash index finds every integer of the block at its first place.
::testing::AssertionResult index_matches(const Cell& h) {
    Node t = Node(series_extra(h));
    // The table's own consistency is checked first; a null or empty text means no fault.
    if (const char* fault = hashtable::check(t); fault && *fault)
        return ::testing::AssertionFailure() << fault;
    // Table positions count from the head, so the list of values has to start there as well,
    // whatever index the hash! has.
    Cell whole = h;
    set_series_index(whole, 0);
    std::vector<int> v = ints(whole);
    for (size_t p = 0; p < v.size(); ++p) {
        // For duplicates the table must answer the first place. In 1 2 3 1 5 the value 1 stands at
        // 0 and 3, and the lookup has to give 0.
        int32_t first = int32_t(std::find(v.begin(), v.end(), v[p]) - v.begin());
        int32_t got = hashtable::get(t, integer_cell(v[p]));
        if (got != first)
            return ::testing::AssertionFailure() << v[p] << " found at " << got << ", not " << first;
    }
    // None of the hashes tested here holds -99, so finding it would mean the table has stale or
    // wrong entries.
    if (hashtable::get(t, integer_cell(-99)) != -1)
        return ::testing::AssertionFailure() << "a missing value is found";
    return ::testing::AssertionSuccess();
}

// A hash! held only by a cell keeps its index table through collections.
TEST_F(BlockTest, HashTableLivesAsLongAsItsHash) {
    Slots s;
    s[0] = hash_of({1, 2, 3, 4});
    for (int i = 0; i < 3; ++i) {
        // Each round allocates a little garbage before a full collection. The table is reachable
        // only through the extra field of the hash! cell, so the collector has to follow that
        // field to keep it.
        memory::alloc_bytes(64);
        collector::do_cycle();
    }
    Node t = Node(series_extra(s[0]));
    // Asserted first, because looking into the table after its node was released would read freed
    // memory.
    ASSERT_TRUE(memory::node_in_use(t));
    EXPECT_TRUE(index_matches(s[0]));
}

// Every action that moves or replaces the cells of a hash! keeps its index right.
TEST_F(BlockTest, HashIndexFollowsTheCells) {
    struct Case {
        const char* what;
        void (*call)(const actions::Row& r, Slots& s);
        std::vector<int> result;
    };
    // Every action starts at index 1 and the results list the whole series. Change overwrites 2 3
    // with 7 8, clear keeps only the cell before the index, and poke at 2 counts from the index,
    // so it writes the 5 to index 2.
    const Case cases[] = {
        {"append", [](const actions::Row& r, Slots& s) { r.append.fn(s, nullptr, false, nullptr); },
         {1, 2, 3, 4, 5, 7, 8}},
        {"insert", [](const actions::Row& r, Slots& s) { r.insert.fn(s, nullptr, false, nullptr); },
         {1, 7, 8, 2, 3, 4, 5}},
        {"change", [](const actions::Row& r, Slots& s) { r.change.fn(s, nullptr, false, nullptr); },
         {1, 7, 8, 4, 5}},
        {"remove", [](const actions::Row& r, Slots& s) { r.remove.fn(s, nullptr, nullptr); },
         {1, 3, 4, 5}},
        {"clear", [](const actions::Row& r, Slots& s) { r.clear.fn(s); }, {1}},
        {"poke", [](const actions::Row& r, Slots& s) { r.poke.fn(s, 2); }, {1, 2, 5, 4, 5}},
        {"reverse", [](const actions::Row& r, Slots& s) { r.reverse.fn(s, nullptr, nullptr); },
         {1, 5, 4, 3, 2}},
        {"take", [](const actions::Row& r, Slots& s) { r.take.fn(s, nullptr, false, false); },
         {1, 3, 4, 5}},
        {"swap", [](const actions::Row& r, Slots& s) {
             s[1] = block_of({9});
             r.swap.fn(s);
         }, {1, 9, 3, 4, 5}},
        {"move", [](const actions::Row& r, Slots& s) {
             s[1] = s[0];
             // The value at index 1 goes in front of the cell at index 4. Taking it out shifts 3
             // and 4 down, so the 2 ends up at index 3 and three table entries change.
             set_series_index(s[1], 4);
             r.move.fn(s, nullptr);
         }, {1, 3, 4, 2, 5}},
        {"put", [](const actions::Row& r, Slots& s) {
             // Key 3 is followed by 4, which becomes 1. The table must drop 4 and still answer 0
             // for 1, although a second 1 now stands at index 3.
             s[1] = integer_cell(3);
             s[2] = integer_cell(1);
             r.put.fn(s, false);
         }, {1, 2, 3, 1, 5}},
        {"sort", [](const actions::Row& r, Slots& s) {
             actions::SortRefs refs;
             refs.reverse = true;
             r.sort.fn(s, refs);
         }, {1, 5, 4, 3, 2}},
    };
    for (const Case& c : cases) {
        Slots s;
        s[3] = hash_of({1, 2, 3, 4, 5});
        s[0] = s[3];
        set_series_index(s[0], 1);
        s[1] = block_of({7, 8});
        s[2] = integer_cell(5);
        c.call(r, s);
        Cell whole = s[3];
        EXPECT_EQ(ints(whole), c.result) << c.what;
        EXPECT_TRUE(index_matches(s[3])) << c.what;
    }
}

// A hash! finds through its index what a block finds by walking.
TEST_F(BlockTest, HashFindsAsABlockDoes) {
    // Named locals again, since the refinements below point at them.
    Cell two = integer_cell(2), three = integer_cell(3);
    actions::FindRefs plain, last, skip, tail, part, reverse, skip_last, skip_reverse;
    last.last = true;
    skip.skip = &two;
    tail.tail = true;
    part.part = &three;
    reverse.reverse = true;
    skip_last.last = skip_reverse.reverse = true;
    skip_last.skip = skip_reverse.skip = &two;
    const actions::FindRefs refs[] = {plain, last, skip, tail, part, reverse, skip_last, skip_reverse};
    for (size_t k = 0; k < std::size(refs); ++k) {
        const actions::FindRefs& f = refs[k];
        // Eight refinement sets, four starts and five values make 160 comparisons. The table's
        // first place is often not the answer: 1 stands at 0, 2 and 6, so a plain find from index
        // 1 must give 2. With a skip of 2 from there only indexes 1, 3 and 5 count, and 1 is not
        // found at all. The 9 never occurs.
        for (int start : {0, 1, 2, 5}) {
            for (int v : {1, 2, 3, 4, 9}) {
                Slots s;
                s[0] = hash_of({1, 2, 1, 3, 2, 4, 1});
                set_series_index(s[0], uint32_t(start));
                // The block with the same contents is the reference; both sides run through the
                // same row function and differ only in the type of the cell.
                s[2] = block_of({1, 2, 1, 3, 2, 4, 1});
                set_series_index(s[2], uint32_t(start));
                s[1] = integer_cell(v);
                Slots t;
                t[0] = s[2];
                t[1] = s[1];
                r.find.fn(s, f);
                r.find.fn(t, f);
                // Stops here if just one side found something, as the other would have no index to
                // compare.
                ASSERT_EQ(is(s[0], Type::none), is(t[0], Type::none)) << k << " " << start << " " << v;
                if (!is(t[0], Type::none)) {
                    EXPECT_EQ(series_index(s[0]), series_index(t[0])) << k << " " << start << " " << v;
                }
            }
        }
    }
}

TEST_F(BlockTest, RootBlockKeepsItsValues) {
    Cell& root = block::root();
    ASSERT_TRUE(is(root, Type::block));
    // make_in appends a new block to the root block and returns the address of its cell there.
    // Copying that cell shares the series, so the 42 appended through the copy is also seen
    // through the root.
    Cell* kept = block::make_in(&root, 4);
    Cell inner = *kept;
    block::rs_append(inner, integer_cell(42));
    // These 2000 blocks are dropped at once, which gives the collector much to free around the one
    // block that must stay.
    for (int i = 0; i < 2000; ++i) {
        Cell garbage;
        block::make_at(garbage, 64);
    }
    collector::do_cycle();
    Cell last = *(block::rs_tail(root) - 1);
    EXPECT_EQ(ints(last), (std::vector<int>{42}));
}

// Actions that allocate while holding series, with a collection forced often.
TEST_F(BlockTest, ActionsUnderForcedCollections) {
    // A collection is forced often while the actions hold series, so a series that is not kept
    // reachable would be lost in the middle of a call.
    memory::set_gc_stress(3);
    Slots s;
    block::make_at(s[3], 1);
    for (int i = 0; i < 200; ++i) {
        s[0] = s[3];
        s[1] = block_of({i, i + 1});
        r.append.fn(s, nullptr, false, nullptr);
        // The nested blocks go in at 0, then 1, then 2 and so on, so they line up at the front.
        // Each round adds two integers and one nested block, which makes 3 x 200 = 600 cells.
        s[0] = at_index(s[3], i);
        s[1] = block_of({-1});
        r.insert.fn(s, nullptr, true, nullptr);
    }
    s[0] = s[3];
    r.copy.fn(s, nullptr, true, nullptr);
    // Switched off before the checks, which then examine what survived without further forced
    // collections.
    memory::set_gc_stress(0);
    EXPECT_EQ(block::rs_length(s[3]), 600);
    EXPECT_EQ(block::rs_length(s[0]), 600);
    std::vector<int> v = ints(s[3]);
    // The first cell is a nested block, which ints shows as INT_MIN. Its content is then read from
    // the deep copy, to show that the copied inner series survived too.
    EXPECT_EQ(v[0], INT_MIN);
    Cell first = *block::rs_abs_at(s[0], 0);
    EXPECT_EQ(ints(first), (std::vector<int>{-1}));
}

}  // namespace
}  // namespace zan
