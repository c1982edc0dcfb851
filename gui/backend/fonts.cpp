// Fonts and paragraphs of widgets, and text measurement (size-text).
//
// A font object's `state` block holds [scaled font, renderer's description,
// font at 96 DPI]: items 1 and 3 are handle!s (class font) of
// PangoFontDescriptions in the externals table, freed by the collector once
// no value holds them. The size is absolute (pixels at the DPI), so a
// measurement with the 96-DPI font is already in face units.
//
// Paragraphs become label and entry alignments, button label alignment and
// text view justification and wrapping. A `text` is left and top aligned by
// default and wraps; `middle` centres it vertically, `bottom` stays at the
// top (a static control has no bottom alignment).
#include <cmath>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "gui/backend/spine.h"
#include "gui/backend/text_box.h"
#include "gui/backend/views.h"
#include "platform/gtk_start.h"
#include "runtime/collector.h"
#include "runtime/externals.h"
#include "runtime/memory.h"

namespace zan::gui::views {

namespace {

// Zero means not registered yet; font_kind() fills it in on first use.
int g_font_kind = 0;

// The externals table hands its resources over as void*, so this adapts the call to Pango's typed
// free function.
void free_description(void* p) { pango_font_description_free(static_cast<PangoFontDescription*>(p)); }

// Registers the kind once and answers the same number afterwards. cached() and take_item() compare
// a handle's kind with it before they treat its resource as a font.
int font_kind() {
    if (!g_font_kind) g_font_kind = externals::register_kind("font", free_description);
    return g_font_kind;
}

Cell field(const Cell& obj, const char* name) { return get_field(obj, name); }

// The default GUI font: gtk-font-name as the back end read it at start.
std::string default_family() {
    // Anything but a string in that field falls back to the generic family "Sans", so a
    // description is given a family even before the field is filled.
    Cell f = spine::system_field({"view", "fonts", "system"});
    return is(f, Type::string) ? string::to_utf8(f) : std::string("Sans");
}
double default_size() {
    Cell s = spine::system_field({"view", "fonts", "size"});
    return is(s, Type::integer) && int_of(s) > 0 ? int_of(s) : 10.0;
}

// A style is either a single word or a block of words, and both forms are accepted here. Any other
// value, none included, has no style.
bool has_style(const Cell& style, const char* name) {
    if (word_is(style, name)) return true;
    bool found = false;
    if (is(style, Type::block)) {
        // rs_abs_at counts from the head of the buffer, so the block's own index is added to each
        // step.
        int32_t n = block::rs_length(style), at = int32_t(series_index(style));
        for (int32_t i = 0; i < n; ++i) found = found || word_is(*block::rs_abs_at(style, at + i), name);
    }
    return found;
}

// A font's size in points: its own, else the default GUI font's.
double points_of(const Cell& font) {
    Cell size = is(font, Type::object) ? field(font, "size") : none_cell();
    // Only a positive integer counts as a size; none, zero, negative numbers and other types take
    // the default.
    return is(size, Type::integer) && int_of(size) > 0 ? int_of(size) : default_size();
}

// Builds a new description that the caller owns: it is either freed by the caller or handed to
// store(). A font that is not an object gives the default family and size without styles.
PangoFontDescription* make_description(const Cell& font, double dpi_value) {
    PangoFontDescription* d = pango_font_description_new();
    Cell name = is(font, Type::object) ? field(font, "name") : none_cell();
    std::string family = is(name, Type::string) ? render::font_family_name(string::to_utf8(name)) : default_family();
    pango_font_description_set_family(d, family.c_str());
    // A point is 1/72 inch, so points * DPI / 72 gives pixels, and Pango counts in 1/1024 of
    // those. 12 points at 96 DPI are 16 pixels, stored as 16384. Being absolute, the size is not
    // scaled again by the resolution of a Pango context.
    pango_font_description_set_absolute_size(d, points_of(font) * dpi_value / 72.0 * PANGO_SCALE);
    Cell style = is(font, Type::object) ? field(font, "style") : none_cell();
    if (has_style(style, "bold")) pango_font_description_set_weight(d, PangoWeight(700));
    if (has_style(style, "italic")) pango_font_description_set_style(d, PANGO_STYLE_ITALIC);
    return d;
}

// Answers a pointer into the state block itself, so a write through it changes the font object. It
// is null when the font is no object, has no state block, or the block is too short to hold the
// item. Items count from zero at the block's current position.
Cell* state_slot(const Cell& font, int item) {
    Cell* st = is(font, Type::object) ? context::get_by_symbol(symbol::make("state"), object::context_node(font)) : nullptr;
    if (!st || !is(*st, Type::block) || block::rs_length(*st) <= item) return nullptr;
    return block::rs_abs_at(*st, int32_t(series_index(*st)) + item);
}

// Looks a font up without making one. The index is tested for being negative before its kind is
// asked for, and a handle of another kind counts as no font. The description still belongs to the
// externals table, so callers must not free it.
PangoFontDescription* cached(const Cell& font, int item) {
    Cell* h = state_slot(font, item);
    if (!h || !is(*h, Type::handle) || int32_t(h->w3) < 0 || externals::kind_of(int32_t(h->w3)) != font_kind())
        return nullptr;
    return static_cast<PangoFontDescription*>(externals::resource(int32_t(h->w3)));
}

// Takes ownership of d: it goes into the externals table or is freed here, and the caller must not
// use it afterwards. The slot is overwritten without a look at its old handle, so callers come
// here only when cached() found nothing there.
void store(const Cell& font_in, int item, PangoFontDescription* d) {
    Cell font = font_in;
    collector::Root keep(font);
    Cell* st = context::get_by_symbol(symbol::make("state"), object::context_node(font));
    // An object without a state field has nowhere to keep the font. The description is freed, and
    // font_of() then answers null.
    if (!st) {
        pango_font_description_free(d);
        return;
    }
    // First font for this object: the field gets a block of three none cells, so that each item
    // has a slot to be written to.
    if (!is(*st, Type::block)) {
        Cell blk;
        collector::Root kb(blk);
        block::make_at(blk, 3);
        for (int k = 0; k < 3; ++k) block::rs_append(blk, none_cell());
        // The field is looked up again rather than through the earlier pointer, which was taken
        // before the block was allocated.
        if ((st = context::get_by_symbol(symbol::make("state"), object::context_node(font)))) *st = blk;
    }
    Cell blk = *context::get_by_symbol(symbol::make("state"), object::context_node(font));
    collector::Root kb(blk);
    while (block::rs_length(blk) < 3) block::rs_append(blk, none_cell());
    // The record's index goes into the handle cell, where cached() and take_item() read it back.
    int32_t index = externals::add(d, font_kind());
    *block::rs_abs_at(blk, int32_t(series_index(blk)) + item) = make_cell(Type::handle, 4, uint32_t(index), uint32_t(index));
}

// Takes an item's font out of the state; answers its externals record (-1: none).
int32_t take_item(const Cell& font, int item) {
    // Emptying the slot makes cached() miss, so the next font_of() builds a new font. The record
    // itself is not released here: the caller gets its index and has to remove it.
    Cell* h = state_slot(font, item);
    if (!h || !is(*h, Type::handle)) return -1;
    int32_t index = int32_t(h->w3) >= 0 && externals::kind_of(int32_t(h->w3)) == font_kind() ? int32_t(h->w3) : -1;
    *h = none_cell();
    return index;
}

// Turns an alignment word into the fraction GTK uses, from 0 (left or top) to 1 (right or bottom).
// A none or an unknown word gives `otherwise`. The three results are exact in a float, so callers
// may compare them with ==.
float align_of(const Cell& v, const char* low, const char* mid, const char* high, float otherwise) {
    if (word_is(v, low)) return 0.0f;
    if (word_is(v, mid)) return 0.5f;
    if (word_is(v, high)) return 1.0f;
    return otherwise;
}

}  // namespace

// Answers the font's description, making and caching it on first use. The result is borrowed from
// the externals table and lasts no longer than its record there: update_font() and
// leave_font_and_para() remove that record. Null means no object, or an object without a state
// field.
PangoFontDescription* font_of(const Cell& font_in, bool scaled) {
    Cell font = font_in;
    collector::Root keep(font);
    // Slots counted from zero: 0 holds the font at the screen's DPI, 2 the one at 96 DPI.
    int item = scaled ? 0 : 2;
    if (!is(font, Type::object)) return nullptr;
    if (PangoFontDescription* d = cached(font, item)) return d;
    // The 96-DPI twin is made first, as the scaled one is asked for.
    if (scaled && !cached(font, 2)) store(font, 2, make_description(font, 96.0));
    // With a DPI factor of 1.25 the scaled font is made for 120 DPI, so 12 points become 20 pixels
    // instead of 16.
    store(font, item, make_description(font, scaled ? 96.0 * dpi_factor() : 96.0));
    // Read back from the slot instead of keeping the new pointer, because store() may have freed
    // the description.
    return cached(font, item);
}

// Puts a face's font on its widget in separate parts: family, size, weight and slant as a font
// override, then the colour, then underline and strike as text attributes, then anti-aliasing as
// cairo options. A window without a view state or record is left alone.
void apply_font(const Cell& face_in, uint32_t window) {
    Cell face = face_in;
    collector::Root keep(face);
    ViewState* s = state_of(window);
    WidgetRecord* r = record_of(windows::get(window));
    if (!s || !r) return;
    // These kinds get no font override on a widget; a redraw is all that is queued for them.
    if (r->kind == Kind::base || r->kind == Kind::rich_text || r->kind == Kind::camera) {
        gtk_widget_queue_draw(s->main);
        return;
    }
    Cell font = get_facet(face, facet::font);
    // A window's font is set on its inner widget, not on the top-level one.
    GtkWidget* target = r->kind == Kind::window ? r->inner : s->main;
    // GTK 3 marks the override calls as deprecated; the pair of macros silences the compiler
    // warnings between them.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!is(font, Type::object)) {
        // A null override removes the one set earlier, so the theme's font shows again; the colour
        // below works the same way.
        gtk_widget_override_font(target, nullptr);
        gtk_widget_override_color(target, GTK_STATE_FLAG_NORMAL, nullptr);
        return;
    }
    PangoFontDescription* d = font_of(font, true);
    gtk_widget_override_font(target, d);
    // A button's text is drawn by its child widget, which gets the override directly too.
    if (GtkWidget* child = GTK_IS_BUTTON(s->main) ? gtk_bin_get_child(GTK_BIN(s->main)) : nullptr)
        gtk_widget_override_font(child, d);
    Cell colour = field(font, "color");
    if (is(colour, Type::tuple)) {
        uint8_t b[12];
        tuple_bytes(colour, b);
        // The fourth part of a tuple is transparency while GDK wants opacity, so it is inverted: 0
        // is opaque, 255 invisible, and 128 gives about 0.5. A tuple of three parts is opaque.
        GdkRGBA c = {b[0] / 255.0, b[1] / 255.0, b[2] / 255.0, tuple_length(colour) >= 4 ? (255 - b[3]) / 255.0 : 1.0};
        gtk_widget_override_color(target, GTK_STATE_FLAG_NORMAL, &c);
    } else {
        // A font without a colour must also drop the colour of the font before it.
        gtk_widget_override_color(target, GTK_STATE_FLAG_NORMAL, nullptr);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Underline and strike are attributes of the text, not of the font.
    Cell style = field(font, "style");
    // The list is set even when it stays empty, since that is what clears an underline or strike
    // left by an earlier font.
    PangoAttrList* attrs = pango_attr_list_new();
    if (has_style(style, "underline")) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (has_style(style, "strike")) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    // The text sits in the widget itself for a label, or in the child for a button. A button
    // without a child falls through to null, as the type check is false for null.
    GtkWidget* label = GTK_IS_LABEL(s->main) ? s->main
                       : GTK_IS_BUTTON(s->main) && GTK_IS_LABEL(gtk_bin_get_child(GTK_BIN(s->main)))
                           ? gtk_bin_get_child(GTK_BIN(s->main))
                           : nullptr;
    if (label) gtk_label_set_attributes(GTK_LABEL(label), attrs);
    else if (GTK_IS_ENTRY(s->main)) gtk_entry_set_attributes(GTK_ENTRY(s->main), attrs);
    // The widget holds its own reference, so only ours is dropped here.
    pango_attr_list_unref(attrs);
    cairo_font_options_t* o = cairo_font_options_create();
    Cell aa = field(font, "anti-alias?");
    // Only an explicit false turns smoothing off; none, true and unknown words give greyscale.
    cairo_font_options_set_antialias(o, is(aa, Type::logic) && !logic_of(aa) ? CAIRO_ANTIALIAS_NONE
                                        : word_is(aa, "ClearType")           ? CAIRO_ANTIALIAS_SUBPIXEL
                                                                             : CAIRO_ANTIALIAS_GRAY);
    gtk_widget_set_font_options(target, o);
    cairo_font_options_destroy(o);
    // A new font can change the space the text needs, so a new layout is asked for, not just a
    // redraw.
    gtk_widget_queue_resize(target);
}

// Applies the whole paragraph each time, with the defaults of the widget's kind for whatever the
// paragraph leaves out or when there is none.
void apply_para(const Cell& face_in, uint32_t window) {
    Cell face = face_in;
    collector::Root keep(face);
    ViewState* s = state_of(window);
    WidgetRecord* r = record_of(windows::get(window));
    if (!s || !r) return;
    Cell para = get_facet(face, facet::para);
    bool given = is(para, Type::object);
    Cell align = given ? field(para, "align") : none_cell();
    Cell valign = given ? field(para, "v-align") : none_cell();
    Cell wrap_v = given ? field(para, "wrap?") : none_cell();
    // A paragraph wraps unless its `wrap?` is false or some other non-logic value. Without a
    // paragraph this is false, and the kinds below add their own default: a text then wraps, an
    // area does not.
    bool wrap = given && (is(wrap_v, Type::none) || (is(wrap_v, Type::logic) && logic_of(wrap_v)));
    switch (r->kind) {
    case Kind::text: {
        GtkLabel* l = GTK_LABEL(s->main);
        float x = align_of(align, "left", "center", "right", 0.0f);
        gtk_label_set_xalign(l, x);
        // xalign places the text as a whole within the label, while justify aligns the lines with
        // one another; wrapped text needs both.
        gtk_label_set_justify(l, x == 0.5f ? GTK_JUSTIFY_CENTER : x == 1.0f ? GTK_JUSTIFY_RIGHT : GTK_JUSTIFY_LEFT);
        gtk_label_set_yalign(l, word_is(valign, "middle") ? 0.5f : 0.0f);
        bool wraps = !given || wrap;
        gtk_label_set_line_wrap(l, wraps);
        // A line that may not wrap is cut with an ellipsis at its end when it is too long.
        gtk_label_set_ellipsize(l, wraps ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
        break;
    }
    case Kind::button: case Kind::toggle: case Kind::check: case Kind::radio: {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(s->main));
        if (!GTK_IS_LABEL(child)) break;
        // Push buttons and toggles centre their caption, while check and radio captions start at
        // the left, next to the indicator.
        float centre = r->kind == Kind::button || r->kind == Kind::toggle ? 0.5f : 0.0f;
        gtk_label_set_xalign(GTK_LABEL(child), align_of(align, "left", "center", "right", centre));
        gtk_label_set_yalign(GTK_LABEL(child), align_of(valign, "top", "middle", "bottom", 0.5f));
        break;
    }
    case Kind::field: gtk_entry_set_alignment(GTK_ENTRY(s->main), align_of(align, "left", "center", "right", 0.0f)); break;
    case Kind::area: {
        float x = align_of(align, "left", "center", "right", 0.0f);
        gtk_text_view_set_justification(GTK_TEXT_VIEW(s->main), x == 0.5f   ? GTK_JUSTIFY_CENTER
                                                                 : x == 1.0f ? GTK_JUSTIFY_RIGHT
                                                                             : GTK_JUSTIFY_LEFT);
        // Breaks between words, and inside a word only when it does not fit on a line by itself.
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(s->main), wrap ? GTK_WRAP_WORD_CHAR : GTK_WRAP_NONE);
        break;
    }
    default: gtk_widget_queue_draw(s->main); break;
    }
}

// The unnamed argument is ignored: whichever field changed, the whole paragraph is applied again.
// A face without a state block or a type word is skipped.
void update_para(const Cell& face_in, int32_t) {
    Cell face = face_in;
    collector::Root keep(face);
    Cell st = get_facet(face, facet::state);
    if (!is(st, Type::block) || !is(get_facet(face, facet::type), Type::word)) return;
    if (uint32_t h = face_handle(face)) apply_para(face, h);
    st = get_facet(face, facet::state);
    if (block::rs_length(st) > 1) {
        Cell* mask = block::rs_abs_at(st, int32_t(series_index(st)) + 1);
        // Sets one bit of the mask and keeps the others, so changes already noted there are not
        // lost.
        if (is(*mask, Type::integer)) *mask = integer_cell(int_of(*mask) | 0x40000);
    }
}

// Name, size, style, angle and anti-aliasing make a new font; other fields
// (colour ...) are read when the font is applied.
void update_font(const Cell& font_in, int32_t index) {
    // Other indexes, 4 among them, leave the cached fonts as they are.
    if (index != 0 && index != 1 && index != 2 && index != 3 && index != 5) return;
    Cell font = font_in;
    collector::Root keep(font);
    // The old fonts go only after the new are made: the new handles differ.
    int32_t old_scaled = take_item(font, 0), old_plain = take_item(font, 2);
    // Both slots are empty now, so this one call refills both: font_of() makes the 96-DPI font on
    // the way to the scaled one.
    font_of(font, true);
    if (old_scaled >= 0) externals::remove(old_scaled, true);
    if (old_plain >= 0) externals::remove(old_plain, true);
}

namespace {

// Takes the face out of an object's `parent` block (compared by identity);
// answers how many users are left.
int32_t leave_users(const Cell& owner, const Cell& face) {
    Cell users = field(owner, "parent");
    // Without a block there is no list of users, and the caller sees zero, the same as when the
    // last one leaves.
    if (!is(users, Type::block)) return 0;
    Node n = series_node(users);
    // The whole buffer is searched from its head, wherever the block's current position is.
    int32_t total = series::buffer_length(users);
    for (int32_t i = 0; i < total; ++i) {
        const Cell& c = *block::rs_abs_at(users, i);
        // Two cells are the same object when they share a context node; a face with equal contents
        // but another node does not match.
        if (is(c, Type::object) && object::context_node(c) == object::context_node(face)) {
            // The offset and length are in bytes: for i = 2 the third cell is cut out. The search
            // ends at once, since the cells after it have moved and `c` no longer refers to the
            // face.
            series::close_gap(n, uint32_t(i) * sizeof(Cell), sizeof(Cell));
            memory::note_change(n);
            return total - 1;
        }
    }
    return total;
}

}  // namespace

// Detaches a face from the font and paragraph it shares with others. The Pango fonts are released
// when the last user leaves; the slots are emptied as well, so a font used again later simply gets
// new ones.
void leave_font_and_para(const Cell& face_in) {
    Cell face = face_in;
    collector::Root keep(face);
    Cell font = get_facet(face, facet::font);
    collector::Root keep_font(font);
    if (is(font, Type::object) && leave_users(font, face) == 0) {
        int32_t scaled = take_item(font, 0), plain = take_item(font, 2);
        if (scaled >= 0) externals::remove(scaled, true);
        if (plain >= 0) externals::remove(plain, true);
    }
    Cell para = get_facet(face, facet::para);
    // A paragraph holds no fonts to release, so the number of users left does not matter.
    if (is(para, Type::object)) leave_users(para, face);
}

// --- size-text -------------------------------------------------------------------------------

void text_size(const Cell& face_in, const Cell& text_in, Cell& out) {
    Cell face = face_in, text = text_in;
    collector::Root keep(face), keep_text(text);
    // The default font is the desktop's; ask for it when a display is there.
    if (!running() && platform::gtk::start()) ensure_started();
    Kind kind = kind_of_face(face);
    bool drawn = kind == Kind::base || kind == Kind::rich_text || kind == Kind::window || kind == Kind::panel;
    Cell font = get_facet(face, facet::font);
    // The default font is made for this call alone and freed below. One from font_of() belongs to
    // the font object, which is why the two pointers are kept apart.
    PangoFontDescription* own = is(font, Type::object) ? nullptr : make_description(none_cell(), 96.0);
    PangoFontDescription* d = own ? own : font_of(font, false);
    // One layout serves every measure: only what is set below differs.
    static PangoLayout* l = nullptr;
    // (pango notices a changed context by its serial on its own)
    if (!l) l = pango_layout_new(render::text_context());
    // The layout is kept between calls, so a wrap width left by an earlier measurement has to be
    // undone first.
    pango_layout_set_width(l, -1);
    pango_layout_set_font_description(l, d);
    std::string t = string::to_utf8(text);
    // Pango takes the length in bytes of UTF-8, not in characters.
    pango_layout_set_text(l, t.c_str(), int(t.size()));
    double scale = 1.0;
    if (drawn) {
        Cell para = get_facet(face, facet::para);
        Cell wrap = is(para, Type::object) ? field(para, "wrap?") : none_cell();
        double w = 0, h = 0;
        // Text is wrapped to the face's width only when a paragraph asks for it and the width is
        // positive. A face 200 wide gives 204800 Pango units.
        if (is(para, Type::object) && (is(wrap, Type::none) || (is(wrap, Type::logic) && logic_of(wrap))) &&
            coords(get_facet(face, facet::size), w, h) && w > 0) {
            pango_layout_set_width(l, int(w * PANGO_SCALE));
            pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
        }
        // Narrows the reported width of these kinds by 2%, so 150 becomes 147; the height is not
        // scaled.
        scale = 0.98;
    }
    PangoRectangle logical;
    // The logical rectangle includes spaces and full line height, unlike the ink one, so an empty
    // text still measures one line high.
    pango_layout_get_extents(l, nullptr, &logical);
    if (own) pango_font_description_free(own);
    out = point_cell(Type::point2d, float(logical.width / double(PANGO_SCALE) * scale),
                     float(logical.height / double(PANGO_SCALE)));
}

// --- the font requester --------------------------------------------------------------------

void request_font(Cell* args) {
    // On entry args[0] is the font object to fill in, args[1] an optional font to start from, and
    // args[2] asks for monospace fonts only. On return args[0] is the filled font, or none after a
    // cancel or without a display.
    Cell font = args[0];
    collector::Root keep(font);
    if (!running() && !platform::gtk::start()) {
        args[0] = none_cell();
        return;
    }
    ensure_started();
    GtkWidget* dlg = gtk_font_chooser_dialog_new("Font", nullptr);
    gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
    // The chooser speaks points, as font sizes do (not the pixels drawn).
    if (is(args[1], Type::object)) {
        PangoFontDescription* d = make_description(args[1], 96.0);
        // Replaces the absolute pixel size set by make_description() with one in points: 12 points
        // are stored as 12288.
        pango_font_description_set_size(d, int(points_of(args[1]) * PANGO_SCALE));
        gtk_font_chooser_set_font_desc(GTK_FONT_CHOOSER(dlg), d);
        pango_font_description_free(d);
    }
    if (is(args[2], Type::logic) && logic_of(args[2]))
        gtk_font_chooser_set_filter_func(
            GTK_FONT_CHOOSER(dlg),
            [](const PangoFontFamily* f, const PangoFontFace*, gpointer) -> gboolean {
                return pango_font_family_is_monospace(const_cast<PangoFontFamily*>(f));
            },
            nullptr, nullptr);
    gint answer = gtk_dialog_run(GTK_DIALOG(dlg));
    // The choice is read before the dialog is destroyed. The description belongs to us, so each
    // path below has to free it.
    PangoFontDescription* chosen = answer == GTK_RESPONSE_OK ? gtk_font_chooser_get_font_desc(GTK_FONT_CHOOSER(dlg)) : nullptr;
    gtk_widget_destroy(dlg);
    if (!chosen || !is(font, Type::object)) {
        if (chosen) pango_font_description_free(chosen);
        args[0] = none_cell();
        return;
    }
    Cell name;
    string::rs_make_at(name, 32);
    string::append_utf8(series_node(name), pango_font_description_get_family(chosen) ? pango_font_description_get_family(chosen) : "");
    {
        collector::Root keep_name(name);
        set_field_quiet(font, "name", name);
    }
    double size = pango_font_description_get_size(chosen) / double(PANGO_SCALE);
    // An absolute size is taken as pixels at 96 DPI and turned back into points: 16 pixels give
    // 12.
    if (pango_font_description_get_size_is_absolute(chosen)) size = size * 72.0 / 96.0;
    // Rounded to an integer because points_of() accepts nothing else: 10.5 is stored as 11.
    set_field_quiet(font, "size", integer_cell(int32_t(std::lround(size))));
    // Heavier weights count as bold too, while semi-bold (600) does not; below, oblique counts as
    // italic.
    bool bold = pango_font_description_get_weight(chosen) >= PANGO_WEIGHT_BOLD;
    bool italic = pango_font_description_get_style(chosen) != PANGO_STYLE_NORMAL;
    pango_font_description_free(chosen);
    // Two styles need a block and one is stored as a plain word; has_style() reads either form.
    if (bold && italic) {
        Cell blk;
        collector::Root kb(blk);
        block::make_at(blk, 2);
        block::rs_append(blk, word::load("bold"));
        block::rs_append(blk, word::load("italic"));
        set_field_quiet(font, "style", blk);
    } else if (bold || italic) {
        set_field_quiet(font, "style", word::load(bold ? "bold" : "italic"));
    }
    args[0] = font;
}

}  // namespace zan::gui::views
