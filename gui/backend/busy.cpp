// Events while a command runs in the console window.
//
// The evaluation runs on the GUI thread, so nothing reads the window's events
// while a command computes: the window would not repaint, the window manager
// would find it dead, and Escape could not stop it. The console therefore
// asks for a look now and then (busy::look, from the evaluator's interrupt
// hook). Where script code may run, a look runs the event loop for what is
// pending, with three rules that keep the command's world as it was:
//   - the input of other windows, and their timers, wait: their handlers
//     never run in the middle of the command;
//   - keys typed into the console wait too (they are read by the next
//     prompt), except Escape, which asks for a halt, and Ctrl+C, whose
//     handler copies a selection or halts;
//   - everything else of the console window (paint, resize, scroll, close,
//     menus) is handled as usual.
// Elsewhere a look only reads the events (the window manager's pings are
// answered while they are read), notes an Escape (or a Ctrl+C with nothing
// to copy) and keeps the rest for the next full look. What waits is put back when the command ends.
#include <vector>

#include "gui/backend/backend.h"

namespace zan::gui::busy {

namespace {

uint32_t console = 0;            // the console window's handle; 0: no command runs
int depth = 0;                   // make-event and paints under way
bool in_look = false;            // a full look runs the loop
bool escape = false;             // Escape was pressed in the console window
bool (*selected)() = nullptr;    // whether Ctrl+C copies
std::vector<GdkEvent*> waiting;  // for when the command ends
std::vector<GdkEvent*> unread;   // read by a quiet look, for the next full one

GdkWindow* console_gdk_window() {
    GtkWidget* w = windows::get(console);
    return w ? gtk_widget_get_window(w) : nullptr;
}

bool of_console(GdkEvent* e) {
    GdkWindow* c = console_gdk_window();
    return c && e->any.window && gdk_window_get_toplevel(e->any.window) == c;
}

bool is_key(GdkEvent* e) { return e->type == GDK_KEY_PRESS || e->type == GDK_KEY_RELEASE; }
bool is_escape(GdkEvent* e) { return is_key(e) && e->key.keyval == GDK_KEY_Escape; }
bool is_copy(GdkEvent* e) {
    return is_key(e) && (e->key.state & GDK_CONTROL_MASK) && (e->key.keyval == GDK_KEY_c || e->key.keyval == GDK_KEY_C);
}

// An open menu (the console's own, from its bar) owns the pointer and keys.
bool menu_open() {
    GtkWidget* grab = gtk_grab_get_current();
    return grab && GTK_IS_MENU_SHELL(grab);
}

void put_back(std::vector<GdkEvent*>& events) {
    GdkDisplay* d = gdk_display_get_default();
    for (GdkEvent* e : events) {
        if (d) gdk_display_put_event(d, e);
        gdk_event_free(e);
    }
    events.clear();
}

void read_quietly() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return;
    while (GdkEvent* e = gdk_display_get_event(d)) {
        bool halts = is_escape(e) || (is_copy(e) && !(selected && selected()));
        if (halts && of_console(e)) {
            if (e->type == GDK_KEY_PRESS) escape = true;
            gdk_event_free(e);
            continue;
        }
        unread.push_back(e);
    }
}

void run_pending() {
    put_back(unread);
    in_look = true;
    // Bounded: a stream of events never keeps the command from going on.
    for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {}
    in_look = false;
}

}  // namespace

void start(uint32_t window, bool (*copies)()) {
    console = window;
    selected = copies;
    escape = false;
}

void stop() {
    console = 0;
    escape = false;
    put_back(waiting);
    put_back(unread);
}

bool look(bool full) {
    if (!console || !running() || inside() || in_look) return false;
    if (full) run_pending();
    else read_quietly();
    bool asked = escape;
    escape = false;
    return asked;
}

bool inside() { return depth > 0 || g_main_depth() > 0; }

Inside::Inside() { ++depth; }
Inside::~Inside() { --depth; }

bool holds(GdkEvent* e) {
    if (!in_look || menu_open()) return false;
    if (!of_console(e)) {
        waiting.push_back(gdk_event_copy(e));
        return true;
    }
    if (!is_key(e) || is_copy(e)) return false;
    if (is_escape(e)) {
        if (e->type == GDK_KEY_PRESS) escape = true;
        return true;
    }
    waiting.push_back(gdk_event_copy(e));
    return true;
}

bool holds_ticks(uint32_t window) {
    if (!in_look) return false;
    GtkWidget* w = windows::get(window);
    GtkWidget* c = windows::get(console);
    return !w || !c || gtk_widget_get_toplevel(w) != c;
}

}  // namespace zan::gui::busy
