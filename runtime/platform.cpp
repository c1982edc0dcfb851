// Process start and the small operating-system wrappers of the natives.
//
// The runtime runs on the process's first thread, moved onto a 256 MiB stack
// of its own: a thread of its own started on another processor, cold, and
// cost a start-up some 7% more time. The stack carries an alternate signal
// stack so that a fault reports even when it is the stack that ran out.
#include "runtime/platform.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "runtime/fatal.h"
#include "runtime/output.h"
#include "runtime/sanitizer.h"
#include "runtime/termination.h"

#if ZAN_ADDRESS_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

#ifndef ZAN_BUILD_DATE
#define ZAN_BUILD_DATE "1970-01-01"
#endif

namespace zan::platform {

namespace {

std::vector<std::string> arguments;
std::vector<char*> argument_vector{nullptr};

void keep_arguments(int count, char** values) {
    arguments.assign(values, values + count);
    argument_vector.clear();
    for (auto& a : arguments) argument_vector.push_back(a.data());
    argument_vector.push_back(nullptr);
}

struct ThreadCall {
    int (*routine)(void*);
    void* context;
    int result;
};

// Starts body(arg) on a thread of stack_size bytes of native stack, guarded
// below by guard_size bytes (0: the system's guard), detached or to be
// joined; answers false when none could be started.
bool start_thread(pthread_t& thread, size_t stack_size, size_t guard_size, bool detached, void* (*body)(void*),
                  void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool started = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                   (!guard_size || pthread_attr_setguardsize(&attr, guard_size) == 0) &&
                   (!detached || pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0) &&
                   pthread_create(&thread, &attr, body, arg) == 0;
    pthread_attr_destroy(&attr);
    return started;
}

void* thread_main(void* p) {
    auto* call = static_cast<ThreadCall*>(p);
    runtime::FaultStack fault_stack;
    call->result = call->routine(call->context);
    return nullptr;
}

struct StartCall {
    Entry entry;
    int status;
};

// The runtime's stack, [low, high), once start() made it.
uintptr_t runtime_low = 0;
uintptr_t runtime_high = 0;

// Unmapped below the stack: running off it faults there.
constexpr size_t stack_guard = size_t(64) << 10;

// Every run goes some way down the stack (recursive fib some 60 KiB): its top
// is mapped in one call instead of a page fault a page.
constexpr size_t stack_top_mapped = size_t(128) << 10;

// Maps the runtime's stack behind its guard; false when the system refuses.
bool map_runtime_stack() {
    void* p = mmap(nullptr, stack_guard + runtime_stack_size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return false;
    mprotect(p, stack_guard, PROT_NONE);
    runtime_low = reinterpret_cast<uintptr_t>(p) + stack_guard;
    runtime_high = runtime_low + runtime_stack_size;
    madvise(reinterpret_cast<void*>(runtime_high - stack_top_mapped), stack_top_mapped, MADV_POPULATE_WRITE);
    return true;
}

// The process ends here with entry's status: nothing returns to the stack
// start() was called on.
[[noreturn]] void run_entry(StartCall& call) {
    runtime::FaultStack fault_stack;
    init();
    runtime::boot_catch([&] { call.status = call.entry(argc(), argv()); });
    termination::run_exit_hooks();
    output::flush();
    termination::end_if_asked();  // a signal, or a reader gone, since the last check
    std::exit(call.status);
}

StartCall* starting = nullptr;

// The first frame on the runtime's stack.
void on_runtime_stack() {
#if ZAN_ADDRESS_SANITIZER
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    run_entry(*starting);
}

// Moves the calling thread onto the runtime's stack for good: answers only
// when the stack cannot be made.
void run_on_runtime_stack(StartCall& call) {
    ucontext_t context;
    if (!map_runtime_stack() || getcontext(&context) != 0) return;
    context.uc_stack.ss_sp = reinterpret_cast<void*>(runtime_low);
    context.uc_stack.ss_size = runtime_stack_size;
    context.uc_link = nullptr;
    starting = &call;
    makecontext(&context, on_runtime_stack, 0);
#if ZAN_ADDRESS_SANITIZER
    __sanitizer_start_switch_fiber(nullptr, reinterpret_cast<void*>(runtime_low), runtime_stack_size);
#endif
    setcontext(&context);
}

bool valid_env_name(const std::string& name) {
    return !name.empty() && name.find('=') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

int run_on_thread(size_t stack_size, int (*routine)(void*), void* context) {
    ThreadCall call{routine, context, 0};
    pthread_t thread;
    if (!start_thread(thread, stack_size, 64 * 1024, false, thread_main, &call)) {
        runtime::FaultStack fault_stack;
        return routine(context);
    }
    pthread_join(thread, nullptr);
    return call.result;
}

// Other threads (a child's reaper, the GUI library's own) allocate from the
// main malloc arena too: a second arena costs a 64 MiB reservation and a
// system call at each step of its growth. Where no stack can be had, the
// runtime makes do with the thread's own.
void start(int argc, char** argv, Entry entry) {
    termination::install();
    runtime::install_fault_handlers();
    // A write past the file-size limit (ulimit -f) fails with EFBIG like any
    // other write, instead of ending the process. Children get the default
    // back (platform/process.cpp).
    ::signal(SIGXFSZ, SIG_IGN);
    mallopt(M_ARENA_MAX, 1);
    keep_arguments(argc, argv);
    StartCall call{entry, 0};
    run_on_runtime_stack(call);
    run_entry(call);
}

bool stack_bounds(uintptr_t& low, uintptr_t& high) {
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here >= runtime_low && here < runtime_high) {
        low = runtime_low;
        high = runtime_high;
        return true;
    }
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void* at = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &at, &size);
    pthread_attr_destroy(&attr);
    if (!at) return false;
    low = reinterpret_cast<uintptr_t>(at);
    high = low + size;
    return true;
}

void init() { output::init(); }

int argc() { return int(arguments.size()); }
char** argv() { return argument_vector.data(); }

// --- time ---------------------------------------------------------------------

double get_time(bool precise) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    double seconds = double(now.tv_sec % 86400);
    // The clock is read in 100 ns steps, as the date-time values keep it.
    if (precise) seconds += double(now.tv_nsec / 100 * 100) / 1e9;
    return seconds;
}

uint32_t zone_bits(int32_t offset_minutes) {
    // The sign is taken from the whole offset, so that a zone less than an hour
    // west of UTC keeps it.
    uint32_t magnitude = uint32_t(offset_minutes < 0 ? -offset_minutes : offset_minutes);
    uint32_t hours = magnitude / 60;
    uint32_t quarters = (magnitude % 60) / 15;
    if (offset_minutes < 0) hours = (hours & 0xF) | 0x10;
    return (hours << 2 | quarters) & 0x7F;
}

uint32_t get_date(bool utc) {
    time_t now = time(nullptr);
    tm parts{};
    uint32_t zone = 0;
    if (utc) {
        gmtime_r(&now, &parts);
    } else {
        localtime_r(&now, &parts);
        zone = zone_bits(int32_t(parts.tm_gmtoff / 60));
    }
    uint32_t year = uint32_t(parts.tm_year + 1900);
    uint32_t month = uint32_t(parts.tm_mon + 1);
    return year << 17 | month << 12 | uint32_t(parts.tm_mday) << 7 | zone;
}

uint64_t sleep_millis(double seconds) {
    double millis = seconds * 1000.0;
    if (!(millis >= 1.0)) return 1;  // also NaN and negative times
    if (millis >= 1e15) return uint64_t(1e15);
    return uint64_t(millis);
}

void sleep(double seconds) {
    uint64_t millis = sleep_millis(seconds);
    timespec wait{time_t(millis / 1000), long(millis % 1000) * 1000000L};
    timespec left{};
    while (nanosleep(&wait, &left) != 0 && errno == EINTR) {
        termination::end_if_asked();
        wait = left;
    }
}

// --- environment and current directory ---------------------------------------

std::optional<std::string> get_env(const std::string& name) {
    if (!valid_env_name(name)) return std::nullopt;
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

bool set_env(const std::string& name, const std::string& value) {
    if (!valid_env_name(name) || value.find('\0') != std::string::npos) return false;
    return setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unset_env(const std::string& name) {
    if (!valid_env_name(name)) return false;
    return unsetenv(name.c_str()) == 0;
}

// --- children -----------------------------------------------------------------

namespace {

void* reap(void* pid) {
    while (::waitpid(pid_t(reinterpret_cast<intptr_t>(pid)), nullptr, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

}  // namespace

void reap_aside(int pid) {
    // Children no thread could be started for, as when memory ran out.
    static std::vector<int> unreaped;
    std::erase_if(unreaped, [](int p) { return ::waitpid(p, nullptr, WNOHANG) != 0; });
    pthread_t thread;
    if (!start_thread(thread, 64 * 1024, 0, true, reap, reinterpret_cast<void*>(intptr_t(pid))))
        unreaped.push_back(pid);
}

std::optional<std::string> get_current_dir() {
    std::string path(256, '\0');
    for (;;) {
        if (getcwd(path.data(), path.size())) {
            path.resize(std::strlen(path.c_str()));
            return path;
        }
        if (errno != ERANGE || path.size() > (1u << 20)) return std::nullopt;
        path.resize(path.size() * 2);
    }
}

bool set_current_dir(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    return chdir(path.c_str()) == 0;
}

// --- helpers of the natives ---------------------------------------------------

double normalize_angle(double degrees, int mode) {
    double d = std::fmod(degrees, 360.0);
    if (d > 180.0 || d < -180.0) d += d >= 0.0 ? -360.0 : 360.0;
    if (d > 90.0 || d < -90.0) {
        if (mode == 0)
            d += d >= 0.0 ? -180.0 : 180.0;
        else if (mode == 2)
            d = d >= 0.0 ? 180.0 - d : -180.0 - d;
    }
    return d * std::numbers::pi / 180.0;
}

std::string format_build_date(const char* iso) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0;
    int fields = std::sscanf(iso, "%4d-%2d-%2d%c%2d:%2d:%2d", &year, &month, &day, &separator,
                             &hour, &minute, &second);
    if (fields < 3 || month < 1 || month > 12 || day < 1 || day > 31) return iso;
    char text[48];
    int n = std::snprintf(text, sizeof text, "%d-%s-%d", day, month_names[month - 1], year);
    if (fields == 7)
        std::snprintf(text + n, sizeof text - size_t(n), "/%d:%02d:%02d", hour, minute, second);
    return text;
}

const char* build_date() {
    static const std::string text = format_build_date(ZAN_BUILD_DATE);
    return text.c_str();
}

// --- debug printing -----------------------------------------------------------

void print_char_literal(uint8_t c) {
    char text[12] = "#\"";
    size_t n = 2;
    auto add = [&](const char* s) {
        while (*s) text[n++] = *s++;
    };
    switch (c) {
        case 0: add("^@"); break;
        case 9: add("^-"); break;
        case 10: add("^/"); break;
        case 27: add("^]"); break;
        default:
            if (c < 32) {
                text[n++] = '^';
                text[n++] = char(64 + c);
            } else if (c <= 127) {
                text[n++] = char(c);
            } else {
                n += size_t(std::snprintf(text + n, sizeof text - n, "^(%02X)", c));
            }
    }
    text[n++] = '"';
    output::print_latin1(text, uint32_t(n));
}

void print_c_string(const char* text, size_t count) {
    output::print_latin1(text, uint32_t(strnlen(text, count)));
}

bool c_string_equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

void print_typed(std::initializer_list<Typed> values, bool separate) {
    size_t left = values.size();
    for (const Typed& v : values) {
        char last = 0;
        switch (v.tag) {
            case Typed::logic: {
                const char* s = v.bits ? "true" : "false";
                output::print_ascii(s);
                last = 'e';
                break;
            }
            case Typed::integer: output::print_integer(v.integer_value); break;
            case Typed::char_: {
                char32_t c = v.bits;
                output::print_ucs4(&c, 4);
                last = char(v.bits < 128 ? v.bits : 0);
                break;
            }
            case Typed::float32: output::print_float32(v.float32_value); break;
            case Typed::float64: output::print_float(v.float64_value); break;
            case Typed::text: {
                const char* s = v.text_value ? v.text_value : "";
                output::print_ascii(s);
                size_t n = std::strlen(s);
                last = n ? s[n - 1] : 0;
                break;
            }
            default: output::print_hex8(v.bits); break;
        }
        --left;
        bool blank_ends = last == ' ' || last == '\n' || last == '\r' || last == '\t';
        if (separate && left > 0 && !blank_ends) output::print_latin1(" ", 1);
    }
}

void print(std::initializer_list<Typed> values) { print_typed(values, false); }

void print_line(std::initializer_list<Typed> values) {
    print_typed(values, false);
    output::print_latin1("\n", 1);
}

}  // namespace zan::platform
