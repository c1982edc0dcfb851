// The interpreter's state: the drops its caches get when a count they are
// kept against wraps, and the reset tests start from.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "evaluator/block_steps.h"
#include "evaluator/state.h"
#include "evaluator/trace.h"
#include "evaluator_support.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace zan {
namespace {

using test::eval_text;

class StateTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::start();
        // Nodes keep their numbers throughout: the programs are found by them.
        collector::set_enabled(false);
    }
};

// A loop body run often enough to be kept as a program; its node.
Node kept_body() {
    Cell body = eval_text("zz-body: [zz-a: 1 + 2 zz-a * 10]");
    // Run as often as it takes to claim an entry.
    EXPECT_EQ(int_of(eval_text("loop " + std::to_string(interp::steps::sights_to_claim) + " zz-body")), 30);
    Node node = series_node(body);
    const interp::steps::Program& p = interp::steps::table[interp::steps::slot_of(node, 0)];
    EXPECT_TRUE(p.node == node && p.made) << "no program kept";
    return node;
}

// After the wrap every series reads 1 and stamps are given from 2 again, so
// an edited block may come to read the stamp its program kept: the wrap must
// have made the program forget it.
TEST_F(StateTest, StampWrapForgetsWhatProgramsKept) {
    uint32_t saved = memory::detail::changes;
    Node node = kept_body();
    uint32_t kept = memory::changes(node);
    memory::detail::changes = UINT32_MAX;
    memory::alloc_cells(1);  // wraps
    ASSERT_EQ(memory::changes(node), 1u);
    memory::buffer(node)->cells()[3] = integer_cell(5);
    memory::detail::changes = kept - 1;
    memory::note_change(node);
    ASSERT_EQ(memory::changes(node), kept);
    EXPECT_EQ(int_of(eval_text("loop 1 zz-body")), 60);
    memory::detail::changes = std::max(saved, memory::detail::changes);
}

// A body's program checked under some answer serial is not checked again
// under it; when the serial wraps and comes back to that number, the check
// must not be taken as done.
TEST_F(StateTest, AnswerSerialWrapForgetsWhichProgramsWereChecked) {
    // Calls are answered only far from the native stack's end: this
    // thread's stack is smaller than the interpreter's own.
    const char* limit = stack::s.native_limit;
    stack::s.native_limit = nullptr;
    eval_text("zz-g: func [n] [either n < 2 [n] [n + 100]]");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(int_of(eval_text("zz-g 5")), 105);
    Cell fn = eval_text(":zz-g");
    Cell body = memory::buffer(callable_more(fn))->cells()[0];
    interp::steps::Program& p = interp::steps::table[interp::steps::slot_of(series_node(body), series_index(body))];
    ASSERT_TRUE(p.node == series_node(body) && p.made && p.answers) << "the body is not answered";
    Node branch = series_node(memory::buffer(series_node(body))->cells()[5]);
    memory::buffer(branch)->cells()[2] = integer_cell(200);
    memory::note_change(branch);
    p.checked = 1;  // checked a wrap ago, under the serial the wrap comes back to
    interp::answer_serial = UINT32_MAX;
    EXPECT_EQ(int_of(eval_text("zz-g 5")), 205);
    stack::s.native_limit = limit;
}

// Most blocks start-up runs are run once to three times, and each table
// entry is on pages of its own: a block's sights are only counted, and its
// entry is claimed (and its program made) at the last sight it takes; a
// sight of another block between them starts the count again. A call first
// looks for an answer in its body's program and then runs the body: one
// sight, whichever of the two looks (the run does not look for a short
// body's).
TEST_F(StateTest, AnEntryIsClaimedAtABlocksLastSightInARow) {
    struct Case {
        const char* define;  // leaves the block, or the function whose body it is
        const char* run;     // runs it once, giving 30
        bool function;
        bool answers;  // calls look for answers (far from the native stack's end)
    };
    const Case cases[] = {
        {"zz-once: [zz-b: 1 + 2 zz-b * 10]", "do zz-once", false, false},
        {"zz-body2: [zz-b: 1 + 2 zz-b * 10]", "loop 1 zz-body2", false, false},
        {"zz-f: func [] [zz-c: 1 + 2 zz-c * 10]", "zz-f", true, false},
        {"zz-f2: func [] [zz-c: 1 + 2 zz-c * 10]", "zz-f2", true, true},
        {"zz-k: 3 zz-short: func [] [zz-k * 10]", "zz-short", true, true},
    };
    using interp::steps::sights_to_claim;
    const char* limit = stack::s.native_limit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run);
        interp::reset_state();
        stack::s.native_limit = c.answers ? nullptr : limit;
        Cell block = eval_text(c.define);
        if (c.function) block = memory::buffer(callable_more(block))->cells()[0];
        Node node = series_node(block);
        uint32_t slot = interp::steps::slot_of(node, series_index(block));
        const interp::steps::Program& p = interp::steps::table[slot];
        const interp::steps::Position& owner = interp::steps::owners[slot];
        auto sights_before_a_claim = [&] {
            for (uint32_t i = 1; i < sights_to_claim; ++i) {
                EXPECT_EQ(int_of(eval_text(c.run)), 30);
                EXPECT_EQ(owner.node, 0u) << "claimed at sight " << i;
                EXPECT_EQ(p.node, 0u) << "the entry was written at sight " << i;
                EXPECT_EQ(interp::steps::sightings[slot].times, i) << "a run counted as more than one sight";
            }
            EXPECT_EQ(interp::steps::sightings[slot].at.node, node);
        };
        sights_before_a_claim();
        // Another block seen at the slot: the count starts again.
        interp::steps::missed(slot, node + 1, 0);
        sights_before_a_claim();
        EXPECT_EQ(int_of(eval_text(c.run)), 30);
        EXPECT_TRUE(owner.node == node && owner.index == series_index(block));
        EXPECT_TRUE(p.node == node && p.made) << "no program made at the claiming sight";
    }
    stack::s.native_limit = limit;
}

TEST_F(StateTest, ResetLeavesTheInterpreterAsStartUpDoes) {
    Node node = kept_body();
    stack::push(integer_cell(1));
    stack::mark_body(stack::kind_bits(stack::kind::eval));
    stack::push(integer_cell(2));
    stack::open_frameless(3);
    stack::throw_origin = 1;
    trace::on = trace::running = trace::quiet = true;

    interp::reset_state();
    EXPECT_EQ(stack::s.top, stack::s.bottom);
    EXPECT_EQ(stack::s.base, stack::s.bottom);
    EXPECT_EQ(stack::depth(), 0u);
    EXPECT_EQ(stack::throw_origin, 0u);
    EXPECT_EQ(trace::on, interp::walk_only);
    EXPECT_EQ(trace::running, interp::walk_only);
    EXPECT_FALSE(trace::quiet);
    EXPECT_EQ(interp::current, nullptr);
    uint32_t slot = interp::steps::slot_of(node, 0);
    EXPECT_EQ(interp::steps::table[slot].node, 0u);
    EXPECT_EQ(interp::steps::owners[slot].node, 0u);
    EXPECT_EQ(interp::steps::sightings[slot].at.node, 0u);
    EXPECT_EQ(int_of(eval_text("loop 3 zz-body")), 30);
}

}  // namespace
}  // namespace zan
