// Routines of the console window.
//
// console-gui?: the window console needs a display that GTK can open and a
// standard input that is not a pipe or a regular file (input meant for the
// text console). GTK is started only when the first two hold.
//
// console-busy: while a command runs in the window, a ticker thread asks the
// evaluation every 50 ms for a look at the window (the interrupt hook), where
// the window repaints and answers, and Escape or Ctrl+C halts the command.
// Nothing looks while the terminal's own code prints: it is not re-entrant.
//
// console-write-file: the settings file may hold typed lines (passwords among
// them), so it is written private (0600), and replaced safely: a full disk or
// a crash leaves the old file whole. A failure raises access no-create with
// the file and the system's reason.
#include "console/window.h"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/file.h"
#include "datatypes/object.h"
#include "datatypes/string_actions.h"
#include "datatypes/symbol.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives_exits.h"
#include "evaluator/stack.h"
#include "evaluator/routines.h"
#include "gui/backend/backend.h"
#include "platform/files.h"
#include "platform/gtk_start.h"
#include "platform/replace.h"
#include "platform/text.h"
#include "runtime/errors.h"
#include "runtime/output.h"

namespace zan::console {

namespace {

bool set_env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

void gui_usable(Cell* args) {
    struct stat st {};
    bool input_ok = ::fstat(0, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode));
    bool ok = input_ok && (set_env("DISPLAY") || set_env("WAYLAND_DISPLAY")) && platform::gtk::start();
    args[0] = logic_cell(ok);
}

void write_file(Cell* args) {
    std::string path = file::to_os_path(args[0]);
    int err = platform::replace::write_file(path, platform::text::binary_bytes(args[1]),
                                            platform::replace::Access::private_);
    if (err) platform::files::fail(platform::id::no_create, args[0], err);
    args[0] = unset_cell();
}

// console-report: one line on standard error, for what must be seen even
// when the console's own output goes to its window.
void report(Cell* args) {
    std::string line = platform::text::encode(args[0]) + "\n";
    output::flush();
    (void)!::write(2, line.data(), line.size());
    args[0] = unset_cell();
}

// --- a command running in the window ----------------------------------------

std::atomic<bool> evaluating{false};
volatile sig_atomic_t halt_asked = 0;
int printing = 0;          // the terminal's print code runs
bool look_missed = false;  // a look was asked while it ran

void tick() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (evaluating.load(std::memory_order_relaxed)) stack::interrupt();
    }
}

// The interrupt hook: a look at the window, and the halt it may ask for.
void look_at_window(bool at_block) {
    if (!evaluating.load(std::memory_order_relaxed) || gui::busy::inside()) return;
    if (printing) {
        look_missed = true;
        return;
    }
    if (gui::busy::look(at_block)) halt_asked = 1;
    if (!halt_asked) return;
    halt_asked = 0;
    // Nothing catches the halt while the command's line still loads: it
    // stays asked, for the next look once the command runs.
    if (!natives::raise_throw(string::word_of("halt-request"), string::word_of("console"))) halt_asked = 1;
}

struct Printing {
    Printing() { ++printing; }
    ~Printing() {
        if (--printing == 0 && look_missed) {
            look_missed = false;
            stack::interrupt();
        }
    }
};

// Whether the terminal holds a selection (Ctrl+C copies it): read, as no
// script code may run where a quiet look is taken.
bool text_selected() {
    const Cell* ctx = context::get_by_symbol(symbol::make("gui-console-ctx"), context::global());
    if (!ctx || !is(*ctx, Type::object)) return false;
    Cell selects = gui::get_field(gui::get_field(*ctx, "terminal"), "selects");
    return is(selects, Type::block) && block::rs_length(selects) >= 3;
}

// console-busy on? window: a command starts (true) or ends in the window.
void busy(Cell* args) {
    static bool ticking = false;
    halt_asked = 0;
    if (is_truthy(args[0])) {
        gui::busy::start(gui::face_handle(args[1]), text_selected);
        stack::set_interrupt_hook(look_at_window);
        if (!ticking) std::thread(tick).detach();
        ticking = true;
        evaluating = true;
    } else {
        evaluating = false;
        gui::busy::stop();
    }
    args[0] = unset_cell();
}

// console-min-size window size: the smallest the user may make the window.
void min_size(Cell* args) {
    if (GtkWidget* w = gui::windows::get(gui::face_handle(args[0]))) {
        GdkGeometry g{};
        g.min_width = pair_x(args[1]);
        g.min_height = pair_y(args[1]);
        gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    args[0] = unset_cell();
}

// console-halt: the running command stops at its next look.
void halt(Cell* args) {
    if (evaluating) halt_asked = 1;
    args[0] = unset_cell();
}

// The print hook: every printed value goes on to the terminal of the console
// window through gui-console-win/print-hook, after standard output had it.
void print_to_window(const Cell& value, bool newline) {
    // Deep recursion that prints ends in the language's error, not inside
    // the terminal's own code with the stacks full.
    if (stack::s.frame_end - stack::s.frame_top <= 60 || stack::s.end - stack::s.top <= 80)
        errors::fire(errors::id::stack_overflow);
    const Cell* ctx = context::get_by_symbol(symbol::make("gui-console-win"), context::global());
    if (!ctx || !is(*ctx, Type::object)) return;
    const Cell* fn = context::get_by_symbol(symbol::make("print-hook"), object::context_node(*ctx));
    if (!fn || !is(*fn, Type::function)) return;
    Cell callable = *fn;
    Printing busy_printing;
    Cell* args = stack::push(value);
    stack::push(logic_cell(newline));
    stack::Status st = interp::call(callable, args, 2);
    stack::s.top = args;
    stack::raise_status(st);
}

// console-wayland?: Wayland lets no client place its windows.
void wayland(Cell* args) {
    bool on = false;
    if (platform::gtk::started())
        if (GdkDisplay* d = gdk_display_get_default())
            on = std::strcmp(G_OBJECT_TYPE_NAME(d), "GdkWaylandDisplay") == 0;
    args[0] = logic_cell(on);
}

void add_print(Cell* args) {
    static bool added = false;
    if (!added) output::add_hooks(print_to_window, nullptr);
    added = true;
    args[0] = unset_cell();
}

}  // namespace

void install_window() {
    routines::add("console-add-print", add_print);
    routines::add("console-busy", busy);
    routines::add("console-halt", halt);
    routines::add("console-min-size", min_size);
    routines::add("console-wayland?", wayland);
    routines::add("console-report", report);
    routines::add("console-gui?", gui_usable);
    routines::add("console-write-file", write_file);
}

}  // namespace zan::console
