// Fatal errors and processor faults.
//
// Everything reachable from the signal handler is async-signal-safe: it formats
// into a stack buffer by hand, reads only values fixed before the fault (the load
// base, the stack bounds of the runtime's threads), and ends with write and
// _exit. It never allocates, never frees and never opens a window, since the
// fault may have struck inside the allocator or the windowing code.
#include "runtime/fatal.h"

#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/memory.h"
#include "runtime/output.h"
#include "runtime/platform.h"

namespace zan::runtime {

namespace {

struct ErrorText {
    int32_t code;
    const char* text;
};

// Searched from the top by error_text. The numbers have gaps, and a number without a row gets a
// different text from 99, which has its own.
constexpr ErrorText error_texts[] = {
    {1, "access violation"},
    {2, "invalid alignment"},
    {3, "breakpoint"},
    {4, "single step"},
    {5, "bounds exceeded"},
    {6, "float denormal operan"},
    {7, "float divide by zero"},
    {8, "float inexact result"},
    {9, "float invalid operation"},
    {10, "float overflow"},
    {11, "float stack check"},
    {12, "float underflow"},
    {13, "integer divide by zero"},
    {14, "integer overflow"},
    {15, "privileged instruction"},
    {16, "invalid virtual address"},
    {17, "illegal instruction"},
    {18, "non-continuable exception"},
    {19, "stack error or overflow"},
    {20, "invalid disposition"},
    {21, "guard page"},
    {22, "invalid handle"},
    {23, "illegal operand"},
    {24, "illegal addressing mode"},
    {25, "illegal trap"},
    {26, "coprocessor error"},
    {27, "non-existent physical address"},
    {28, "object specific hardware error"},
    {29, "hardware memory error consumed AR"},
    {30, "hardware memory error consumed AO"},
    {31, "privileged register"},
    {32, "segmentation fault"},
    {33, "FPU error"},
    {34, "Bus error"},
    {94, "out of memory"},
    {95, "no CATCH for THROW"},
    {98, "assertion failed"},
    {99, "unknown error"},
    {100, "no value matched in CASE"},
    {101, "no value matched in SWITCH"},
};

// Signal and si_code to runtime error number; si_code -1 is the signal's
// fallback (raised by a program, or a cause without its own number).
struct FaultCode {
    int signal;
    int si_code;
    int32_t code;
};

// Rows of one signal may stand in any order: fault_code returns at an exact match and uses the -1
// row only when the loop ends without one.
constexpr FaultCode fault_codes[] = {
    {SIGSEGV, SEGV_MAPERR, 1},   {SIGSEGV, SEGV_ACCERR, 1},  {SIGSEGV, -1, 32},
    {SIGBUS, BUS_ADRALN, 2},     {SIGBUS, BUS_ADRERR, 27},   {SIGBUS, BUS_OBJERR, 28},
    {SIGBUS, BUS_MCEERR_AR, 29}, {SIGBUS, BUS_MCEERR_AO, 30}, {SIGBUS, -1, 34},
    {SIGFPE, FPE_INTDIV, 13},    {SIGFPE, FPE_INTOVF, 14},   {SIGFPE, FPE_FLTDIV, 7},
    {SIGFPE, FPE_FLTOVF, 10},    {SIGFPE, FPE_FLTUND, 12},   {SIGFPE, FPE_FLTRES, 8},
    {SIGFPE, FPE_FLTINV, 9},     {SIGFPE, FPE_FLTSUB, 5},    {SIGFPE, -1, 33},
    {SIGILL, ILL_ILLOPC, 17},    {SIGILL, ILL_ILLOPN, 23},   {SIGILL, ILL_ILLADR, 24},
    {SIGILL, ILL_ILLTRP, 25},    {SIGILL, ILL_PRVOPC, 15},   {SIGILL, ILL_PRVREG, 31},
    {SIGILL, ILL_COPROC, 26},    {SIGILL, ILL_BADSTK, 19},   {SIGILL, -1, 17},
    {SIGTRAP, TRAP_BRKPT, 3},    {SIGTRAP, TRAP_TRACE, 4},   {SIGTRAP, -1, 3},
};

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

uintptr_t find_load_base() {
    uintptr_t base = 0;
    // The first object reported is the executable itself.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            *static_cast<uintptr_t*>(out) = info->dlpi_addr;
            // A non-zero answer stops the iteration, so later shared objects cannot overwrite the
            // base.
            return 1;
        },
        &base);
    return base;
}

// Computed during static initialization, so the handler only subtracts it and never has to walk
// the loaded objects itself.
const uintptr_t load_base = find_load_base();

// Stack bounds of the threads that run runtime code; read by the fault handler.
struct StackBounds {
    // Zero marks a free slot; a thread claims the slot by swapping its own low bound in.
    std::atomic<uintptr_t> low{0};
    std::atomic<uintptr_t> high{0};
};
constexpr int stack_slots = 8;
StackBounds thread_stacks[stack_slots];

constexpr size_t alt_stack_size = 64 * 1024;
// A fault this far below a stack's lowest address is taken for running off it.
constexpr uintptr_t overflow_reach = 1024 * 1024;

// Tests the address against the stacks of all registered threads, not just the faulting one. With
// low at 0x7f0000100000, addresses from 0x7f0000000000 to 0x7f0000100fff count: 1 MiB below the
// stack and its lowest page.
bool is_stack_overflow(uintptr_t address) {
    for (auto& s : thread_stacks) {
        uintptr_t low = s.low.load(std::memory_order_relaxed);
        // Without this skip a free slot would match addresses 0 to 4095, and a null pointer access
        // would be reported as a stack overflow.
        if (low == 0) continue;
        if (address + overflow_reach >= low && address < low + 4096) return true;
    }
    return false;
}

// Writes no terminating NUL and checks no bound: the caller supplies a large enough buffer and
// carries the returned length on.
uint32_t append(char* out, uint32_t at, const char* text) {
    while (*text) out[at++] = *text++;
    return at;
}

void on_fault(int signal, siginfo_t* info, void* context) {
    // A first write to a read-only page of the old generation: noted, then redone.
    if (signal == SIGSEGV && info->si_code > 0 && memory::take_write_fault(info->si_addr)) return;
    int32_t code = fault_code(signal, info->si_code);
    // A positive si_code means the kernel raised the signal, so si_addr holds the faulting
    // address; for a signal sent by a program it does not. An overflow would otherwise be reported
    // with the plain SIGSEGV number.
    if (signal == SIGSEGV && info->si_code > 0 &&
        is_stack_overflow(reinterpret_cast<uintptr_t>(info->si_addr)))
        code = fatal::stack_overflow;
    uintptr_t pc = 0;
    if (context) pc = uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
    output::flush_after_fault();
    char report[256];
    uint32_t length = format_report(report, code, uint32_t(pc - load_base));
    write_all(2, report, length);
    // Skips exit handlers and static destructors, which might touch the state that faulted. The
    // parent process sees only the low 8 bits of the code.
    _exit(code);
}

}  // namespace

// Continues after a partial write and retries one interrupted before any byte went out. Answers 0,
// or the errno of the write that failed.
int write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        length -= size_t(n);
    }
    return 0;
}

const char* error_text(int32_t code) {
    for (const auto& e : error_texts)
        if (e.code == code) return e.text;
    return "unknown error code!";
}

// Code 1 at address 0x1A2B gives "*** Runtime Error 1: access violation", then "*** at: 00001A2Bh"
// on a second line. The text has no NUL; its length is the answer. The longest report stays below
// 100 characters, well inside the callers' 256 bytes.
uint32_t format_report(char* out, int32_t code, uint32_t address) {
    uint32_t at = append(out, 0, "*** Runtime Error ");
    char digits[12];
    int n = 0;
    // Negating in unsigned arithmetic keeps the lowest int32_t defined: its magnitude, 2147483648,
    // does not fit the signed type.
    uint32_t magnitude = code < 0 ? 0u - uint32_t(code) : uint32_t(code);
    // Digits come out lowest first and are copied back in reverse; the do loop gives code 0 its
    // one digit.
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (code < 0) out[at++] = '-';
    while (n) out[at++] = digits[--n];
    at = append(out, at, ": ");
    at = append(out, at, error_text(code));
    at = append(out, at, "\n*** at: ");
    for (int shift = 28; shift >= 0; shift -= 4) out[at++] = "0123456789ABCDEF"[(address >> shift) & 0xF];
    return append(out, at, "h\n");
}

// For normal code, not for the signal handler, since fflush is not async-signal-safe. Both flushes
// are needed before _exit, which does not write out stdio buffers. Code 0 ends without a report.
void quit(int32_t code, uint32_t address) {
    output::flush();
    std::fflush(stdout);
    if (code != 0) {
        char report[256];
        uint32_t length = format_report(report, code, address);
        write_all(2, report, length);
    }
    _exit(code);
}

uint32_t code_offset(const void* address) {
    return uint32_t(reinterpret_cast<uintptr_t>(address) - load_base);
}

// SIGFPE with FPE_INTDIV answers 13; SIGFPE sent by a program has no positive si_code and gets the
// fallback 33. A signal without rows answers fatal::unknown.
int32_t fault_code(int signal, int si_code) {
    int32_t fallback = fatal::unknown;
    for (const auto& f : fault_codes) {
        if (f.signal != signal) continue;
        if (f.si_code == si_code && si_code > 0) return f.code;
        if (f.si_code == -1) fallback = f.code;
    }
    return fallback;
}

void install_fault_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    // Valgrind cannot return from a handler on the alternate stack.
    action.sa_flags = SA_SIGINFO | (memory::under_valgrind() ? 0 : SA_ONSTACK);
    sigemptyset(&action.sa_mask);
    // Blocks all five signals while the handler runs, so a fault inside it ends the process
    // instead of entering the handler again.
    for (int s : fault_signals) sigaddset(&action.sa_mask, s);
    for (int s : fault_signals) sigaction(s, &action, nullptr);
}

// Must be constructed on the thread it serves, because sigaltstack acts on the calling thread.
// Failure is silent: memory_ stays null without an alternate stack, and slot_ stays -1 when the
// bounds are unknown or all eight slots are taken.
FaultStack::FaultStack() : memory_(nullptr), slot_(-1) {
    void* memory = mmap(nullptr, alt_stack_size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) {
        stack_t alt{};
        alt.ss_sp = memory;
        alt.ss_size = alt_stack_size;
        if (sigaltstack(&alt, nullptr) == 0)
            memory_ = memory;
        else
            munmap(memory, alt_stack_size);
    }
    uintptr_t low = 0, high = 0;
    if (!platform::stack_bounds(low, high)) return;
    for (int i = 0; i < stack_slots; ++i) {
        // Reset on each pass, because a failed exchange overwrites it with the value found in the
        // slot.
        uintptr_t expected = 0;
        // The atomic exchange keeps two threads that start together from claiming the same slot.
        if (thread_stacks[i].low.compare_exchange_strong(expected, low)) {
            thread_stacks[i].high.store(high);
            slot_ = i;
            break;
        }
    }
}

FaultStack::~FaultStack() {
    if (slot_ >= 0) {
        // low is cleared last because that is what frees the slot; the other order could wipe the
        // high bound of a thread that had just claimed it.
        thread_stacks[slot_].high.store(0);
        thread_stacks[slot_].low.store(0);
    }
    if (memory_) {
        // The alternate stack is disabled before its memory is unmapped, or a later signal could
        // be delivered onto an unmapped page.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(memory_, alt_stack_size);
    }
}

// quiet_end ends with status 0 and no report. Any other code is reported as no_catch, whatever its
// value, with this function's own offset as the address.
void boot_catch_handler(uint32_t code) {
    if (code == unwind::quiet_end) quit(0, 0);
    quit(fatal::no_catch, code_offset(reinterpret_cast<const void*>(&boot_catch_handler)));
}

}  // namespace zan::runtime
