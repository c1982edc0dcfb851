// Platform start and the operating-system wrappers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "capture.h"
#include "runtime/platform.h"
#include "runtime/unwind.h"

namespace zan::platform {
namespace {

// Sets TZ for the life of the object.
class TimeZone {
public:
    // The old value is copied into a string because the pointer from getenv may no longer hold
    // once setenv has run. tzset makes the C library read the new TZ, so an object must exist
    // before any local time is asked for.
    explicit TimeZone(const char* zone) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts the old state back and calls tzset again, so that later tests do not run in this zone.
    ~TimeZone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ from an empty one: the first must be removed again, the second set to an
    // empty string.
    bool had_ = false;
    std::string old_;
};

// The low two bits hold the quarter hours and the bits above them the whole hours, with 0x10 added
// to the hours for zones west of UTC. The fields hold the size of the offset, not a two's
// complement number: -210 minutes is 3 hours and 2 quarters west, so (3 | 0x10) << 2 | 2 = 78.
TEST(Platform, ZoneBits) {
    struct Case {
        int32_t minutes;
        uint32_t bits;
    } cases[] = {
        {0, 0},
        {60, 1 << 2},
        {330, 5 << 2 | 2},                  // India
        {345, 5 << 2 | 3},                  // Nepal
        {840, 14 << 2},                     // Line Islands
        {-60, (1 | 0x10) << 2},
        {-210, (3 | 0x10) << 2 | 2},        // Newfoundland
        {-600, (10 | 0x10) << 2},
        {-720, (12 | 0x10) << 2},
        {-30, 0x10 << 2 | 2},               // under an hour west keeps its sign
        {-45, 0x10 << 2 | 3},
        {50, 3},                            // quarters are rounded down
    };
    for (const auto& c : cases) EXPECT_EQ(zone_bits(c.minutes), c.bits) << c.minutes;
}

// Packs a date as get_date does: year from bit 17, month from bit 12, day from bit 7, zone in the
// low seven bits. tm counts years from 1900 and months from 0, hence the additions: 9 December
// 2026 is stored as 2026, 12 and 9.
uint32_t expected_date(const tm& t, uint32_t zone) {
    return uint32_t(t.tm_year + 1900) << 17 | uint32_t(t.tm_mon + 1) << 12 |
           uint32_t(t.tm_mday) << 7 | zone;
}

TEST(Platform, DateInZones) {
    struct Case {
        const char* tz;
        bool utc;
        // The value 22 is 5 << 2 | 2, or 5:30 east, and 23 is 5:45 east. A UTC date carries zone 0
        // whatever TZ says. St. John's is asked for in UTC only, since its local offset changes
        // with daylight saving.
        uint32_t zone;
    } cases[] = {
        {"Asia/Kolkata", false, 22},
        {"Asia/Kolkata", true, 0},
        {"UTC", false, 0},
        {"Asia/Kathmandu", false, 23},
        {"America/St_Johns", true, 0},
    };
    for (const auto& c : cases) {
        TimeZone zone(c.tz);
        time_t now = time(nullptr);
        tm parts{};
        if (c.utc)
            gmtime_r(&now, &parts);
        else
            localtime_r(&now, &parts);
        uint32_t date = get_date(c.utc);
        if (date != expected_date(parts, c.zone)) {  // the day may just have turned
            // Only the expectation is worked out again, not the date under test. If midnight fell
            // between the first clock reading and get_date, the second reading lies on the new day
            // and matches.
            now = time(nullptr);
            c.utc ? gmtime_r(&now, &parts) : localtime_r(&now, &parts);
        }
        EXPECT_EQ(date, expected_date(parts, c.zone)) << c.tz;
    }
}

TEST(Platform, DateWestOfUtcCarriesTheSign) {
    struct Case {
        const char* tz;  // POSIX form: a positive offset lies west of UTC
        uint32_t zone;
    } cases[] = {{"XYZ3:30", (3 | 0x10) << 2 | 2}, {"XYZ0:30", 0x10 << 2 | 2}, {"XYZ-0:45", 3}};
    for (const auto& c : cases) {
        TimeZone zone(c.tz);
        // The mask keeps the seven zone bits, so the result does not depend on the day the test
        // runs. For XYZ3:30 that leaves 78, for XYZ-0:45 just the 3 quarters.
        EXPECT_EQ(get_date(false) & 0x7F, c.zone) << c.tz;
    }
}

TEST(Platform, TimeIsSecondsSinceMidnightUtc) {
    timespec now{};
    // This clock is read before the calls under test, so whole can be smaller than expected only
    // when the day has changed.
    clock_gettime(CLOCK_REALTIME, &now);
    double whole = get_time(false);
    // Read after the whole seconds, so it cannot be earlier within the same day. At 01:00:00.4 the
    // pair would be 3600 and about 3600.4.
    double precise = get_time(true);
    EXPECT_EQ(whole, std::floor(whole));
    EXPECT_GE(whole, 0.0);
    EXPECT_LT(precise, 86400.0);
    double expected = double(now.tv_sec % 86400);
    if (whole >= expected) {  // unless midnight passed in between
        EXPECT_LE(whole - expected, 1.0);
    }
    EXPECT_GE(precise, whole);
    EXPECT_LT(precise - whole, 1.0);
}

// Seconds become whole milliseconds by dropping the fraction, so 0.0015 gives 1, and the result is
// kept between 1 and 10 to the 15th. Zero, negative and NaN input all end at the lower limit,
// 1e300 at the upper one.
TEST(Platform, SleepMillis) {
    struct Case {
        double seconds;
        uint64_t millis;
    } cases[] = {{0.0004, 1}, {0.0, 1}, {-3.0, 1}, {NAN, 1},       {0.0015, 1},
                 {0.002, 2},  {1.5, 1500}, {86400, 86400000}, {1e300, 1000000000000000}};
    for (const auto& c : cases) EXPECT_EQ(sleep_millis(c.seconds), c.millis) << c.seconds;
}

using Clock = std::chrono::steady_clock;

TEST(Platform, SleepWaitsAtLeastAMillisecond) {
    auto before = Clock::now();
    // This is 0.4 milliseconds, which would drop to 0; the lower limit turns it into 1.
    sleep(0.0004);
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(1));
}

// Does nothing, but has to be installed: by default SIGALRM ends the process, and an ignored
// signal would not interrupt the sleep.
void on_alarm(int) {}

TEST(Platform, SleepResumesAfterASignal) {
    struct sigaction action {}, old {};
    action.sa_handler = on_alarm;  // no SA_RESTART: the sleep is interrupted
    sigaction(SIGALRM, &action, &old);
    itimerval timer{};
    // Fires once, after 10 milliseconds, well inside the sleep of 60. The repeat interval stays
    // zero, so no later alarm arrives.
    timer.it_value.tv_usec = 10000;
    setitimer(ITIMER_REAL, &timer, nullptr);
    auto before = Clock::now();
    sleep(0.06);
    auto slept = Clock::now() - before;
    // The old handler goes back only after the sleep, when the single alarm is expected to have
    // been delivered.
    sigaction(SIGALRM, &old, nullptr);
    // A sleep that gave up at the signal would have lasted only about 10 milliseconds.
    EXPECT_GE(slept, std::chrono::milliseconds(60));
}

TEST(Platform, Environment) {
    const std::string name = "ZAN_TEST_VARIABLE";
    // The value holds UTF-8 text and an equals sign. Only a name is barred from containing that
    // sign, as it ends the name in the environment.
    EXPECT_TRUE(set_env(name, "caf\xC3\xA9 = \xE2\x82\xAC"));
    EXPECT_EQ(get_env(name), "caf\xC3\xA9 = \xE2\x82\xAC");
    // An empty value is still a set variable: get_env gives an empty string for it and nullopt
    // only once it has been removed.
    EXPECT_TRUE(set_env(name, ""));
    EXPECT_EQ(get_env(name), "");
    EXPECT_TRUE(unset_env(name));
    EXPECT_EQ(get_env(name), std::nullopt);
    EXPECT_TRUE(unset_env(name));  // unsetting a missing variable is no failure

    // Names are refused when empty, when they contain an equals sign or when they contain a NUL.
    // The explicit length keeps the bytes behind the NUL in the string; without it the last name
    // would be a plain A.
    const std::string bad_names[] = {"", "A=B", std::string("A\0B", 3)};
    for (const auto& bad : bad_names) {
        EXPECT_FALSE(set_env(bad, "x")) << bad;
        EXPECT_FALSE(unset_env(bad)) << bad;
        EXPECT_EQ(get_env(bad), std::nullopt) << bad;
    }
    EXPECT_FALSE(set_env(name, std::string("a\0b", 3)));
    // The variable was unset before the refused call, so this shows that no shortened value, such
    // as a, was stored.
    EXPECT_EQ(get_env(name), std::nullopt);
}

TEST(Platform, CurrentDirectory) {
    // The directory belongs to the whole process, so it is remembered here and put back at the
    // end. The assertion stops the test early because the value is dereferenced later.
    auto start = get_current_dir();
    ASSERT_TRUE(start.has_value());
    EXPECT_TRUE(set_current_dir("/"));
    EXPECT_EQ(get_current_dir(), "/");
    EXPECT_FALSE(set_current_dir("/no/such/directory/here"));
    EXPECT_EQ(get_current_dir(), "/");
    // Cut off at the NUL this would be plain /tmp. The call must fail instead of changing to a
    // directory other than the one named.
    EXPECT_FALSE(set_current_dir(std::string("/tmp\0x", 6)));
    EXPECT_TRUE(set_current_dir(*start));
    EXPECT_EQ(get_current_dir(), start);
}

// The mode picks the range that suits a function. Mode 1 keeps the cosine and turns by 360
// degrees, so 190 becomes -170. Mode 2 keeps the sine and mirrors angles beyond 90, so 135 becomes
// 180 - 135 = 45. Mode 0 keeps the tangent and turns by 180, so 135 becomes -45.
TEST(Platform, NormalizeAngle) {
    constexpr double pi = std::numbers::pi;
    struct Case {
        double degrees;
        int mode;
        double radians;
    } cases[] = {
        {450, 1, pi / 2},   {135, 2, pi / 4},   {-135, 2, -pi / 4}, {135, 0, -pi / 4},
        {-135, 0, pi / 4},  {135, 1, 3 * pi / 4}, {190, 1, -170 * pi / 180},
        {720, 2, 0},        {-450, 2, -pi / 2}, {90, 0, pi / 2},    {180, 2, 0},
        {-180, 0, 0},       {30, 0, pi / 6},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(normalize_angle(c.degrees, c.mode), c.radians, 1e-12)
            << c.degrees << " mode " << c.mode;
    // The function keeps its value on the normalised angle.
    for (double d = -1000; d <= 1000; d += 7.5) {
        double r = d * pi / 180;
        EXPECT_NEAR(std::sin(normalize_angle(d, 2)), std::sin(r), 1e-9) << d;
        EXPECT_NEAR(std::cos(normalize_angle(d, 1)), std::cos(r), 1e-9) << d;
        // The tangent grows without limit where the cosine nears zero, and no fixed tolerance
        // would fit there.
        if (std::fabs(std::cos(r)) > 1e-6) {
            EXPECT_NEAR(std::tan(normalize_angle(d, 0)), std::tan(r), 1e-6) << d;
        }
        // The small allowance covers rounding at the ends of the range, where the result is pi / 2
        // itself.
        EXPECT_LE(std::fabs(normalize_angle(d, 2)), pi / 2 + 1e-12) << d;
    }
}

// Day and hour lose their leading zero while minutes and seconds keep theirs: 07:08:09 becomes
// 7:08:09. A T or a blank may stand before the time, and a closing Z is dropped. Text that is not
// a date, such as one with month 13, comes back unchanged.
TEST(Platform, BuildDate) {
    struct Case {
        const char* iso;
        const char* text;
    } cases[] = {
        {"2026-12-09", "9-Dec-2026"},
        {"2026-01-31", "31-Jan-2026"},
        {"2025-06-05T07:08:09", "5-Jun-2025/7:08:09"},
        {"2025-06-05 23:59:00Z", "5-Jun-2025/23:59:00"},
        {"2026-13-01", "2026-13-01"},  // not a date: shown as it came
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(format_build_date(c.iso), c.text) << c.iso;
    EXPECT_EQ(build_date(), format_build_date(ZAN_BUILD_DATE));
    EXPECT_NE(std::string(build_date()).find('-'), std::string::npos);
}

// Control codes are written with a caret, often with the character 64 places higher: 1 gives A, 13
// gives M, 31 gives an underscore. Tab, line feed and 27 have marks of their own. From 128 up the
// code stands in parentheses as two hex digits, so 0xE9 gives ^(E9), while the quote and 127 are
// written as they are.
TEST(Platform, CharLiterals) {
    struct Case {
        uint8_t c;
        const char* text;
    } cases[] = {
        {0, "#\"^@\""},   {9, "#\"^-\""},   {10, "#\"^/\""},  {27, "#\"^]\""},
        {1, "#\"^A\""},   {13, "#\"^M\""},  {31, "#\"^_\""},  {'a', "#\"a\""},
        {'"', "#\"\"\""}, {127, "#\"\x7F\""}, {128, "#\"^(80)\""}, {0xE9, "#\"^(E9)\""},
        {255, "#\"^(FF)\""},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, made before the print, so that no text carries over from
        // the case before.
        test::StdoutCapture capture;
        print_char_literal(c.c);
        EXPECT_EQ(capture.text(), c.text) << int(c.c);
    }
}

TEST(Platform, TypedPrints) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*print)();
        const char* text;
    } cases[] = {
        {"separated",
         [] {
             print_typed({Typed::of_integer(-1), Typed::of_text("a"), Typed::of_logic(true),
                          Typed::of_logic(false), Typed::of_float(0.5), Typed::of_char('x'),
                          Typed::of_float32(2.5f), Typed::of_bits(9, 0xABC)},
                         true);
         },
         "-1 a true false 0.5 x 2.5 00000ABC"},
        {"no blank after blanks",
         [] {
             // The separating blank is left out when the output so far ends in a blank, newline,
             // tab or carriage return. The one blank between c and d is the character value
             // itself, not a separator.
             print_typed({Typed::of_text("a "), Typed::of_text("b\n"), Typed::of_text("c\t"),
                          Typed::of_char(' '), Typed::of_text("d\r"), Typed::of_integer(1)},
                         true);
         },
         "a b\nc\t d\r1"},
        {"no blank after the last", [] { print_typed({Typed::of_integer(7)}, true); }, "7"},
        {"print", [] { print({Typed::of_integer(1), Typed::of_text("x")}); }, "1x"},
        {"print line", [] { print_line({Typed::of_text("a"), Typed::of_char(0xE9)}); },
         "a\xC3\xA9\n"},
        {"c string", [] { print_c_string("abcdef", 3); }, "abc"},
        {"c string stops at nul", [] { print_c_string("ab\0cd", 5); }, "ab"},
    };
    for (const auto& c : cases) {
        test::StdoutCapture capture;
        c.print();
        EXPECT_EQ(capture.text(), c.text) << c.name;
    }
    EXPECT_TRUE(c_string_equal("abc", "abc"));
    EXPECT_FALSE(c_string_equal("abc", "abd"));
    // A string that is only the beginning of the other does not count as equal.
    EXPECT_FALSE(c_string_equal("ab", "abc"));
}

// --- start ------------------------------------------------------------------------

// The size of the stack the caller runs on, 0 when the frame lies outside
// the bounds reported.
size_t stack_size_here() {
    uintptr_t low = 0, high = 0;
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // The range includes its low end but not its high end. A failed query gives 0 as well, which
    // no size check in these tests accepts.
    if (!stack_bounds(low, high) || here < low || here >= high) return 0;
    return high - low;
}

// Uses at least 1 KiB of stack for each level. The volatile array must really be written, noinline
// keeps a frame for each call, and the addition after the call stops the recursion from becoming a
// loop. The returned sum has no meaning.
[[gnu::noinline]] int deep(int depth) {
    volatile char pad[1024];
    pad[0] = char(depth);
    if (depth == 0) return pad[0];
    return deep(depth - 1) + pad[0];
}

TEST(PlatformStart, RunsEntryOnABigStackWithTheArguments) {
    auto r = test::run_child([] {
        char a0[] = "zan", a1[] = "script.zan", a2[] = "caf\xC3\xA9";
        char* args[] = {a0, a1, a2, nullptr};
        // The entry cannot capture, so it reports through the exit status: 10, 11 and 12 name the
        // check that failed, and 42 means that all of them passed and the deep recursion came
        // back.
        start(3, args, [](int count, char** values) {
            if (count != 3 || values[3] != nullptr) return 10;
            if (std::string(values[2]) != "caf\xC3\xA9" || argc() != 3) return 11;
            if (stack_size_here() < runtime_stack_size) return 12;
            deep(100000);  // about 100 MiB of native stack
            // The entry does not flush, so finding this text in r.out shows that it is written out
            // by the time the process ends.
            zan::output::print_latin1("ran", 3);
            return 42;
        });
    });
    EXPECT_EQ(r.status, 42);
    EXPECT_EQ(r.out, "ran");
    EXPECT_EQ(r.err, "");
}

// A throw with no catch must not come back to the entry, which would then end with status 3. The
// quiet end gives status 0, while a stray break is reported as error 95 with the same number as
// status.
TEST(PlatformStart, ThrowsThatNothingStopsEndTheProcess) {
    struct Case {
        int (*entry)(int, char**);
        int status;
        const char* err;
    } cases[] = {
        {[](int, char**) -> int { unwind::raise(unwind::quiet_end); return 3; }, 0, ""},
        {[](int, char**) -> int { unwind::raise(unwind::break_); return 3; }, 95,
         "*** Runtime Error 95: no CATCH for THROW\n"},
    };
    for (const auto& c : cases) {
        auto r = test::run_child([&] {
            char a0[] = "zan";
            char* args[] = {a0, nullptr};
            start(1, args, c.entry);
        });
        EXPECT_EQ(r.status, c.status);
        // Only the expected length is compared, so more text may follow the message.
        EXPECT_EQ(r.err.substr(0, std::strlen(c.err)), c.err);
    }
}

TEST(PlatformStart, StackBoundsOfAnotherThreadAreItsOwn) {
    auto body = [] {
        size_t size = stack_size_here();
        // At least the 4 MiB asked for, yet less than the runtime stack: this shows that the
        // bounds are those of the new thread. The 0 for a frame outside the bounds fails the first
        // comparison.
        return size >= (size_t(4) << 20) && size < runtime_stack_size;
    };
    EXPECT_TRUE(run_on_thread(size_t(4) << 20, body));
}

TEST(PlatformStart, RunningOffTheRuntimeStackReports) {
    auto r = test::run_child([] {
        char a0[] = "zan";
        char* args[] = {a0, nullptr};
        // With at least 1 KiB for each level, 1 << 30 levels would need 1 TiB, so the stack must
        // run out long before the recursion ends.
        start(1, args, [](int, char**) { return deep(1 << 30); });
    });
    EXPECT_EQ(r.status, 19);
    // The message is 45 characters long; what follows it is left open.
    EXPECT_EQ(r.err.substr(0, 45), "*** Runtime Error 19: stack error or overflow");
}

}  // namespace
}  // namespace zan::platform
