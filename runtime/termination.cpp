// The exit hooks and the orderly end on a terminating signal.
//
// The handler runs on whatever thread the kernel picked; it hands the signal
// on to the runtime's thread, so that it is that thread's blocking call that
// is cut short. It then does only what is async-signal-safe: unlink the
// remembered temporaries, set flags, arm the fallback alarm and wake the
// evaluator. The orderly end leaves through std::exit, so the C library's exit
// functions (the output flush, the terminal's mode) run; the first of them to
// be registered, and so the last to run, ends the process by the signal.
#include "runtime/termination.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/output.h"

namespace zan::termination {

namespace {

constexpr int terminating_signals[] = {SIGTERM, SIGHUP, SIGINT};

// Time the process has to reach an orderly end (and its hooks to run).
constexpr unsigned fallback_seconds = 3;

volatile sig_atomic_t asked_by = 0;  // the signal that asked for the end, 0 none
volatile sig_atomic_t ending_by = 0;  // set once the orderly end has begun
void (*wake_evaluator)() = nullptr;
pthread_t runtime_thread;

std::vector<void (*)()> hooks;
size_t hooks_run = 0;

struct Temporary {
    volatile sig_atomic_t used;
    int dir;
    char name[64];
};
Temporary temporaries[8];

void unlink_temporaries() {
    for (Temporary& t : temporaries)
        if (t.used) ::unlinkat(t.dir, t.name, 0);
}

// Ends the process by the signal, as if it had never been caught.
[[noreturn]] void die_by(int sig) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(sig, &fallback, nullptr);
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

// The end without the hooks: what standard output holds goes out when the
// buffer is in a consistent state.
[[noreturn]] void end_at_once(int sig) {
    output::flush_after_fault();
    die_by(sig);
}

void on_alarm(int) {
    if (asked_by) end_at_once(asked_by);
}

void ask(int sig) {
    if (!asked_by) asked_by = sig;
    ::alarm(fallback_seconds);
    if (wake_evaluator) wake_evaluator();
}

void on_terminate(int sig) {
    if (!::pthread_equal(::pthread_self(), runtime_thread)) {
        ::pthread_kill(runtime_thread, sig);
        return;
    }
    unlink_temporaries();
    if (asked_by) end_at_once(asked_by);  // a second signal does not wait
    ask(sig);
}

// The last exit function: an orderly end on a signal ends by that signal.
void end_by_signal() {
    if (ending_by) die_by(ending_by);
}

void set_handler(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);  // no SA_RESTART: a blocking call stops
}

}  // namespace

bool on_runtime_thread() { return ::pthread_equal(::pthread_self(), runtime_thread); }

void install() {
    runtime_thread = ::pthread_self();
    std::atexit(end_by_signal);
    for (int sig : terminating_signals) {
        struct sigaction before {};
        ::sigaction(sig, nullptr, &before);
        if (before.sa_handler == SIG_DFL) set_handler(sig, on_terminate);
    }
    set_handler(SIGALRM, on_alarm);
    ::signal(SIGPIPE, SIG_IGN);
}

void at_exit(void (*hook)()) { hooks.push_back(hook); }

void run_exit_hooks() {
    while (hooks_run < hooks.size()) {
        auto hook = hooks[hooks_run++];
        try {
            hook();
        } catch (...) {
            // An error on the way out must not keep the next hook from running.
        }
    }
}

void set_wake(void (*wake)()) { wake_evaluator = wake; }

bool asked() { return asked_by != 0; }

void end_if_asked() {
    if (!asked_by || ending_by) return;
    // Set first: the hooks' own interrupt checks must not end the process
    // before they are done.
    ending_by = asked_by;
    unlink_temporaries();
    ::alarm(fallback_seconds);  // a fresh allowance for the hooks
    run_exit_hooks();
    output::flush();
    std::exit(128 + ending_by);
}

void broken_output() { ask(SIGPIPE); }

int remember_temporary(int dir_fd, const char* name) {
    size_t length = std::strlen(name);
    for (int slot = 0; slot < int(std::size(temporaries)); ++slot) {
        Temporary& t = temporaries[slot];
        if (t.used || length >= sizeof t.name) continue;
        t.dir = dir_fd;
        std::memcpy(t.name, name, length + 1);
        t.used = 1;
        return slot;
    }
    return -1;
}

void forget_temporary(int slot) {
    if (slot >= 0) temporaries[slot].used = 0;
}

SignalsHeld::SignalsHeld() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int sig : terminating_signals) ::sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace zan::termination
