// The change stamp of a series: every way script code or the runtime writes
// a block's cells gives it a new stamp, reading it keeps the stamp, and no
// buffer (new, reused, grown, after the count wraps) shows a stamp that code
// prepared from another could still hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypes/block.h"
#include "evaluator_support.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace zan {
namespace {

using test::eval_text;

class BlockChanges : public ::testing::Test {
protected:
    void SetUp() override { test::start(); }
};

struct Write {
    const char* what;
    const char* setup;  // leaves the block in b
    const char* write;
};

// The stamp of the block the word b names.
uint32_t stamp_of_b() { return memory::changes(series_node(eval_text("b"))); }

// Whether running w's code after its setup gave b a new stamp.
bool stamps_anew(const Write& w) {
    eval_text(w.setup);
    uint32_t before = stamp_of_b();
    eval_text(w.write);
    return stamp_of_b() != before;
}

TEST_F(BlockChanges, EveryWriteStampsTheBlock) {
    const Write writes[] = {
        {"append", "b: [x + 1]", "append b [* 2]"},
        {"append/only", "b: [x + 1]", "append/only b [2]"},
        {"insert", "b: [x + 1]", "insert b [10 +]"},
        {"insert/dup", "b: [x + 1]", "insert/dup b 0 3"},
        {"change", "b: [x + 1]", "change next b '-"},
        {"change/part", "b: [x + 1]", "change/part b [7] 3"},
        {"poke", "b: [x + 1]", "poke b 3 10"},
        {"set-path index", "b: [x + 1]", "b/3: 20"},
        {"set-path through a block", "c: reduce ['k [x + 1]] b: c/k", "c/k/3: 5"},
        {"set-path into a pair it holds", "b: [1x2 + 1]", "b/1/x: 5"},
        {"set-path by key", "b: [k 1 x + 1]", "b/k: 2"},
        {"put", "b: [k 1 x + 1]", "put b 'k 9"},
        {"remove", "b: [x + 1]", "remove b"},
        {"remove/part", "b: [x + 1 + 2]", "remove/part skip b 3 2"},
        {"clear", "b: [x + 1 + 2]", "clear skip b 3"},
        {"take", "b: [x + 1]", "take b"},
        {"take/last", "b: [x + 1]", "take/last b"},
        {"take/part", "b: [x + 1]", "take/part b 2"},
        {"reverse", "b: [x + 1]", "reverse b"},
        {"sort", "b: [5 1 3]", "sort b"},
        {"sort/compare", "b: [5 1 3]", "sort/compare b func [a c] [a < c]"},
        {"swap", "b: [x 2]", "swap b next b"},
        {"swap with another block", "b: [x 2] c: [3]", "swap c b"},
        {"trim", "b: [x none + 1]", "b/2: none trim b"},
        {"random", "b: [1 2 3 4 5 6 7 8 9 10 11 12]", "random/seed 7 random b"},
        {"move within", "b: [x + 1]", "move b tail b"},
        {"move out", "b: [x + 1] c: []", "move b c"},
        {"move in", "b: [x + 1] c: [2]", "move c b"},
        {"bind", "o: make object! [x: 100] b: [x + 1]", "bind b o"},
        {"bind a nested block", "o: make object! [x: 100] c: [x + 1] b: reduce [c]", "bind b o b: c"},
        {"new-line", "b: [x + 1]", "new-line next b on"},
        {"parse insert", "b: [x + 1]", "parse b [insert 0 to end]"},
        {"parse change", "b: [x + 1]", "parse b [change word! 'y to end]"},
        {"parse remove", "b: [x + 1]", "parse b [remove word! to end]"},
        {"remove-each", "b: [x + 1]", "remove-each v b [integer? v]"},
        {"replace", "b: [x + 1]", "replace b 1 2"},
        {"alter", "b: [x + 1]", "alter b 'x"},
        {"reduce/into", "b: [x + 1]", "x: 1 reduce/into [x] b"},
        {"a paren's cells", "p: first [(x + 1)] b: p", "append p 1"},
        {"a path's cells", "b: 'a/b", "append b 'c"},
        {"a hash!", "b: make hash! [a 1]", "append b [c 3]"},
    };
    for (const Write& w : writes) EXPECT_TRUE(stamps_anew(w)) << w.what << ": " << w.write;
}

// Reading a block, running it and binding it where it is bound already keep
// its stamp: code prepared from it stays valid.
TEST_F(BlockChanges, ReadsKeepTheStamp) {
    const Write reads[] = {
        {"pick", "b: [x + 1]", "pick b 2"},
        {"find and select", "b: [x + 1]", "find b 1 select b 'x"},
        {"copy", "b: [x + 1]", "copy b copy/deep b"},
        {"path read", "b: [k [x + 1]]", "b/k/2"},
        {"do", "x: 1 b: [x + 1]", "do b do b"},
        {"loop body", "x: 0 b: [x: x + 1]", "loop 5 b"},
        {"foreach", "b: [x + 1]", "foreach v b [v]"},
        {"mold", "b: [x + 1]", "mold b"},
        {"bind again", "o: make object! [x: 100] b: bind [x + 1] o", "bind b o"},
        {"navigation", "b: [x + 1]", "next b tail b length? b"},
        {"equal", "b: [x + 1]", "b = [x + 1]"},
    };
    for (const Write& r : reads) EXPECT_FALSE(stamps_anew(r)) << r.what << ": " << r.write;
}

// C++ writers through the block helpers.
TEST_F(BlockChanges, HelpersStampTheBlock) {
    Cell b;
    block::make_at(b, 2);
    collector::Root keep(b);
    block::rs_append(b, integer_cell(1));
    block::rs_append(b, integer_cell(2));
    struct Case {
        const char* what;
        void (*write)(Cell& b);
    };
    const Case cases[] = {
        {"rs_append", [](Cell& b) { block::rs_append(b, integer_cell(3)); }},
        {"append_cell", [](Cell& b) { block::append_cell(b); }},
        {"insert_value", [](Cell& b) { block::insert_value(b, integer_cell(0), false, true); }},
        {"rs_remove_value", [](Cell& b) { block::rs_remove_value(b, integer_cell(0), true); }},
        {"rs_truncate", [](Cell& b) { block::rs_truncate(b, 1); }},
        {"rs_clear", [](Cell& b) {
             Cell at = b;
             set_series_index(at, 0);
             block::rs_clear(at);
         }},
    };
    for (const Case& c : cases) {
        uint32_t before = memory::changes(series_node(b));
        c.write(b);
        EXPECT_NE(memory::changes(series_node(b)), before) << c.what;
    }
}

// Stamps only grow: a new buffer, a node freed and taken again, and a buffer
// grown into a new one all read a stamp no other buffer was given before.
TEST_F(BlockChanges, NewBuffersShowNoOldStamp) {
    Node first = memory::alloc_cells(4);
    uint32_t seen = memory::changes(first);
    Node second = memory::alloc_cells(4);
    EXPECT_GT(memory::changes(second), seen);

    // A node freed by a collection and handed out again.
    std::vector<std::pair<Node, uint32_t>> dropped;
    for (int i = 0; i < 64; ++i) {
        Node n = memory::alloc_cells(2);
        dropped.push_back({n, memory::changes(n)});
    }
    collector::do_cycle();
    for (auto& d : dropped) ASSERT_FALSE(memory::node_in_use(d.first));
    // Without collections, allocation takes every free node in turn.
    bool enabled = collector::enabled();
    collector::set_enabled(false);
    uint32_t reused = 0;
    for (int i = 0; i < 1000000 && !reused; ++i) {
        Node n = memory::alloc_cells(2);
        for (auto& [old, stamp] : dropped) {
            if (old != n) continue;
            EXPECT_NE(memory::changes(n), stamp);
            ++reused;
        }
    }
    collector::set_enabled(enabled);
    EXPECT_GT(reused, 0u) << "no node was reused";

    Cell b;
    block::make_at(b, 1);
    collector::Root keep(b);
    uint32_t before = memory::changes(series_node(b));
    memory::expand_series_copy(series_node(b), 4096);
    EXPECT_NE(memory::changes(series_node(b)), before) << "expanded";
}

int wraps = 0;
memory::WrapHook previous_hook = nullptr;

// When the count wraps every series reads 1 and the stamps given after it
// are above 1 again; those who keep stamps hear of it.
TEST_F(BlockChanges, WrappingRestampsEverySeries) {
    Cell b;
    block::make_at(b, 2);
    collector::Root keep(b);
    previous_hook = memory::set_changes_wrap_hook([] {
        ++wraps;
        if (previous_hook) previous_hook();
    });
    uint32_t saved = memory::detail::changes;
    memory::detail::changes = UINT32_MAX - 1;
    block::rs_append(b, integer_cell(1));  // takes the last stamp
    EXPECT_EQ(memory::changes(series_node(b)), UINT32_MAX);
    EXPECT_EQ(wraps, 0);
    Node other = memory::alloc_cells(1);  // wraps
    EXPECT_EQ(wraps, 1);
    EXPECT_EQ(memory::changes(series_node(b)), 1u);
    EXPECT_EQ(memory::changes(other), 2u);
    block::rs_append(b, integer_cell(2));
    EXPECT_EQ(memory::changes(series_node(b)), 3u);
    memory::set_changes_wrap_hook(previous_hook);
    memory::detail::changes = std::max(saved, 3u);
}

}  // namespace
}  // namespace zan
