// The value stack and call frames: limits, closers, exit searches, names.
#include <gtest/gtest.h>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/mold.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "evaluator/stack.h"
#include "evaluator_support.h"

namespace zan {
namespace {

using test::raised_id;

// These tests drive the value stack and the call frames by hand: they push cells, mark frames of
// chosen kinds, call one closer, exit or name search, and then compare the raw pointers in
// stack::s. That structure is shared by the whole process, so each test begins with test::start(),
// and a test that runs a table of cases resets the interpreter before each case. Pointer checks
// come in terms of bottom, base, top and end, which makes them hold for whatever capacity the
// stacks have. The last two suites also evaluate source text, to name real words and to prove that
// evaluation works again after an overflow.
class StackTest : public ::testing::Test {
protected:
    void SetUp() override { test::start(); }
};

// A pop larger than the stack stops at the bottom instead of moving below it: ten cells are asked
// for and two are there. On an empty stack top() gives the bottom slot, not the one before it.
TEST_F(StackTest, PopBeyondTheBottomEmptiesTheStack) {
    stack::push(integer_cell(1));
    stack::push(integer_cell(2));
    stack::pop(10);
    EXPECT_EQ(stack::s.top, stack::s.bottom);
    EXPECT_EQ(stack::top(), stack::s.bottom);
}

TEST_F(StackTest, FullValueStackRaisesOverflowAndLeavesRoom) {
    // One push more than the capacity is certain to overflow, wherever below the end the check
    // itself sits.
    EXPECT_EQ(raised_id([] {
                  for (uint32_t i = 0; i < stack::value_capacity + 1; ++i) stack::push(integer_cell(int32_t(i)));
              }),
              errors::id::stack_overflow);
    // The failed push left the top below the end, with room for the error.
    stack::s.top = stack::s.end - 1;
    // The error is caught here rather than through raised_id so that the pending id and the top
    // can be read at the moment of the catch. A push that returns normally is reported as a
    // failure.
    try {
        stack::push(none_cell());
        ADD_FAILURE() << "no overflow";
    } catch (const unwind::Thrown&) {
        EXPECT_EQ(errors::pending_id(), errors::id::stack_overflow);
        EXPECT_EQ(stack::s.top, stack::s.end - 5);  // up by one, down by five
    }
    // The top still stands five cells below the end, so the state is reset before showing that an
    // ordinary push works again.
    interp::reset_state();
    stack::push(integer_cell(7));
    EXPECT_EQ(int_of(*stack::top()), 7);
}

// Frames have a capacity of their own, but running out of them raises the same error id as running
// out of values. The loop pushes no values, so the frames are what runs out.
TEST_F(StackTest, FullCallStackRaisesOverflow) {
    EXPECT_EQ(raised_id([] {
                  for (uint32_t i = 0; i < stack::frame_capacity + 1; ++i)
                      stack::mark_body(stack::kind_bits(stack::kind::eval));
              }),
              errors::id::stack_overflow);
    interp::reset_state();
}

TEST_F(StackTest, ClosersLeaveTheResultWhereTheCallerExpectsIt) {
    struct Case {
        void (*close)();
        // The caller's slot is filled with -1 first, so reading -1 back means that the closer did
        // not write there.
        int32_t result_at_caller_base;  // -1: the caller's result slot untouched
        uint32_t top_above_caller_base;
    };
    const Case cases[] = {
        {stack::unwind, -1, 2},      // result stays one slot above: pushed
        {stack::unwind_last, 42, 1},  // copied into the caller's result slot
        {stack::unwind_drop, -1, 1},  // nothing kept
    };
    for (const Case& c : cases) {
        interp::reset_state();
        stack::push(integer_cell(-1));  // the caller's result slot
        // Marking the frame moves the base up to the current top. The 42 pushed next therefore
        // lies in the new frame's result slot, one above the caller's, and 43 is a further value
        // that each closer discards.
        stack::mark_body(stack::kind_bits(stack::kind::native));
        stack::push(integer_cell(42));
        stack::push(integer_cell(43));
        c.close();
        EXPECT_EQ(stack::s.base, stack::s.bottom);
        // With the caller's base at slot 0, the result 42 is in slot 1. unwind keeps it there, so
        // the top is 2; unwind_last moves it to slot 0 and unwind_drop abandons it, so for both
        // the top is 1.
        EXPECT_EQ(stack::s.top - stack::s.base, c.top_above_caller_base);
        EXPECT_EQ(int_of(stack::s.base[0]), c.result_at_caller_base);
    }
}

TEST_F(StackTest, BreakLandsOnTheNearestLoopFrame) {
    stack::mark_body(stack::kind_bits(stack::kind::loop));
    Cell* loop_base = stack::s.base;
    stack::push(none_cell());
    stack::mark_body(stack::kind_bits(stack::kind::eval));
    stack::push(none_cell());
    stack::mark_body(stack::kind_bits(stack::kind::native));  // break's own frame
    stack::push(integer_cell(5));                              // break/return 5
    EXPECT_EQ(stack::throw_break(true), stack::Status::break_);
    // The eval and native frames are gone but the loop's own frame is still open, and the value 5
    // has been carried down into its result slot.
    EXPECT_EQ(stack::s.frame_top - stack::s.frame_bottom, 1);
    EXPECT_EQ(stack::s.base, loop_base);
    EXPECT_EQ(int_of(stack::s.base[0]), 5);
}

TEST_F(StackTest, ExitsWithoutTargetRaiseAndLeaveTheStacksAlone) {
    struct Case {
        stack::Status (*exit)();
        errors::Id id;
        // For try_all the targets exist further down but the search must not pass this frame. For
        // eval there is no target at all.
        uint32_t blocking_kind;  // a frame between the exit and its target
    };
    const Case cases[] = {
        {[] { return stack::throw_break(false); }, errors::id::throw_break, stack::kind::try_all},
        {[] { return stack::throw_continue(); }, errors::id::throw_continue, stack::kind::try_all},
        {[] { return stack::throw_return(true); }, errors::id::throw_return, stack::kind::try_all},
        {[] { return stack::throw_value(); }, errors::id::throw_throw, stack::kind::try_all},
        {[] { return stack::throw_break(false); }, errors::id::throw_break, stack::kind::eval},
    };
    for (const Case& c : cases) {
        interp::reset_state();
        // One frame acts as both loop and function entry, so break, continue and return would each
        // find their target here; the catch_ frame above it serves throw.
        stack::mark_body(stack::kind_bits(c.blocking_kind == stack::kind::eval ? stack::kind::eval
                                                                                : stack::kind::loop) |
                         stack::bits::func_entry);
        stack::mark_body(stack::kind_bits(stack::kind::catch_));
        // Going back to the bottom discards the two target frames just marked, leaving only eval
        // and native to search.
        if (c.blocking_kind == stack::kind::eval) stack::s.frame_top = stack::s.frame_bottom;
        stack::mark_body(stack::kind_bits(c.blocking_kind));
        stack::mark_body(stack::kind_bits(stack::kind::native));
        stack::push(integer_cell(1));
        // Both tops are noted after the setup, to show that a failed search unwinds nothing: the
        // error is raised with the frames still as they were.
        stack::Frame* frames = stack::s.frame_top;
        Cell* top = stack::s.top;
        EXPECT_EQ(raised_id([&] { stack::raise_status(c.exit()); }), c.id);
        EXPECT_EQ(stack::s.frame_top, frames);
        EXPECT_EQ(stack::s.top, top);
    }
    stack::s.frame_top = stack::s.frame_bottom;
}

// The search goes down from the newest frame, past the anonymous native and the eval body, to the
// function. The id 70000 does not fit in 16 bits, so a frame or word that cut it to that width
// would give another symbol. With no frames open the answer is a word named <not-found>.
TEST_F(StackTest, CallWordSkipsInternalNamesAndKeepsLargeSymbolIds) {
    stack::mark(70000, 0, stack::kind_bits(stack::kind::function));
    stack::mark_body(stack::kind_bits(stack::kind::eval));
    stack::mark(stack::sym_anon, 0, stack::kind_bits(stack::kind::native));
    Cell w = stack::get_call_word();
    EXPECT_TRUE(is(w, Type::word));
    EXPECT_EQ(word_symbol(w), 70000u);
    stack::s.frame_top = stack::s.frame_bottom;
    EXPECT_EQ(symbol::name(word_symbol(stack::get_call_word())), "<not-found>");
}

}  // namespace
}  // namespace zan

namespace zan {
namespace {

// The frames are marked by hand and bt-fn is never called; defining it only gives the name a
// value. Four frames are open, yet the eval body and the anonymous native appear in none of the
// lists.
TEST(StackBacktrace, NamedFramesFromTheBottomUpWithTheirLevels) {
    test::start();
    test::eval_text("bt-fn: func [] [1]");
    Node global = context::global();
    stack::mark(symbol::make("bt-fn"), global, stack::kind_bits(stack::kind::function));
    stack::mark_body(stack::kind_bits(stack::kind::eval));
    stack::mark(symbol::make("print"), global, stack::kind_bits(stack::kind::native));
    stack::mark(stack::sym_anon, 0, stack::kind_bits(stack::kind::native));

    Cell words;
    block::make_at(words, 4);
    // The block is refilled for each query and lives in a local cell, so it is rooted against a
    // collection during the calls.
    collector::Root keep(words);
    // A first argument of 1 lists bt-fn alone, and 2 adds print.
    stack::collect_call_words(1, words, 0);
    EXPECT_EQ(mold::mold_text(words), "[bt-fn]");
    block::rs_clear(words);
    stack::collect_call_words(2, words, 0);
    EXPECT_EQ(mold::mold_text(words), "[bt-fn print]");
    block::rs_clear(words);
    stack::collect_call_words(2, words, 1);  // the frames of a depth of 1
    EXPECT_EQ(mold::mold_text(words), "[bt-fn]");

    Node text = string::make_buffer(16);
    collector::NodeRoot keep_text(text, collector::NodeRoot::As::buffer);
    stack::form_backtrace(2, 0, text, mold::no_limit);
    EXPECT_EQ(string::to_utf8(string::make_cell(text)), "bt-fn print ");

    block::rs_clear(words);
    stack::collect_calls(words);  // top down, the bottom frame left out
    EXPECT_EQ(mold::mold_text(words), "[print 0]");
    interp::reset_state();
}

}  // namespace
}  // namespace zan

namespace zan {
namespace {

// Evaluation that nears the end of the native stack stops with the
// language's stack-overflow error instead of a crash.
TEST(StackNativeDepth, NearTheNativeStackEndEvaluationRaisesOverflow) {
    test::start();
    const char* saved = stack::s.native_limit;
    // The address of this local marks the present depth. On a stack that grows downwards, deeper
    // calls have lower addresses and so fall beyond a limit set just above it.
    char here;
    stack::s.native_limit = &here + 4096;  // everything deeper is "too deep"
    errors::Id id = test::raised_id([] { test::eval_text("1 + 2"); });
    // The real limit is put back before the checks, since the last one evaluates again to show
    // that the interpreter survived the error.
    stack::s.native_limit = saved;
    EXPECT_EQ(id, errors::id::stack_overflow);
    EXPECT_EQ(int_of(test::eval_text("1 + 2")), 3);
}

}  // namespace
}  // namespace zan
