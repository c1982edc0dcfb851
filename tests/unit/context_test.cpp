// Contexts: word lookup, get/set, binding (shallow, deep, cyclic and very deep),
// contexts made from specs, clones, stack-held values and the collector.
#include <string>
#include <utility>
#include <vector>

#include "context_fixture.h"

namespace zan {
namespace {

using namespace testing_contexts;
using context::Kind;

// Exercises contexts from the outside: tests build them word by word, in bulk, from specs or by
// cloning, then read and write values through words bound to them. After most structural changes
// context::check is asked for a verdict, a null answer meaning the context is sound. Collections
// can move or free what is not rooted, so nodes and cells that must outlive an allocation sit in a
// NodeRoot, Root or Kept. The tests share one runtime, so symbols and global words made by one
// test are still there for the next. The constant below equals what raised() answers when an
// action returns normally.
constexpr errors::Id no_error{errors::Category::throw_, 0};

// The inherited SetUpTestSuite starts the runtime before the first test of the suite. Its static
// flag lets further suites in the same program reuse the memory, symbols and global context
// already made.
class Context : public Runtime {};

// Builds a context with values in the heap and no self flag, its capacity exactly the number of
// names. The root inside ends on return, so the caller must root the node before the next
// allocation. Names that differ in case alone would share one word, because add matches in any
// case.
Node plain_context(std::initializer_list<const char*> names) {
    Node ctx = context::create(uint32_t(names.size()), false, false, 0, Kind::plain);
    collector::NodeRoot keep(ctx);
    for (const char* n : names) context::add(ctx, word_of(n));
    return ctx;
}

TEST_F(Context, WordsGetIndexesInOrderAndStayParallelToValues) {
    Node ctx = plain_context({"alpha", "beta", "gamma"});
    collector::NodeRoot keep(ctx);
    EXPECT_EQ(context::length(ctx), 3u);
    EXPECT_EQ(memory::buffer(context::values(ctx))->length(), 3u);
    EXPECT_EQ(context::check(ctx), nullptr);
    const struct {
        const char* name;
        bool any_case;
        int32_t index;
    } cases[] = {
        {"alpha", false, 0}, {"beta", false, 1},  {"gamma", true, 2},
        {"BETA", true, 1},   {"BETA", false, -1}, {"delta", true, -1},
    };
    // Case variants have symbols of their own: "BETA" matched exactly answers -1, while in any
    // case it finds "beta" at index 1.
    for (const auto& c : cases)
        EXPECT_EQ(context::find_word(ctx, symbol::make(c.name), c.any_case), c.index) << c.name;
    for (int32_t i = 0; i < 3; ++i) {
        // A word's record is itself a bound word: it names its context and its own index. That is
        // why later tests copy records out of word_at and use them directly with get, set and
        // bind_word.
        const Cell& rec = context::word_at(ctx, i);
        EXPECT_TRUE(is(rec, Type::word));
        EXPECT_EQ(word_context(rec), ctx);
        EXPECT_EQ(word_index(rec), i);
    }
}

// A new symbol that the table does not find at the index once the record
// there holds it: a symbol whose probe sequence passes that record's bucket
// would be found there, and the context would be sound. Which symbols do
// depends on the symbol ids handed out before the test.
uint32_t misplaced_symbol(Node ctx, int32_t index) {
    Cell saved = context::word_at(ctx, index);
    // Tries three0, three1 and so on until one symbol is not found at the index. The record is put
    // back before the result is looked at, so the context is unchanged on return, whichever
    // candidate wins.
    for (int i = 0;; ++i) {
        uint32_t s = symbol::make(("three" + std::to_string(i)).c_str());
        context::word_at(ctx, index).w2 = s;
        bool found_there = context::find_word(ctx, s, false) == index;
        context::word_at(ctx, index) = saved;
        if (!found_there) return s;
    }
}

TEST_F(Context, CheckFindsBrokenContexts) {
    Node ctx = plain_context({"one", "two"});
    collector::NodeRoot keep(ctx);
    Cell saved = context::word_at(ctx, 1);
    // Each row damages one field of the second record: w3 is the word's index, w1 its context and
    // w2 its symbol. The last value is worked out while the table is built, when the context is
    // still whole.
    const struct {
        uint32_t Cell::*field;
        uint32_t value;
    } breaks[] = {
        {&Cell::w3, 0},                        // shares the slot of another word
        {&Cell::w1, context::global()},        // bound elsewhere
        {&Cell::w2, misplaced_symbol(ctx, 1)},  // not where the table finds it
    };
    for (const auto& b : breaks) {
        context::word_at(ctx, 1).*b.field = b.value;
        EXPECT_NE(context::check(ctx), nullptr);
        // Undoing the damage keeps the rows independent. The null answer expected after the loop
        // also shows that the failures came from the breaks and not from something left behind.
        context::word_at(ctx, 1) = saved;
    }
    EXPECT_EQ(context::check(ctx), nullptr);
    // Pulls back the end of the values without touching the words, so the two blocks no longer run
    // in parallel. This break is not undone, so it has to stay the last step on this context.
    memory::buffer(context::values(ctx))->tail -= 16;
    EXPECT_NE(context::check(ctx), nullptr);
}

TEST_F(Context, AddWordAnswersTheExistingIndexOrMinusOne) {
    Node ctx = plain_context({"x"});
    collector::NodeRoot keep(ctx);
    // The odd starting value shows that add_word writes the index in both cases: 0 for the word
    // already there, 1 for the new one. The return value tells the cases apart, -1 meaning that
    // the word was added.
    int32_t index = 99;
    EXPECT_EQ(context::add_word(ctx, symbol::make("x"), true, index), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(context::add_word(ctx, symbol::make("y"), true, index), -1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(context::add(ctx, word_of("X")), 0);  // any case: the same word
    EXPECT_EQ(context::length(ctx), 2u);
}

TEST_F(Context, GrowsFarPastItsCapacity) {
    // Starting from room for one word forces repeated growth. Each add must still answer the next
    // index, so growing may neither drop nor renumber earlier words, which bound words refer to by
    // index.
    Node ctx = context::create(1, false, false, 0, Kind::object);
    collector::NodeRoot keep(ctx);
    for (int i = 0; i < 300; ++i) {
        std::string name = "field-" + std::to_string(i);
        EXPECT_EQ(context::add(ctx, word_of(name.c_str())), i);
    }
    EXPECT_EQ(context::check(ctx), nullptr);
}

// A context made from its words at once answers as one grown word by word:
// same records, same lookups in either case mode, room to grow afterwards.
TEST_F(Context, MadeWithItsWordsAtOnceMatchesOneBuiltWordByWord) {
    const struct {
        std::vector<const char*> names;
        bool on_stack;
    } rows[] = {
        {{}, false},
        {{"only"}, false},
        {{"a", "b", "c"}, true},
        {{"a", "A", "self", "Self"}, false},  // case variants are distinct words
    };
    std::vector<std::string> many;
    for (int i = 0; i < 500; ++i) many.push_back("w" + std::to_string(i));
    std::vector<const char*> many_names;
    for (const auto& n : many) many_names.push_back(n.c_str());
    // Builds the same words twice, in bulk and one by one, and uses the second context as the
    // reference for lookups. The bulk one is collected before its first lookup and is grown at the
    // end, the two moments when a table made late could go wrong.
    auto check_row = [](const std::vector<const char*>& names, bool on_stack) {
        std::vector<uint32_t> syms;
        for (const char* n : names) syms.push_back(symbol::make(n));
        Node bulk = context::create_with_words(syms.data(), uint32_t(syms.size()), on_stack, false,
                                               Kind::object);
        collector::NodeRoot keep_bulk(bulk);
        // Its words block alone (no word table before the first lookup) is
        // kept by a collection.
        collector::collect();
        Node step = context::create(uint32_t(syms.size()), on_stack, false, 0, Kind::object);
        collector::NodeRoot keep_step(step);
        // Matching exactly (false) lets "a" and "A" become separate words at 0 and 1, as the bulk
        // constructor does. Adding in any case would merge them and the lengths would differ.
        for (uint32_t s : syms) {
            int32_t index;
            context::add_word(step, s, false, index);
        }
        std::string row = names.empty() ? "(none)" : names[0];
        EXPECT_EQ(context::check(bulk), nullptr) << row;
        ASSERT_EQ(context::length(bulk), context::length(step)) << row;
        EXPECT_EQ(context::values_on_stack(bulk), on_stack) << row;
        EXPECT_EQ(context::kind_of(bulk), Kind::object) << row;
        // A context with stack-held values has no values block, so the length and the unset slots
        // can be checked for heap-held rows alone.
        if (!on_stack) {
            EXPECT_EQ(memory::buffer(context::values(bulk))->length(), syms.size()) << row;
            for (uint32_t i = 0; i < syms.size(); ++i)
                EXPECT_TRUE(is(*context::value_at(bulk, int32_t(i)), Type::unset)) << row;
        }
        for (uint32_t i = 0; i < syms.size(); ++i) {
            const Cell& rec = context::word_at(bulk, int32_t(i));
            EXPECT_TRUE(is(rec, Type::word));
            EXPECT_EQ(word_context(rec), bulk);
            EXPECT_EQ(word_symbol(rec), syms[i]);
            EXPECT_EQ(word_index(rec), int32_t(i));
            // Lookups are compared with the step-built context and not with i: in a row holding
            // both "a" and "A", an any-case search may rightly answer the index of the other twin.
            for (bool any_case : {false, true})
                EXPECT_EQ(context::find_word(bulk, syms[i], any_case),
                          context::find_word(step, syms[i], any_case))
                    << names[i] << " any_case " << any_case;
        }
        // These names cover a plain miss and case variants. "ONLY" is found in the row of "only",
        // and "B" in the row with "b", when case is ignored, but not when it is matched exactly.
        for (const char* other : {"missing", "ONLY", "B"}) {
            uint32_t s = symbol::make(other);
            for (bool any_case : {false, true})
                EXPECT_EQ(context::find_word(bulk, s, any_case), context::find_word(step, s, any_case))
                    << row << " " << other;
        }
        // Growing afterwards keeps every word findable.
        for (int i = 0; i < 40; ++i) {
            std::string name = "later-" + std::to_string(i);
            context::add(bulk, word_of(name.c_str()));
        }
        EXPECT_EQ(context::check(bulk), nullptr) << row;
        // Here the index itself is expected, because an exact search separates case twins and
        // later additions must not shift the first words.
        for (uint32_t i = 0; i < syms.size(); ++i)
            EXPECT_EQ(context::find_word(bulk, syms[i], false), int32_t(i)) << names[i];
    };
    for (const auto& r : rows) check_row(r.names, r.on_stack);
    check_row(many_names, false);
}

TEST_F(Context, GetAndSetThroughBoundWords) {
    Node ctx = plain_context({"a", "b"});
    collector::NodeRoot keep(ctx);
    Cell a = word_of("a"), b = word_of("B");
    // bind_word changes the cell in place and answers the index. It matches in any case, so "B"
    // lands on "b" at index 1 and the value set through it is later read back by the symbol of
    // "b".
    ASSERT_EQ(context::bind_word(ctx, a), 0);
    ASSERT_EQ(context::bind_word(ctx, b), 1);
    EXPECT_TRUE(is(*context::get(a), Type::unset));
    context::set(a, integer_cell(10));
    context::set(b, integer_cell(20));
    EXPECT_EQ(int_of(*context::get(a)), 10);
    EXPECT_EQ(int_of(*context::get_by_symbol(symbol::make("b"), ctx)), 20);

    Cell absent = word_of("nowhere");
    // A failed bind must leave the word's old context and index in place, so a word unknown to
    // this context keeps whatever meaning it had before.
    Cell before = absent;
    EXPECT_EQ(context::bind_word(ctx, absent), -1);
    EXPECT_EQ(absent.w1, before.w1);
    EXPECT_EQ(absent.w3, before.w3);
}

TEST_F(Context, MakingTheGlobalContextAgainKeepsItsWords) {
    Node before = context::global();
    Cell w = context::add_global(symbol::make("kept-by-restart"), false, false);
    context::set(w, integer_cell(42));
    // A second call must keep the existing context: the node stays the same and the word added
    // before still reads 42. Replacing it would cut off the words already bound to the old node.
    context::make_global();
    EXPECT_EQ(context::global(), before);
    Cell again = context::add_global(symbol::make("kept-by-restart"), false, false);
    EXPECT_EQ(int_of(*context::get(again)), 42);
}

TEST_F(Context, AddValueAndPut) {
    Node ctx = plain_context({"a"});
    collector::NodeRoot keep(ctx);
    // Null means the word already existed. For a new word, add_value answers the slot that holds
    // the value.
    EXPECT_EQ(context::add_value(ctx, word_of("a"), integer_cell(1)), nullptr);
    Cell* slot = context::add_value(ctx, word_of("b"), integer_cell(2));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(int_of(*slot), 2);
    // put covers both cases: "a" exists and is overwritten, going from 1 to 3, while "c" is new
    // and is added with its value.
    context::put(ctx, word_of("a"), integer_cell(3));
    context::put(ctx, word_of("c"), integer_cell(4));
    const struct {
        const char* name;
        int32_t value;
    } cases[] = {{"a", 3}, {"b", 2}, {"c", 4}};
    for (const auto& c : cases)
        EXPECT_EQ(int_of(*context::get_by_symbol(symbol::make(c.name), ctx)), c.value) << c.name;
}

TEST_F(Context, CollectSetWordsTakesOnlyTopLevelSetWords) {
    Node ctx = plain_context({"a"});
    collector::NodeRoot keep(ctx);
    Kept inner(block_of({word_of("inner", Type::set_word)}));
    Kept kept_body(block_of({word_of("a", Type::set_word), integer_cell(1),
                             word_of("p", Type::set_word), word_of("q"), inner.v}));
    const Cell& body = kept_body.v;
    // The answer tells whether words were added. From a context with "a", this body adds just "p":
    // "a" is present, "q" is not a set-word and "inner" lies in a nested block. That makes two
    // words, and the second call finds nothing new and answers false.
    EXPECT_TRUE(context::collect_set_words(ctx, body));
    EXPECT_EQ(context::length(ctx), 2u);
    EXPECT_EQ(context::find_word(ctx, symbol::make("inner"), true), -1);
    EXPECT_FALSE(context::collect_set_words(ctx, body));
}

TEST_F(Context, ErrorsOfGetAndSet) {
    Node ctx = plain_context({"a"});
    collector::NodeRoot keep(ctx);
    Node stack_ctx = context::create(2, true, false, 0, Kind::locals);
    collector::NodeRoot keep_stack(stack_ctx);
    context::add(stack_ctx, word_of("x"));

    // Index -1 marks a word that has a context but no place in it yet. Reading such a word fails
    // here with no_value, since the context has no self flag.
    Cell unresolved = make_cell(Type::word, ctx, symbol::make("a"), uint32_t(-1));
    // This context keeps its values on the stack and has been given no stack position, so there is
    // no frame to read. Reading and writing report this with different errors.
    Cell on_stack = make_cell(Type::word, stack_ctx, symbol::make("x"), 0);
    EXPECT_EQ(raised([&] { context::get(unresolved); }), errors::id::no_value);
    EXPECT_EQ(raised([&] { context::get(on_stack); }), errors::id::not_in_context);
    EXPECT_EQ(raised([&] { context::set(on_stack, integer_cell(1)); }), errors::id::not_defined);
    // An unresolved word being set takes its index from the context.
    EXPECT_EQ(raised([&] { context::set(unresolved, integer_cell(5)); }), no_error);
    // set writes the index it found back into the caller's cell, which is why the get that failed
    // above now succeeds with the same cell.
    EXPECT_EQ(word_index(unresolved), 0);
    EXPECT_EQ(int_of(*context::get(unresolved)), 5);
}

TEST_F(Context, StackHeldValuesAreFoundThroughTheEvaluatorsHook) {
    // Static storage lets the hook below use the array without a capture, as a lambda that
    // captures nothing is needed to convert to a plain function pointer.
    static Cell frame[4];
    // The evaluator's hook is put back: later tests run functions.
    auto evaluators = std::exchange(context::stack_slots, [](uint32_t position) { return &frame[position - 1]; });
    Node ctx = context::create(2, true, false, 0, Kind::locals);
    collector::NodeRoot keep(ctx);
    context::add(ctx, word_of("p"));
    context::add(ctx, word_of("q"));
    EXPECT_EQ(context::values(ctx), 0u);
    // Positions count from one in this hook: position 2 gives frame[1], the slot of "p". "q" has
    // index 1, so its value belongs in frame[2].
    context::set_stack_position(ctx, 2);  // the frame's slots start at frame[1]
    Cell q = context::word_at(ctx, 1);
    context::set(q, integer_cell(7));
    EXPECT_EQ(int_of(frame[2]), 7);
    EXPECT_EQ(int_of(*context::get(q)), 7);
    // A failed EXPECT carries on and still reaches this line. An ASSERT added above would return
    // early and leave the hook pointing at this test's frame.
    context::stack_slots = evaluators;
}

TEST_F(Context, CaseTwinsShareTheGlobalSlot) {
    Cell foo = word::load("Foo");
    Cell lower = word::load("foo");
    // The spellings keep different symbols yet share one index, so a value set through "foo" is
    // what "Foo" reads.
    EXPECT_NE(word_symbol(foo), word_symbol(lower));
    EXPECT_EQ(word_index(foo), word_index(lower));
    context::set(lower, integer_cell(42));
    EXPECT_EQ(int_of(*context::get(foo)), 42);
    // The exactly interned twin gets its own record, pointing at the same slot.
    Cell exact = word::load_symbol(symbol::make("FOO"));
    EXPECT_EQ(word_symbol(exact), symbol::make("FOO"));
    EXPECT_EQ(int_of(*context::get(exact)), 42);
    // In the global context, records sharing a slot are sound as long as they are case twins. In
    // CheckFindsBrokenContexts a shared slot between unrelated words is reported.
    EXPECT_EQ(context::check(context::global()), nullptr);
}

TEST_F(Context, BindReachesEveryWordFamilyValueButIssues) {
    Node ctx = plain_context({"a", "b", "c", "d", "e", "f", "g", "h", "i"});
    collector::NodeRoot keep(ctx);
    // The context does hold a word "i", so the issue stays unbound because of its type and not
    // because its name is missing.
    Cell issue = make_cell(Type::issue, context::global(), symbol::make("i"), uint32_t(-1));
    Kept paren_c(block_of({word_of("c")}, Type::paren));
    Kept block_b(block_of({word_of("b"), paren_c.v}));
    Kept path_de(block_of({word_of("d"), word_of("e")}, Type::path));
    Kept kept_body(block_of({word_of("a"), block_b.v, path_de.v, word_of("f", Type::lit_word),
                             word_of("g", Type::get_word), word_of("h", Type::refinement), issue}));
    const Cell& body = kept_body.v;
    // Binding changes the cells inside the blocks themselves. The nested block, paren and path are
    // therefore reached again through body below, and no result is returned.
    context::bind(body, ctx, false);

    const Cell& inner = at(body, 1);
    const Cell& paren = at(inner, 1);
    const Cell& path = at(body, 2);
    const Cell* bound[] = {&at(body, 0), &at(inner, 0), &at(paren, 0), &at(path, 0),
                           &at(path, 1), &at(body, 3),  &at(body, 4),  &at(body, 5)};
    for (const Cell* w : bound) {
        EXPECT_EQ(word_context(*w), ctx);
        EXPECT_EQ(word_index(*w), context::find_word(ctx, word_symbol(*w), false));
    }
    EXPECT_EQ(word_context(at(body, 6)), context::global());
    EXPECT_EQ(word_index(at(body, 6)), -1);
}

TEST_F(Context, SelfReadsTheOwnerOnlyWithTheSelfFlag) {
    Node ctx = context::create(1, false, true, 0, Kind::object);
    collector::NodeRoot keep(ctx);
    context::add(ctx, word_of("a"));
    // The owner is filled in by hand, since create knows nothing of the object value that will
    // hold the context. It is the value that self reads.
    context::owner(ctx) = make_cell(Type::object, ctx);
    Cell body = block_of({word_of("self"), word_of("a")});
    collector::Root keep_body(body);

    context::bind(body, ctx, true);
    EXPECT_EQ(word_context(at(body, 0)), ctx);
    // "self" is not a word of the context. Binding with the flag set marks it with this context
    // and index -1, and get then answers the owner. The same index in a context without self
    // raises no_value, as ErrorsOfGetAndSet shows.
    EXPECT_EQ(word_index(at(body, 0)), -1);
    const Cell* owner = context::get(at(body, 0));
    EXPECT_TRUE(is(*owner, Type::object));
    EXPECT_EQ(owner->w1, ctx);

    Cell plain = block_of({word_of("self")});
    collector::Root keep_plain(plain);
    context::bind(plain, ctx, false);
    // Without the flag, "self" is an ordinary word that this context lacks, so it stays bound to
    // the global context.
    EXPECT_EQ(word_context(at(plain, 0)), context::global());
}

TEST_F(Context, ObjectAssignmentMarksTheField) {
    Node ctx = plain_context({});
    collector::NodeRoot keep(ctx);
    Node obj = context::create(2, false, true, 0, Kind::object);
    collector::NodeRoot keep_obj(obj);
    context::add(obj, word_of("f"));
    context::add(obj, word_of("g"));
    Cell g = context::word_at(obj, 1);
    // g is a copy of the record, yet the mark must appear on the record inside the object, where
    // it can be seen by others. The first field was added but not set, so it stays unmarked.
    context::set(g, integer_cell(1));
    EXPECT_FALSE(has_flag(context::word_at(obj, 0), header::field_assigned));
    EXPECT_TRUE(has_flag(context::word_at(obj, 1), header::field_assigned));
}

TEST_F(Context, SelfContainingBlockIsBoundOnce) {
    Node ctx = plain_context({"loop"});
    collector::NodeRoot keep(ctx);
    Cell body = block_of({word_of("loop")});
    collector::Root keep_body(body);
    block::rs_append(body, body);  // [loop <itself>]
    Cell view = body;
    // In a block cell, w1 is the position the value starts from, so this view shares the block's
    // cells but begins at the second one. Binding has to recognise both references as the same
    // block, or the walk would not end.
    view.w1 = 1;
    block::rs_append(body, view);  // and a view of itself from its second value
    context::bind(body, ctx, false);
    EXPECT_EQ(word_context(at(body, 0)), ctx);
    EXPECT_EQ(word_index(at(body, 0)), 0);
}

TEST_F(Context, SharedBlocksAreWalkedOnceFromTheirLowestIndex) {
    Node ctx = plain_context({"a", "b", "shared"});
    collector::NodeRoot keep(ctx);
    // Each level holds the one below twice: walked per occurrence, this would
    // take 2^60 steps.
    Kept level(block_of({word_of("shared")}));
    // level.v is replaced by a new block in each turn, so a second root is needed to reach the
    // innermost word at the end.
    Kept bottom(level.v);
    for (int i = 0; i < 60; ++i) level.v = block_of({level.v, level.v});
    // A view of [a b] from its second value comes before the block itself.
    Kept ab(block_of({word_of("a"), word_of("b")}));
    Cell ab_tail = ab.v;
    ab_tail.w1 = 1;
    Kept outer(block_of({ab_tail, level.v, ab.v}));
    // The view of ab comes first and covers just "b". When the whole block turns up later, the
    // walk must go back for "a" at index 0; treating the block as done after the view would leave
    // "a" unbound.
    context::bind(outer.v, ctx, false);
    EXPECT_EQ(word_context(at(bottom.v, 0)), ctx);
    EXPECT_EQ(word_context(at(ab.v, 0)), ctx);
    EXPECT_EQ(word_context(at(ab.v, 1)), ctx);
}

TEST_F(Context, VeryDeepBlocksAreBoundWithoutNativeRecursion) {
    constexpr int depth = 200000;
    Node ctx = plain_context({"deep"});
    collector::NodeRoot keep(ctx);
    Cell innermost = block_of({word_of("deep")});
    collector::Root keep_inner(innermost);
    Cell outer = innermost;
    collector::Root keep_outer(outer);
    // Stress collection would walk the whole chain at every block added to it.
    uint32_t stress = memory::gc_stress();
    // Switched off for the building loop and put back before bind, so the binding itself still
    // runs under whatever stress setting the test run uses.
    memory::set_gc_stress(0);
    for (int i = 0; i < depth; ++i) outer = block_of({outer});
    memory::set_gc_stress(stress);
    // One native call per level would mean 200000 nested frames here, enough to exhaust an
    // ordinary stack, so the walk must keep its pending blocks elsewhere.
    context::bind(outer, ctx, false);
    EXPECT_EQ(word_context(at(innermost, 0)), ctx);
}

TEST_F(Context, SpecGivesArgumentAndRefinementWords) {
    Kept types(block_of({word_of("integer!")}));
    Kept kept_spec(block_of({word_of("a"), word_of("b"), word_of("c", Type::refinement),
                             word_of("d"), word_of("ret", Type::set_word), types.v,
                             word_of("e", Type::lit_word), word_of("f", Type::get_word),
                             word_of("A")}));
    const Cell& spec = kept_spec.v;
    // The set-word "ret" and the type block after it add no words, but the words that follow still
    // count, so "e" and "f" come in at 4 and 5. The closing "A" repeats "a" and is dropped,
    // leaving six.
    Node ctx = context::make_from_spec(spec, false, false, Kind::plain);
    collector::NodeRoot keep(ctx);
    const char* expected[] = {"a", "b", "c", "d", "e", "f"};
    ASSERT_EQ(context::length(ctx), 6u);
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(word_symbol(context::word_at(ctx, i)), symbol::make(expected[i]));
    EXPECT_EQ(context::check(ctx), nullptr);

    Node locals = context::make_from_spec(spec, true, false, Kind::locals);
    EXPECT_EQ(context::values(locals), 0u);
    EXPECT_EQ(context::kind_of(locals), Kind::locals);
    EXPECT_TRUE(context::values_on_stack(locals));
}

// Whatever the spec's size and repeats: each argument or refinement word
// once, at its first spelling, in order; values one per word.
TEST_F(Context, SpecWordsComeOnceInOrderWhateverTheSpecRepeats) {
    std::vector<std::string> long_spec;
    for (int i = 0; i < 40; ++i) long_spec.push_back("arg" + std::to_string(i));
    std::vector<std::string> long_repeat = long_spec;
    long_repeat.push_back("ARG3");
    const std::vector<std::vector<std::string>> specs = {
        {},
        {"x"},
        {"a", "b", "/c", "d"},
        {"a", "b", "A"},
        {"same", "/same"},
        long_spec,
        long_repeat,
    };
    for (const auto& names : specs) {
        std::vector<Cell> cells;
        std::vector<std::string> expected;
        for (const std::string& n : names) {
            // A leading slash is this table's own notation for a refinement; it is removed before
            // the word is made. "same" and "/same" therefore count as one name.
            bool ref = n[0] == '/';
            std::string name = ref ? n.substr(1) : n;
            cells.push_back(word_of(name.c_str(), ref ? Type::refinement : Type::word));
            // Works out the expected words independently, by comparing resolved symbols, which are
            // equal for case variants. For the last spec, "ARG3" matches "arg3", so 41 names give
            // 40 words.
            bool seen = false;
            for (const std::string& e : expected)
                if (symbol::resolve(symbol::make(e.c_str())) == symbol::resolve(symbol::make(name.c_str())))
                    seen = true;
            if (!seen) expected.push_back(name);
        }
        std::string row = names.empty() ? "(empty)" : names.front() + "..." + names.back();
        Kept spec(block_of({}));
        for (const Cell& c : cells) block::rs_append(spec.v, c);
        for (bool on_stack : {false, true}) {
            Node ctx = context::make_from_spec(spec.v, on_stack, false, Kind::plain);
            collector::NodeRoot keep(ctx);
            EXPECT_EQ(context::check(ctx), nullptr) << row;
            ASSERT_EQ(context::length(ctx), expected.size()) << row;
            for (uint32_t i = 0; i < expected.size(); ++i) {
                uint32_t sym = symbol::make(expected[i].c_str());
                EXPECT_EQ(word_symbol(context::word_at(ctx, int32_t(i))), sym) << row;
                EXPECT_EQ(context::find_word(ctx, sym, true), int32_t(i)) << row;
            }
            if (!on_stack) {
                EXPECT_EQ(memory::buffer(context::values(ctx))->length(), expected.size()) << row;
            }
        }
    }
}

TEST_F(Context, CloneRebindsItsWordsAndLeavesTheSourceAlone) {
    Node source = context::create(3, false, true, 0, Kind::object);
    collector::NodeRoot keep_source(source);
    context::add(source, word_of("m"));
    context::add(source, word_of("n"));
    Cell holder = make_cell(Type::object, source);
    collector::Root keep_holder(holder);
    // clone replaces the context in the holder with the copy. From here on the holder no longer
    // refers to the source, which is why the source has a root of its own.
    Node copy = context::clone(holder, Kind::object);
    collector::NodeRoot keep_copy(copy);

    EXPECT_EQ(holder.w1, copy);
    EXPECT_NE(copy, source);
    EXPECT_TRUE(context::has_self(copy));
    ASSERT_EQ(context::length(copy), 2u);
    // The copy's records must name the copy, and the source's must still name the source. A plain
    // copy of the words would leave them pointing at the source, and set would then write there.
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(word_context(context::word_at(copy, i)), copy);
        EXPECT_EQ(word_context(context::word_at(source, i)), source);
    }
    // The copy's table is its own.
    context::add(copy, word_of("o"));
    EXPECT_EQ(context::find_word(copy, symbol::make("o"), true), 2);
    EXPECT_EQ(context::find_word(source, symbol::make("o"), true), -1);
    EXPECT_EQ(context::check(copy), nullptr);
    EXPECT_EQ(context::check(source), nullptr);
}

// Copies of a context look words up in its table until they gain words of
// their own; a copy of a copy keeps only the first source alive.
TEST_F(Context, CopiesFindTheirSourcesWordsUntilTheyGainTheirOwn) {
    Cell holder = make_cell(Type::object, plain_context({"m", "n"}));
    collector::Root keep_holder(holder);
    Node source = holder.w1;
    Node first = context::clone(holder, Kind::object);
    Node second = context::clone(holder, Kind::object);  // a copy of `first`
    Cell second_cell = make_cell(Type::object, second);
    collector::Root keep_second(second_cell);
    // Each clone moved the holder on to the newest copy: first to `first`, then to `second`.
    // Putting the source back makes the sibling a direct copy of it.
    holder.w1 = source;
    Node sibling = context::clone(holder, Kind::object);
    Cell sibling_cell = make_cell(Type::object, sibling);
    collector::Root keep_sibling(sibling_cell);
    holder = none_cell();
    collector::collect();  // `source` and `first` are held only by the copies
    // In a copy without a table of its own, w3 of the context cell names the context whose table
    // it uses. The plain Node variables are read again from rooted cells because they are not kept
    // up to date by a collection.
    source = context::cell(sibling).w3;
    second = second_cell.w1;
    sibling = sibling_cell.w1;
    EXPECT_EQ(context::cell(second).w3, source);

    const struct {
        const char* name;
        int32_t index;
    } cases[] = {{"m", 0}, {"N", 1}, {"o", -1}};
    for (Node ctx : {second, sibling}) {
        for (const auto& c : cases) EXPECT_EQ(context::find_word(ctx, symbol::make(c.name), true), c.index) << c.name;
        EXPECT_EQ(context::check(ctx), nullptr);
    }
    // A word of its own gives the copy a table, and leaves the others alone.
    context::add(second, word_of("o"));
    EXPECT_EQ(context::find_word(second, symbol::make("o"), true), 2);
    EXPECT_EQ(context::find_word(sibling, symbol::make("o"), true), -1);
    // Zero shows that the copy stopped borrowing once it gained "o". Had the word gone into the
    // shared table, the sibling would be affected too.
    EXPECT_EQ(context::cell(second).w3, 0u);
    EXPECT_EQ(context::check(second), nullptr);
    EXPECT_EQ(context::check(sibling), nullptr);

    // A word bound to one copy binds to another at its place; one bound to a
    // copy that gained words is looked up by name.
    Cell w = context::word_at(sibling, 1);
    EXPECT_EQ(context::bind_word(second, w), 1);
    EXPECT_EQ(word_context(w), second);
    Cell o = context::word_at(second, 2);
    // "o" exists in `second` alone, at index 2. Taking that index over for the sibling, which has
    // two words, would point past its values, so the lookup by name must fail and leave the word
    // as it was.
    EXPECT_EQ(context::bind_word(sibling, o), -1);
    EXPECT_EQ(word_context(o), second);
}

TEST_F(Context, ContextsSurviveCollectionsThroughBoundWords) {
    Cell w;
    {
        Node ctx = plain_context({"kept"});
        collector::NodeRoot keep(ctx);
        w = context::word_at(ctx, 0);
    }
    // The node's root ended with the scope above, so from here the word is the one thing this test
    // holds to keep the context, its words and its values alive.
    collector::Root keep_word(w);
    context::set(w, integer_cell(77));
    // Repeated collections with fresh blocks in between give freed memory a chance to be reused,
    // so a context released too early would show up as a wrong value or a failed check.
    for (int i = 0; i < 3; ++i) {
        collector::collect();
        block_of({integer_cell(i)});  // churn
    }
    EXPECT_EQ(int_of(*context::get(w)), 77);
    EXPECT_EQ(context::check(word_context(w)), nullptr);
}

TEST_F(Context, GlobalContextGrowsPastItsFirstCapacity) {
    Node g = context::global();
    uint32_t before = context::length(g);
    for (int i = 0; i < 5000; ++i) {
        std::string name = "grow-" + std::to_string(i);
        Cell w = word::load(name.c_str());
        context::set(w, integer_cell(i));
    }
    // The exact count relies on these names being new to the global context, which other tests
    // share. It is taken before the upper-case twins below are loaded.
    EXPECT_EQ(context::length(g), before + 5000);
    EXPECT_EQ(context::check(g), nullptr);
    // Steps of 499 sample eleven words from 0 to 4990, so both early words, which lived through
    // the growth, and late ones are read.
    for (int i = 0; i < 5000; i += 499) {
        std::string name = "GROW-" + std::to_string(i);  // a twin reads the same slot
        EXPECT_EQ(int_of(*context::get(word::load(name.c_str()))), i) << name;
    }
}

TEST_F(Context, GlobalContextSurvivesCollections) {
    Cell w = word::load("survivor");
    context::set(w, integer_cell(5));
    collector::collect();
    // w has no root, so the word is loaded afresh after the collection and must find the old slot
    // through the global context.
    EXPECT_EQ(int_of(*context::get(word::load("survivor"))), 5);
}

}  // namespace
}  // namespace zan
