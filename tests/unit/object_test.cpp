/*
 * Exercises the object datatype by calling its C++ entry points directly on cells built by the
 * helpers, without running script text. The action-style calls take an args array whose first cell
 * holds the input and receives the answer, so tests refill args[0] before reusing it. Results are
 * judged through field values, class ids, node identity, molded text and the handler calls
 * recorded by handler_calls(), and errors through raised(). Cells kept across later allocations
 * are held by collector::Root. Two further suites run the copy, handler and word-collecting paths
 * with a collection at every allocation, and build an object by hand from a context.
 */
#include "callable_support.h"
#include "runtime/ownership.h"

using namespace zan;
using namespace zan::test;

namespace {

// Several tests expect exact handler call counts, so the set-up has to leave the record of calls
// empty; OnChangeFiresWithWordOldAndNew checks that directly after making its object.
class Object : public ::testing::Test {
protected:
    void SetUp() override { use_test_interpreter(); }
};

// Three parameters and no /local part, the shape on-change* is called with: the word, the old
// value and the new value. The body is empty because the tests look at the recorded call and not
// at an effect.
Cell handler3() { return func(blk({w("w"), w("o"), w("n")}), blk({})); }

// The value pointer in the step is what turns object::eval_path into a store; get_path passes null
// in the same place. The step holds addresses, so element and value must outlive the call.
Cell set_path(const Cell& object, const char* name, const Cell& value) {
    Cell result;
    Cell element = w(name);
    actions::PathStep s{&element, &value, nullptr, nullptr, nullptr, 1, false, false, true, false};
    object::eval_path(result, object, s);
    return result;
}

// Takes a whole cell and not a name, so that PathErrors can pass an integer as the path element.
Cell get_path(const Cell& object, const Cell& element) {
    Cell result;
    actions::PathStep s{&element, nullptr, nullptr, nullptr, nullptr, 1, false, true, true, false};
    object::eval_path(result, object, s);
    return result;
}

// object::reflect overwrites args[0] with its answer, so it is given a copy and the caller's
// object cell stays usable.
Cell reflect(const Cell& object, const char* field) {
    Cell args[1] = {object};
    object::reflect(args, symbol::make(field));
    return args[0];
}

// No handler is among the fields, so the hooks node stays 0. The class id must lie above
// first_class_id.
TEST_F(Object, MakeFromABlock) {
    Cell o = make_object(blk({sw("a"), integer_cell(1), sw("b"), sw("c"), integer_cell(2)}));
    collector::Root k(o);
    EXPECT_TRUE(is(o, Type::object));
    EXPECT_EQ(int_of(field(o, "a")), 1);
    EXPECT_EQ(int_of(field(o, "b")), 2);
    // In the spec b: c: 2 two set-words stand in a row, and both receive the one value that
    // follows them.
    EXPECT_EQ(int_of(field(o, "c")), 2);
    EXPECT_GT(object::class_of(o), object::first_class_id);
    EXPECT_EQ(object::hooks_node(o), 0u);
    // The owner cell leads back to the object.
    EXPECT_EQ(context::owner(object::context_node(o)).w1, o.w1);
    // The default mold puts each field on its own line, indented by four spaces; flat keeps them
    // on one line, and form drops the make object! wrapper and the indentation.
    EXPECT_EQ(test::mold(o), "make object! [\n    a: 1\n    b: 2\n    c: 2\n]");
    actions::MoldFlags flat;
    flat.flat = true;
    EXPECT_EQ(test::mold(o, flat), "make object! [a: 1 b: 2 c: 2]");
    EXPECT_EQ(test::form(o), "a: 1\nb: 2\nc: 2");
}

// A class id stands for a set of fields. Making from a prototype keeps its id while the spec
// brings no new word, and takes a fresh, higher one when it does.
TEST_F(Object, ClassIds) {
    uint32_t first = object::new_class_id();
    EXPECT_GT(first, 1000000u);
    EXPECT_EQ(object::new_class_id(), first + 1);
    Cell proto = make_object(blk({sw("a"), integer_cell(1)}));
    collector::Root k(proto);
    // The spec a: 2 changes a value but adds no word, and the empty spec below changes nothing, so
    // both results share the class of proto.
    Cell same = make_object(blk({sw("a"), integer_cell(2)}), &proto);
    collector::Root k2(same);
    Cell same2 = make_object(blk({}), &proto);
    collector::Root k3(same2);
    EXPECT_EQ(object::class_of(same), object::class_of(proto));
    EXPECT_EQ(object::class_of(same2), object::class_of(proto));
    EXPECT_EQ(int_of(field(same2, "a")), 1);
    // The word b is new, so this object needs another class; a is still inherited with the value
    // 1.
    Cell more = make_object(blk({sw("b"), integer_cell(2)}), &proto);
    EXPECT_GT(object::class_of(more), object::class_of(proto));
    EXPECT_EQ(int_of(field(more, "a")), 1);
    EXPECT_EQ(int_of(field(more, "b")), 2);
}

// With an object as spec, its fields are laid over those of the first. x: 1 merged with x: 5 gives
// 5 in the class of a; merged with y: 7 it gains a field and so a new class.
TEST_F(Object, MakeFromAnotherObjectMerges) {
    Cell a = make_object(blk({sw("x"), integer_cell(1)}));
    collector::Root ka(a);
    Cell b = make_object(blk({sw("x"), integer_cell(5)}));
    collector::Root kb(b);
    Cell c = make_object(blk({sw("y"), integer_cell(7)}));
    collector::Root kc(c);
    // The array holds a copy of a, so a itself can still be compared after args[0] has become the
    // result.
    Cell args[2] = {a, b};
    object::make(args, Type::object);
    EXPECT_EQ(int_of(field(args[0], "x")), 5);
    EXPECT_EQ(object::class_of(args[0]), object::class_of(a));
    Cell args2[2] = {a, c};
    object::make(args2, Type::object);
    EXPECT_NE(object::class_of(args2[0]), object::class_of(a));
    EXPECT_EQ(int_of(field(args2[0], "y")), 7);
}

// An integer is neither a block nor an object to merge from, so make raises malconstruct.
TEST_F(Object, MakeFromOtherSpecsIsMalconstruct) {
    Cell args[2] = {datatype_cell(Type::object), integer_cell(3)};
    EXPECT_EQ(raised([&] { object::make(args, Type::object); }), error::ids::malconstruct);
}

// Even an empty spec gives the child its own series: the nodes differ while the content is the
// same [1]. Sharing the node would let a change in the child show up in the prototype.
TEST_F(Object, SeriesAreNotSharedWithThePrototype) {
    Cell inner = blk({integer_cell(1)});
    collector::Root ki(inner);
    Cell proto = make_object(blk({sw("s"), inner}));
    collector::Root kp(proto);
    Cell child = make_object(blk({}), &proto);
    EXPECT_NE(series_node(field(child, "s")), series_node(field(proto, "s")));
    EXPECT_EQ(test::mold(field(child, "s")), "[1]");
}

// Three depths of copying over one object that holds a block in s and an object in o, followed by
// a refused argument.
TEST_F(Object, CopyShallowDeepAndTyped) {
    Cell inner_obj = make_object(blk({sw("v"), integer_cell(1)}));
    collector::Root k0(inner_obj);
    Cell s = blk({integer_cell(1)});
    collector::Root k1(s);
    Cell o = make_object(blk({sw("s"), s, sw("o"), inner_obj}));
    collector::Root k2(o);

    Cell args[1] = {o};
    // A shallow copy gets a new context but keeps the class id, and its field s still refers to
    // the same series node.
    object::copy(args, nullptr, false, nullptr);
    EXPECT_NE(object::context_node(args[0]), object::context_node(o));
    EXPECT_EQ(object::class_of(args[0]), object::class_of(o));
    EXPECT_EQ(series_node(field(args[0], "s")), series_node(field(o, "s")));

    args[0] = o;
    // The deep flag copies the series, yet the nested object stays shared: its context node is
    // still that of inner_obj.
    object::copy(args, nullptr, true, nullptr);
    EXPECT_NE(series_node(field(args[0], "s")), series_node(field(o, "s")));
    EXPECT_EQ(object::context_node(field(args[0], "o")), object::context_node(inner_obj));

    Cell types = datatype_cell(Type::object);
    args[0] = o;
    // Naming object! among the types makes the copy reach nested objects as well, so o gets a
    // context of its own with v still 1.
    object::copy(args, nullptr, true, &types);
    EXPECT_NE(object::context_node(field(args[0], "o")), object::context_node(inner_obj));
    EXPECT_EQ(int_of(field(field(args[0], "o"), "v")), 1);

    Cell part = integer_cell(1);
    args[0] = o;
    // A part argument has no meaning for an object, so even a plain integer there raises
    // invalid_refine_arg.
    EXPECT_EQ(raised([&] { object::copy(args, &part, false, nullptr); }), errors::id::invalid_refine_arg);
}

// The value slot is overwritten directly so that the field me holds the object itself. With
// object! among the types the copy would have to follow that field back to its start, and it
// raises no_cycle, even with the deep flag off.
TEST_F(Object, TypedCopyRefusesCycles) {
    Cell o = make_object(blk({sw("me"), none_cell()}));
    collector::Root k(o);
    *context::value_at(object::context_node(o), 0) = o;
    Cell types = datatype_cell(Type::object);
    Cell args[1] = {o};
    EXPECT_EQ(raised([&] { object::copy(args, nullptr, false, &types); }), errors::id::no_cycle);
}

// A method belongs to the object it is bound to, so copying the object gives the method a separate
// node for its details. The code slot of that new node is unset.
TEST_F(Object, MethodsAreReboundToTheCopy) {
    Cell method = func(blk({}), blk({w("self")}));
    collector::Root km(method);
    Cell o = make_object(blk({sw("m"), method, sw("x"), integer_cell(1)}));
    collector::Root k(o);
    Cell args[1] = {o};
    object::copy(args, nullptr, false, nullptr);
    Cell m = field(args[0], "m");
    EXPECT_NE(function::more_node(m), function::more_node(field(o, "m")));
    EXPECT_TRUE(is(*function::more_at(m, function::more::code), Type::unset));
}

// Calls rebind_function directly. Rebinding needs a body to bind anew, so a function pushed with
// none in its place raises bad_func_def.
TEST_F(Object, MethodWithoutBodyCannotBeCopied) {
    Cell no_body = function::push(blk({}), none_cell(), 0, 0, 0, 0);
    collector::Root kb(no_body);
    Cell args[1];
    EXPECT_EQ(raised([&] { object::rebind_function(no_body, context::global(), 0); }),
              error::ids::bad_func_def);
    (void)args;
}

TEST_F(Object, OnChangeFiresWithWordOldAndNew) {
    Cell h = handler3();
    collector::Root kh(h);
    Cell o = make_object(blk({sw("a"), integer_cell(1), sw("on-change*"), h}));
    collector::Root k(o);
    // Making the object finds the on-change* field and records it in the hooks node; an object
    // without handlers has 0 here.
    ASSERT_NE(object::hooks_node(o), 0u);
    EXPECT_TRUE(handler_calls().empty());  // making does not fire

    set_path(o, "a", integer_cell(2));
    ASSERT_EQ(handler_calls().size(), 1u);
    // The reference points into the record of calls, so it is used only before the next assignment
    // adds to that record.
    const HandlerCall& c = handler_calls()[0];
    EXPECT_EQ(c.name, "on-change*");
    ASSERT_EQ(c.args.size(), 3u);
    EXPECT_EQ(word_name(c.args[0]), "a");
    EXPECT_TRUE(is(c.args[0], Type::word));
    // The word arrives bound to the object's own context, so a handler can reach the changed field
    // through it.
    EXPECT_EQ(word_context(c.args[0]), object::context_node(o));
    EXPECT_EQ(int_of(c.args[1]), 1);
    EXPECT_EQ(int_of(c.args[2]), 2);
    // The handler has no /local part, so no locals are counted for it.
    EXPECT_EQ(kept_locals(o, 0), 0u);
    EXPECT_EQ(int_of(field(o, "a")), 2);  // stored before the handler runs

    // An assignment through a bound word fires too.
    Cell word = make_cell(Type::set_word, object::context_node(o), symbol::make("a"), 0);
    context::set_in(word, integer_cell(3), object::context_node(o), true);
    // The second call sees the value left by the first: old 2, new 3.
    ASSERT_EQ(handler_calls().size(), 2u);
    EXPECT_EQ(int_of(handler_calls()[1].args[1]), 2);
    EXPECT_EQ(int_of(handler_calls()[1].args[2]), 3);
}

// The count takes in the refinement itself: /local, x and y make 3, and the three parameters
// before it are left out.
TEST_F(Object, HandlerLocalsAreCounted) {
    Cell h = func(blk({w("w"), w("o"), w("n"), ref("local"), w("x"), w("y")}), blk({}));
    collector::Root kh(h);
    Cell o = make_object(blk({sw("a"), integer_cell(1), sw("on-change*"), h}));
    collector::Root k(o);
    set_path(o, "a", integer_cell(2));
    ASSERT_EQ(handler_calls().size(), 1u);
    EXPECT_EQ(kept_locals(o, 0), 3u);
}

// The fields are a, on-change* and b, and the source is 10 11 12. The handler's place still uses
// up the 11, so b receives 12; the handler keeps its function, and two calls are recorded, not
// three.
TEST_F(Object, SetManySkipsTheHandlerFields) {
    Cell h = handler3();
    collector::Root kh(h);
    Cell o = make_object(blk({sw("a"), integer_cell(1), sw("on-change*"), h, sw("b"), integer_cell(2)}));
    collector::Root k(o);
    Cell src = blk({integer_cell(10), integer_cell(11), integer_cell(12)});
    collector::Root ks(src);
    object::set_many(o, src, false, false, false);
    ASSERT_EQ(handler_calls().size(), 2u);
    EXPECT_EQ(word_name(handler_calls()[0].args[0]), "a");
    EXPECT_EQ(word_name(handler_calls()[1].args[0]), "b");
    EXPECT_TRUE(is(field(o, "on-change*"), Type::function));
    EXPECT_EQ(int_of(field(o, "b")), 12);
}

// The same small object goes through the flags of set_many in turn, so each step depends on the
// values left by the one before it.
TEST_F(Object, SetManyRules) {
    Cell o = make_object(blk({sw("a"), integer_cell(1), sw("b"), integer_cell(2)}));
    collector::Root k(o);
    Cell with_unset = blk({integer_cell(5), unset_cell()});
    collector::Root ku(with_unset);
    // The source is checked before anything is stored: the unset value in second place raises
    // need_value, and a still holds 1 although its own new value 5 was fine.
    EXPECT_EQ(raised([&] { object::set_many(o, with_unset, false, false, false); }), errors::id::need_value);
    EXPECT_EQ(int_of(field(o, "a")), 1);
    // The first flag after the source lets unset values through, which leaves a at 5 and b unset.
    object::set_many(o, with_unset, true, false, false);
    EXPECT_TRUE(is(field(o, "b"), Type::unset));
    Cell short_block = blk({none_cell()});
    collector::Root ks(short_block);
    object::set_many(o, short_block, false, false, true);  // some: none skipped
    EXPECT_EQ(int_of(field(o, "a")), 5);
    // Without the last flag the same none is a value like others and replaces the 5.
    object::set_many(o, short_block, false, false, false);
    EXPECT_TRUE(is(field(o, "a"), Type::none));
    // A source that is not a block is given to both fields, so a and b become 9.
    object::set_many(o, integer_cell(9), false, false, false);
    EXPECT_EQ(int_of(field(o, "a")), 9);
    EXPECT_EQ(int_of(field(o, "b")), 9);
}

// A handler field must hold a function already when the object is made. The error carries the
// field's word and then the type that was found, here integer!, whose number sits in w1 of the
// argument.
TEST_F(Object, BadHandlerField) {
    Cell body = blk({sw("on-change*"), integer_cell(1)});
    collector::Root kb(body);
    EXPECT_EQ(raised([&] { make_object(body); }), error::ids::bad_field_set);
    EXPECT_EQ(word_name(errors::pending_arg(1)), "on-change*");
    EXPECT_EQ(errors::pending_arg(2).w1, uint32_t(Type::integer));
}

// The direct write to slot 1, the place of on-change*, goes round both the check made at creation
// and the handler call. The object still counts as having a handler, so the next change finds an
// integer there and raises invalid_obj_evt.
TEST_F(Object, HandlerReplacedByANonFunction) {
    Cell h = handler3();
    collector::Root kh(h);
    Cell o = make_object(blk({sw("a"), integer_cell(1), sw("on-change*"), h}));
    collector::Root k(o);
    *context::value_at(object::context_node(o), 1) = integer_cell(0);
    EXPECT_EQ(raised([&] { set_path(o, "a", integer_cell(2)); }), error::ids::invalid_obj_evt);
}

// Making an object with on-deep-change* ties the series in its fields to it. A change reported for
// the series alone must then lead back to the object and to the word s.
TEST_F(Object, DeepChangeThroughOwnership) {
    Cell h = func(blk({w("owner"), w("word"), w("target"), w("action"), w("new"), w("index"),
                       w("part")}),
                  blk({}));
    collector::Root kh(h);
    Cell s = blk({integer_cell(1)});
    collector::Root ks(s);
    Cell o = make_object(blk({sw("s"), s, sw("on-deep-change*"), h}));
    collector::Root k(o);
    EXPECT_TRUE(object::has_deep_handler(o));
    // Read back from the field, since the series the object holds is the one that has to be looked
    // up.
    Cell series = field(o, "s");
    Cell action = w("append");
    EXPECT_TRUE(ownership::check(series, action, 1, 1));
    ASSERT_EQ(handler_calls().size(), 1u);
    const HandlerCall& c = handler_calls()[0];
    EXPECT_EQ(c.name, "on-deep-change*");
    ASSERT_EQ(c.args.size(), 7u);
    EXPECT_EQ(object::context_node(c.args[0]), object::context_node(o));
    EXPECT_EQ(word_name(c.args[1]), "s");
    EXPECT_EQ(series_node(c.args[2]), series_node(series));
    EXPECT_EQ(word_name(c.args[3]), "append");
    EXPECT_EQ(int_of(c.args[5]), 1);
    EXPECT_EQ(int_of(c.args[6]), 1);

    Cell plain = make_object(blk({sw("x"), integer_cell(1)}));
    collector::Root kp(plain);
    // Firing the deep handler on an object that has none is an error, not a silent no-op, so
    // callers have to test has_deep_handler first.
    EXPECT_EQ(raised([&] {
                  object::fire_on_deep_change(plain, w("x"), s, action, none_cell(), 0, 0);
              }),
              error::ids::invalid_obj_evt);
}

// Reading a missing field and reading an unset one give the same unset_path, while an element that
// is not a word gives invalid_path.
TEST_F(Object, PathErrors) {
    Cell o = make_object(blk({sw("a"), integer_cell(1), sw("u"), unset_cell()}));
    collector::Root k(o);
    EXPECT_EQ(int_of(get_path(o, w("A"))), 1);  // any letter case
    EXPECT_EQ(raised([&] { get_path(o, w("missing")); }), error::ids::unset_path);
    EXPECT_EQ(raised([&] { get_path(o, w("u")); }), error::ids::unset_path);
    EXPECT_EQ(raised([&] { get_path(o, integer_cell(1)); }), error::ids::invalid_path);
    // A path cannot add a field, so storing to an unknown word raises invalid_path.
    EXPECT_EQ(raised([&] { set_path(o, "missing", integer_cell(1)); }), error::ids::invalid_path);
}

// Unlike a path read, select answers none for a missing word; a key that is not a word is still an
// error.
TEST_F(Object, SelectAndPut) {
    Cell o = make_object(blk({sw("a"), integer_cell(1)}));
    collector::Root k(o);
    Cell args[3] = {o, lw("a"), none_cell()};
    object::select(args, {});
    EXPECT_EQ(int_of(args[0]), 1);
    args[0] = o;
    args[1] = w("zz");
    object::select(args, {});
    EXPECT_TRUE(is(args[0], Type::none));
    args[0] = o;
    args[1] = integer_cell(1);
    EXPECT_EQ(raised([&] { object::select(args, {}); }), errors::id::invalid_type);

    // put is stricter about its key than select: the lw cell that select took above raises
    // invalid_key_type here. On success args[0] holds the stored value and no longer the object.
    Cell put_args[3] = {o, w("a"), integer_cell(7)};
    object::put(put_args, false);
    EXPECT_EQ(int_of(put_args[0]), 7);
    EXPECT_EQ(int_of(field(o, "a")), 7);
    Cell bad[3] = {o, lw("a"), integer_cell(7)};
    EXPECT_EQ(raised([&] { object::put(bad, false); }), error::ids::invalid_key_type);
}

TEST_F(Object, ReflectFields) {
    // The spec is evaluated while the object is made, so b: a stores the value of a and the values
    // read [1 1].
    Cell o = make_object(blk({sw("a"), integer_cell(1), sw("b"), w("a")}));
    collector::Root k(o);
    EXPECT_EQ(test::mold(reflect(o, "words")), "[a b]");
    EXPECT_EQ(test::mold(reflect(o, "values")), "[1 1]");
    EXPECT_EQ(int_of(reflect(o, "class")), int32_t(object::class_of(o)));
    EXPECT_EQ(test::mold(reflect(o, "changed")), "[]");
    EXPECT_FALSE(logic_of(reflect(o, "events?")));
    EXPECT_FALSE(logic_of(reflect(o, "owner")));
    set_path(o, "b", w("x"));
    // Making the object marks nothing as changed; only the later store to b does.
    EXPECT_EQ(test::mold(reflect(o, "changed")), "[b]");
    // The word stored in b is molded as 'x, so that evaluating the body gives the word back and
    // does not look up its value.
    EXPECT_EQ(test::mold(reflect(o, "body")), "[\n    a: 1\n    b: 'x\n]");
    EXPECT_EQ(raised([&] { reflect(o, "spec"); }), errors::id::not_done);

    // The changed marks can be cleared by setting the field to none; another value such as 1
    // raises invalid_arg.
    Cell args[3] = {o, w("changed"), none_cell()};
    object::modify(args, false);
    EXPECT_EQ(test::mold(reflect(o, "changed")), "[]");
    args[2] = integer_cell(1);
    EXPECT_EQ(raised([&] { object::modify(args, false); }), errors::id::invalid_arg);
}

// Field a is made to hold the object itself. The inner mention is cut to [...], which ends the
// recursion, and on-change* does not appear. An object without fields stays on one line even
// without the flat flag.
TEST_F(Object, MoldHidesHandlersAndStopsAtCycles) {
    Cell h = handler3();
    collector::Root kh(h);
    Cell o = make_object(blk({sw("a"), none_cell(), sw("on-change*"), h}));
    collector::Root k(o);
    *context::value_at(object::context_node(o), 0) = o;
    actions::MoldFlags flat;
    flat.flat = true;
    EXPECT_EQ(test::mold(o, flat), "make object! [a: make object! [...]]");
    Cell empty = make_object(blk({}));
    EXPECT_EQ(test::mold(empty), "make object! []");
}

// Each level adds four spaces: in stands at 4, x at 8, and the inner closing bracket returns to 4.
TEST_F(Object, NestedMoldIndents) {
    Cell inner = make_object(blk({sw("x"), integer_cell(1)}));
    collector::Root ki(inner);
    Cell outer = make_object(blk({sw("in"), inner}));
    EXPECT_EQ(test::mold(outer),
              "make object! [\n    in: make object! [\n        x: 1\n    ]\n]");
}

// With 0 the fields decide, so a and b are equal; with 9 only the same object is equal, and a
// against b gives -1. x: 1 against x: 2 gives -1, the object with two fields ranks above the one
// with one, and a value of another type gives -2.
TEST_F(Object, Compare) {
    Cell a = make_object(blk({sw("x"), integer_cell(1)}));
    collector::Root ka(a);
    Cell b = make_object(blk({sw("x"), integer_cell(1)}));
    collector::Root kb(b);
    Cell c = make_object(blk({sw("x"), integer_cell(2)}));
    collector::Root kc(c);
    Cell d = make_object(blk({sw("x"), integer_cell(1), sw("y"), integer_cell(1)}));
    collector::Root kd(d);
    EXPECT_EQ(test::compare(a, a, 9), 0);
    EXPECT_EQ(test::compare(a, b, 0), 0);
    EXPECT_EQ(test::compare(a, b, 9), -1);
    EXPECT_EQ(test::compare(a, c, 0), -1);
    EXPECT_EQ(test::compare(d, a, 0), 1);
    EXPECT_EQ(test::compare(a, integer_cell(1), 0), -2);
    // The comparisons must leave nothing behind in the cycle tracking, or later ones would start
    // at the wrong depth.
    EXPECT_EQ(mold::cycle_depth(), 0);
    // Objects that hold themselves compare without looping.
    *context::value_at(object::context_node(a), 0) = a;
    *context::value_at(object::context_node(b), 0) = b;
    EXPECT_EQ(test::compare(a, b, 0), 0);
}

// A run of set-words shares the next value, so a and b both get yes as true, the word none becomes
// the none value, and d, with nothing after it, gets none too. With the last argument true the
// words are kept as they are, so a holds the word yes.
TEST_F(Object, Construct) {
    Cell body = blk({sw("a"), sw("b"), w("yes"), sw("c"), w("none"), sw("d")});
    collector::Root kb(body);
    Cell o = object::construct(nullptr, body, false);
    collector::Root k(o);
    EXPECT_TRUE(logic_of(field(o, "a")));
    EXPECT_TRUE(logic_of(field(o, "b")));
    EXPECT_TRUE(is(field(o, "c"), Type::none));
    EXPECT_TRUE(is(field(o, "d"), Type::none));
    Cell only = object::construct(nullptr, body, true);
    EXPECT_TRUE(is(field(only, "a"), Type::word));
}

// The block in s has no root of its own here and lives on through the object. After two
// collections its content must be intact and the handler must still fire.
TEST_F(Object, SurvivesCollections) {
    Cell h = handler3();
    collector::Root kh(h);
    Cell o = make_object(blk({sw("s"), blk({integer_cell(1)}), sw("on-change*"), h}));
    collector::Root k(o);
    collector::do_cycle();
    collector::do_cycle();
    EXPECT_EQ(test::mold(field(o, "s")), "[1]");
    set_path(o, "s", integer_cell(2));
    EXPECT_EQ(handler_calls().size(), 1u);
}

}  // namespace

namespace {

// Every allocation collects: whatever these routines hold across an
// allocation must be rooted, or the results below come out wrong.
TEST(CallablesUnderStress, EveryAllocationCollects) {
    use_test_interpreter();
    define_type_words();
    memory::set_gc_stress(1);
    // The destructor turns the stress off even when ASSERT_EQ leaves the test early, so tests that
    // run later are not slowed down by it.
    struct Off {
        ~Off() { memory::set_gc_stress(0); }
    } off;
    // One function serves both as the method m and as the handler. Its nested body block and its
    // /local part give the deep copy several linked pieces to keep alive.
    Cell h = func(blk({w("w"), w("o"), w("n"), ref("local"), w("t")}), blk({w("w"), blk({w("o")})}));
    collector::Root kh(h);
    Cell o = make_object(blk({sw("s"), blk({integer_cell(1), blk({integer_cell(2)})}), sw("m"), h,
                              sw("on-change*"), h}));
    collector::Root k(o);
    Cell args[1] = {o};
    object::copy(args, nullptr, true, nullptr);
    Cell c = args[0];
    collector::Root kc(c);
    EXPECT_EQ(test::mold(field(c, "s")), "[1 [2]]");
    EXPECT_EQ(test::mold(field(c, "m")), "func [w o n /local t] [w [o]]");
    Cell v = integer_cell(5);
    Cell element = w("s");
    Cell result;
    actions::PathStep s{&element, &v, nullptr, nullptr, nullptr, 1, false, false, true, false};
    // Stores into the copy c, whose handler was rebound while collections were running. Exactly
    // one call is expected, since copying must not fire the handler itself.
    object::eval_path(result, c, s);
    ASSERT_EQ(handler_calls().size(), 1u);
    EXPECT_TRUE(is(handler_calls()[0].args[1], Type::block));  // the old value
    EXPECT_EQ(int_of(handler_calls()[0].args[2]), 5);
    // Counted as /local and t.
    EXPECT_EQ(kept_locals(c, 0), 2u);

    Cell arg = blk({w("a"), integer_cell(1)});
    collector::Root ka(arg);
    Cell e = error::make_from_ids(errors::id::invalid_arg, &arg);
    collector::Root ke(e);
    // A stack line follows when a booted system asks for one.
    std::string text = test::form(e);
    // When the text has no stack line, find gives npos and substr keeps the whole of it, so both
    // outcomes meet the same expectation.
    EXPECT_EQ(text.substr(0, text.find("\n*** Stack:")),
              "*** Script Error: invalid argument: [a 1]\n*** Where: ???\n*** Near : none");

    Cell body = blk({sw("x"), integer_cell(1), w("foreach"), blk({w("k"), w("v")}), w("s"),
                     blk({sw("y"), integer_cell(2)})});
    Cell spec = blk({w("a")});
    collector::Root k0(body), k1(spec);
    // The words found in the body go after a new /local: x is a set-word, k and v come from the
    // word block of foreach, and y from the set-word inside its body. The parameter a stays in
    // front, and s, which is only read, is not added.
    function::collect_words(spec, body);
    EXPECT_EQ(test::mold(spec), "[a /local x k v y]");
}

}  // namespace

namespace {

// Builds an object the way start-up code does: a context first, then init_push with a fixed class
// id, and the handlers attached last.
TEST(ObjectStartUp, InitPushAttachHooksAndClassTests) {
    use_test_interpreter();
    Node ctx = context::create(3, false, true, 0, context::Kind::object);
    collector::NodeRoot keep_ctx(ctx, collector::NodeRoot::As::context);
    context::add(ctx, w("a"));
    context::add(ctx, w("on-change*"));
    // Start-up code may hand over a context whose values are not there yet.
    memory::buffer(context::values(ctx))->tail = memory::buffer(context::values(ctx))->head;
    // init_push takes the given class id as it is and fills the empty value series with unset, one
    // for each of the two words, so the length is 2. The id also goes into w2 of the owner cell.
    Cell o = object::init_push(ctx, 42);
    collector::Root k(o);
    EXPECT_EQ(object::class_of(o), 42u);
    EXPECT_EQ(memory::buffer(object::get_values(o))->length(), 2u);
    EXPECT_TRUE(is(*context::value_at(ctx, 0), Type::unset));
    EXPECT_EQ(context::owner(ctx).w2, 42u);

    // Both values are written straight into their slots before the hooks are attached, so no
    // handler fires for them.
    Cell h = func(blk({w("w"), w("o"), w("n"), ref("local"), w("t")}), blk({}));
    *context::value_at(ctx, 1) = h;
    *context::value_at(ctx, 0) = integer_cell(1);
    // Slot 1 holds on-change* and has 2 locals, /local and t; the -1 says that there is no deep
    // handler. The owner cell has to follow with the same w3.
    object::attach_hooks(o, 1, 2, -1, 0);
    EXPECT_FALSE(object::has_deep_handler(o));
    EXPECT_EQ(context::owner(ctx).w3, o.w3);
    object::set_field(o, w("a"), integer_cell(2));
    ASSERT_EQ(handler_calls().size(), 1u);
    EXPECT_EQ(kept_locals(o, 0), 2u);

    Cell holder = make_object(blk({sw("inner"), o, sw("n"), integer_cell(0)}));
    collector::Root kh(holder);
    // class_at needs an object in the slot as well as the right class: slot 0 holds one of class
    // 42, and slot 1 holds an integer, which fails for the same id.
    EXPECT_TRUE(object::class_at(object::context_node(holder), 0, 42));
    EXPECT_FALSE(object::class_at(object::context_node(holder), 0, 43));
    EXPECT_FALSE(object::class_at(object::context_node(holder), 1, 42));
    // word_of_class starts from a word and finds the slot through the context the word is bound
    // to.
    Cell bound = make_cell(Type::word, object::context_node(holder), symbol::make("inner"), 0);
    EXPECT_TRUE(object::word_of_class(bound, 42));
}

}  // namespace
