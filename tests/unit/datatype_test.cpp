/*
 * Checks the table that gives datatypes their names and action rows, and the text and compare
 * routines of a datatype value itself. Registration fills process-wide rows, so the tests of
 * start-up state first call register_all, which the other tests here then leave as it was. Cases
 * that register made-up types run in a death-test child, which exits with a code or a report, and
 * the parent process keeps its own tables.
 */
#include <unistd.h>

#include "gui/backend/event.h"
#include "value_support.h"

using namespace zan;

namespace {

TEST(Datatype, TextAndCompare) {
    Cell t = datatype_cell(Type::integer);
    EXPECT_EQ(test::form(t), "integer");
    EXPECT_EQ(test::mold(t), "integer!");
    actions::MoldFlags all;
    all.all = true;
    EXPECT_EQ(test::mold(t, all), "#(integer!)");
    EXPECT_EQ(test::compare(t, datatype_cell(Type::integer), 0), 0);
    EXPECT_NE(test::compare(t, datatype_cell(Type::float_), 0), 0);
    EXPECT_NE(test::compare(t, integer_cell(11), 0), 0);
    // Operation 3 must tell two datatypes apart by answering exactly -2, where operation 0
    // promises only a non-zero result.
    EXPECT_EQ(test::compare(t, datatype_cell(Type::float_), 3), -2);
}

TEST(Datatype, NamesAndCount) {
    datatype::register_all();
    gui::event::init();
    EXPECT_EQ(datatype::name(Type::integer), "integer!");
    EXPECT_EQ(datatype::name(Type::datatype), "datatype!");
    // event!, the last type id, is the GUI's: start-up registers it after the others.
    EXPECT_TRUE(datatype::registered(Type::event));
    EXPECT_EQ(datatype::name(Type::event), "event!");
    EXPECT_GE(datatype::type_count(), int(Type::typeset));
    EXPECT_TRUE(datatype::registered(Type::float_));
    // Type::any stands for "no parent" in the registrations below and has no entry of its own.
    EXPECT_FALSE(datatype::registered(Type::any));
    EXPECT_STREQ(actions::slot_word(1), "make");
    EXPECT_STREQ(actions::slot_word(19), "even?");
    EXPECT_STREQ(actions::slot_word(62), "write");
    EXPECT_EQ(actions::slot_word(63), nullptr);
}

TEST(Datatype, StartUpRowsInheritFromTheirParents) {
    datatype::register_all();
    const actions::Row& paren = datatype::row(Type::paren);
    const actions::Row& block = datatype::row(Type::block);
    // Checked first, because two null pointers would also pass the equality on the next line.
    EXPECT_NE(paren.append.fn, nullptr);
    EXPECT_EQ(paren.append.fn, block.append.fn);
    EXPECT_EQ(paren.find.fn, block.find.fn);
    EXPECT_NE(block.trim.fn, nullptr);
    // Inheritance works slot by slot: paren shares append and find with block but leaves trim
    // empty although block fills it.
    EXPECT_EQ(paren.trim.fn, nullptr);
    EXPECT_EQ(datatype::row(Type::char_).even_q.fn, datatype::row(Type::integer).even_q.fn);
    // No datatype fills slot 8 or slot 57.
    for (int t = 1; t <= datatype::type_count(); ++t) {
        EXPECT_EQ(datatype::row(Type(t)).set_path.fn, nullptr) << t;
        EXPECT_EQ(datatype::row(Type(t)).open_q.fn, nullptr) << t;
    }
}

// The two bodies differ, so the functions keep distinct addresses, which the pointer comparisons
// in the child process need.
int32_t form_a(const Cell&, Node, bool, int32_t b) { return b - 1; }
int32_t form_b(const Cell&, Node, bool, int32_t b) { return b - 2; }
void add_a(actions::Args) {}

// Registration changes process-wide tables: these run in a child process.
TEST(DatatypeDeathTest, InheritanceIsCopiedAtRegistration) {
    // Type 56 copies form from type 55 when it is registered. Registering 55 again with form_b
    // must therefore change row 55 only, while 56 still holds form_a. The exit code carries the
    // verdict back to the parent process.
    EXPECT_EXIT(
        {
            actions::Row parent;
            parent.form = form_a;
            parent.add = add_a;
            datatype::register_type(Type(55), Type::any, "parent!", parent);
            actions::Row child;
            child.form = decltype(child.form)::inherited();
            child.add = {};  // a 0 slot does not inherit
            datatype::register_type(Type(56), Type(55), "child!", child);
            parent.form = form_b;
            datatype::register_type(Type(55), Type::any, "parent!", parent);
            bool ok = datatype::row(Type(56)).form.fn == form_a &&
                      datatype::row(Type(56)).add.fn == nullptr &&
                      datatype::row(Type(55)).form.fn == form_b && datatype::type_count() == 56;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(DatatypeDeathTest, WrongSlotCountReportsAndExits) {
    // The last argument is the caller's slot count. EXPECT_EXIT matches what the child writes to
    // standard error, so descriptor 1 is pointed there first.
    EXPECT_EXIT(
        {
            dup2(2, 1);  // the report goes to standard output
            datatype::register_type(Type(55), Type::any, "bad!", actions::Row{}, 61);
        },
        testing::ExitedWithCode(1),
        "\\*\\*\\* Datatype Error: invalid actions count for type: 55\n"
        "\\*\\*\\* Found: 61\n\\*\\*\\* Expected: 62\n");
}

TEST(DatatypeDeathTest, TypeIdOutsideTheTablesIsRefused) {
    EXPECT_EXIT(
        {
            dup2(2, 1);
            datatype::register_type(Type(57), Type::any, "far!", actions::Row{});
        },
        testing::ExitedWithCode(1), "Datatype Error: type id out of range for type: 57");
    // Type 40 is within the tables, so only the parent id 200 can cause this refusal.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            datatype::register_type(Type(40), Type(200), "orphan!", actions::Row{});
        },
        testing::ExitedWithCode(1), "parent id out of range");
}

}  // namespace
