// Captions: a face's text shown by a widget as its label (labels, buttons,
// checks, radios, group-box frames, tabs, menu items).
//
// Scripts write captions as native controls read them: "&" marks the next
// character as the control's access key and "&&" stands for one "&". GTK
// marks keys its own way, so a marker is not shown and a doubled "&" shows
// once. The widget keeps the text as the script gave it: reading a caption
// back gives the face's text unchanged.
#include <string>

#include "gui/backend/views.h"

namespace zan::gui::views {

namespace {

GQuark source_quark() {
    static GQuark q = g_quark_from_static_string("zan-caption");
    return q;
}

}  // namespace

std::string caption(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            shown += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            shown += '&';
            ++i;
        }
    }
    return shown;
}

void set_caption(GtkWidget* w, const std::string& text) {
    g_object_set_qdata_full(G_OBJECT(w), source_quark(), g_strdup(text.c_str()), g_free);
    std::string shown = caption(text);
    if (GTK_IS_LABEL(w)) gtk_label_set_text(GTK_LABEL(w), shown.c_str());
    else if (GTK_IS_BUTTON(w)) gtk_button_set_label(GTK_BUTTON(w), shown.c_str());
    else if (GTK_IS_FRAME(w)) gtk_frame_set_label(GTK_FRAME(w), shown.empty() ? nullptr : shown.c_str());
    else if (GTK_IS_MENU_ITEM(w)) gtk_menu_item_set_label(GTK_MENU_ITEM(w), shown.c_str());
}

std::string caption_text(GtkWidget* w) {
    auto* source = static_cast<const char*>(g_object_get_qdata(G_OBJECT(w), source_quark()));
    return source ? source : "";
}

GtkWidget* caption_label(const std::string& text) {
    GtkWidget* l = gtk_label_new("");
    set_caption(l, text);
    return l;
}

}  // namespace zan::gui::views
