// The orderly end on a terminating signal and the exit hooks. Each case runs
// in a child of its own (a death test), as the handlers are process-wide.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "runtime/termination.h"

namespace zan::termination {
namespace {

using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

// Writes straight to descriptor 2, which EXPECT_EXIT captures, so no stdio buffer is lost when the
// child ends by a signal or by _Exit.
void say(const char* text) { (void)!::write(2, text, std::char_traits<char>::length(text)); }

// The middle hook throws, and "second" must still follow "first ". Exit code 3 means the raise was
// not recorded, 4 that end_if_asked() returned although a signal had come.
TEST(Termination, SignalRunsTheHooksInOrderAndEndsBySignal) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        EXPECT_EXIT(
            {
                install();
                at_exit([] { say("first "); });
                at_exit([] { throw std::runtime_error("a failing hook"); });
                at_exit([] { say("second"); });
                ::raise(sig);
                if (!asked()) std::_Exit(3);
                end_if_asked();
                std::_Exit(4);
            },
            KilledBySignal(sig), "^first second$");
    }
}

// With no signal pending end_if_asked() returns without running the hook, so the single "hook " in
// the output comes from the first run_exit_hooks().
TEST(Termination, NoSignalNoEnd) {
    EXPECT_EXIT(
        {
            install();
            at_exit([] { say("hook "); });
            end_if_asked();
            run_exit_hooks();
            run_exit_hooks();  // each hook runs once
            say("went on");
            std::_Exit(0);
        },
        ExitedWithCode(0), "^hook went on$");
}

// The directory is made in the parent and shared with the child, so the parent can look at it
// after the child has died.
TEST(Termination, TheHandlerRemovesTemporaries) {
    char dir_name[] = "/tmp/zan-termination-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_name), nullptr);
    std::string file = std::string(dir_name) + "/.zan-partial";
    EXPECT_EXIT(
        {
            install();
            int dir = ::open(dir_name, O_PATH | O_DIRECTORY);
            ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
            int slot = remember_temporary(dir, ".zan-partial");
            ::close(::open((std::string(dir_name) + "/kept").c_str(), O_CREAT | O_WRONLY, 0600));
            forget_temporary(remember_temporary(dir, "kept"));
            if (slot < 0) std::_Exit(10);
            ::raise(SIGTERM);
            // Gone before the orderly end began; a forgotten one stays.
            if (::access(file.c_str(), F_OK) == 0) std::_Exit(5);
            say("gone");
            end_if_asked();
        },
        KilledBySignal(SIGTERM), "^gone$");
    // Checked only now, so that the forgotten file is seen to outlive the whole end of the child
    // and not just the handler.
    EXPECT_EQ(::access((std::string(dir_name) + "/kept").c_str(), F_OK), 0);
    ::unlink((std::string(dir_name) + "/kept").c_str());
    ::rmdir(dir_name);
}

// Leaving the inner scope releases the signal, and asked() must turn true before the next
// statement. Code 6 means it got through while held, 7 that it was lost.
TEST(Termination, HeldSignalsWaitUntilReleased) {
    EXPECT_EXIT(
        {
            install();
            {
                SignalsHeld held;
                ::raise(SIGTERM);
                if (asked()) std::_Exit(6);
            }
            if (!asked()) std::_Exit(7);
            std::_Exit(0);
        },
        ExitedWithCode(0), "");
}

// The empty output shows that the second signal ends the process without running the hook; code 8
// would mean that the second raise returned.
TEST(Termination, ASecondSignalEndsAtOnce) {
    EXPECT_EXIT(
        {
            install();
            at_exit([] { say("hook"); });
            ::raise(SIGTERM);
            ::raise(SIGTERM);
            std::_Exit(8);
        },
        KilledBySignal(SIGTERM), "^$");
}

// A process that never reaches a check still ends, by the fallback alarm.
TEST(Termination, WithoutACheckTheFallbackEnds) {
    // pause() returns after a handled signal, hence the loop. The child must still die by SIGHUP,
    // the signal that asked, and not by the alarm's own.
    EXPECT_EXIT(
        {
            install();
            ::raise(SIGHUP);
            for (;;) ::pause();
        },
        KilledBySignal(SIGHUP), "");
}

// The ignore is set before install(), as for a program started under nohup, and install() must
// leave it in place. Code 9 means that the signal was recorded.
TEST(Termination, AnIgnoredSignalStaysIgnored) {
    EXPECT_EXIT(
        {
            ::signal(SIGHUP, SIG_IGN);
            install();
            ::raise(SIGHUP);
            std::_Exit(asked() ? 9 : 0);
        },
        ExitedWithCode(0), "");
}

// No signal is raised here: broken_output() alone makes the next end_if_asked() end the child with
// SIGPIPE.
TEST(Termination, ABrokenOutputEndsAsSigpipe) {
    EXPECT_EXIT(
        {
            install();
            broken_output();
            end_if_asked();
        },
        KilledBySignal(SIGPIPE), "");
}

}  // namespace
}  // namespace zan::termination
