// The interpreter's state: the drops its caches get when a count they are
// kept against wraps, and the reset tests start from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "datatypes/block.h"
#include "evaluator/block_steps.h"
#include "evaluator/parse_engine.h"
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

// Two blocks meeting at one entry: the one running keeps it, and another
// takes it only at a second miss with no run of the holder between.
TEST_F(StateTest, AnEntryStaysWithABlockThatRanSinceTheLastMiss) {
    Node node = kept_body();
    uint32_t slot = interp::steps::slot_of(node, 0);
    const interp::steps::Position& owner = interp::steps::owners[slot];
    const interp::steps::Program& p = interp::steps::table[slot];
    for (int turn = 0; turn < 3; ++turn) {
        interp::steps::missed(slot, node + 1, 0);
        EXPECT_TRUE(owner.node == node && p.made) << "taken from a block that ran, turn " << turn;
        EXPECT_EQ(int_of(eval_text("do zz-body")), 30);
    }
    interp::steps::missed(slot, node + 1, 0);
    interp::steps::missed(slot, node + 1, 0);
    EXPECT_EQ(owner.node, node + 1) << "kept by a block that did not run";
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


// --- reset_state resets every member -------------------------------------------------

using interp::State;
using interp::state;

// Bytes no start-up leaves anywhere.
constexpr unsigned char dirt = 0xA5;

template <class T>
void dirty(T& member) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memset(static_cast<void*>(&member), dirt, sizeof member);
}

// Whether member holds what a value-initialised one does, byte for byte
// (the dirt in padding too: a reset that leaves it has skipped a field).
template <class T>
struct Boxed {
    T value;
};
template <class T>
bool as_made(const T& member) {
    auto fresh = std::make_unique<Boxed<T>>();  // value-initialised, off the native stack
    return std::memcmp(static_cast<const void*>(&member), static_cast<const void*>(&fresh->value), sizeof member) == 0;
}

struct Member {
    const char* name;
    void (*dirty)();
    bool (*reset)();  // holds as reset_state leaves it
};

// A member reset_state leaves as a value-initialised one.
template <auto M>
Member made(const char* name) {
    return {name, [] { dirty(state.*M); }, [] { return as_made(state.*M); }};
}

// The members State has, in its order: adding one without a row here fails
// to compile (see takes_initializers below).
const Member members[] = {
    made<&State::func_shapes>("func_shapes"),
    made<&State::op_shapes>("op_shapes"),
    {"stacks",
     [] {
         // The arrays stay; their ends are the stack's own.
         state.stacks.top = state.stacks.base = state.stacks.bottom + 7;
         state.stacks.frame_top = state.stacks.frame_bottom + 3;
         state.stacks.frame_end = state.stacks.frame_bottom + 4;
         state.stacks.native_limit = state.stacks.real_limit = nullptr;
     },
     [] {
         const stack::Stacks& s = state.stacks;
         return s.top == s.bottom && s.base == s.bottom && s.frame_top == s.frame_bottom &&
                s.frame_end == s.frame_bottom + stack::frame_capacity && s.native_limit &&
                s.native_limit == s.real_limit;
     }},
    made<&State::throw_origin>("throw_origin"),
    {"tracing", [] { state.tracing = !interp::walk_only; }, [] { return state.tracing == interp::walk_only; }},
    {"traced_run", [] { state.traced_run = !interp::walk_only; }, [] { return state.traced_run == interp::walk_only; }},
    made<&State::trace_quiet>("trace_quiet"),
    // Set once from the environment for the whole run.
    {"walk_only", [] {}, [] { return true; }},
    {"forms_only", [] {}, [] { return true; }},
    made<&State::current>("current"),
    {"globals", [] { dirty(state.globals); },
     [] { return state.globals.ctx == interp::walk::stale_context && state.globals.values == 0 && !state.globals.cells; }},
    {"inner_locals", [] { dirty(state.inner_locals); },
     [] {
         const interp::walk::InnerLocals& l = state.inner_locals;
         return l.ctx == interp::walk::stale_context && !l.cells && l.epoch == 0;
     }},
    {"object_fields", [] { dirty(state.object_fields); },
     [] {
         const interp::walk::ObjectFields& f = state.object_fields;
         return f.ctx == interp::walk::stale_context && !f.values && !f.words && !f.cell;
     }},
    made<&State::pending_fast>("pending_fast"),
    made<&State::possible_edits>("possible_edits"),
    made<&State::edits_at_loop_body>("edits_at_loop_body"),
    made<&State::last_loop_body>("last_loop_body"),
    made<&State::answer_serial>("answer_serial"),
    {"interrupt_asked", [] { state.interrupt_asked = 1; }, [] { return state.interrupt_asked == 0; }},
    made<&State::trace_callback>("trace_callback"),
    made<&State::trace_mask>("trace_mask"),
    made<&State::print_ended_line>("print_ended_line"),
    made<&State::scans>("scans"),
    // The lexer's buffers stay, made once.
    {"scan_out", [] {}, [] { return state.scan_out != nullptr; }},
    {"scan_out_cap", [] {}, [] { return state.scan_out_cap != 0; }},
    {"scan_in", [] {}, [] { return state.scan_in != nullptr; }},
    made<&State::scan_in_used>("scan_in_used"),
    // The parse stacks stay, emptied.
    {"parse_rules", [] { parse::detail::push_cell(state.parse_rules, integer_cell(1)); },
     [] { return state.parse_rules && parse::detail::used(state.parse_rules) == 0; }},
    {"parse_inputs", [] { parse::detail::push_cell(state.parse_inputs, integer_cell(1)); },
     [] { return state.parse_inputs && parse::detail::used(state.parse_inputs) == 0; }},
    {"parse_keywords", [] { state.parse_keywords.assign(300, 7); }, [] { return state.parse_keywords.empty(); }},
    made<&State::sightings>("sightings"),
    {"forms", [] { state.forms.resize(16); state.forms[5].node = 7; },
     [] { return state.forms.empty() && state.forms.capacity() == 0; }},
    made<&State::forms_used>("forms_used"),
    // The program table beside State.
    {"programs", [] { dirty(interp::programs); }, [] { return as_made(interp::programs); }},
};

// How many initializers State's aggregate initialization takes: one a
// member, one an element of an array member (the braces around it elided).
template <class Of>
struct MemberType;
template <class C, class T>
struct MemberType<T C::*> {
    using type = T;
};
template <auto... M>
constexpr size_t initializers() {
    return ((std::is_array_v<typename MemberType<decltype(M)>::type>
                 ? std::extent_v<typename MemberType<decltype(M)>::type>
                 : 1) +
            ...);
}
struct Any {
    template <class T>
    operator T() const;
};
template <size_t... I>
constexpr bool takes_initializers(std::index_sequence<I...>) {
    return requires { State{(void(I), Any{})...}; };
}
constexpr size_t listed = initializers<
    &State::func_shapes, &State::op_shapes, &State::stacks, &State::throw_origin, &State::tracing,
    &State::traced_run, &State::trace_quiet, &State::walk_only, &State::forms_only, &State::current, &State::globals,
    &State::inner_locals, &State::object_fields, &State::pending_fast, &State::possible_edits,
    &State::edits_at_loop_body, &State::last_loop_body, &State::answer_serial, &State::interrupt_asked,
    &State::trace_callback, &State::trace_mask, &State::print_ended_line, &State::scans, &State::scan_out, &State::scan_out_cap,
    &State::scan_in, &State::scan_in_used, &State::parse_rules, &State::parse_inputs, &State::parse_keywords,
    &State::sightings, &State::forms, &State::forms_used>();
static_assert(takes_initializers(std::make_index_sequence<listed>()) &&
                  !takes_initializers(std::make_index_sequence<listed + 1>()),
              "State has a member this list lacks: make reset_state reset it, and add it here and to `members`");
static_assert(std::size(members) == 33 + 1, "a row of `members` for each member listed above, and the table");

// The object lies in the zeroed data (see state.h): its start is zero bytes.
TEST_F(StateTest, AStateIsMadeOfZeroBytes) {
    auto fresh = std::make_unique<State>();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(fresh.get());
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(State), [](unsigned char b) { return b == 0; }));
}

TEST_F(StateTest, ResetResetsEveryMember) {
    Node node = kept_body();  // the caches hold something of their own too
    parse::init();  // the parse stacks are made
    for (const Member& m : members) m.dirty();
    interp::reset_state();
    for (const Member& m : members) EXPECT_TRUE(m.reset()) << m.name << " is not as start-up leaves it";
    EXPECT_EQ(int_of(eval_text("loop 3 zz-body")), 30);
    EXPECT_EQ(interp::steps::owners[interp::steps::slot_of(node, 0)].node, 0u) << "the body's program outlived the reset";
}

}  // namespace
}  // namespace zan
