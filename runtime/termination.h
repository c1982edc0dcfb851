// How the process ends: the exit hooks, and the orderly end that SIGTERM,
// SIGHUP and SIGINT (where no console turns it into a halt) bring.
//
// Exit hooks are functions run once on the way out, in order of registration:
// at the end of a run (the entry returns, quit) and at an orderly end on a
// signal. They run in normal context and may run script code; an error they
// raise is dropped so the next hook still runs. A component with state to
// keep (the console's configuration) adds a hook with at_exit.
//
// A terminating signal's handler only unlinks the temporary files that are
// being written (remember_temporary) and sets flags: it asks the evaluator
// to stop at its next interrupt check (set_wake) and cuts blocking calls
// short (no SA_RESTART). Code in normal context then calls end_if_asked,
// which runs the exit hooks, flushes standard output and ends the process
// by the same signal, so its parent sees how it ended. Where the process does
// not get there within a few seconds, or a second signal comes, it ends
// anyway with what output can be written safely. A signal ignored at start
// (nohup, a background job) stays ignored.
//
// SIGPIPE is ignored: a write to a pipe whose reader has gone fails with
// EPIPE like any other write. Standard output going that way ends the
// process as the signal would have (see broken_output).
#pragma once

#include <signal.h>

namespace zan::termination {

// Installs the handlers; called once at start, before anything else
// registers an exit function with the C library.
void install();

// Adds a function run on the way out. Not from a signal handler.
void at_exit(void (*hook)());
// Runs the exit hooks not run yet (the normal end of a run).
void run_exit_hooks();

// The async-signal-safe function that makes the evaluator call end_if_asked
// soon (at its next interrupt check).
void set_wake(void (*wake)());

// Whether a terminating signal came.
bool asked();
// Whether the caller runs on the thread the runtime runs on.
bool on_runtime_thread();
// Ends the process in an orderly way when a terminating signal came; else
// returns at once. Call where normal context can be left at any time: the
// evaluator's interrupt check, a blocking call cut short by EINTR.
void end_if_asked();
// Asks for an orderly end as by SIGPIPE: standard output cannot be written
// any more because its reader has gone. Safe anywhere, even mid-print.
void broken_output();

// A temporary file the process is writing in the directory dir_fd: a
// terminating signal unlinks it. Answers a slot for forget_temporary, or -1
// when all slots are taken (the file is then not removed on a signal).
int remember_temporary(int dir_fd, const char* name);
void forget_temporary(int slot);

// Keeps the terminating signals pending while it lives, so that a file is
// made and remembered, or renamed and forgotten, as one step.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

    // The mask before: for a wait that lets the signals in (ppoll).
    const sigset_t& before() const { return old_; }

private:
    sigset_t old_;
};

}  // namespace zan::termination
