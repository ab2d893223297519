/*
 * Builds the horizontal find-in-page bar and keeps it in step with a WebViewController, which owns
 * the find text, the match state and all searching. Typing in the field writes the text to the
 * controller; the controller's text-changed signal then updates the field and searches forward.
 * Its match-changed signal shows or hides the "No matches" label. The `updating_` flag stops a
 * text the bar copies from the controller from being written back to it. Return, the buttons and
 * Escape each call straight into the controller.
 */
#include "Features/ChatBrowser/FindBar.h"

#include <gdk/gdkkeysyms.h>

#include "Features/ChatBrowser/WebViewController.h"
#include "Platform/SymbolIcon.h"

namespace {

constexpr int fieldWidth = 220;
constexpr int iconPixelSize = 16;

// Gives a button no border and a 16-pixel symbol icon, shown even where button images are turned
// off.
void makeBorderlessSymbolButton(Gtk::Button& button, std::string_view symbolName)
{
    button.set_relief(Gtk::RELIEF_NONE);
    button.get_style_context()->add_class("flat");
    button.set_image(*Platform::SymbolIcon::named(symbolName, iconPixelSize));
    button.set_always_show_image(true);
    // Clicking keeps the caret in the field, so typing goes on there.
    button.set_focus_on_click(false);
}

}  // namespace

FindBar::FindBar(WebViewController& controller) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), controller_(controller)
{
    get_style_context()->add_class("find-bar");
    set_valign(Gtk::ALIGN_START);

    icon_.set_from_icon_name(Platform::SymbolIcon::iconName("magnifyingglass"), Gtk::ICON_SIZE_MENU);
    icon_.set_pixel_size(iconPixelSize);
    icon_.get_style_context()->add_class("dim-label");
    icon_.set_valign(Gtk::ALIGN_CENTER);

    field_.set_placeholder_text("Find");
    field_.set_has_frame(false);
    field_.set_size_request(fieldWidth, -1);
    field_.set_valign(Gtk::ALIGN_CENTER);
    field_.get_style_context()->add_class("find-field");
    // Set before the changed handler is connected, so the initial copy is not sent back to the
    // controller.
    field_.set_text(controller_.findText());

    noMatches_.set_text("No matches");
    noMatches_.get_style_context()->add_class("dim-label");
    noMatches_.get_style_context()->add_class("no-matches");
    noMatches_.set_valign(Gtk::ALIGN_CENTER);
    // Keeps show_all_children() below from showing the label; only updateFromController() decides
    // whether it is visible.
    noMatches_.set_no_show_all(true);

    makeBorderlessSymbolButton(previous_, "chevron.up");
    makeBorderlessSymbolButton(next_, "chevron.down");
    makeBorderlessSymbolButton(close_, "xmark");

    pack_start(icon_, Gtk::PACK_SHRINK);
    pack_start(field_, Gtk::PACK_SHRINK);
    pack_start(noMatches_, Gtk::PACK_SHRINK);
    pack_start(previous_, Gtk::PACK_SHRINK);
    pack_start(next_, Gtk::PACK_SHRINK);
    pack_start(close_, Gtk::PACK_SHRINK);
    show_all_children();

    // The field edits the controller's text; every change of the text, from
    // the field or elsewhere, searches forward again.
    field_.signal_changed().connect([this] {
        // A set_text() from updateFromController() runs with `updating_` set, so the controller is
        // not told about its own text.
        if (!updating_) {
            controller_.setFindText(field_.get_text());
        }
    });
    // Return searches forward, the same as the next button.
    field_.signal_activate().connect(sigc::mem_fun(controller_, &WebViewController::findNext));
    previous_.signal_clicked().connect(sigc::mem_fun(controller_, &WebViewController::findPrevious));
    next_.signal_clicked().connect(sigc::mem_fun(controller_, &WebViewController::findNext));
    close_.signal_clicked().connect(sigc::mem_fun(controller_, &WebViewController::closeFindInterface));

    // The controller outlives every bar: these connections end with the bar.
    controller_.signalFindTextChanged().connect(sigc::track_obj(
        [this] {
            updateFromController();
            controller_.findNext();
        },
        *this));
    controller_.signalMatchFoundChanged().connect(sigc::mem_fun(*this, &FindBar::updateFromController));
    // Brings the field and label in line with the controller's state when the bar is built.
    updateFromController();
}

void FindBar::updateFromController()
{
    // The text is replaced only when it differs, so a change typed in the field, which already
    // matches, leaves the caret where it is.
    if (field_.get_text() != controller_.findText()) {
        updating_ = true;
        field_.set_text(controller_.findText());
        updating_ = false;
    }
    // Only after a search that found nothing; not before any search.
    noMatches_.set_visible(controller_.matchFound() == false);
}

// Shown: typing goes straight into the field.
void FindBar::on_map()
{
    Gtk::Box::on_map();
    field_.grab_focus();
}

bool FindBar::on_key_press_event(GdkEventKey* event)
{
    // Escape closes the bar through the controller; returning true stops the key from going any
    // further.
    if (event->keyval == GDK_KEY_Escape) {
        controller_.closeFindInterface();
        return true;
    }
    return Gtk::Box::on_key_press_event(event);
}
