/*
 * Tests how native!, action! and op! values are made, and how they are formed, molded, reflected
 * and compared. The first two come from a spec block and an index; an op comes from an existing
 * callable. Making a value also records how many arguments its index takes, and later makes are
 * held to that, so the fixture clears the record around each case. The last case checks that
 * signatures kept with natives and functions read the same after collections.
 */
#include "callable_support.h"
#include "datatypes/native.h"
#include "evaluator/signature.h"
#include "runtime/hashtable.h"

using namespace zan;
using namespace zan::test;

namespace {

// Without the clearing, a spec accepted for an index in one case could make a different spec for
// that index fail in another. Teardown also puts back empty tables, since a case may install its
// own arity lookup.
class Native : public ::testing::Test {
protected:
    void SetUp() override {
        use_test_interpreter();
        native::forget_made_arities();
    }
    void TearDown() override {
        native::set_tables({});
        native::forget_made_arities();
    }
};

// Goes through the type's row, as an ordinary make does. The make function finds the datatype in
// args[0] and writes its result over it.
Cell make_of(Type t, const Cell& spec) {
    Cell args[2] = {datatype_cell(t), spec};
    datatype::row(t).make.fn(args, t);
    return args[0];
}

Cell two_args() { return blk({w("a"), w("b")}); }

// The spec must be a block of exactly two values, the argument block first and then the index. In
// these cases natives are accepted at 1 and 107 and refused at 0, 108, 120 and 121; actions are
// accepted at 62 and refused at 8 and 63.
TEST_F(Native, MakeChecksTheSpecAndTheIndex) {
    struct Case {
        Type type;
        Cell spec;
        bool ok;
    } cases[] = {
        {Type::native, blk({two_args(), integer_cell(1)}), true},
        {Type::native, blk({two_args(), integer_cell(107)}), true},
        {Type::native, blk({two_args(), integer_cell(0)}), false},
        {Type::native, blk({two_args(), integer_cell(121)}), false},
        // The table's empty entries cannot be made into values.
        {Type::native, blk({two_args(), integer_cell(108)}), false},
        {Type::native, blk({two_args(), integer_cell(120)}), false},
        {Type::action, blk({two_args(), integer_cell(62)}), true},
        {Type::action, blk({two_args(), integer_cell(63)}), false},
        {Type::action, blk({two_args(), integer_cell(8)}), false},
        {Type::native, blk({two_args()}), false},
        {Type::native, blk({two_args(), integer_cell(1), integer_cell(2)}), false},
        {Type::native, blk({integer_cell(1), two_args()}), false},
        {Type::native, integer_cell(1), false},
    };
    for (auto& c : cases) {
        // An accepted make shows up here as not_done, a refused one as bad_make_arg.
        errors::Id got = raised([&] { make_of(c.type, c.spec); });
        if (c.ok) {
            EXPECT_EQ(got, errors::id::not_done) << test::mold(c.spec);
        } else {
            EXPECT_EQ(got, errors::id::bad_make_arg) << test::mold(c.spec);
            // The error's first argument names the type that was being made, not the type of the
            // faulty value.
            EXPECT_EQ(errors::pending_arg(1).w1, uint32_t(c.type));
        }
    }
}

TEST_F(Native, SpecArityMustMatchTheRegisteredNative) {
    native::Tables t;
    // Index 5 is registered with two arguments. The -1 given for other indexes sets no demand,
    // which is why the longer spec is refused for 5 but passes for 6.
    t.native_arity = [](int index) { return index == 5 ? 2 : -1; };
    native::set_tables(t);
    EXPECT_EQ(raised([] { make_of(Type::native, blk({two_args(), integer_cell(5)})); }),
              errors::id::not_done);
    Cell three = blk({w("a"), w("b"), w("c"), ref("only"), w("d")});
    EXPECT_EQ(raised([&] { make_of(Type::native, blk({three, integer_cell(5)})); }),
              errors::id::bad_make_arg);
    EXPECT_EQ(raised([&] { make_of(Type::native, blk({three, integer_cell(6)})); }),
              errors::id::not_done);
}

TEST_F(Native, LaterMakesKeepTheFirstArity) {
    EXPECT_EQ(raised([] { make_of(Type::native, blk({two_args(), integer_cell(50)})); }),
              errors::id::not_done);
    // It holds two words, but only the one before /only counts, so it does not match the two
    // arguments kept for index 50.
    Cell one = blk({w("a"), ref("only"), w("b")});
    EXPECT_EQ(raised([&] { make_of(Type::native, blk({one, integer_cell(50)})); }),
              errors::id::bad_make_arg);
    // The names may differ and a refinement may follow, as only the argument count is compared.
    Cell other_names = blk({w("x"), w("y"), ref("only")});
    EXPECT_EQ(raised([&] { make_of(Type::native, blk({other_names, integer_cell(50)})); }),
              errors::id::not_done);
}

TEST_F(Native, ValueLayoutAndCache) {
    Cell spec = blk({w("series"), w("value"), ref("only")});
    // The cells are rooted because the calls below allocate, and the collector does not know of
    // cells held in local variables.
    collector::Root k(spec);
    Cell n = make_of(Type::native, blk({spec, integer_cell(4)}));
    collector::Root kn(n);
    EXPECT_EQ(native::code_index(n), 4);
    // The value shares the caller's spec series rather than holding a copy.
    EXPECT_EQ(native::spec_node(n), series_node(spec));
    memory::Series* cache = memory::buffer(native::cache_node(n));
    ASSERT_EQ(cache->length(), 2u);
    EXPECT_TRUE(is(cache->cells()[0], Type::none));
    EXPECT_TRUE(is(cache->cells()[1], Type::none));
    // The spec's context, made when first asked for and kept: its words in
    // the spec's order, values on the stack.
    Cell c = native::spec_context(n);
    ASSERT_TRUE(is(c, Type::context));
    EXPECT_TRUE(has_flag(c, header::context_on_stack));
    // The refinement counts as a word of the context too: series, value and only.
    EXPECT_EQ(hashtable::count(c.w1), 3u);
    // The buffer is looked up again because making the context allocates, and a collection can
    // move buffers.
    cache = memory::buffer(native::cache_node(n));
    EXPECT_EQ(cache->cells()[0].w1, c.w1);
    // A second request must return the context kept in the cache, not build another.
    EXPECT_EQ(native::spec_context(n).w1, c.w1);
}

TEST_F(Native, FormMoldReflect) {
    Cell spec = two_args();
    collector::Root k(spec);
    Cell n = make_of(Type::native, blk({spec, integer_cell(1)}));
    collector::Root kn(n);
    Cell a = make_of(Type::action, blk({spec, integer_cell(25)}));
    collector::Root ka(a);
    EXPECT_EQ(test::form(n), "?native?");
    EXPECT_EQ(test::form(a), "?action?");
    // The mold shows the spec but not the index, so natives with equal specs mold alike.
    EXPECT_EQ(test::mold(n), "make native! [[a b]]");
    EXPECT_EQ(test::mold(a), "make action! [[a b]]");

    // Reflect overwrites args[0] with its answer, so the value is put back before each further
    // call. For body the answer is the index; for spec it is the same series the value was made
    // from.
    Cell args[1] = {n};
    native::reflect(args, symbol::make("body"));
    EXPECT_EQ(int_of(args[0]), 1);
    args[0] = a;
    native::reflect(args, symbol::make("body"));
    EXPECT_EQ(int_of(args[0]), 25);
    args[0] = n;
    native::reflect(args, symbol::make("spec"));
    EXPECT_EQ(series_node(args[0]), series_node(spec));
    args[0] = n;
    EXPECT_EQ(raised([&] { native::reflect(args, symbol::make("words")); }), errors::id::not_done);
    // action! inherits reflect.
    EXPECT_EQ(datatype::row(Type::action).reflect.fn, datatype::row(Type::native).reflect.fn);
}

// The index alone decides: n1 and n1b have different specs and still compare equal, while 1
// against 2 gives -1, and 1 when swapped. Operation 3 on unequal natives gives -2, and so does a
// native against an action, even though both have index 1.
TEST_F(Native, CompareByCode) {
    Cell spec = two_args();
    collector::Root k(spec);
    Cell n1 = make_of(Type::native, blk({spec, integer_cell(1)}));
    collector::Root k1(n1);
    Cell n1b = make_of(Type::native, blk({blk({w("x"), w("y")}), integer_cell(1)}));
    collector::Root k2(n1b);
    Cell n2 = make_of(Type::native, blk({spec, integer_cell(2)}));
    collector::Root k3(n2);
    Cell a1 = make_of(Type::action, blk({spec, integer_cell(1)}));
    EXPECT_EQ(test::compare(n1, n1b, 0), 0);
    EXPECT_EQ(test::compare(n1, n2, 0), -1);
    EXPECT_EQ(test::compare(n2, n1, 9), 1);
    EXPECT_EQ(test::compare(n1, n2, 3), -2);
    EXPECT_EQ(test::compare(n1, a1, 0), -2);
}

// An op needs exactly two arguments. Doc strings and type blocks between them are skipped, and
// /local with its words may follow, but /only may not. The gw form is allowed for the second
// argument and refused for the first.
TEST_F(Native, OpSpecRule) {
    struct Case {
        Cell spec;
        bool ok;
    } cases[] = {
        {blk({w("a"), w("b")}), true},
        {blk({w("a"), w("b"), ref("local"), w("c")}), true},
        {blk({w("a"), gw("b")}), true},
        {blk({w("a"), str("doc"), w("b"), blk({})}), true},
        {blk({w("a"), w("b"), w("c")}), false},
        {blk({gw("a"), w("b")}), false},
        {blk({lw("a"), w("b")}), false},
        {blk({w("a"), w("b"), ref("only")}), false},
        {blk({w("a")}), false},
    };
    for (auto& c : cases) {
        Cell spec = c.spec;
        collector::Root k(spec);
        EXPECT_EQ(op::spec_ok(spec), c.ok) << test::mold(spec);
        // The same spec is then tried through a real function, so that the rule and the make that
        // applies it are seen to agree.
        Cell f = function::push(spec, blk({}), 0, 0, 0, 0);
        collector::Root kf(f);
        errors::Id got = raised([&] { make_of(Type::op, f); });
        EXPECT_EQ(got, c.ok ? errors::id::not_done : error::ids::bad_op_spec);
    }
}

TEST_F(Native, OpFromEachSource) {
    Cell spec = two_args();
    collector::Root k(spec);
    Cell n = make_of(Type::native, blk({spec, integer_cell(3)}));
    collector::Root kn(n);
    Cell op = make_of(Type::op, n);
    EXPECT_TRUE(is(op, Type::op));
    EXPECT_EQ(op_source(op), Type::native);
    // An op made from a native takes over its payload, so it reaches the same code and cache. This
    // is also why body reflects index 3 below.
    EXPECT_EQ(op.w1, n.w1);
    EXPECT_EQ(op.w3, n.w3);
    EXPECT_EQ(test::form(op), "?op?");
    EXPECT_EQ(test::mold(op), "make op! [[a b]]");
    Cell args[1] = {op};
    native::reflect(args, symbol::make("body"));
    EXPECT_EQ(int_of(args[0]), 3);

    // With a function as source, the op molds as func with its body, and body reflects to that
    // block instead of an index.
    Cell f = func(spec, blk({w("a")}));
    collector::Root kf(f);
    Cell fop = make_of(Type::op, f);
    collector::Root kfop(fop);
    EXPECT_EQ(op_source(fop), Type::function);
    EXPECT_EQ(test::mold(fop), "make op! func [a b] [a]");
    // The more block keeps the source function.
    EXPECT_EQ(function::more_at(f, function::more::op_source)->w3, f.w3);
    args[0] = fop;
    native::reflect(args, symbol::make("body"));
    EXPECT_EQ(test::mold(args[0]), "[a]");

    Cell r = routine::push(spec, none_cell(), 1, -1, false);
    collector::Root kr(r);
    Cell rop = make_of(Type::op, r);
    EXPECT_EQ(op_source(rop), Type::routine);

    // A value that cannot be called is refused with invalid_type, and the error's argument holds
    // the type that was given.
    Cell bad = integer_cell(1);
    EXPECT_EQ(raised([&] { make_of(Type::op, bad); }), errors::id::invalid_type);
    EXPECT_EQ(errors::pending_arg(1).w1, uint32_t(Type::integer));
}

}  // namespace

namespace {

// The interpreter's cache in cell 1 holds refinement records whose first
// payload word is a slot number: the collector must not take it for a
// context (a debug build aborts on marking a node that is not in use).
class NativeCache : public Native {};

// The signature kept in the more block (a native's and a function's) is a
// buffer the collector keeps, read the same after collections move it.
TEST_F(NativeCache, SignatureOutlivesCollections) {
    Cell spec = blk({w("a"), ref("only")});
    collector::Root k(spec);
    Cell args[2] = {datatype_cell(Type::native), blk({spec, integer_cell(9)})};
    native::make(args, Type::native);
    Cell n = args[0];
    collector::Root kn(n);
    Cell f = func(blk({w("a"), ref("only")}), blk({w("a")}));
    collector::Root kf(f);
    // The signatures are asked for before the collections so that they are already stored when the
    // buffers move.
    for (Cell* owner : {&n, &f}) interp::signature(*owner);
    // The second cycle starts from wherever the first one left the buffers, so a reference that
    // was not updated would show up here.
    collector::do_cycle();
    collector::do_cycle();
    for (Cell* owner : {&n, &f}) {
        ASSERT_TRUE(interp::has_signature(*owner));
        // Fetched again after the collections, as a reference taken before them could point at the
        // old place. The spec has one argument, a, and one refinement, whose position is 0.
        const interp::Signature& sig = interp::signature(*owner);
        EXPECT_EQ(sig.fixed, 1u);
        EXPECT_EQ(sig.refinements, 1u);
        EXPECT_EQ(sig.find(symbol::make("only")), 0);
    }
    EXPECT_EQ(test::mold(f), "func [a /only] [a]");
}

}  // namespace
