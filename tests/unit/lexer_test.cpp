// Lexer: source text to values, by tables of text and expected shape.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/mold.h"
#include "datatypes/paren.h"
#include "datatypes/series.h"
#include "runtime/collector.h"
#include "evaluator/lexer_internal.h"
#include "tests/unit/lexer_support.h"

using namespace zan;
using namespace zan::lexer_test;

namespace {

// Every test starts the runtime the lexer builds on (symbols, global context).
struct Started : ::testing::Test {
    void SetUp() override { testing_contexts::start_runtime(); }
};
// The three empty fixtures only give their tests separate suite names; each inherits the start-up,
// so it runs again before every test body.
struct Lexer : Started {};
struct Transcode : Started {};
struct LexerMold : Started {};

// A failing source is a row like the others: load answers "error category.id (line n)" as text, so
// expected holds that text where a syntax error is wanted. Both members end at the first zero
// byte, so a row cannot hold a source with a zero in it.
struct Case {
    const char* text;
    const char* expected;
};

// EXPECT_EQ, not ASSERT_EQ, lets the later rows run after one has failed, and the source text in
// the message tells which row it was.
void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; i++) EXPECT_EQ(load(cases[i].text), cases[i].expected) << "source: " << cases[i].text;
}
// A macro because sizeof must see the array itself: passed to a function it would decay to a
// pointer and the row count would be wrong.
#define CHECK_TABLE(t) check(t, sizeof t / sizeof *t)

// U+00A0, U+3000 and U+200B part values just as ASCII blanks do. The literals are split after some
// escapes because a hex escape takes as many hex digits as follow: without the split, the b after
// \xA0 would become part of the escape.
TEST_F(Lexer, EmptyAndWhiteSpace) {
    static const Case cases[] = {
        {"", "[]"},
        {"   \t\r\n ", "[]"},
        {"; only a comment", "[]"},
        {"a\xC2\xA0" "b", "[a b]"},
        {"\xC2\xA0\xC2\xA0", "[]"},
        {"1\xE3\x80\x80" "2", "[1 2]"},
        {"x\xE2\x80\x8By", "[x y]"},
        // Inside strings and characters they are content.
        {"\"a\xC2\xA0" "b\" #\"\xC2\xA0\" {c\xE3\x80\x80}", "[\"a\xC2\xA0" "b\" char:160 \"c\xE3\x80\x80\"]"},
        {"<a\xC2\xA0" "b> %{\xC2\xA0}%", "[<a\xC2\xA0" "b> \"\xC2\xA0\"]"},
    };
    CHECK_TABLE(cases);
}

// A lone slash is a word and takes the same marks as other words, while a slash with letters after
// it is a refinement. Letter case is kept as written, and e alone is a word, not the exponent of a
// number.
TEST_F(Lexer, Words) {
    static const Case cases[] = {
        {"abc", "[abc]"},
        {"a: 1", "[a: 1]"},
        {":a 'b", "[:a 'b]"},
        {"/ref", "[/ref]"},
        {"/ '/ :/ /:", "[/ '/ :/ /:]"},
        {"#iss", "[#iss]"},
        {"+ - = < > <= >=", "[+ - = < > <= >=]"},
        {"XYZ def", "[XYZ def]"},
        {"e Ee abc? a-b", "[e Ee abc? a-b]"},
    };
    CHECK_TABLE(cases);
}

TEST_F(Lexer, WordsAreBoundToTheGlobalContext) {
    using namespace zan;
    Cell b = lexer::load_utf8(reinterpret_cast<const uint8_t*>("lexword lexword: :lexword 'lexword /lexref #lexiss"), 49);
    // The block has to stay reachable while v points straight into its buffer; a collection could
    // otherwise free the cells under the checks.
    collector::Root keep(b);
    Cell* v = memory::buffer(series_node(b))->cells();
    // The first four values spell the same name in its plain, set, get and lit forms, so they must
    // share one slot of the global context. An index of 0 or more shows that loading really made
    // that slot.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(word_context(v[i]), context::global()) << i;
        EXPECT_EQ(word_index(v[i]), word_index(v[0])) << i;
        EXPECT_GE(word_index(v[i]), 0) << i;
    }
    EXPECT_EQ(word_context(v[4]), 0u);  // refinements stay unbound
    EXPECT_EQ(word_context(v[5]), context::global());
    // The # form names the global context but owns no slot there, which the index -1 tells.
    EXPECT_EQ(word_index(v[5]), -1);
}

// Decimal text that does not fit 32 bits becomes a float instead of an error: 2147483648 is one
// above the largest integer, while -2147483648 still fits. Hex text is taken as a bit pattern, so
// FFFFFFFFh is -1.
TEST_F(Lexer, Integers) {
    static const Case cases[] = {
        {"0 7 -12 +3", "[0 7 -12 3]"},
        {"1'000'000", "[1000000]"},
        {"2147483647 -2147483648", "[2147483647 -2147483648]"},
        {"2147483648", "[2147483648.0]"},
        {"12345678901", "[12345678901.0]"},
        {"FFh 7Fh 00FFh", "[255 127 255]"},
        {"FFFFFFFFh", "[-1]"},
    };
    CHECK_TABLE(cases);
    // Scanning without building the value must reach the same verdict as loading on both sides of
    // the limit.
    EXPECT_EQ(scan_type("2147483648", false, true), int32_t(zan::Type::float_));
    EXPECT_EQ(scan_type("-2147483648", false, true), int32_t(zan::Type::integer));
}

// Quote marks may group the digits before the decimal point, and a percent keeps its written
// number, so 50% shows as 50.0% and not as 0.5.
TEST_F(Lexer, FloatsAndPercents) {
    static const Case cases[] = {
        {"1.5 -0.25 .5 1e3 1.5e-2", "[1.5 -0.25 0.5 1000.0 0.015]"},
        {"1'000.5", "[1000.5]"},
        {"1.#INF -1.#INF", "[inf -inf]"},
        {"50% 12.5%", "[50.0% 12.5%]"},
    };
    CHECK_TABLE(cases);
}

// In quoted and braced strings the caret escapes: ^(41) is the hex code of A, ^(tab) and ^- are
// both a tab, ^/ is a line feed. Braces nest, so a lone closing one needs a caret. In raw strings
// the caret is content, and the end needs as many percent signs as the start: }% does not close a
// string opened with %%{.
TEST_F(Lexer, Strings) {
    static const Case cases[] = {
        {"\"abc\"", "[\"abc\"]"},
        {"\"a^\"b\"", "[\"a\"b\"]"},
        {"\"^(41)^(tab)^-^/\"", "[\"A\t\t\n\"]"},
        {"{a {b} c}", "[\"a {b} c\"]"},
        {"{a^}b}", "[\"a}b\"]"},
        {"{line\nbreak}", "[\"line\nbreak\"]"},
        {"%{raw ^ {}%", "[\"raw ^ {\"]"},
        {"%%{a}%b}%%", "[\"a}%b\"]"},
        {"\"h\xC3\xA9\"", "[\"h\xC3\xA9\"]"},
    };
    CHECK_TABLE(cases);
}

// Two time parts are hours and minutes, but a fraction on the second makes them minutes and
// seconds: 10:00 is 36000 seconds, 12:30.5 is 12 * 60 + 30.5 = 750.5. Binary literals may hold
// blanks and comments between the digits, and base 2 packs eight digits to a byte.
TEST_F(Lexer, MoreLiterals) {
    static const Case cases[] = {
        {"007 -0", "[7 0]"},
        {"1e400", "[inf]"},
        {"12:30.5 10:00", "[time:750.5 time:36000.0]"},
        {"64#{QUI=} 64#{QQ==}", "[#{4142} #{41}]"},
        {"#{0A ; comment\n 0B}", "[#{0A0B}]"},
        {"2#{0000000100000010}", "[#{0102}]"},
        {"ABh 12h", "[171 18]"},
        {"1.2.3.4.5.6.7.8.9.10.11.12", "[1.2.3.4.5.6.7.8.9.10.11.12]"},
        {"ftp://a%20b", "[url:ftp://a b]"},
        {"<a <b>", "[<a <b>]"},
    };
    CHECK_TABLE(cases);
    // Near misses of the rows above: 1h has one hex digit where 12h has two, thirteen tuple parts
    // follow the twelve that load, 64#{Q} is an incomplete group, 2#{0101} is half a byte. A raw
    // string fails with too many closing percent signs as well as with too few.
    static const Case errors[] = {
        {"1.5e", "error 2.2 (line 1)"},
        {"1''0", "error 2.2 (line 1)"},
        {"1h", "error 2.2 (line 1)"},
        {"1.2.3.4.5.6.7.8.9.10.11.12.13", "error 2.2 (line 1)"},
        {"64#{Q}", "error 2.2 (line 1)"},
        {"2#{0101}", "error 2.2 (line 1)"},
        {"3#{00}", "error 2.2 (line 1)"},
        {"1:", "error 2.2 (line 1)"},
        {"1:30:", "error 2.2 (line 1)"},
        {"1.#XYZ", "error 2.2 (line 1)"},
        {"''a", "error 2.2 (line 1)"},
        {"'a:", "error 2.2 (line 1)"},
        {"%%{a}%%%", "error 2.2 (line 1)"},
        {"%%{a}%", "error 2.2 (line 1)"},
        {"%\"a", "error 2.2 (line 1)"},
    };
    CHECK_TABLE(errors);
}

// A string's unit is the bytes for each character, set by its largest code point and not by how
// the escape was written: 1F600 needs 4, 0100 needs 2, and 41 stays at 1 although it is written as
// an escape too.
TEST_F(Lexer, StringUnits) {
    using namespace zan;
    Cell b = lexer::load_utf8(reinterpret_cast<const uint8_t*>("\"a^(1F600)\" \"a^(41)\" \"^(0100)\""), 30);
    Cell* v = memory::buffer(series_node(b))->cells();
    EXPECT_EQ(unit_of(v[0]), 4u);
    EXPECT_EQ(unit_of(v[1]), 1u);
    EXPECT_EQ(unit_of(v[2]), 2u);
}

// The sign of a time covers the whole of it: -1:30 is -(3600 + 1800) = -5400, and -0:30 stays
// negative although its hours are zero. File names decode %20 to a blank, and #(integer!) gives a
// datatype value, shown by its number.
TEST_F(Lexer, CharsFilesAndFriends) {
    static const Case cases[] = {
        {"#\"a\" #\"^(tab)\" #\"^\"\"", "[char:97 char:9 char:34]"},
        {"#\"\xE2\x82\xAC\"", "[char:8364]"},
        {"%a/b.txt %\"a b\" %a%20b", "[%a/b.txt %a b %a b]"},
        {"%\"a^\"b\"", "[%a\"b]"},
        {"http://x.y/z", "[url:http://x.y/z]"},
        {"a@b.c", "[email:a@b.c]"},
        {"<a href=\"x\">", "[<a href=\"x\">]"},
        {"@ref", "[@ref]"},
        {"#{0A ff} 2#{00000001} 64#{QUJD}", "[#{0AFF} #{01} #{414243}]"},
        {"1.2.3 255.0.0.1", "[1.2.3 255.0.0.1]"},
        {"1x2 -3x4", "[1x2 -3x4]"},
        {"1:30 1:02:03.5 -0:30", "[time:5400.0 time:3723.5 time:-1800.0]"},
        {"-1:30 +2:00", "[time:-5400.0 time:7200.0]"},
        {"#(true) #(none) #(integer!)", "[true none datatype:11]"},
    };
    CHECK_TABLE(cases);
}

// A set-path ends at its colon when a blank, an opening bracket, a closing bracket or the end of
// the text follows. a/b:[1] is therefore two values, and in [a/b:] the bracket closes both the
// path and the block.
TEST_F(Lexer, Nesting) {
    static const Case cases[] = {
        {"[a [b] (c)]", "[[a [b] (c)]]"},
        {"a/b", "[a/b]"},
        {"a/b:", "[a/b:]"},
        {"a/b: 1", "[a/b: 1]"},
        {"'a/b :a/b", "['a/b :a/b]"},
        {"a/1/(b)", "[a/1/(b)]"},
        {"[a/b]", "[[a/b]]"},
        {"[a/b:]", "[[a/b:]]"},
        {"a/b:[1]", "[a/b: [1]]"},
        {"a/b:\xC2\xA0" "1", "[a/b: 1]"},
        {"(a/b:)", "[(a/b:)]"},
    };
    CHECK_TABLE(cases);
}

// The ids tell the failures apart: 2.2 is a malformed token, 2.3 a missing or mismatched bracket,
// 2.7 an unknown name in #( ), 2.8 a character that starts no value. The last three rows check
// that line breaks inside raw strings, braced strings and binaries are counted, as the error after
// them must report the right line.
TEST_F(Lexer, SyntaxErrors) {
    static const Case cases[] = {
        {"[a", "error 2.3 (line 1)"},
        {"]", "error 2.3 (line 1)"},
        {"(a]", "error 2.3 (line 1)"},
        {"\"abc", "error 2.2 (line 1)"},
        {"{abc", "error 2.2 (line 1)"},
        {"\n\n1.2.3.256", "error 2.2 (line 3)"},
        {"#\"\"", "error 2.2 (line 1)"},
        {"#\"ab\"", "error 2.2 (line 1)"},
        {"#{ABC}", "error 2.2 (line 1)"},
        {"#(foo)", "error 2.7 (line 1)"},
        {"\"^(110000)\"", "error 2.2 (line 1)"},
        {"\"^(1234567)\"", "error 2.2 (line 1)"},
        {"29-Feb-2023", "error 2.2 (line 1)"},
        {"31-Apr-2024", "error 2.2 (line 1)"},
        {"1a", "error 2.2 (line 1)"},
        {"a/:b/", "error 2.2 (line 1)"},
        {"a/b:c", "error 2.2 (line 1)"},
        {"a/b:/c", "error 2.2 (line 1)"},
        {"\\", "error 2.8 (line 1)"},
        {"1,5", "error 2.2 (line 1)"},
        {"%%{a}%\nb}%%\n]", "error 2.3 (line 3)"},
        {"{a\nb}\n]", "error 2.3 (line 3)"},
        {"#{00\n01} \"x\n\"", "error 2.2 (line 2)"},
    };
    CHECK_TABLE(cases);
}

// The parts are the id, the line, the arguments if there are any, and the text near the fault. For
// brackets the argument is the missing character: 93 is the closer that [b c lacks, 91 the opener
// that a lone ] lacks, 41 the parenthesis that (a] should have had. For a malformed token it is
// the datatype being read.
TEST_F(Lexer, ErrorValues) {
    static const Case cases[] = {
        {"a [b c", "2.3|\"(line 1)\"|char:93|\"[b c\""},
        {"a\n]", "2.3|\"(line 2)\"|char:91|\"]\""},
        {"(a]", "2.3|\"(line 1)\"|char:41|\"(a]\""},
        {"x 1.2.3.256 y", "2.2|\"(line 1)\"|datatype:39|\"1.2.3.256 y\""},
        {"\\ x", "2.8|\"(line 1)\"|\"\\ x\""},
        {"#(foo) x", "2.7|\"(line 1)\"|\"#(foo) x\""},
        {"a\nb {c\nd", "2.2|\"(line 3)\"|datatype:7|\"{c\""},
        {"#\"\"", "2.2|\"(line 1)\"|datatype:10|\"#\"\"\""},
    };
    for (auto& c : cases) EXPECT_EQ(load_error(c.text), c.expected) << "source: " << c.text;
}

// The near text runs from the fault to the first line break, the end of the input or 30 bytes,
// whichever comes first. A character that straddles the limit is kept whole, so the last case
// gives 32 bytes.
TEST_F(Lexer, NearTextOfErrors) {
    // near_end answers an end pointer into the same buffer, and the lambda turns it into the text
    // between the start and that end.
    auto near = [](const std::string& s) {
        auto b = reinterpret_cast<const uint8_t*>(s.data());
        return std::string(s.data(), size_t(zan::lexer::near_end(b, b + s.size()) - b));
    };
    EXPECT_EQ(near("[a b\nc]"), "[a b");
    EXPECT_EQ(near("short"), "short");
    std::string long_ascii(40, 'x');
    EXPECT_EQ(near(long_ascii), std::string(30, 'x'));
    // 29 bytes, then a 3-byte character: the cut comes after it, not inside.
    std::string wide = std::string(29, 'y') + "\xE2\x82\xAC" + "zzz";
    EXPECT_EQ(near(wide), std::string(29, 'y') + "\xE2\x82\xAC");
}

// For most of these literals the test checks the type the scan answers, not a loaded value, so a
// failure here points at recognising the token and not at building it.
TEST_F(Lexer, LiteralsOfLaterDatatypes) {
    static const Case cases[] = {
        {"#[a 1]", "[type:40]"},
    };
    CHECK_TABLE(cases);
    using zan::Type;
    struct T { const char* text; Type type; } types[] = {
        {"1-Jan-2024", Type::date}, {"2024-01-05", Type::date}, {"5/7/2024", Type::date},
        {"2024-W01-1", Type::date}, {"2024-032", Type::date}, {"20240105T1030Z", Type::date},
        {"1-Jan-2024/10:30:00+2:00", Type::date}, {"29-Feb-2024", Type::date},
        {"$1.50", Type::money}, {"-EUR$1'000.5", Type::money}, {"(1, 2)", Type::point2d},
        {"(1.5, 2, 3)", Type::point3d}, {"#[a 1]", Type::map}, {"1x2", Type::pair},
    };
    for (auto& t : types) EXPECT_EQ(scan_type(t.text, false, true), int32_t(t.type)) << t.text;
    // Each row breaks one rule: grouping or digits of a money value, a day its month lacks (2023
    // is no leap year, so neither 29-Feb nor day 366 exists), an hour, minute or zone out of
    // range, week 54, weekday 8, or two different separators in one date.
    const char* invalid[] = {
        "$'1", "$1''0", "$1'", "ABCD$1", "$1.123456", "$1.", "$1,5'0", "$123456789012345678",
        "29-Feb-2023", "31-Apr-2024", "0-Jan-2024", "1-Foo-2024", "1-Ja-2024", "1-Jan-2024/24:00",
        "1-Jan-2024/10:60", "1-Jan-2024/10:00+16:00", "2024-W54", "2024-W01-8", "2024-000",
        "2023-366", "1-13-2024", "1/Jan-2024", "20240105T2500",
    };
    for (const char* t : invalid) EXPECT_EQ(scan_type(t, false, true), int32_t(Type::error)) << t;
    // The scan answers map from the shape of the literal, while load has to build the pairs and
    // fails on a key without a value. The two calls are meant to differ.
    EXPECT_EQ(scan_type("#[a]", false, true), int32_t(Type::map));
    EXPECT_EQ(load("#[a]"), "error 2.2 (line 1)");
}

// Numeric dates put the day first unless a four-digit year leads, so 5/7/2024 is 5 July. Two-digit
// years below 50 fall in the 2000s and the others in the 1900s: 49 is 2049, 50 is 1950.
TEST_F(Lexer, DateFields) {
    // secs is the time as written, not shifted by the zone: 10:30:15.5 gives 36000 + 1800 + 15.5 =
    // 37815.5 even with +5:30 after it. The time flag tells a date without a time from one at
    // midnight, as both have 0 seconds.
    struct Case { const char* text; int y, m, d; double secs; int zh, zm; bool time; } cases[] = {
        {"05-Jan-2024", 2024, 1, 5, 0, 0, 0, false},
        {"2024-Jan-05", 2024, 1, 5, 0, 0, 0, false},
        {"05-Jan-07", 2007, 1, 5, 0, 0, 0, false},
        {"1-Jan-49", 2049, 1, 1, 0, 0, 0, false},
        {"1-Jan-50", 1950, 1, 1, 0, 0, 0, false},
        {"5/7/2024", 2024, 7, 5, 0, 0, 0, false},
        {"2024-07-05", 2024, 7, 5, 0, 0, 0, false},
        {"1-September-2024", 2024, 9, 1, 0, 0, 0, false},
        {"1-sep-2024/10:30:15.5+5:30", 2024, 9, 1, 37815.5, 5, 30, true},
        {"1-Jan-2024T8:05-3", 2024, 1, 1, 29100, -3, 0, true},
        {"20240105T103000Z", 2024, 1, 5, 37800, 0, 0, true},
        {"29-Feb-2000", 2000, 2, 29, 0, 0, 0, false},
    };
    for (auto& c : cases) {
        // Fresh fields for each row, so that a value left by the row before cannot make a check
        // pass.
        zan::lexer::DateFields f;
        auto b = reinterpret_cast<const uint8_t*>(c.text);
        // ASSERT, because the field checks below mean nothing when the date was refused.
        ASSERT_TRUE(zan::lexer::read_date(b, b + std::strlen(c.text), f)) << c.text;
        EXPECT_EQ(f.year, c.y) << c.text;
        EXPECT_EQ(f.month, c.m) << c.text;
        EXPECT_EQ(f.day, c.d) << c.text;
        EXPECT_DOUBLE_EQ(f.seconds, c.secs) << c.text;
        EXPECT_EQ(f.zone_negative ? -f.zone_hours : f.zone_hours, c.zh) << c.text;
        EXPECT_EQ(f.zone_minutes, c.zm) << c.text;
        EXPECT_EQ(f.has_time, c.time) << c.text;
    }
    zan::lexer::DateFields f;
    // A zone less than an hour west of UTC keeps its sign.
    auto west = reinterpret_cast<const uint8_t*>("1-Jan-2024/10:00-0:30");
    ASSERT_TRUE(zan::lexer::read_date(west, west + 21, f));
    // The hours are 0 here, and an integer has no negative zero, so the sign needs its own flag.
    EXPECT_TRUE(f.zone_negative);
    EXPECT_EQ(f.zone_hours, 0);
    EXPECT_EQ(f.zone_minutes, 30);
    // Week dates and day-of-year dates are checked through fields of their own, not through month
    // and day. Day 366 is accepted because 2024 is a leap year.
    auto week = reinterpret_cast<const uint8_t*>("2024-W10-3");
    ASSERT_TRUE(zan::lexer::read_date(week, week + 10, f));
    EXPECT_EQ(f.week, 10);
    EXPECT_EQ(f.weekday, 3);
    auto yday = reinterpret_cast<const uint8_t*>("2024-366");
    ASSERT_TRUE(zan::lexer::read_date(yday, yday + 8, f));
    EXPECT_EQ(f.yearday, 366);
}

// With the second argument true the text is prescanned: brackets are matched and a type is
// answered, an unclosed block gives the error type instead of raising, and empty text gives 0.
TEST_F(Lexer, PrescanAndScanAnswerTypes) {
    using zan::Type;
    EXPECT_EQ(scan_type("[1 2", true), int32_t(Type::error));
    EXPECT_EQ(scan_type("[1 2]", true), int32_t(Type::block));
    EXPECT_EQ(scan_type("{abc", true), int32_t(Type::error));
    EXPECT_EQ(scan_type("", true), 0);
    EXPECT_EQ(scan_type("12 abc", false, true), int32_t(Type::integer));
    // Tokens whose routines do not run in prescan still move the scan on.
    EXPECT_EQ(scan_type("[(1, 2) <t> 50% #\"a\" %\"f\" x]", true), int32_t(Type::block));
    EXPECT_EQ(scan_type("[\"a\" #{00}]", true), int32_t(Type::block));
    EXPECT_EQ(scan_type("a/b c", true), int32_t(Type::path));
    EXPECT_EQ(scan_type("a/b: c", true), int32_t(Type::set_path));
    // With the last argument false the scan goes on to the end and answers the type of the last
    // value, here x. With true it stops after the first, so 12 abc above is an integer.
    EXPECT_EQ(scan_type("1 2 x", false, false), int32_t(Type::word));
    EXPECT_EQ(scan_type("a: 1", false, true), int32_t(Type::set_word));
    EXPECT_EQ(scan_type("1.2.3.999", false, true), int32_t(Type::error));
    // Prescan stops after the first value, so the open bracket behind print goes unnoticed, while
    // in the next line the block is itself the first value and its missing end is an error.
    EXPECT_EQ(zan::lexer::prescan(reinterpret_cast<const uint8_t*>("print [1"), 8), int32_t(Type::word));
    EXPECT_EQ(zan::lexer::prescan(reinterpret_cast<const uint8_t*>("[print 1"), 8), int32_t(Type::error));
}

// The return value is the number of values in the text, or -1 when it does not load, and first
// receives the first of them. A caller can thus tell a text that is exactly one word (1) from two
// words (2) or nothing (0).
TEST_F(Lexer, TranscodeTextForWordNames) {
    using namespace zan;
    Cell first = none_cell();
    EXPECT_EQ(lexer::transcode_text("abc:", first), 1);
    EXPECT_EQ(show(first), "abc:");
    EXPECT_EQ(lexer::transcode_text("a b", first), 2);
    EXPECT_EQ(show(first), "a");
    EXPECT_EQ(lexer::transcode_text("", first), 0);
    EXPECT_EQ(lexer::transcode_text("a]", first), -1);
    // init puts transcode_text into the hook that the word code calls through, and the last check
    // goes through that hook: the name abc reads back as a plain word.
    lexer::init();
    EXPECT_EQ(word::transcode, &lexer::transcode_text);
    EXPECT_EQ(word::transcode_name(word::load("abc")), int32_t(Type::word));
}

// The marker sits on the value after the break. The break behind the inner bracket therefore marks
// c, the first cell of the inner block, and not the block itself.
TEST_F(Lexer, NewLineMarkers) {
    using namespace zan;
    Cell b = lexer::load_utf8(reinterpret_cast<const uint8_t*>("a\nb [\nc]"), 8);
    Cell* v = memory::buffer(series_node(b))->cells();
    EXPECT_FALSE(newline_before(v[0]));
    EXPECT_TRUE(newline_before(v[1]));
    EXPECT_FALSE(newline_before(v[2]));
    Cell* inner = memory::buffer(series_node(v[2]))->cells();
    EXPECT_TRUE(newline_before(inner[0]));
    // Line breaks inside a token do not mark it; one before it does.
    Cell m = lexer::load_utf8(reinterpret_cast<const uint8_t*>("a #{00\n01} %{x\ny}% {p\nq}\n{r}"), 28);
    Cell* w = memory::buffer(series_node(m))->cells();
    EXPECT_FALSE(newline_before(w[1]));
    EXPECT_FALSE(newline_before(w[2]));
    EXPECT_FALSE(newline_before(w[3]));
    EXPECT_TRUE(newline_before(w[4]));
}

// The readers take a length in characters and the bytes for each character, so the 16-bit text
// passes 5 and 2. err is 0 for success, -1 for malformed text and -2 for an integer out of range.
// Unlike source text, where 1,5 is an error, scan_float accepts a comma as the decimal mark.
TEST_F(Lexer, DecimalReaders) {
    using namespace zan;
    int32_t err;
    EXPECT_EQ(lexer::scan_integer("-2147483648", 11, 1, err), INT32_MIN);
    EXPECT_EQ(err, 0);
    // The results of the failing calls are ignored on purpose; err alone tells whether a number
    // may be used.
    lexer::scan_integer("2147483648", 10, 1, err);
    EXPECT_EQ(err, -2);
    lexer::scan_integer("12a", 3, 1, err);
    EXPECT_EQ(err, -1);
    const char16_t wide[] = u"1'234";
    EXPECT_EQ(lexer::scan_integer(wide, 5, 2, err), 1234);
    EXPECT_DOUBLE_EQ(lexer::scan_float("2,5", 3, 1, err), 2.5);
    EXPECT_EQ(err, 0);
    lexer::scan_float("2..5", 4, 1, err);
    EXPECT_EQ(err, -1);
    Cell t;
    lexer::scan_tuple("1.2.300", 7, 1, err, t);
    EXPECT_EQ(err, -1);
    lexer::scan_tuple("1.2.3", 5, 1, err, t);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(show(t), "1.2.3");
}

}  // namespace

// --- transcode and callbacks -------------------------------------------------------------

namespace {

using namespace zan;

// A string! or binary! of the bytes whose buffer stays alive (and in the
// node table) for the whole test.
Cell make_source(Type t, const std::string& utf8) {
    // Held by pointer, a Node keeps its address when the vectors grow, so a root built over it can
    // go on referring to it. roots is declared second and is therefore destroyed first, before the
    // nodes.
    static std::vector<std::unique_ptr<Node>> kept_nodes;
    static std::vector<std::unique_ptr<collector::NodeRoot>> roots;
    // An empty text still asks for one byte, and its tail then stays at the head. With unit 1 each
    // byte counts as one character, so a string! beyond ASCII needs a wider buffer of its own, as
    // in StringConsumedIsInCharacters.
    Node n = memory::alloc_series(uint32_t(utf8.size() ? utf8.size() : 1), 1);
    memory::Series* s = memory::buffer(n);
    std::memcpy(s->at_head(), utf8.data(), utf8.size());
    s->tail = s->head + uint32_t(utf8.size());
    kept_nodes.push_back(std::make_unique<Node>(n));
    roots.push_back(std::make_unique<collector::NodeRoot>(*kept_nodes.back(), collector::NodeRoot::As::buffer));
    return series_cell(t, n);
}

// Returns a copy of the cell and does not check i, so a test whose block may be too short asserts
// block_length first.
Cell block_at(const Cell& b, uint32_t i) { return memory::buffer(series_node(b))->cells()[i]; }
uint32_t block_length(const Cell& b) { return memory::buffer(series_node(b))->length(); }

// Without refinements the answer is a block of the values, with one it is the first value itself,
// and with next a block of that value and the source at the place after it.
TEST_F(Transcode, ResultsByRefinement) {
    Cell src = make_source(Type::string, "1 [a] c");
    lexer::TranscodeRefs none;
    EXPECT_EQ(show(lexer::transcode(src, none)), "[1 [a] c]");

    lexer::TranscodeRefs one;
    one.one = true;
    EXPECT_EQ(show(lexer::transcode(src, one)), "1");

    lexer::TranscodeRefs next;
    next.next = true;
    Cell r = lexer::transcode(src, next);
    ASSERT_EQ(block_length(r), 2u);
    EXPECT_EQ(show(block_at(r, 0)), "1");
    EXPECT_EQ(series_index(block_at(r, 1)), 1u);  // after "1"

    Cell at = src;
    // w1 is the index the scan starts from, counted from 0. Index 2 is the opening bracket of [a],
    // and the three characters read leave the position at 5.
    at.w1 = 2;
    r = lexer::transcode(at, next);
    EXPECT_EQ(show(block_at(r, 0)), "[a]");
    EXPECT_EQ(series_index(block_at(r, 1)), 5u);

    lexer::TranscodeRefs scan;
    scan.scan = true;
    scan.one = true;
    EXPECT_EQ(show(lexer::transcode(src, scan)), "datatype:11");
    // Prescan answers a datatype for the unclosed block where a plain transcode would raise, and
    // none when there is nothing to read.
    lexer::TranscodeRefs pre;
    pre.prescan = true;
    pre.one = true;
    Cell bad = make_source(Type::string, "[1 2");
    EXPECT_EQ(show(lexer::transcode(bad, pre)), "datatype:34");
    Cell empty = make_source(Type::string, "");
    EXPECT_EQ(show(lexer::transcode(empty, pre)), "none");
}

// A number limits the length from the start, a position limits it by its index. Too large a number
// means the whole source and a negative one means nothing. The limit may cut a token: position 4
// leaves "12 3", which loads as 12 and 3.
TEST_F(Transcode, PartIsClampedToTheTail) {
    Cell src = make_source(Type::binary, "12 34");
    lexer::TranscodeRefs part;
    part.part = true;
    part.part_arg = integer_cell(2);
    EXPECT_EQ(show(lexer::transcode(src, part)), "[12]");
    part.part_arg = integer_cell(1000000);
    EXPECT_EQ(show(lexer::transcode(src, part)), "[12 34]");
    part.part_arg = integer_cell(-5);
    EXPECT_EQ(show(lexer::transcode(src, part)), "[]");
    Cell pos = src;
    pos.w1 = 4;
    part.part_arg = pos;
    EXPECT_EQ(show(lexer::transcode(src, part)), "[12 3]");
}

TEST_F(Transcode, PartPositionOfAnotherTypeIsRefused) {
    Cell src = make_source(Type::string, "1 2");
    lexer::TranscodeRefs part;
    part.part = true;
    part.part_arg = make_source(Type::binary, "xx");
    // Written as try and catch because the pending error has to be inspected after the throw; the
    // type of the exception alone would not tell which error it was.
    try {
        lexer::transcode(src, part);
        ADD_FAILURE() << "no error";
    } catch (const unwind::Thrown&) {
        EXPECT_EQ(errors::pending_id(), (errors::Id{errors::Category::script, 20}));
    }
}

TEST_F(Transcode, ScanStringCountsCharacters) {
    Cell src = make_source(Type::string, "abc def ghi");
    src.w1 = 4;
    Cell result = none_cell();
    lexer::ScanRequest req;
    uint32_t consumed = 0;
    // The limit and the consumed count both start at the source's own index, not at the head of
    // the buffer: from index 4, three characters cover def, and consumed is 3 and not 7.
    EXPECT_EQ(lexer::scan_string(&result, src, 3, req, &consumed), int32_t(Type::word));
    EXPECT_EQ(show(result), "[def]");
    EXPECT_EQ(consumed, 3u);
}

// The byte order mark at the start of a binary is skipped and does not become part of the word a.
// With into set, the values are appended to that block: it is asked for with size 1, receives two
// values and then a third from the second call.
TEST_F(Transcode, BinaryByteOrderMarkAndInto) {
    Cell src = make_source(Type::binary, "\xEF\xBB\xBF" "a b");
    Cell into;
    block::make_at(into, 1);
    collector::Root keep(into);
    lexer::TranscodeRefs r;
    r.into = &into;
    Cell out = lexer::transcode(src, r);
    EXPECT_EQ(show(out), "[a b]");
    lexer::transcode(make_source(Type::string, "c"), r);
    EXPECT_EQ(show(into), "[a b c]");
}

TEST_F(Transcode, StringConsumedIsInCharacters) {
    Cell src = make_source(Type::string, "x");
    // A wide string: "é 1" with unit 2.
    Node n = memory::alloc_series(3, 2);
    collector::NodeRoot keep(n, collector::NodeRoot::As::buffer);
    memory::Series* s = memory::buffer(n);
    const uint16_t chars[] = {0xE9, ' ', '1'};
    std::memcpy(s->at_head(), chars, sizeof chars);
    // tail is a byte offset, so three characters of two bytes move it by 6. The position expected
    // below is 1: é is one character, although it takes two bytes in this buffer and in UTF-8.
    s->tail = s->head + sizeof chars;
    src = series_cell(Type::string, n);
    lexer::TranscodeRefs next;
    next.next = true;
    Cell r = lexer::transcode(src, next);
    EXPECT_EQ(show(block_at(r, 0)), "\xC3\xA9");
    EXPECT_EQ(series_index(block_at(r, 1)), 1u);
}

// A recording callback: every event with its code and token.
struct Recorder {
    std::vector<std::string> log;
    uint32_t mask = lexer::all_events;
    // A plain function pointer, so a test's lambda cannot capture anything. Left null, record
    // answers true.
    bool (*answer)(const lexer::EventArgs&) = nullptr;
};
// The hooks get no pointer to the fixture, so they reach the running test's Recorder through this
// global. It is valid between SetUp and TearDown.
Recorder* recorder = nullptr;

const char* event_name(uint32_t e) {
    switch (e) {
        case lexer::ev_prescan: return "prescan";
        case lexer::ev_scan: return "scan";
        case lexer::ev_load: return "load";
        case lexer::ev_open: return "open";
        case lexer::ev_close: return "close";
        default: return "error";
    }
}

// A pair token is written as its two numbers, as in "open 5 1x2", and other tokens through show,
// as in "load 11 1". The event is logged before answer runs, so events that answer refuses are in
// the log too.
bool record(const Cell&, lexer::EventArgs& a) {
    std::string tok = is(a.token, Type::pair) ? std::to_string(a.token.w2) + "x" + std::to_string(a.token.w3)
                                              : show(a.token);
    recorder->log.push_back(std::string(event_name(a.event)) + " " + std::to_string(a.code) + " " + tok);
    return recorder->answer ? recorder->answer(a) : true;
}
// Read from the recorder at each call, so a test can set the mask after SetUp has already
// installed the hooks.
uint32_t record_mask(const Cell&) { return recorder->mask; }

struct CallbackFixture : ::testing::Test {
    Recorder rec;
    void SetUp() override {
        testing_contexts::start_runtime();
        recorder = &rec;
        lexer::set_callback_hooks({record, record_mask});
    }
    // The hooks go first: record and record_mask follow recorder without a check, so it must not
    // become null while they are installed.
    void TearDown() override {
        lexer::set_callback_hooks({});
        recorder = nullptr;
    }
    // The none cell only makes trace non-null; record does not look at the callback value it is
    // handed.
    Cell run(const std::string& text) {
        Cell src = make_source(Type::string, text);
        Cell cb = none_cell();
        lexer::TranscodeRefs r;
        r.trace = &cb;
        return lexer::transcode(src, r);
    }
};

// Scalars raise a load event with their datatype number as the code, 15 for the word and 11 for
// the integer. The inner block raises none.
TEST_F(CallbackFixture, LoadEventsOnly) {
    rec.mask = lexer::ev_load;
    EXPECT_EQ(show(run("a [1]")), "[a [1]]");
    std::vector<std::string> want = {"load 15 a", "load 11 1"};
    EXPECT_EQ(rec.log, want);
}

// The result is still the type of the last value, as for a scan without a callback, but the
// subscriber gets the values themselves.
TEST_F(CallbackFixture, LoadSubscriberOfAScanSeesValues) {
    rec.mask = lexer::ev_load;
    Cell src = make_source(Type::string, "abc 12");
    Cell cb = none_cell();
    lexer::TranscodeRefs r;
    r.trace = &cb;
    r.scan = true;
    EXPECT_EQ(show(lexer::transcode(src, r)), "datatype:11");
    std::vector<std::string> want = {"load 15 abc", "load 11 12"};
    EXPECT_EQ(rec.log, want);
}

TEST_F(CallbackFixture, FalseToLoadDropsTheValue) {
    rec.mask = lexer::ev_load;
    rec.answer = [](const lexer::EventArgs& a) { return !(is(a.token, Type::integer) && int_of(a.token) == 2); };
    EXPECT_EQ(show(run("1 2 3")), "[1 3]");
}

// The token is a pair of positions counted from 1, the start and the place just after the end: in
// [(a)] the first bracket is 1x2 and the last 5x6. A level has the same code when it opens and
// closes, and the inner level closes first.
TEST_F(CallbackFixture, OpenAndCloseOfLevels) {
    rec.mask = lexer::ev_open | lexer::ev_close;
    run("[(a)]");
    std::vector<std::string> want = {"open 5 1x2", "open 6 2x3", "close 6 4x5", "close 5 5x6"};
    EXPECT_EQ(rec.log, want);
}

// Before the type of a token is known the event carries a negative code instead of a datatype.
// exit_state_name gives the name of a kind and answers null outside its table, on both ends.
TEST_F(CallbackFixture, PrescanCodesForUntypedTokens) {
    rec.mask = lexer::ev_prescan;
    run("[x]");
    ASSERT_EQ(rec.log.size(), 3u);
    EXPECT_EQ(rec.log[0], "prescan -3 1x1");  // kind 2, "[", before it is consumed
    EXPECT_EQ(rec.log[1], "prescan 15 2x3");
    EXPECT_EQ(lexer::exit_state_name(2), std::string("block"));
    EXPECT_EQ(lexer::exit_state_name(36), nullptr);
    EXPECT_EQ(lexer::exit_state_name(-1), nullptr);
}

TEST_F(CallbackFixture, FalseToErrorSkipsTheBadTokenAndGoesOn) {
    rec.mask = lexer::ev_error;
    rec.answer = [](const lexer::EventArgs&) { return false; };
    EXPECT_EQ(show(run("1 1.2.3.999 2 \\ 3")), "[1 2 3]");
    ASSERT_EQ(rec.log.size(), 2u);
    EXPECT_EQ(rec.log[0].substr(0, 8), "error 39");  // tuple!
}

TEST_F(CallbackFixture, TrueToErrorRaisesTheSyntaxError) {
    rec.mask = lexer::ev_error;
    Cell src = make_source(Type::string, "1 #\"\"");
    Cell cb = none_cell();
    lexer::TranscodeRefs r;
    r.trace = &cb;
    EXPECT_THROW(lexer::transcode(src, r), unwind::Thrown);
    ASSERT_EQ(rec.log.size(), 1u);
    EXPECT_EQ(rec.log[0].substr(0, 8), "error 10");  // char!
}

// The codes follow the kind of bracket or string, and the position is that of the bracket or brace
// at fault, not the end of the input where the lack is noticed. The comparison stops after "3x",
// leaving the end of the range open.
TEST_F(CallbackFixture, MissingIsReportedAtTheOpener) {
    rec.mask = lexer::ev_error;
    struct Case { const char* text; const char* event; } cases[] = {
        {"a [b c", "error 5 3x"},   // at the "["
        {"x (y [z]", "error 6 3x"},  // at the "("
        {"a ]", "error 5 3x"},      // at the "]"
        {"a {b", "error 7 3x"},     // a braced string at its "{"
    };
    for (auto& c : cases) {
        // The rows share one Recorder, so the log is emptied for each, or the size check would
        // count earlier errors.
        rec.log.clear();
        EXPECT_THROW(run(c.text), unwind::Thrown) << c.text;
        ASSERT_EQ(rec.log.size(), 1u) << c.text;
        EXPECT_EQ(rec.log[0].substr(0, std::strlen(c.event)), c.event) << c.text;
    }
}

TEST_F(CallbackFixture, MovingTheInputIndexMovesTheScan) {
    rec.mask = lexer::ev_load;
    rec.answer = [](const lexer::EventArgs& a) {
        // After the first value, jump over "skip".
        if (is(a.token, Type::integer) && int_of(a.token) == 1) const_cast<lexer::EventArgs&>(a).input.w1 = 7;
        return true;
    };
    EXPECT_EQ(show(run("1 skip 2")), "[1 2]");
}

TEST_F(CallbackFixture, CallbacksMayRunTheLexerAgain) {
    // Every close event loads a big text, so the shared output buffer grows
    // under the outer scan.
    rec.mask = lexer::ev_close;
    rec.answer = [](const lexer::EventArgs&) {
        std::string big;
        for (int i = 0; i < 3000; i++) big += "[x] ";
        // The hooks are off during the inner load, otherwise its 3000 closing brackets would call
        // back into this lambda. They must be restored before returning, as the outer scan still
        // has levels to close: three closes in the log show that it did.
        lexer::set_callback_hooks({});
        Cell inner = lexer::load_utf8(reinterpret_cast<const uint8_t*>(big.data()), uint32_t(big.size()));
        lexer::set_callback_hooks({record, record_mask});
        EXPECT_EQ(block_length(inner), 3000u);
        return true;
    };
    EXPECT_EQ(show(run("a [b [c] d] (e)")), "[a [b [c] d] (e)]");
    EXPECT_EQ(rec.log.size(), 3u);
}

}  // namespace

// --- the loaded values through their own mold -------------------------------------------------

namespace {

// Molding goes through the datatype table, so the series, block and paren entries must exist. They
// are added only where missing, since this runs once for every row.
std::string load_mold(const std::string& text) {
    testing_contexts::start_runtime();
    if (!datatype::registered(Type::series)) series::init();
    if (!datatype::registered(Type::block)) block::init();
    if (!datatype::registered(Type::paren)) paren::init();
    Cell b = lexer::load_utf8(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    collector::Root keep(b);
    return mold::mold_text(b);
}

// The last row shows that the new-line markers survive loading: each marked value starts a line,
// indented by four blanks for each level, and the closing bracket goes back to the level outside.
TEST_F(LexerMold, ValuesMoldAsTheyWereWritten) {
    static const Case cases[] = {
        {"1 -2 2147483648 1.5 1e20", "[1 -2 2147483648.0 1.5 1.0e20]"},
        {"#\"a\" #\"^(tab)\" #(true) #(none)", "[#\"a\" #\"^-\" true none]"},
        {"[1 (2 3)] []", "[[1 (2 3)] []]"},
        {"a b: :c 'd /e a/b/c :a/b 'a/b a/b:", "[a b: :c 'd /e a/b/c :a/b 'a/b a/b:]"},
        {"1 [\n2 [\n3]]", "[1 [\n    2 [\n        3\n    ]\n]]"},
    };
    for (auto& c : cases) EXPECT_EQ(load_mold(c.text), c.expected) << "source: " << c.text;
}

}  // namespace

// --- collections while loading --------------------------------------------------------------

namespace {

using namespace zan;

// Until the series datatypes register their cell markers, the test marks
// their buffers itself, so that it checks the lexer's own rooting.
struct StressFixture : ::testing::Test {
    std::vector<std::pair<Type, collector::CellMarker>> saved;
    // A block's buffer holds cells that may refer to further nodes, so it is marked as a series; a
    // string's or binary's bytes refer to nothing, and marking the node is enough.
    static void mark_block(Cell& c) { collector::mark_series(c.w2); }
    static void mark_bytes(Cell& c) { collector::mark_node(c.w2); }
    // The markers must be in place before stress is switched on, or a collection could free
    // buffers that the cells still use.
    void SetUp() override {
        testing_contexts::start_runtime();
        for (Type t : {Type::block, Type::paren, Type::path, Type::set_path, Type::lit_path, Type::get_path})
            stand_in(t, mark_block);
        for (Type t : {Type::string, Type::file, Type::url, Type::tag, Type::email, Type::ref, Type::binary})
            stand_in(t, mark_bytes);
        was_enabled = collector::enabled();
        collector::set_enabled(true);
        memory::set_gc_stress(1);
    }
    bool was_enabled = false;
    void stand_in(Type t, collector::CellMarker m) {
        saved.emplace_back(t, collector::cell_marker(t));
        if (!collector::cell_marker(t)) collector::set_cell_marker(t, m);
    }
    void TearDown() override {
        // Stress ends before the markers are taken away, the reverse of SetUp, so that no forced
        // collection meets cells without them.
        memory::set_gc_stress(0);
        collector::set_enabled(was_enabled);
        for (auto& [t, m] : saved) collector::set_cell_marker(t, m);
    }
};

// Nested blocks, parens and paths keep several unfinished levels open at once, and each of them
// has to survive a collection started by a later allocation.
TEST_F(StressFixture, NestedValuesSurviveCollections) {
    uint32_t before = collector::cycles();
    std::string text = "a [b \"s1\" [c %f (d \"s2\") x/y/\"z\"] #{0102}] {br {ace}} <t> @r http://u";
    EXPECT_EQ(load(text),
              "[a [b \"s1\" [c %f (d \"s2\") x/y/\"z\"] #{0102}] \"br {ace}\" <t> @r url:http://u]");
    // Without this check the test could pass with no collection run at all.
    EXPECT_GT(collector::cycles(), before);
    // A load that fails with a block still open must leave the heap consistent as well;
    // verify_heap answers null when it finds nothing wrong.
    EXPECT_EQ(load("[1 \"abc"), "error 2.2 (line 1)");
    EXPECT_EQ(memory::verify_heap(), nullptr);
}

}  // namespace
