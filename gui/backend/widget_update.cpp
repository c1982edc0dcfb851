// Script to widget: the changed-facet bits of a face's state applied to its
// widget, and changes made inside a `pane` or `data` series.
//
// The bits are taken (the mask cleared) before anything is applied and put
// back when an applier raises, so a face that failed stays marked. They are
// applied in a fixed order: a size re-applies `data` for ranges, `flags` may
// move the focus, and the text must be in before a selection is made in it.
#include <cmath>

#include "datatypes/block.h"
#include "datatypes/date.h"
#include "datatypes/image_backend.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "gui/backend/spine.h"
#include "gui/backend/views.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/unwind.h"

namespace zan::gui::views {

namespace {

// Looks up item i of the face's `state` block, counted from the block's current position. The
// pointer leads into the series itself, so writing through it changes the face. It is null when
// `state` is no block or is too short, which callers must test.
Cell* state_item(const Cell& face, int32_t i) {
    Cell st = get_facet(face, facet::state);
    if (!is(st, Type::block) || block::rs_length(st) <= i) return nullptr;
    return block::rs_abs_at(st, int32_t(series_index(st)) + i);
}

// A block-like facet's values from its head position.
template <typename Fn>
void each_value(const Cell& blk, Fn fn) {
    // Any other value, `none` included, visits nothing, so a facet can be handed over without a
    // check of its type.
    if (!is(blk, Type::block) && !is(blk, Type::hash)) return;
    int32_t n = block::rs_length(blk), at = int32_t(series_index(blk));
    for (int32_t i = 0; i < n; ++i) fn(*block::rs_abs_at(blk, at + i), i);
}

// A facet that holds no logic value counts as `otherwise`; visibility and enabling both pass true,
// so an unset facet reads as on.
bool logic_facet(const Cell& face, int k, bool otherwise) {
    Cell v = get_facet(face, k);
    return is(v, Type::logic) ? logic_of(v) : otherwise;
}

// Raises the script error before any widget is touched; `apply_bits` calls it ahead of each
// placement.
void check_coords(const Cell& v) {
    if (!is(v, Type::pair) && !is(v, Type::point2d)) errors::fire(errors::id::invalid_arg, &v);
}

// The page area of a tab panel of a given physical size: below the tabs.
void page_area(GtkWidget* notebook, int w, int h, int& pw, int& ph) {
    int min = 0, nat = 0;
    gtk_widget_get_preferred_height(notebook, &min, &nat);
    // Both sides stay at least 1. A panel 300 by 200 whose notebook asks for 30 gives a page area
    // of 298 by 170.
    pw = std::max(w - 2, 1);
    ph = std::max(h - min, 1);
}

void set_check(ViewState* s, const Cell& data, bool tri_state) {
    if (!GTK_IS_TOGGLE_BUTTON(s->main)) return;
    GtkToggleButton* t = GTK_TOGGLE_BUTTON(s->main);
    if (tri_state && is(data, Type::none)) {
        // Only the mixed look is set here; the button's active state stays as it was, and the next
        // value that is not `none` takes the mixed look off again.
        gtk_toggle_button_set_inconsistent(t, TRUE);
        return;
    }
    gtk_toggle_button_set_inconsistent(t, FALSE);
    // `none` is off, a logic value counts as itself, and a value of any other type is on.
    bool on = is(data, Type::none) ? false : is(data, Type::logic) ? logic_of(data) : true;
    // An active GTK radio button does not go off by being set inactive, so where there is an
    // anchor, off is reached by turning the anchor on instead.
    if (!on && s->anchor) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s->anchor), TRUE);
    else gtk_toggle_button_set_active(t, on);
}

// A calendar shows 1-Jan-1601 to 31-Dec-9999: a date outside is the nearest
// end (clamping the year alone could make 29-Feb of a common year).
void show_date(ViewState* s, int32_t y, int32_t m, int32_t d) {
    if (y < 1601) y = 1601, m = 1, d = 1;
    if (y > 9999) y = 9999, m = 12, d = 31;
    // The month goes in before the day, so the day is picked within the month shown. GTK counts
    // months from 0: December, 12 here, goes in as 11.
    gtk_calendar_select_month(GTK_CALENDAR(s->main), guint(m - 1), guint(y));
    gtk_calendar_select_day(GTK_CALENDAR(s->main), guint(d));
}

void set_date(ViewState* s, const Cell& d) {
    if (!is(d, Type::date) || !GTK_IS_CALENDAR(s->main)) return;
    show_date(s, date::year_of(d.w1), date::month_of(d.w1), date::day_of(d.w1));
}

GtkListStore* list_store(ViewState* s) {
    // The store is borrowed from the tree view, so callers must not release it. A widget that is
    // no tree view gives null.
    return GTK_IS_TREE_VIEW(s->main) ? GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(s->main))) : nullptr;
}

// Rows count from 1, as in the `selected` facet: 3 selects the row at path 2, while 0 or a
// negative number clears the selection.
void select_row(ViewState* s, int32_t n) {
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(s->main));
    if (n < 1) {
        gtk_tree_selection_unselect_all(sel);
        return;
    }
    // The closing -1 ends the argument list and is not part of the path.
    GtkTreePath* p = gtk_tree_path_new_from_indices(n - 1, -1);
    gtk_tree_selection_select_path(sel, p);
    gtk_tree_path_free(p);
}

// Takes the faces out of a tab's page, each kept alive by a reference that
// the caller drops once they are placed again.
void take_out(GtkWidget* page, std::vector<GtkWidget*>& kept) {
    // GTK returns a list of its own, so taking children out while walking it does not disturb the
    // walk. The list is freed here, the widgets are not.
    GList* children = gtk_container_get_children(GTK_CONTAINER(page));
    for (GList* l = children; l; l = l->next) {
        // The reference has to come before the removal: the container may hold the last one, and
        // the widget would be destroyed on leaving it.
        g_object_ref(l->data);
        gtk_container_remove(GTK_CONTAINER(page), GTK_WIDGET(l->data));
        kept.push_back(GTK_WIDGET(l->data));
    }
    g_list_free(children);
}

// Pane faces of a tab panel go back into the pages after the pages change.
void replace_pages(const Cell& face) {
    each_value(get_facet(face, facet::pane), [](const Cell& f, int32_t) {
        if (!is(f, Type::object)) return;
        // A face without a handle has no widget yet and is passed over. `place_face` finds the
        // container again, so the new pages must exist before this runs.
        if (uint32_t h = face_handle(f)) place_face(f, h);
    });
}

// Shows the page of tab n (1-based) and hides every other.
void show_page(const Cell& face, int32_t n) {
    Cell pane = get_facet(face, facet::pane);
    collector::Root keep(pane);
    each_value(pane, [n](const Cell& f, int32_t i) {
        if (!is(f, Type::object)) return;
        // The place in the pane decides, non-object values counted too: for n = 2 the value at
        // index 1 is shown.
        bool on = i == n - 1;
        // The facet is written even for a face without a widget, so what a script reads agrees
        // with the tab chosen.
        set_facet_quiet(f, facet::visible_q, logic_cell(on));
        if (GtkWidget* w = windows::get(face_handle(f))) on ? gtk_widget_show(w) : gtk_widget_hide(w);
    });
}

}  // namespace

Cell calendar_date(ViewState* s) {
    guint y, m, d;
    // GTK gives the month from 0, so 1 is added wherever it leaves this function.
    gtk_calendar_get_date(GTK_CALENDAR(s->main), &y, &m, &d);
    if (y < 1601 || y > 9999) {
        // Stepped past an end: the widget goes back to it.
        Applying a(s);
        show_date(s, int32_t(y), int32_t(m) + 1, int32_t(d));
        // Read once more, so the date returned is the one the widget shows after being moved back
        // into range.
        gtk_calendar_get_date(GTK_CALENDAR(s->main), &y, &m, &d);
    }
    Cell out;
    date::make_at(out, int32_t(y), int32_t(m) + 1, int32_t(d), 0, false, 0, 0, false);
    return out;
}

// --- item positions ---------------------------------------------------------------------

int32_t native_position(const Cell& data, int32_t index) {
    // The index counts from the head of the series, not from its current position. In ["a" 1 "b" 2
    // "c"] index 4 gives 2, as only "a" and "b" before it have native items. An index past the
    // tail stops at the tail.
    int32_t p = 0;
    for (int32_t i = 0; i < index && i < int32_t(block::rs_length(data) + series_index(data)); ++i)
        if (is_string_like(*block::rs_abs_at(data, i))) ++p;
    return p;
}

// --- placement ----------------------------------------------------------------------------

int menu_bar_height(uint32_t window) {
    ViewState* s = state_of(window);
    int bar = 0;
    // Without a bar, or with a hidden one, the height stays 0, so the window size needs no special
    // case.
    if (s && s->menubar && gtk_widget_get_visible(s->menubar)) gtk_widget_get_preferred_height(s->menubar, &bar, nullptr);
    return bar;
}

void place_face(const Cell& face_in, uint32_t window) {
    // The copy is what gets rooted, so the face outlives a collection set off while it is being
    // placed, whatever becomes of the caller's cell.
    Cell face = face_in;
    collector::Root keep(face);
    auto [w, r, s] = parts_of(window);
    if (!r || !s) return;
    double x = 0, y = 0, wd = 0, ht = 0;
    coords(get_facet(face, facet::offset), x, y);
    coords(get_facet(face, facet::size), wd, ht);
    if (r->kind == Kind::window) {
        // A negative width or height opens the window at 200 on that side; each side is tested
        // alone.
        if (wd < 0) wd = 200;
        if (ht < 0) ht = 200;
        // The face's size is that of the content: the height of a visible menu bar is added when
        // the window itself is resized.
        int pw = to_physical(wd), ph = to_physical(ht);
        // A window the user may resize can be made smaller than it opened:
        // only a fixed one keeps its size as its minimum.
        bool fixed = !gtk_window_get_resizable(GTK_WINDOW(w));
        // -1 takes the request away again in GTK, so a window that has become resizable loses its
        // old minimum.
        gtk_widget_set_size_request(r->inner, fixed ? pw : -1, fixed ? ph : -1);
        // The toolkit has no empty windows: 0 shows as the smallest one.
        gtk_window_resize(GTK_WINDOW(w), std::max(pw, 1), std::max(ph + menu_bar_height(window), 1));
        gtk_window_move(GTK_WINDOW(w), to_physical(x), to_physical(y));
        place_bars(window);
        return;
    }
    GtkWidget* parent = windows::get(s->parent);
    WidgetRecord* pr = record_of(parent);
    if (pr && pr->kind == Kind::tab_panel) {
        // A tab page fills the page area of its tab panel.
        int tx, ty, tw, th, pw, ph;
        fixed_rect(parent, tx, ty, tw, th);
        page_area(state_of(parent)->main, tw, th, pw, ph);
        x = y = 0;
        wd = to_logical(pw), ht = to_logical(ph);
        // The face's own offset and size give way to the page area, and the facets are rewritten
        // so that scripts read what is really shown.
        set_facet_quiet(face, facet::offset, point_cell(Type::point2d, 0, 0));
        // Bit 0x10 of `face_kind` records that the size was given as a pair (`apply_bits` sets
        // it), so the written size keeps that type; a pair takes whole numbers and drops the
        // fraction.
        set_facet_quiet(face, facet::size, (r->face_kind & 0x10) ? pair_cell(int32_t(wd), int32_t(ht))
                                                                 : point_cell(Type::point2d, float(wd), float(ht)));
    }
    int pw = to_physical(wd), ph = to_physical(ht);
    fixed_place(container_for(s->parent, face), w, to_physical(x), to_physical(y), pw, ph);
    // The frame sits inside the widget's own container, so it is placed at 0,0 with the full size
    // rather than at the face's offset.
    if (s->frame) fixed_place(r->inner, s->frame, 0, 0, pw, ph);
    if (r->kind == Kind::camera) camera_resize(window);
    if (r->kind == Kind::base) place_caret(face, window);
    // The bars come last, when the widget they belong to has its new position and size.
    place_bars(window);
}

// --- appliers ---------------------------------------------------------------------------

void apply_text(const Cell& face, uint32_t window) {
    auto [w, r, s] = parts_of(window);
    if (!r || !s) return;
    Applying a(s);
    Cell text = get_facet(face, facet::text);
    // A `text` that is no string counts as empty, so setting it to `none` clears the caption or
    // the content.
    std::string t = is(text, Type::string) ? string::to_utf8(text) : std::string();
    switch (r->kind) {
    case Kind::window: gtk_window_set_title(GTK_WINDOW(w), t.c_str()); break;
    case Kind::text: case Kind::button: case Kind::toggle: case Kind::check: case Kind::radio:
        set_caption(s->main, t);
        break;
    case Kind::field:
        // Equal text is not set again, since setting it could disturb the caret and the selection
        // in the entry.
        if (t != gtk_entry_get_text(GTK_ENTRY(s->main))) gtk_entry_set_text(GTK_ENTRY(s->main), t.c_str());
        break;
    case Kind::area: gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(s->main)), t.c_str(), -1); break;
    case Kind::group_box: set_caption(s->frame, t); break;
    case Kind::drop_down:
        if (GtkWidget* e = gtk_bin_get_child(GTK_BIN(s->main))) gtk_entry_set_text(GTK_ENTRY(e), t.c_str());
        break;
    // The other kinds have no native text to set here, so a redraw is asked for instead.
    default: gtk_widget_queue_draw(w); break;
    }
}

void apply_data(const Cell& face, uint32_t window) {
    auto [w, r, s] = parts_of(window);
    if (!r || !s) return;
    Applying a(s);
    Cell data = get_facet(face, facet::data);
    switch (r->kind) {
    case Kind::slider: case Kind::progress: {
        if (!is(data, Type::float_) && !is(data, Type::percent)) break;
        double v = float_of(data);
        if (r->kind == Kind::progress) {
            // Values outside 0 to 1 show as an empty or a full bar; the facet itself is not
            // corrected.
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(s->main), std::clamp(v, 0.0, 1.0));
            break;
        }
        // The range runs from 0 to the length that `apply_bits` stored with the size. With length
        // 150, 0.25 gives 37.5, cut to 37; a vertical slider turns it round to 113, as GTK's
        // values grow downwards while the facet grows upwards.
        double pos = std::trunc(v * s->length);
        if (s->vertical) pos = s->length - pos;
        gtk_range_set_value(GTK_RANGE(s->main), pos);
        break;
    }
    case Kind::scroller: {
        if (!is(data, Type::float_)) break;
        double v = std::clamp(float_of(data), 0.0, 1.0);
        // The scroller counts in whole hundredths: 0.507 becomes 50. The page size set in
        // `apply_selected` leaves these positions reachable.
        gtk_range_set_value(GTK_RANGE(s->main), std::trunc(v * 100.0));
        break;
    }
    case Kind::check:
        // Flag 0x20000 is what lets a check show `none` as mixed; without it, `none` simply means
        // off, as it does for toggles and radios.
        set_check(s, data, (get_flags(get_facet(face, facet::flags)) & 0x20000) != 0);
        break;
    case Kind::toggle: case Kind::radio: set_check(s, data, false); break;
    case Kind::tab_panel: set_tabs(face, window); break;
    case Kind::calendar:
        if (is(data, Type::date)) {
            set_date(s, data);
        } else {
            // A value that is no date does not change the calendar. The date shown is written back
            // instead, so afterwards the facet holds a date again.
            Cell out = calendar_date(s);
            set_facet_quiet(face, facet::data, out);
        }
        break;
    case Kind::text_list: case Kind::drop_down: case Kind::drop_list: set_items(face, window); break;
    default: gtk_widget_queue_draw(w); break;
    }
}

void apply_selected(const Cell& face, uint32_t window) {
    auto [w, r, s] = parts_of(window);
    if (!r || !s) return;
    Cell sel = get_facet(face, facet::selected);
    switch (r->kind) {
    case Kind::scroller: {
        double p;
        // An integer passes through the same clamp as a fraction, so 0 means no page and 1 or more
        // a full one.
        if (is(sel, Type::integer)) p = int_of(sel);
        else if (is(sel, Type::float_) || is(sel, Type::percent)) p = float_of(sel);
        else break;
        Applying a(s);
        // Rounded to the nearest hundredth: 0.25 gives a page of 25.
        double page = std::floor(std::clamp(p, 0.0, 1.0) * 100.0 + 0.5);
        GtkAdjustment* adj = gtk_range_get_adjustment(GTK_RANGE(s->main));
        // GTK stops the value at the upper end less the page. With a page of 25 the upper end is
        // 125, so the value still reaches 100 and `data` keeps its 0 to 1 scale for every page
        // size. The present value is passed back in to keep the position.
        gtk_adjustment_configure(adj, gtk_adjustment_get_value(adj), 0, 100 + page, 1, std::max(page, 1.0), page);
        break;
    }
    case Kind::camera: camera_select(face, window); break;
    case Kind::text_list: {
        Applying a(s);
        // Anything but an integer goes in as 0, which clears the selection.
        select_row(s, is(sel, Type::integer) ? int_of(sel) : 0);
        break;
    }
    case Kind::drop_down: case Kind::drop_list: {
        Applying a(s);
        // GTK counts from 0 and takes -1 for no choice, so 1 becomes 0 and a value that is no
        // integer leaves nothing chosen.
        gtk_combo_box_set_active(GTK_COMBO_BOX(s->main), is(sel, Type::integer) ? int_of(sel) - 1 : -1);
        break;
    }
    case Kind::field: case Kind::area: {
        int32_t from = 0, to = 0;
        if (is(sel, Type::pair)) {
            // The pair names the first and last characters from 1, both included; GTK wants
            // offsets between characters. 3x5 gives 2 to 5. Reversed, 5x3 gives 4 to 3 at first
            // and is turned round to the same 2 to 5. 3x2 gives 2 to 2, a bare caret before the
            // third character.
            from = pair_x(sel) - 1, to = pair_y(sel);
            if (to < from) from = pair_y(sel) - 1, to = pair_x(sel);
            // Negative offsets must not get through: GTK reads them as the end of the text.
            // Without a pair both ends stay 0, and the caret goes to the start.
            from = std::max(from, 0), to = std::max(to, 0);
        }
        Applying a(s);
        if (r->kind == Kind::field) {
            gtk_editable_select_region(GTK_EDITABLE(s->main), from, to);
        } else {
            GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(s->main));
            GtkTextIter i, j;
            gtk_text_buffer_get_iter_at_offset(b, &i, from);
            gtk_text_buffer_get_iter_at_offset(b, &j, to);
            // the cursor at the end, as in a field
            gtk_text_buffer_select_range(b, &j, &i);
        }
        break;
    }
    case Kind::tab_panel:
        // Unlike the kinds above, no `Applying` is held here: the choice is meant to raise the
        // same events as a click. A value that is no integer leaves the tab as it is.
        if (is(sel, Type::integer)) select_tab(face, window, int_of(sel));
        break;
    case Kind::window:
        if (is(sel, Type::object)) {
            // For a window, `selected` is the face that has the focus. `none` takes the focus
            // away, and a face without a state, or a value of another type, changes nothing.
            if (ViewState* f = state_of(face_handle(sel))) gtk_widget_grab_focus(f->main);
        } else if (is(sel, Type::none)) {
            gtk_window_set_focus(GTK_WINDOW(w), nullptr);
        }
        break;
    default: break;
    }
}

// Colours fill under the widget: our draw handler for most kinds, CSS for
// entries and text views, whose own background would cover it.
void apply_color(const Cell& face, uint32_t window) {
    auto [w, r, s] = parts_of(window);
    if (!r || !s) return;
    Cell c = get_facet(face, facet::color);
    if (r->kind == Kind::base || r->kind == Kind::rich_text) {
        gtk_widget_queue_draw(w);
        return;
    }
    // `none` is let through so that a colour can be taken off again; other values that are not
    // tuples leave the calendar as it is.
    if (r->kind == Kind::calendar && !is(c, Type::tuple) && !is(c, Type::none)) return;
    if (fills_colour(r->kind)) {
        gtk_widget_queue_draw(w);
        return;
    }
    GtkWidget* target = r->kind == Kind::window ? r->inner : s->main;
    std::string css;
    if (is(c, Type::tuple)) {
        uint8_t b[12];
        tuple_bytes(c, b);
        // The fourth byte is transparency, not opacity: 0 is solid and 255 invisible, so 51 gives
        // (255 - 51) / 255 = 0.8. A tuple of three is solid.
        double alpha = tuple_length(c) >= 4 ? (255 - b[3]) / 255.0 : 1.0;
        char buf[160];
        snprintf(buf, sizeof buf, "* { background-color: rgba(%d,%d,%d,%.3f); background-image: none; }", b[0], b[1],
                 b[2], alpha);
        css = buf;
    }
    GtkStyleContext* sc = gtk_widget_get_style_context(target);
    // The old provider goes before a new one is made, so the widget carries one at most. It must
    // leave the style context first, while `s->css` still holds a reference to it.
    if (s->css) gtk_style_context_remove_provider(sc, GTK_STYLE_PROVIDER(s->css));
    if (s->css) g_object_unref(s->css);
    s->css = nullptr;
    // Without a tuple colour the work ends here, with the old style off and the toolkit's own
    // background back.
    if (css.empty()) return;
    s->css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(s->css, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(sc, GTK_STYLE_PROVIDER(s->css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    gtk_widget_queue_draw(w);
}

void apply_image(const Cell& face, uint32_t window) {
    auto [w, r, s] = parts_of(window);
    if (!r || !s) return;
    Cell img = get_facet(face, facet::image);
    if (r->kind == Kind::camera) {
        // Setting a camera's image to `none` is the request for a new picture.
        if (is(img, Type::none)) camera_capture(face, window);
        gtk_widget_queue_draw(w);
        return;
    }
    if (r->kind != Kind::button && r->kind != Kind::toggle) {
        gtk_widget_queue_draw(w);
        return;
    }
    // The first image shows (the states GTK draws itself); a block of an
    // image and a pair shows it at that size.
    Cell first = img, at = none_cell();
    // In a block only the first two values matter: the image, then a pair for its size. A second
    // value that is no pair leaves the image at its natural size.
    if (is(img, Type::block)) {
        first = none_cell();
        each_value(img, [&](const Cell& v, int32_t i) {
            if (i == 0) first = v;
            if (i == 1 && is(v, Type::pair)) at = v;
        });
    }
    // With nothing to show, the image set earlier is taken off the button rather than left
    // standing.
    if (!is(first, Type::image) || image::width_of(first) == 0) {
        gtk_button_set_image(GTK_BUTTON(s->main), nullptr);
        return;
    }
    uint32_t iw = image::width_of(first), ih = image::height_of(first);
    const uint32_t* px = image::read_pixels(series_node(first));
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(iw), int(ih));
    uint8_t* d = cairo_image_surface_get_data(surf);
    // Rows are stepped by the surface's own stride, as Cairo decides how long a row is in bytes.
    int stride = cairo_image_surface_get_stride(surf);
    for (uint32_t yy = 0; yy < ih; ++yy)
        for (uint32_t xx = 0; xx < iw; ++xx) {
            // Cairo's ARGB32 wants colours already multiplied by alpha, while the source keeps
            // them apart, with alpha in the top byte. At alpha 128 a red of 200 is stored as 200 *
            // 128 / 255 = 100; without this, half-transparent edges would come out too bright.
            uint32_t v = px[size_t(yy) * iw + xx], a = v >> 24;
            uint32_t rr = (v >> 16 & 0xFF) * a / 255, gg = (v >> 8 & 0xFF) * a / 255, bb = (v & 0xFF) * a / 255;
            reinterpret_cast<uint32_t*>(d + size_t(yy) * stride)[xx] = a << 24 | rr << 16 | gg << 8 | bb;
        }
    // Cairo must be told that the pixels were written directly, before the surface is read again.
    cairo_surface_mark_dirty(surf);
    GdkPixbuf* pb = gdk_pixbuf_get_from_surface(surf, 0, 0, int(iw), int(ih));
    cairo_surface_destroy(surf);
    if (is(at, Type::pair) && pb) {
        // The pair is in logical units and is scaled like any face size; each side is at least 1,
        // as a zero size cannot be scaled to.
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pb, std::max(1, to_physical(pair_x(at))),
                                                    std::max(1, to_physical(pair_y(at))), GDK_INTERP_BILINEAR);
        g_object_unref(pb);
        pb = scaled;
    }
    GtkWidget* image = gtk_image_new_from_pixbuf(pb);
    // The image widget holds a reference of its own, so ours is dropped. The pixbuf may be null
    // when it could not be made or scaled.
    if (pb) g_object_unref(pb);
    gtk_button_set_image(GTK_BUTTON(s->main), image);
    // GTK may otherwise hide the image of a button that also has a label, depending on the
    // desktop's settings.
    gtk_button_set_always_show_image(GTK_BUTTON(s->main), TRUE);
}

void apply_options(const Cell& face, uint32_t window) {
    auto [w, r, s] = parts_of(window);
    if (!r || !s) return;
    Cell options = get_facet(face, facet::options);
    if (r->kind == Kind::field) {
        Cell hint = option(options, "hint");
        // A `hint` that is no string passes null, which takes the placeholder away. The converted
        // string lives until the call ends, long enough for GTK to copy it.
        gtk_entry_set_placeholder_text(GTK_ENTRY(s->main), is(hint, Type::string) ? string::to_utf8(hint).c_str() : nullptr);
    } else if (r->kind == Kind::area) {
        // A stop of 16 dialog units (4 characters), or `tabs` n characters.
        Cell tabs = option(options, "tabs");
        int chars = is(tabs, Type::integer) && int_of(tabs) > 0 ? int_of(tabs) : 4;
        // The width of one "M" in the widget's present font stands for a character: 4 characters
        // of 9 pixels put the stop at 36. `apply_bits` sets the font before the options, so a font
        // set in the same pass is the one measured.
        PangoLayout* l = gtk_widget_create_pango_layout(s->main, "M");
        int cw = 8, ch;
        pango_layout_get_pixel_size(l, &cw, &ch);
        g_object_unref(l);
        // One stop is enough, as Pango repeats the distance beyond the last one. TRUE says the
        // position is in pixels.
        PangoTabArray* ta = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, chars * cw);
        gtk_text_view_set_tabs(GTK_TEXT_VIEW(s->main), ta);
        pango_tab_array_free(ta);
    }
}

// --- items --------------------------------------------------------------------------------

void set_items(const Cell& face_in, uint32_t window) {
    Cell face = face_in;
    collector::Root keep(face);
    auto [w, r, s] = parts_of(window);
    if (!r || !s) return;
    Applying a(s);
    Cell data = get_facet(face, facet::data);
    Cell sel = get_facet(face, facet::selected);
    if (r->kind == Kind::text_list) {
        GtkListStore* store = list_store(s);
        // The list is emptied whatever `data` holds, so `none` shows an empty list; a combo below
        // keeps its items unless `data` is a block or a hash.
        gtk_list_store_clear(store);
        each_value(data, [&](const Cell& v, int32_t) {
            if (is_string_like(v)) gtk_list_store_insert_with_values(store, nullptr, -1, 0, text_of(v).c_str(), -1);
        });
        // Clearing the store took the selection with it, so the row is chosen again from the
        // facet. A facet without an integer is set to -1, for no row.
        if (is(sel, Type::integer)) select_row(s, int_of(sel));
        else set_facet_quiet(face, facet::selected, integer_cell(-1));
        return;
    }
    GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(s->main);
    if (is(data, Type::block) || is(data, Type::hash)) {
        gtk_combo_box_text_remove_all(combo);
        each_value(data, [&](const Cell& v, int32_t) {
            if (is_string_like(v)) gtk_combo_box_text_append_text(combo, text_of(v).c_str());
        });
    }
    Cell text = get_facet(face, facet::text);
    // A drop-list follows `selected`. A drop-down prefers its `text`, since what is typed there
    // need not be one of the items; it falls back on `selected` only when `text` is no string.
    if (r->kind == Kind::drop_list || !is(text, Type::string)) {
        if (is(sel, Type::integer)) gtk_combo_box_set_active(GTK_COMBO_BOX(combo), int_of(sel) - 1);
    } else if (GtkWidget* e = gtk_bin_get_child(GTK_BIN(combo))) {
        gtk_entry_set_text(GTK_ENTRY(e), string::to_utf8(text).c_str());
    }
}

namespace {

bool action_in(const Cell& action, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (word_is(action, n)) return true;
    return false;
}

// The native items of a list, a combo or a tab panel, by native position.
struct NativeItems {
    // Which pointer is set tells the three cases apart: `tabs` for a tab panel, `store` for a
    // text-list, and neither for a combo, which is reached through `s->main`.
    ViewState* s;
    GtkListStore* store = nullptr;       // text-list
    GtkNotebook* tabs = nullptr;         // tab-panel
    std::vector<GtkWidget*> kept;        // tab-panel: page faces taken out, put back after

    int count() const {
        if (tabs) return gtk_notebook_get_n_pages(tabs);
        return store ? gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store), nullptr)
                     : gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(s->main)), nullptr);
    }
    void remove(int p) {
        if (tabs) {
            GtkWidget* page = s->pages[size_t(p)];
            // The faces must leave the page before it goes, or they would be destroyed with it.
            // `s->pages` is cut at the same position, so entry p stays the page of tab p.
            take_out(page, kept);
            gtk_notebook_remove_page(tabs, p);
            s->pages.erase(s->pages.begin() + p);
        } else if (store) {
            GtkTreeIter it;
            if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &it, nullptr, p)) gtk_list_store_remove(store, &it);
        } else {
            gtk_combo_box_text_remove(GTK_COMBO_BOX_TEXT(s->main), p);
        }
    }
    void insert(int at, const std::string& t) {
        if (tabs) {
            GtkWidget* page = fixed_new();
            // A page is made visible before it goes in, as GTK does not switch to a hidden one.
            gtk_widget_show(page);
            gtk_notebook_insert_page(tabs, page, caption_label(t), at);
            s->pages.insert(s->pages.begin() + at, page);
        } else if (store) {
            gtk_list_store_insert_with_values(store, nullptr, at, 0, t.c_str(), -1);
        } else {
            gtk_combo_box_text_insert_text(GTK_COMBO_BOX_TEXT(s->main), at, t.c_str());
        }
    }
};

// Items follow a change inside `data` in two phases: the values about to go
// are deleted before the series changes, the values that came are inserted
// after, each at its native position (string-like values only count). A tab
// panel's pages follow their tabs, and the page faces are placed again.
void change_items(const Cell& face, uint32_t window, const Cell& action, int32_t index, int32_t part) {
    auto [w, r, s] = parts_of(window);
    if (!r || !s) return;
    Applying a(s);
    Cell data = get_facet(face, facet::data);
    if (!is(data, Type::block) && !is(data, Type::hash)) return;
    NativeItems items{s, nullptr, nullptr, {}};
    if (r->kind == Kind::text_list) items.store = list_store(s);
    if (r->kind == Kind::tab_panel) items.tabs = GTK_NOTEBOOK(s->main);
    // Both `index` and this end count from the head of the series, so items before its current
    // position are counted as well.
    int32_t total = int32_t(series_index(data)) + block::rs_length(data);
    int32_t p = native_position(data, index);
    if (action_in(action, {"remove", "take", "clear", "reverse", "put", "poke", "move"})) {
        if (word_is(action, "move")) return;
        // Clearing from the head empties a list or a combo in one call. Tabs take the loop below
        // instead, because each page has faces to be taken out first.
        if (word_is(action, "clear") && index == 0 && !items.tabs) {
            if (items.store) gtk_list_store_clear(items.store);
            else gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(s->main));
            return;
        }
        // p stays put while i moves on, as each removal brings the next item down to p. In ["a" 1
        // "b" "c"] with index 1 and part 2, p is 1: the number has no item, "b" is removed, and
        // "c" is then at 1.
        for (int32_t i = index; i < index + part && i < total; ++i) {
            if (!is_string_like(*block::rs_abs_at(data, i)) || p >= items.count()) continue;
            items.remove(p);
        }
    } else if (action_in(action, {"inserted", "appended", "poked", "put-ed", "reversed", "moved", "changed"})) {
        for (int32_t i = index; i < index + part && i < total; ++i) {
            const Cell& v = *block::rs_abs_at(data, i);
            if (!is_string_like(v)) continue;
            // p moves on after each insertion, so the new values keep their order: two strings put
            // in after one existing item land at 1 and 2. The minimum keeps the position inside
            // the native items.
            items.insert(std::min(p, items.count()), text_of(v));
            ++p;
        }
    }
    if (!items.tabs) return;
    // The faces are placed first and the references dropped after, since between the two these
    // references may be all that keeps them alive.
    replace_pages(face);
    for (GtkWidget* k : items.kept) g_object_unref(k);
    int n = items.count();
    // GTK picks the page that becomes current when one goes, and the face follows it. `last_tab`
    // counts from 0 and `selected` from 1; with no tabs left they are -1 and 1.
    int current = gtk_notebook_get_current_page(items.tabs);
    s->last_tab = n > 0 ? current : -1;
    set_facet_quiet(face, facet::selected, integer_cell(n > 0 ? current + 1 : 1));
    if (n > 0) show_page(face, current + 1);
}

}  // namespace

// --- tabs -----------------------------------------------------------------------------------

void set_tabs(const Cell& face_in, uint32_t window, int32_t page) {
    Cell face = face_in;
    collector::Root keep(face);
    GtkWidget* w = windows::get(window);
    ViewState* s = state_of(w);
    if (!s || !GTK_IS_NOTEBOOK(s->main)) return;
    Applying a(s);
    GtkNotebook* nb = GTK_NOTEBOOK(s->main);
    // The pages' faces are kept out while the pages are made again.
    std::vector<GtkWidget*> kept;
    // The loop's `page` is a widget and hides the parameter of the same name, the wanted tab
    // number, which is read further down.
    for (GtkWidget* page : s->pages) take_out(page, kept);
    ++s->applying;  // no switch-page events while the tabs are rebuilt
    while (gtk_notebook_get_n_pages(nb) > 0) gtk_notebook_remove_page(nb, -1);
    // The old pages went with their tabs, so the entries must not be used again. The new ones are
    // added in tab order, passing over values that are not strings, which keeps positions equal to
    // those of `native_position`.
    s->pages.clear();
    each_value(get_facet(face, facet::data), [&](const Cell& v, int32_t) {
        if (!is_string_like(v)) return;
        GtkWidget* page = fixed_new();
        gtk_widget_show(page);
        gtk_notebook_append_page(nb, page, caption_label(text_of(v)));
        s->pages.push_back(page);
    });
    --s->applying;
    replace_pages(face);
    for (GtkWidget* k : kept) g_object_unref(k);
    int32_t n = int32_t(s->pages.size());
    // A positive `page` overrides `selected` for this rebuild; otherwise the facet decides.
    Cell sel = page > 0 ? integer_cell(page) : get_facet(face, facet::selected);
    if (is(sel, Type::integer) && n > 0) {
        // A number past either end takes the nearest tab: 5 of 3 tabs becomes 3. Only when it came
        // from the facet is it written back, so a `selected` still waiting to be applied is not
        // overwritten.
        int32_t at = std::clamp(int_of(sel), 1, n);
        if (page <= 0) set_facet_quiet(face, facet::selected, integer_cell(at));
        ++s->applying;
        gtk_notebook_set_current_page(nb, at - 1);
        --s->applying;
        // No events run during this switch, so what `tab_switched` would do, noting the tab and
        // showing its page, is done here by hand.
        s->last_tab = at - 1;
        show_page(face, at);
    } else {
        set_facet_quiet(face, facet::selected, integer_cell(1));
        s->last_tab = n > 0 ? 0 : -1;
    }
}

// A title changed in place: only its own tab is renamed.
void retitle_tab(const Cell& face, uint32_t window, const Cell& title) {
    ViewState* s = state_of(window);
    Cell data = get_facet(face, facet::data);
    if (!s || !GTK_IS_NOTEBOOK(s->main) || !(is(data, Type::block) || is(data, Type::hash))) return;
    int32_t total = int32_t(series_index(data)) + block::rs_length(data);
    for (int32_t i = 0; i < total; ++i) {
        const Cell& v = *block::rs_abs_at(data, i);
        // The title is found by identity, not by its text: the value must share its series with
        // the string that changed, so another tab with the same wording is not taken for it.
        if (!is_string_like(v) || series_node(v) != series_node(title)) continue;
        size_t p = size_t(native_position(data, i));
        // The tab's position comes from `data`, which may hold more strings than there are pages,
        // so it is checked before use.
        if (p < s->pages.size())
            gtk_notebook_set_tab_label(GTK_NOTEBOOK(s->main), s->pages[p], caption_label(text_of(v)));
        return;
    }
}

// A script's choice of tab takes the path of a click: `select` (which may
// refuse it), the page shown, `change`, `selected`.
void select_tab(const Cell&, uint32_t window, int n) {
    ViewState* s = state_of(window);
    if (!s || !GTK_IS_NOTEBOOK(s->main)) return;
    GtkNotebook* nb = GTK_NOTEBOOK(s->main);
    int count = gtk_notebook_get_n_pages(nb);
    if (count == 0) return;
    n = std::clamp(n, 1, count);
    // Choosing the tab already shown does nothing and raises no events.
    if (gtk_notebook_get_current_page(nb) == n - 1) return;
    // This may run inside an `Applying`, whose count would keep the handlers quiet. It is set to 0
    // for the switch and then put back to its old value, not to 0, so the outer guard still holds.
    int saved = s->applying;
    s->applying = 0;
    gtk_notebook_set_current_page(nb, n - 1);
    s->applying = saved;
}

// Called by the tab panel's switch-page handlers (widget_signals.cpp).
void tab_switched(uint32_t window, int page) {
    ViewState* s = state_of(window);
    if (!s) return;
    Cell face = face_of(window);
    collector::Root keep(face);
    // The page is noted and shown before the event, so a script handling `change` meets the new
    // page. `selected` is written only after it, and during the handler it still holds the earlier
    // tab.
    s->last_tab = page;
    show_page(face, page + 1);
    send(window, evt::change, integer_cell(page + 1));
    // The handler may have closed the window or changed the face, so it is looked up again and
    // written to only if it is still there.
    face = face_of(window);
    if (is(face, Type::object)) set_facet_quiet(face, facet::selected, integer_cell(page + 1));
}

// --- pane order ---------------------------------------------------------------------------

// The children of a container are drawn in their order: the pane's faces are
// put back in pane order (the last on top) when their order differs. Edge
// scroll bars go back above their face.
static void order_pane(const Cell& face_in, uint32_t window) {
    Cell face = face_in;
    collector::Root keep(face);
    auto [w, r, s] = parts_of(window);
    // The faces of a tab panel each live in a page of their own, so there is no common order to
    // keep.
    if (!r || r->kind == Kind::tab_panel) return;
    GtkWidget* container = r->inner;
    if (!container || !GTK_IS_FIXED(container)) return;
    std::vector<uint32_t> handles;
    each_value(get_facet(face, facet::pane), [&](const Cell& f, int32_t) {
        if (!is(f, Type::object)) return;
        uint32_t h = face_handle(f);
        // Only faces whose widget sits directly in this container take part; one without a widget,
        // or placed elsewhere, would make the two orders differ for ever.
        if (GtkWidget* fw = windows::get(h); fw && gtk_widget_get_parent(fw) == container) handles.push_back(h);
    });
    std::vector<GtkWidget*> now;
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    // Collects the present order of the same faces, leaving out children that are not faces of the
    // pane, such as scroll bars.
    for (GList* l = children; l; l = l->next)
        for (uint32_t h : handles)
            if (windows::get(h) == l->data) now.push_back(GTK_WIDGET(l->data));
    g_list_free(children);
    // When the order already agrees nothing is taken out, which spares the widgets a needless
    // removal.
    bool same = now.size() == handles.size();
    for (size_t i = 0; same && i < now.size(); ++i) same = now[i] == windows::get(handles[i]);
    if (same) return;
    // A container adds at its end, so putting back every face in turn gives the pane's order. With
    // a pane of A, B, C drawn as A, C, B all three are moved, each followed by its own bars.
    for (uint32_t h : handles) {
        auto [fw, fr, fs] = parts_of(h);
        std::vector<GtkWidget*> moving{fw};
        if (fs)
            for (GtkWidget* bar : fs->bars)
                if (bar && gtk_widget_get_parent(bar) == container) moving.push_back(bar);
        for (GtkWidget* m : moving) {
            int x, y, cw, ch;
            // The position is read before the removal, as it is lost once the widget has left the
            // container.
            fixed_rect(m, x, y, cw, ch);
            // Keeps the widget alive between leaving the container and going back; after that the
            // container holds it again.
            g_object_ref(m);
            gtk_container_remove(GTK_CONTAINER(container), m);
            fixed_place(container, m, x, y, cw, ch);
            g_object_unref(m);
        }
    }
}

static gboolean order_pane_later(gpointer data) {
    // The handle travels in the pointer itself, so there is nothing to free, and the face is
    // looked up only now: a window closed in the meantime gives no object and the pass does
    // nothing.
    uint32_t window = GPOINTER_TO_UINT(data);
    Cell face = face_of(window);
    if (is(face, Type::object)) order_pane(face, window);
    return G_SOURCE_REMOVE;
}

// --- update-view ------------------------------------------------------------------------

namespace {

void apply_flags(const Cell& face, uint32_t window) {
    auto [w, r, s] = parts_of(window);
    if (!r || !s) return;
    r->native_flags = get_flags(get_facet(face, facet::flags));
    if (r->kind == Kind::field) {
        // Flag 0x80000 hides what is typed. Visibility is set on each pass, so taking the flag
        // away shows the text again.
        bool password = (r->native_flags & 0x80000) != 0;
        gtk_entry_set_visibility(GTK_ENTRY(s->main), !password);
        if (password) gtk_entry_set_invisible_char(GTK_ENTRY(s->main), 0x25CF);
        gtk_widget_grab_focus(s->main);
    }
}

void apply_visible(const Cell& face, uint32_t window) {
    GtkWidget* w = windows::get(window);
    WidgetRecord* r = record_of(w);
    if (!r) return;
    bool on = logic_facet(face, facet::visible_q, true);
    if (r->kind == Kind::window) {
        // A window already on screen is not shown again; opening goes through the spine rather
        // than a bare GTK call.
        if (on && !gtk_widget_get_visible(w)) spine::show_window(window);
        else if (!on) gtk_widget_hide(w);
        return;
    }
    on ? gtk_widget_show(w) : gtk_widget_hide(w);
    // The bars are widgets of their own beside the face, so they have to be brought in line after
    // it is shown or hidden.
    place_bars(window);
}

// A caret base shows only while it is enabled: a disabled caret is one that
// has nowhere to stand (no line read, or its line scrolled out of view).
void apply_enabled(const Cell& face, uint32_t window) {
    GtkWidget* w = windows::get(window);
    WidgetRecord* r = record_of(w);
    if (!r) return;
    bool on = logic_facet(face, facet::enabled_q, true);
    if (r->kind == Kind::base && is(option(get_facet(face, facet::options), "caret"), Type::object))
        on && logic_facet(face, facet::visible_q, true) ? gtk_widget_show(w) : gtk_widget_hide(w);
    gtk_widget_set_sensitive(w, on);
}

void apply_bits(const Cell& face, uint32_t window, uint32_t bits) {
    GtkWidget* w = windows::get(window);
    WidgetRecord* r = record_of(w);
    if (!r) return;
    // Copied out, as the steps below look the widget and its record up afresh instead of relying
    // on `r` after other appliers have run.
    Kind kind = r->kind;
    if (bits & 0x2) {
        Cell offset = get_facet(face, facet::offset);
        check_coords(offset);
        // A pair is turned into a point in the facet too, so 10x20 reads back as the point 10, 20
        // with float parts.
        if (is(offset, Type::pair))
            set_facet_quiet(face, facet::offset,
                            point_cell(Type::point2d, float(pair_x(offset)), float(pair_y(offset))));
        place_face(face, window);
    }
    if (bits & 0x4) {
        Cell size = get_facet(face, facet::size);
        check_coords(size);
        // Must be done before `place_face`, which reads this bit to choose the type of the size it
        // writes for a tab page.
        if (WidgetRecord* rr = record_of(windows::get(window))) {
            rr->face_kind = (rr->face_kind & ~0x10u) | (is(size, Type::pair) ? 0x10u : 0u);
        }
        place_face(face, window);
        if (kind == Kind::slider || kind == Kind::progress) {
            ViewState* s = state_of(window);
            double wd = 0, ht = 0;
            coords(size, wd, ht);
            // The longer side is the track, in logical units; a square counts as horizontal, as
            // only a greater height makes it vertical.
            s->length = std::trunc(std::max(wd, ht));
            s->vertical = ht > wd;
            if (kind == Kind::slider) {
                Applying a(s);
                // At least 1, so the range is not empty for a face of size 0.
                gtk_range_set_range(GTK_RANGE(s->main), 0, std::max(s->length, 1.0));
            }
            // The position depends on the length, so it is worked out again: 0.5 stands at 100 on
            // a length of 200 and must move to 150 when the length becomes 300.
            apply_data(face, window);
        }
        // The page area has changed with the panel, and each face in it takes its size from there.
        if (kind == Kind::tab_panel) replace_pages(face);
    }
    if (bits & 0x8) apply_text(face, window);
    if (bits & 0x80) {
        // Tabs made again keep the page shown so far when a new `selected`
        // waits: that choice then takes the click path like any other.
        ViewState* s = state_of(window);
        // With the second tab shown and a new `selected` of 3, the tabs are rebuilt on 2, and
        // `apply_selected` then switches to 3 with its events. The maximum covers a panel that had
        // no tabs, whose `last_tab` is -1.
        if (kind == Kind::tab_panel && (bits & 0x400) && s) set_tabs(face, window, std::max(s->last_tab + 1, 1));
        else apply_data(face, window);
    }
    if (bits & 0x100) apply_enabled(face, window);
    if (bits & 0x200) apply_visible(face, window);
    if (bits & 0x400) apply_selected(face, window);
    if (bits & 0x800) apply_flags(face, window);
    if (bits & 0x400000) {
        if (GtkWidget* ww = windows::get(window)) gtk_widget_queue_draw(ww);
    }
    if (bits & 0x20) apply_color(face, window);
    if (bits & 0x4000) order_pane(face, window);
    if (bits & 0x10000) set_rate(window, get_facet(face, facet::rate));
    if (bits & 0x80000) apply_font(face, window);
    if (bits & 0x40000) apply_para(face, window);
    if (bits & 0x40) set_menu_bar(face, window);
    if (bits & 0x10) apply_image(face, window);
    if (bits & 0x1000) {
        set_cursor(window, get_facet(face, facet::options));
        apply_options(face, window);
    }
    // Last, as it runs script code: the other facets are in by then.
    if (bits & 0x80 && kind == Kind::radio) {
        Cell data = get_facet(face, facet::data);
        // Only an explicit false counts as turned off; `none` shows the same but is not reported.
        if (is(data, Type::logic) && !logic_of(data)) radio_turned_off(window);
    }
}

}  // namespace

void update_view(const Cell& face_in) {
    Cell face = face_in;
    collector::Root keep(face);
    // A text box is laid out again before it is next measured, shown or not.
    if (word_is(get_facet(face, facet::type), "rich-text")) {
        // Done ahead of the checks on the handle, so a face without a widget is marked as well.
        Cell handles = get_field(face, "handles");
        if (is(handles, Type::block) && block::rs_length(handles) > 0)
            *block::rs_abs_at(handles, int32_t(series_index(handles)) + block::rs_length(handles) - 1) =
                logic_cell(true);
    }
    // Without a handle in the state there is no widget yet: the function returns with the mask
    // untouched, and the marked bits wait.
    Cell* h = state_item(face, 0);
    if (!h || !is(*h, Type::handle)) return;
    uint32_t window = face_handle(face);
    GtkWidget* w = windows::get(window);
    if (!w) return;
    Cell* mask = state_item(face, 1);
    if (!mask || !is(*mask, Type::integer)) return;
    uint32_t bits = uint32_t(int_of(*mask));
    *mask = integer_cell(0);
    // With no facet changed, nothing is applied.
    if (!bits) return;
    DpiContext dpi_context(window);
    try {
        apply_bits(face, window, bits);
    } catch (const unwind::Thrown&) {
        // The state is looked up again, as code run by an applier may have replaced it. The bits
        // are merged, not written over: with 0x8 taken and 0x80 marked meanwhile, the mask becomes
        // 0x88. The whole set returns, so facets already applied are applied again next time.
        if (Cell* m = state_item(face, 1); m && is(*m, Type::integer)) *m = integer_cell(int32_t(uint32_t(int_of(*m)) | bits));
        throw;
    }
}

// owner word value action new index part
void update_facet(Cell* args) {
    const Cell& owner = args[0];
    const Cell& word = args[1];
    const Cell& action = args[3];
    // A missing index or part counts as 0, and with a part of 0 the loops over changed values do
    // nothing.
    int32_t index = is(args[5], Type::integer) ? int_of(args[5]) : 0;
    int32_t part = is(args[6], Type::integer) ? int_of(args[6]) : 0;
    uint32_t window = face_handle(owner);
    WidgetRecord* r = record_of(windows::get(window));
    if (word_is(word, "pane")) {
        // A move inside one pane is told before the faces move and never
        // after: their order is put right on the next pass of the loop. At
        // high priority, as a pass runs only the sources of the highest
        // priority ready: at idle priority a `wait` whose time was up when
        // it began, or a pass with events waiting, left the order wrong.
        if (r && word_is(action, "move")) {
            g_idle_add_full(G_PRIORITY_HIGH, order_pane_later, GUINT_TO_POINTER(window), nullptr);
            return;
        }
        // Other actions, `remove` among them, end here without placing anything.
        if (!r || !action_in(action, {"inserted", "poke", "put", "moved", "changed", "appended", "poked", "reversed"})) return;
        Cell value = args[2];
        collector::Root keep(value);
        Cell o = owner;
        collector::Root keep_owner(o);
        int32_t total = is(value, Type::block) ? int32_t(series_index(value)) + block::rs_length(value) : 0;
        for (int32_t i = index; i < index + part && i < total; ++i) {
            Cell f = *block::rs_abs_at(value, i);
            if (!is(f, Type::object)) continue;
            collector::Root keep_face(f);
            // Faces put into an ordinary pane become visible. In a tab panel that is left to
            // `show_page`, or every page's face would claim to be shown.
            if (r->kind != Kind::tab_panel) set_facet_quiet(f, facet::visible_q, logic_cell(true));
            uint32_t h = face_handle(f);
            ViewState* s = state_of(h);
            if (!s) continue;
            // Must come before the placement, which finds the container through the parent.
            s->parent = window;
            place_face(f, h);
            if (r->kind != Kind::tab_panel) gtk_widget_show(windows::get(h));
        }
        // Each face went in at the end of the container, so the order is set right once they are
        // all there.
        order_pane(o, window);
        return;
    }
    if (word_is(word, "data") && r) {
        // A sorted list, and a combo change with a part of 0, cannot be followed item by item;
        // they fall through to `update_view`, which applies whatever bits are marked.
        bool list = r->kind == Kind::text_list && !word_is(action, "sort");
        bool combo = (r->kind == Kind::drop_list || r->kind == Kind::drop_down) && part != 0;
        if (list || combo) {
            change_items(owner, window, action, index, part);
            return;
        }
        if (r->kind == Kind::tab_panel) {
            // A string as the value means a title was edited in place, so pages and faces stay;
            // otherwise `data` itself changed and tabs come or go.
            if (is_string_like(args[2])) retitle_tab(owner, window, args[2]);
            else change_items(owner, window, action, index, part);
            return;
        }
    }
    update_view(owner);
}

}  // namespace zan::gui::views
