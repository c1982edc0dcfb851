// The routines of system/view/platform and the event routines (event?,
// send-event-os, find-flag?). Each takes type-checked arguments at args,
// checks what its spec cannot, then does the work or calls the hook the native
// views or the renderer fill; an empty hook raises internal not-done.
#include "datatypes/block.h"
#include "datatypes/handle.h"
#include "datatypes/image_backend.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/routines.h"
#include "gui/backend/backend.h"
#include "gui/backend/event.h"
#include "gui/backend/spine.h"
#include "platform/gtk_start.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/ownership.h"

namespace zan::gui {

namespace {


// Hands the hook back unchanged so that a call reads need(hook, name)(args). With an empty hook
// the name becomes the word the error carries, and fire does not return, so no caller goes on with
// a null pointer.
template <typename Hook>
Hook need(Hook h, const char* name) {
    if (!h) {
        Cell word = word::load(name);
        errors::fire(errors::id::not_done, &word);
    }
    return h;
}

// The error carries the value's datatype, not the value. Callers rely on this not returning:
// size_text and update_view have no return after it.
[[noreturn]] void invalid_type(const Cell& v) {
    Cell t = datatype_cell(type_of(v));
    errors::fire(errors::id::invalid_type, &t);
}

// Both symbols are resolved before they are compared, so two spellings that resolve to one symbol
// match. A type facet that is not a word answers false.
bool type_is(const Cell& face, const char* name) {
    Cell t = get_facet(face, facet::type);
    return is(t, Type::word) && symbol::resolve(word_symbol(t)) == symbol::resolve(symbol::make(name));
}

// Here and below, args[0] is both the first argument and the result slot, so a routine must finish
// reading that argument before it stores its answer.
void make_null_handle(Cell* args) { args[0] = handle::make_cell_of(0, handle::null); }
void fetch_all_screens(Cell* args) { args[0] = spine::fetch_all_screens(); }
void get_current_screen(Cell* args) { args[0] = spine::current_screen(); }
void get_screen_size(Cell* args) { args[0] = spine::screen_size(); }

// Measures the string in args[1], or the face's own text when args[1] is none. Any other type
// raises an error.
void size_text(Cell* args) {
    Cell text = args[1];
    if (is(text, Type::none)) text = get_facet(args[0], facet::text);
    else if (!is(text, Type::string)) invalid_type(text);
    // Only the facet can still be something else here, as an explicit argument of a wrong type has
    // already raised; a face without a text string answers none.
    if (!is(text, Type::string)) {
        args[0] = none_cell();
        return;
    }
    args[1] = text;
    // The hook writes the size into args[2], which starts as 0x0, and the face in args[0] is
    // replaced only after the call.
    args[2] = point_cell(Type::point2d, 0, 0);
    need(hooks().get_text_size, "size-text")(args[0], args[1], args[2]);
    args[0] = args[2];
}

// An empty hook is no error here: the answer is none.
void widget_size(Cell* args) {
    args[0] = hooks().widget_size ? hooks().widget_size(args[0]) : none_cell();
}

void on_change_facet(Cell* args) {
    need(hooks().update_facet, "on-change-facet")(args);
    args[0] = none_cell();
}

void update_text(Cell* args) {
    need(hooks().get_text_alt, "update-text")(args[0], -1);
    args[0] = none_cell();
}
void update_font(Cell* args) {
    need(hooks().update_font, "update-font")(args[0], int_of(args[1]));
    args[0] = none_cell();
}
void update_para(Cell* args) {
    need(hooks().update_para, "update-para")(args[0], int_of(args[1]));
    args[0] = none_cell();
}
void update_scroller(Cell* args) {
    need(hooks().update_scroller, "update-scroller")(args[0], int_of(args[1]));
    args[0] = none_cell();
}

void destroy_view(Cell* args) {
    spine::destroy_view(args[0], logic_of(args[1]));
    args[0] = none_cell();
}

void detach_image(Cell* args) {
    ownership::unbind(args[0]);
    args[0] = none_cell();
}

// Takes one face or a block of faces; any other value raises invalid-type.
void update_view(Cell* args) {
    Cell v = args[0];
    if (is(v, Type::block)) {
        // Checks the whole block before updating, so a block holding a face and then an integer
        // raises with the first face still untouched.
        for (int32_t i = 0; i < block::rs_length(v); ++i) {
            Cell f = *block::rs_abs_at(v, int32_t(series_index(v)) + i);
            if (!is(f, Type::object)) invalid_type(f);
        }
        // Fetched before the loop, so an empty hook raises even for an empty block.
        auto update = need(hooks().update_view, "update-view");
        // Length and index are read again from args[0] on each turn, so a block that shrinks
        // during an update is not read past its end.
        for (int32_t i = 0; i < block::rs_length(args[0]); ++i) {
            args[1] = *block::rs_abs_at(args[0], int32_t(series_index(args[0])) + i);
            update(args[1]);
        }
    } else if (is(v, Type::object)) {
        // A screen face is left alone before the hook is looked up, so it raises nothing when the
        // hook is empty. The test covers a lone face only; faces in a block go straight to the
        // hook.
        if (!type_is(v, "screen")) need(hooks().update_view, "update-view")(v);
    } else {
        invalid_type(v);
    }
    args[0] = none_cell();
}

void refresh_window(Cell* args) {
    spine::refresh_window(handle_value(args[0]));
    args[0] = none_cell();
}

// A face whose handle is 0 is skipped without an error.
void redraw(Cell* args) {
    if (uint32_t h = face_handle(args[0])) spine::redraw(h);
    args[0] = none_cell();
}

void show_window(Cell* args) {
    spine::show_window(handle_value(args[0]));
    args[0] = none_cell();
}

void make_view(Cell* args) {
    // GTK has to be initialised before widgets can be created, so this comes before either way of
    // making the view.
    ensure_started();
    uint32_t parent = handle_value(args[1]);
    uint32_t h = hooks().make_view ? hooks().make_view(args[0], parent) : spine::default_make_view(args[0], parent);
    // The handle is tagged as a window handle whatever the type of the face.
    args[0] = handle::make_cell_of(h, handle::window);
}

void draw_image(Cell* args) {
    // Comes before the hook lookup, so an image with a zero side answers none even when no
    // renderer is installed.
    if (image::width_of(args[0]) == 0 || image::height_of(args[0]) == 0) {
        args[0] = none_cell();
        return;
    }
    need(hooks().do_draw, "draw-image")(args[0], args[1]);
    // The hook draws into the image directly, so the change is reported to ownership here, under
    // the word poke.
    Cell poke = word::load("poke");
    ownership::check(args[0], poke, -1, -1);
    args[0] = none_cell();
}

void draw_face(Cell* args) {
    uint32_t flags = get_flags(get_facet(args[0], facet::flags));
    // The hook is looked up only for a face that has a handle; without one, an empty hook raises
    // nothing.
    if (uint32_t h = face_handle(args[0])) need(hooks().draw_face, "draw-face")(h, args[1], flags);
    args[0] = none_cell();
}

void do_event_loop(Cell* args) { args[0] = logic_cell(do_events(logic_of(args[0]))); }

void exit_event_loop(Cell* args) {
    post_quit();
    args[0] = none_cell();
}

// These three hand args itself to the hook, and the result is whatever the hook leaves in args[0].
void request_font(Cell* args) { need(hooks().request_font, "request-font")(args); }
void request_file(Cell* args) { need(hooks().request_file, "request-file")(args); }
void request_dir(Cell* args) { need(hooks().request_dir, "request-dir")(args); }

// Accepts only rich-text faces; for others the error carries the face's type facet. A face without
// a text string answers none.
void text_box_metrics(Cell* args) {
    if (!type_is(args[0], "rich-text")) {
        Cell t = get_facet(args[0], facet::type);
        errors::fire(spine::script_error("face-type"), &t);
    }
    if (!is(get_facet(args[0], facet::text), Type::string)) {
        args[0] = none_cell();
        return;
    }
    Cell handles = get_field(args[0], "handles");
    // The last cell of handles works as a flag: truthy means the layout must be redone. With three
    // cells from index 0 it is cell 0 + 3 - 1 = 2. The length test must come first, since an empty
    // block has no last cell.
    bool stale = !is(handles, Type::block) || block::rs_length(handles) == 0 ||
                 is_truthy(*block::rs_abs_at(handles, int32_t(series_index(handles)) + block::rs_length(handles) - 1));
    if (stale) {
        need(hooks().text_box_layout, "text-box-metrics")(args[0]);
        // Read again because the layout hook may have put a new block in the field.
        handles = get_field(args[0], "handles");
    }
    // The metrics hook expects the layout handles where the face was.
    args[0] = handles;
    need(hooks().text_box_metrics, "text-box-metrics")(args);
}

// GTK themes switch to their dark variant for the whole application.
void set_dark_mode(Cell* args) {
    // Must come first: gtk_settings_get_default returns NULL while there is no default screen.
    ensure_started();
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 logic_of(args[1]) ? TRUE : FALSE, nullptr);
    args[0] = none_cell();
}

// Asking the question also starts GTK, since the answer is the result of start.
void support_dark_mode(Cell* args) { args[0] = logic_cell(platform::gtk::start()); }

void toggle_gpu(Cell* args) {
    need(hooks().toggle_gpu, "toggle-GPU")();
    args[0] = none_cell();
}

// --- the event routines ---

void event_q(Cell* args) { args[0] = logic_cell(is(args[0], Type::event)); }
void send_event_os(Cell* args) { args[0] = logic_cell(spine::send_event(args[0], logic_of(args[1]))); }
void find_flag(Cell* args) { args[0] = logic_cell(event::find_flag(args[0], args[1])); }

struct Entry {
    const char* key;
    routines::Fn fn;
};
// Scripts reach a routine through its key, so a new one needs a row here; register_routines walks
// the whole table.
constexpr Entry entries[] = {
    {"view-make-null-handle", make_null_handle},
    {"view-fetch-all-screens", fetch_all_screens},
    {"view-get-current-screen", get_current_screen},
    {"view-get-screen-size", get_screen_size},
    {"view-size-text", size_text},
    {"view-widget-size", widget_size},
    {"view-on-change-facet", on_change_facet},
    {"view-update-text", update_text},
    {"view-update-font", update_font},
    {"view-update-para", update_para},
    {"view-destroy-view", destroy_view},
    {"view-detach-image", detach_image},
    {"view-update-view", update_view},
    {"view-refresh-window", refresh_window},
    {"view-redraw", redraw},
    {"view-show-window", show_window},
    {"view-make-view", make_view},
    {"view-draw-image", draw_image},
    {"view-draw-face", draw_face},
    {"view-do-event-loop", do_event_loop},
    {"view-exit-event-loop", exit_event_loop},
    {"view-request-font", request_font},
    {"view-request-file", request_file},
    {"view-request-dir", request_dir},
    {"view-text-box-metrics", text_box_metrics},
    {"view-update-scroller", update_scroller},
    {"view-set-dark-mode", set_dark_mode},
    {"view-support-dark-mode?", support_dark_mode},
    {"view-toggle-GPU", toggle_gpu},
    {"event?", event_q},
    {"send-event-os", send_event_os},
    {"find-flag?", find_flag},
};

}  // namespace

void register_routines() {
    for (const Entry& e : entries) routines::add(e.key, e.fn);
    spine::install_wait();
}

}  // namespace zan::gui
