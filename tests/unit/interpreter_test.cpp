// The interpreter over blocks built in C++ and loaded from text: results,
// errors of evaluation, signatures and the value stack's balance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "evaluator/interpreter.h"
#include "evaluator/signature.h"
#include "evaluator/trace.h"
#include "evaluator/walk_internal.h"
#include "evaluator/lexer.h"
#include "datatypes/mold.h"
#include "evaluator_support.h"
#include "runtime/memory.h"

namespace zan {
namespace {

using test::eval_text;
using test::raised_id;

class InterpreterTest : public ::testing::Test {
protected:
    void SetUp() override { test::start(); }
};

Cell global_word(const char* name, Type t = Type::word) {
    Cell w = context::add_global(symbol::make(name), false, false);
    return set_type(w, t);
}

TEST_F(InterpreterTest, BlocksBuiltInCpp) {
    Cell b;
    block::make_at(b, 4);
    collector::Root keep(b);
    Cell* held = stack::push(b);
    ASSERT_EQ(interp::run_block(*held), stack::ok);
    EXPECT_TRUE(is(stack::s.top[-1], Type::unset));  // an empty block
    stack::s.top = held + 1;

    block::rs_append(b, global_word("x", Type::set_word));
    block::rs_append(b, integer_cell(5));
    block::rs_append(b, global_word("x"));
    block::rs_append(b, global_word("+"));
    block::rs_append(b, integer_cell(2));
    ASSERT_EQ(interp::run_block(*held), stack::ok);
    EXPECT_EQ(int_of(stack::s.top[-1]), 7);
    EXPECT_EQ(stack::s.top, held + 2);  // exactly one value left
    stack::s.top = held;
}

TEST_F(InterpreterTest, Results) {
    struct Case {
        const char* code;
        int32_t value;
    };
    const Case cases[] = {
        {"1 2 3", 3},
        {"1 + 2 * 3", 9},
        {"negate 1 + 2", -3},
        {"f: func [n] [n * 2] f 1 + 2", 6},
        {"f: func [a /r b] [either r [a + b] [a]] f/r 1 2", 3},
        {"(1 + 1) * 3", 6},
        {"g: func [n] [if n > 0 [return n] 0 - 1] g 4", 4},
    };
    for (const Case& c : cases) {
        Cell v = eval_text(c.code);
        ASSERT_TRUE(is(v, Type::integer)) << c.code;
        EXPECT_EQ(int_of(v), c.value) << c.code;
    }
}

TEST_F(InterpreterTest, EvaluationErrors) {
    struct Case {
        const char* code;
        errors::Id id;
    };
    const Case cases[] = {
        {"x:", errors::id::need_value},
        {"+ 1 2", errors::id::no_op_arg},
        {"undefined-word-here", errors::id::no_value},
        {"f: func [a [integer!]] [a] f none", errors::id::expect_arg},
        {"f: func [a] [a] f", errors::id::no_arg},
        {"append/only/only [] 1", errors::id::dup_refine},
        {"append/nothing [] 1", errors::id::no_refine},
        {"append/3 [] 1", errors::id::bad_refine},
        {"f: func [a: 1] [a] f", errors::id::bad_func_def},
    };
    for (const Case& c : cases) {
        errors::Id id = raised_id([&] { eval_text(c.code); });
        EXPECT_EQ(id.code(), c.id.code()) << c.code;
    }
}

// The shapes of callables that only a copy holds, made while every
// allocation collects: building the signature must keep the callable, so
// that the more block read afterwards is still its own (not freed, nor
// another callable's under the same node).
TEST_F(InterpreterTest, ShapeOfACallableOnlyACopyHolds) {
    uint32_t every = memory::gc_stress();
    for (int round = 0; round < 8; ++round) {
        Cell f = eval_text("func [a [integer!] b] [a + b]");
        memory::set_gc_stress(1);
        const interp::walk::FuncShape* shape = interp::walk::func_shape(f);
        memory::set_gc_stress(every);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->args, 2u);
        EXPECT_EQ(shape->more, callable_more(f));
        EXPECT_TRUE(typeset::has(shape->e[0], Type::integer) && !typeset::has(shape->e[0], Type::string));
        EXPECT_EQ(series_node(shape->body), series_node(memory::buffer(callable_more(f))->cells()[0]));
        EXPECT_TRUE(interp::has_signature(f));

        Cell op = eval_text("make op! func [a [integer!] b [integer!]] [a - b]");
        memory::set_gc_stress(1);
        const interp::walk::OpShape* op_shape = interp::walk::op_shape(op);
        memory::set_gc_stress(every);
        ASSERT_NE(op_shape, nullptr);
        EXPECT_EQ(op_shape->more, callable_more(op));
        EXPECT_FALSE(typeset::has(op_shape->e[1], Type::string));
        EXPECT_TRUE(interp::has_signature(op));
    }
}

TEST_F(InterpreterTest, SignatureIsBuiltOnceAndReused) {
    Cell f = eval_text("h: func [a b /c d] [a] :h");
    collector::Root keep(f);
    const interp::Signature* first = &interp::signature(f);
    EXPECT_EQ(&interp::signature(f), first);
    ASSERT_EQ(first->refinements, 1u);
    EXPECT_EQ(symbol::name(word_symbol(interp::spec_word(f, first->refinement(0).spec_at))), "c");
    EXPECT_EQ(symbol::name(word_symbol(interp::spec_word(f, first->param(2).spec_at))), "d");
}

// What a signature reads from a spec: each argument's kind and place, each
// refinement's arguments and frame slot, the locals.
TEST_F(InterpreterTest, SignatureReadsTheSpec) {
    struct Ref {
        uint32_t slot, first, count;
    };
    struct Case {
        const char* spec;
        uint32_t fixed, params, locals;
        bool returns;
        std::vector<interp::ArgKind> kinds;
        std::vector<uint32_t> spec_at;
        std::vector<Ref> refs;
    };
    using K = interp::ArgKind;
    const Case cases[] = {
        {"[a :b 'c]", 3, 3, 0, false, {K::evaluated, K::got, K::quoted}, {0, 1, 2}, {}},
        {"[a /r x 'y /s /local l m]", 1, 3, 3, false, {K::evaluated, K::evaluated, K::quoted}, {0, 2, 3},
         {{1, 1, 2}, {4, 3, 0}}},
        {"[a [block!] /r return: [integer!]]", 1, 1, 0, true, {K::evaluated}, {0}, {{1, 1, 0}}},
        {"[\"doc\" a [integer!] \"arg\" /local]", 1, 1, 1, false, {K::evaluated}, {0}, {}},
    };
    for (const Case& c : cases) {
        Cell f = eval_text((std::string("func ") + c.spec + " []").c_str());
        collector::Root keep(f);
        const interp::Signature& sig = interp::signature(f);
        EXPECT_EQ(sig.fixed, c.fixed) << c.spec;
        EXPECT_EQ(sig.params, c.params) << c.spec;
        EXPECT_EQ(sig.locals, c.locals) << c.spec;
        EXPECT_EQ(sig.returns, c.returns) << c.spec;
        for (uint32_t i = 0; i < c.kinds.size() && i < sig.params; ++i) {
            EXPECT_EQ(sig.param(i).kind, c.kinds[i]) << c.spec << " argument " << i;
            EXPECT_EQ(sig.param(i).spec_at, c.spec_at[i]) << c.spec << " argument " << i;
        }
        ASSERT_EQ(sig.refinements, c.refs.size()) << c.spec;
        for (uint32_t r = 0; r < c.refs.size(); ++r) {
            EXPECT_EQ(sig.refinement(r).slot, c.refs[r].slot) << c.spec << " refinement " << r;
            EXPECT_EQ(sig.refinement(r).first, c.refs[r].first) << c.spec << " refinement " << r;
            EXPECT_EQ(sig.refinement(r).count, c.refs[r].count) << c.spec << " refinement " << r;
        }
    }
    // A type block of integer! alone: a string is refused.
    Cell g = eval_text("func [a [integer!]] []");
    collector::Root keep(g);
    EXPECT_TRUE(typeset::has(interp::signature(g).param(0).types, Type::integer));
    EXPECT_FALSE(typeset::has(interp::signature(g).param(0).types, Type::string));
}

TEST_F(InterpreterTest, ErrorsLeaveTheStacksUsable) {
    Cell* top = stack::s.top;
    stack::Frame* frames = stack::s.frame_top;
    raised_id([] { eval_text("f: func [n] [f n + 1] f 1"); });
    EXPECT_EQ(stack::s.top, top);
    EXPECT_EQ(stack::s.frame_top, frames);
    EXPECT_EQ(int_of(eval_text("1 + 1")), 2);
}

TEST_F(InterpreterTest, CallFromCpp) {
    Cell f = eval_text("func [a b] [a - b]");
    collector::Root keep(f);
    Cell args[2] = {integer_cell(10), integer_cell(3)};
    Cell* top = stack::s.top;
    ASSERT_EQ(interp::call(f, args, 2), stack::ok);
    EXPECT_EQ(int_of(stack::s.top[-1]), 7);
    EXPECT_EQ(stack::s.top, top + 1);
    stack::s.top = top;
}

// Tracing as a run inside a traced one with no callback has it: frames
// kept, no events.
struct Traced {
    bool running = trace::running;
    explicit Traced(bool traced) { trace::running = traced; }
    ~Traced() { trace::running = running; }
};

// Every way of run_block, untraced and with the frames traced runs keep,
// leaves the value where it was asked to and the stacks as it found them
// otherwise: a caller's frame holding one argument, in its result slot.
TEST_F(InterpreterTest, RunBlockLeavesItsValueWhereAsked) {
    using interp::Leave, interp::Loop;
    struct Case {
        const char* name;
        interp::BlockRun how;
    };
    const Case runs[] = {
        {"pushed", {}},
        {"in the result slot", {.leave = Leave::in_result_slot}},
        {"standing for two frames", {.frames = 2}},
        {"two frames, in the result slot", {.leave = Leave::in_result_slot, .frames = 2}},
        // A body run again follows its own run with nothing between.
        {"a loop's body", {.loop = Loop::body}},
        {"the same body again", {.loop = Loop::again}},
    };
    Cell code = lexer::load_text("1 + 2 10 * 4");
    collector::Root keep(code);
    for (bool traced : {false, true}) {
        Traced tracing(traced);
        for (const Case& c : runs) {
            SCOPED_TRACE(std::string(c.name) + (traced ? ", traced" : ""));
            stack::Frame* frames = stack::s.frame_top;
            stack::mark_body(stack::kind_bits(stack::kind::native));
            Cell* base = stack::s.base;
            stack::push(integer_cell(99));
            ASSERT_EQ(interp::run_block(code, c.how), stack::ok);
            EXPECT_EQ(stack::s.frame_top, frames + 1);
            EXPECT_EQ(stack::s.base, base);
            if (c.how.leave == Leave::pushed) {
                EXPECT_EQ(stack::s.top, base + 2);
                EXPECT_EQ(int_of(base[0]), 99);
                EXPECT_EQ(int_of(base[1]), 40);
            } else {
                EXPECT_EQ(stack::s.top, base + 1);
                EXPECT_EQ(int_of(base[0]), 40);
            }
            stack::unwind();
        }
    }
}

// One expression alone from a block's position: its value pushed, the
// position after it given back; at the tail unset, the position kept.
TEST_F(InterpreterTest, RunBlockTakesOneExpression) {
    struct Case {
        uint32_t from;
        uint32_t next;
        int32_t value;  // 0: unset
    };
    const Case cases[] = {{0, 3, 3}, {3, 6, 40}, {6, 6, 0}};
    for (bool traced : {false, true}) {
        Traced tracing(traced);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.from) + (traced ? ", traced" : ""));
            Cell code = lexer::load_text("1 + 2 10 * 4");
            set_series_index(code, c.from);
            Cell* held = stack::push(code);
            stack::Frame* frames = stack::s.frame_top;
            uint32_t next = c.from;
            ASSERT_EQ(interp::run_block(*held, {.next = &next}), stack::ok);
            EXPECT_EQ(next, c.next);
            EXPECT_EQ(stack::s.top, held + 2);
            EXPECT_EQ(stack::s.frame_top, frames);
            if (c.value)
                EXPECT_EQ(int_of(held[1]), c.value);
            else
                EXPECT_TRUE(is(held[1], Type::unset));
            stack::s.top = held;
        }
    }
}

}  // namespace
}  // namespace zan

namespace zan {
namespace {

// Apply modes: the arguments come from a block; /all takes every value in
// spec order (refinement uses as logic!), the named mode takes refinement!
// values each followed by its use; missing values are completed with none.
TEST(InterpreterApply, ModesTakeTheirArgumentsFromABlock) {
    test::start();
    Cell f = test::eval_text("func [a /r b /s c] [reduce-list a r b s c]");
    collector::Root keep_f(f);
    test::eval_text("reduce-list: func [a b c d e] [append append append append append copy [] a b c d e]");
    struct Case {
        const char* args;
        int mode;
        const char* result;
    };
    const Case cases[] = {
        {"[1 true 2 false 3]", interp::mode::all, "[1 true 2 false none]"},
        {"[1 false 2 true 3]", interp::mode::all, "[1 false none true 3]"},
        {"[1]", interp::mode::all, "[1 false none false none]"},
        {"[1 /s true 3]", interp::mode::named, "[1 false none true 3]"},
        {"[1 /s false 3 /r 1 = 1 2]", interp::mode::named, "[1 true 2 false none]"},
        {"[1 /s false (print-nothing) /r true 2]", interp::mode::named | interp::mode::safer,
         "[1 true 2 false none]"},
    };
    for (const Case& c : cases) {
        Cell args = lexer::load_text(c.args);
        Cell* held = stack::push(*block::rs_abs_at(args, 0));
        interp::Code code = interp::code_of(*held);
        Cell name = context::add_global(symbol::make("applied"), false, false);
        ASSERT_EQ(interp::call_from_code(f, &code, name, nullptr, 0, c.mode), stack::ok) << c.args;
        EXPECT_EQ(mold::mold_text(stack::s.top[-1]), c.result) << c.args;
        stack::s.top = held;
    }
}

}  // namespace
}  // namespace zan

namespace zan {
namespace {

// A walk given a resume record stops before a paren, leaves its state in
// the record, and goes on from there once the caller has the paren's value.
// A block's form running when the change stamps wrap stays, its stamps and
// its parsed branches' forgotten (a branch never chosen has none yet), and
// the walk takes the rest of the block.
TEST_F(InterpreterTest, FormRunningWhenTheStampsWrap) {
    Cell code = lexer::load_text("n: 0 loop 300 [if n < 0 [n: -1] b: copy [] n: n + 1] n");
    Cell* held = stack::push(code);
    interp::state.forms_only = true;
    uint32_t saved = memory::detail::changes;
    memory::detail::changes = UINT32_MAX - 100;
    stack::Status st = interp::run_block(*held);
    interp::state.forms_only = false;
    EXPECT_LT(memory::detail::changes, 1000u) << "no wrap";
    memory::detail::changes = saved;
    EXPECT_EQ(st, stack::ok);
    EXPECT_EQ(int_of(stack::s.top[-1]), 300);
    stack::s.top = held;
}

TEST(InterpreterPathResume, StopsBeforeParensAndGoesOn) {
    test::start();
    test::eval_text("rb: [10 [20 30] 40]");
    Cell code = lexer::load_text("rb/(1 + 1)/(0 + 1)");
    Cell* held = stack::push(code);
    Cell path = *block::rs_abs_at(*held, 0);
    ASSERT_TRUE(is(path, Type::path));
    Cell* record = stack::s.top;
    for (int i = 0; i < 4; ++i) stack::push(none_cell());
    record[0] = integer_cell(0);

    int stops = 0;
    for (;;) {
        ASSERT_EQ(interp::eval_path(path, nullptr, interp::PathUse::evaluate, nullptr, record), stack::ok);
        if (record[0].w1 == 0) break;
        ++stops;
        ASSERT_EQ(stack::s.top, record + 3);
        // The caller evaluates the paren item itself.
        Cell paren = *block::rs_abs_at(path, int32_t(record[0].w1 - 1));
        ASSERT_TRUE(is(paren, Type::paren));
        ASSERT_EQ(interp::run_block(paren), stack::ok);
    }
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(int_of(stack::s.top[-1]), 20);
    EXPECT_EQ(stack::s.top, record + 4);
    stack::s.top = held;
}

}  // namespace
}  // namespace zan
