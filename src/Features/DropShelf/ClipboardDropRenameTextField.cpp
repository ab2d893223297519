#include "Features/DropShelf/ClipboardDropRenameTextField.h"

#include <algorithm>
#include <memory>

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/window.h>
#include <pangomm/layout.h>

#include "Core/Support/FileNames.h"

namespace {

// A line with the tallest strokes above and below the baseline the field
// meets: Japanese text, Latin descenders and an underscore.
constexpr const char* heightSample = "写真テスト_gjpqy|Å";
constexpr int minimumWidth = 48;

}  // namespace

ClipboardDropRenameTextField::ClipboardDropRenameTextField(std::function<void()> onCommit,
                                                           std::function<void()> onCancel)
    : onCommit_(std::move(onCommit)), onCancel_(std::move(onCancel))
{
    get_style_context()->add_class("clipboard-drop-rename-field");
    set_width_chars(4);
    set_hexpand(true);
    set_has_frame(true);
    fitTextHeight();
    signal_changed().connect(sigc::mem_fun(*this, &ClipboardDropRenameTextField::dropControlCharacters));
}

void ClipboardDropRenameTextField::on_style_updated()
{
    Gtk::Entry::on_style_updated();
    fitTextHeight();
}

// GTK sizes an entry by the metrics of its font for the locale's language,
// which can be shorter than a line that falls back to a Japanese face.
void ClipboardDropRenameTextField::fitTextHeight()
{
    int width = 0;
    int height = 0;
    create_pango_layout(heightSample)->get_pixel_size(width, height);
    const auto style = get_style_context();
    const Gtk::StateFlags state = style->get_state();
    const Gtk::Border padding = style->get_padding(state);
    const Gtk::Border border = style->get_border(state);
    set_size_request(minimumWidth,
                     height + padding.get_top() + padding.get_bottom() + border.get_top() + border.get_bottom());
}

void ClipboardDropRenameTextField::dropControlCharacters()
{
    if (FileNames::withoutControlCharacters(get_text().raw()) == get_text().raw()) {
        return;
    }
    // Once the paste has set the cursor after what it inserted; the cursor
    // then stays after the same characters.
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this] {
            const Glib::ustring text = get_text();
            const std::string cleaned = FileNames::withoutControlCharacters(text.raw());
            if (cleaned == text.raw()) {
                return;
            }
            const Glib::ustring before = text.substr(0, Glib::ustring::size_type(std::max(0, get_position())));
            const int position = int(Glib::ustring(FileNames::withoutControlCharacters(before.raw())).size());
            set_text(cleaned);
            set_position(position);
        },
        *this));
}

ClipboardDropRenameTextField::~ClipboardDropRenameTextField()
{
    secondFocusPass_.disconnect();
    removeOutsideClickMonitor();
}

void ClipboardDropRenameTextField::beginEdit(const std::string& text)
{
    if (get_text() != text) {
        set_text(text);
    }
    isEditing_ = true;
    installOutsideClickMonitor();
    // Once the field is in its window, and once more a moment later, when
    // the window may have taken the focus only then.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &ClipboardDropRenameTextField::focusAndSelectAll));
    secondFocusPass_.disconnect();
    secondFocusPass_ = Glib::signal_timeout().connect(
        [this] {
            focusAndSelectAll();
            return false;
        },
        50);
}

void ClipboardDropRenameTextField::endEdit()
{
    isEditing_ = false;
    secondFocusPass_.disconnect();
    removeOutsideClickMonitor();
}

void ClipboardDropRenameTextField::focusAndSelectAll()
{
    if (!isEditing_ || !get_window()) {
        return;
    }
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()); window != nullptr && !window->is_active()) {
        window->present();
    }
    grab_focus();
    select_region(0, -1);
}

void ClipboardDropRenameTextField::installOutsideClickMonitor()
{
    removeOutsideClickMonitor();
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        auto monitor = Gtk::GestureMultiPress::create(*window);
        monitor->set_button(0);
        monitor->set_propagation_phase(Gtk::PHASE_CAPTURE);
        // Seen on the way down, never claimed: the press goes on to its target.
        monitor->signal_pressed().connect(
            sigc::track_obj([this, window](int, double x, double y) { onPressAnywhere(*window, x, y); }, *this));
        outsideClickMonitors_.push_back(monitor);
    }
}

void ClipboardDropRenameTextField::removeOutsideClickMonitor()
{
    if (outsideClickMonitors_.empty()) {
        return;
    }
    // The press being handled may be one of these gestures' own, and a
    // gesture reset while it reports a press consumes that press: they are
    // let go once it is over (they ignore presses from now on).
    auto retired =
        std::make_shared<std::vector<Glib::RefPtr<Gtk::GestureMultiPress>>>(std::move(outsideClickMonitors_));
    outsideClickMonitors_.clear();
    Glib::signal_idle().connect_once([retired] {
        for (const auto& monitor : *retired) {
            monitor->set_propagation_phase(Gtk::PHASE_NONE);
        }
        retired->clear();
    });
}

void ClipboardDropRenameTextField::onPressAnywhere(Gtk::Widget& window, double x, double y)
{
    if (!isEditing_) {
        return;
    }
    int left = 0;
    int top = 0;
    const bool inSameWindow = get_toplevel() == &window && translate_coordinates(window, 0, 0, left, top);
    const bool inside =
        inSameWindow && x >= left && x < left + get_allocated_width() && y >= top && y < top + get_allocated_height();
    if (!inside) {
        commit();
    }
}

void ClipboardDropRenameTextField::on_activate()
{
    // Return ends the edit once; a second Return does nothing more.
    commit();
}

bool ClipboardDropRenameTextField::on_key_press_event(GdkEventKey* event)
{
    if (event->keyval == GDK_KEY_Escape) {
        cancel();
        return true;
    }
    return Gtk::Entry::on_key_press_event(event);
}

void ClipboardDropRenameTextField::commit()
{
    finish(onCommit_);
}

void ClipboardDropRenameTextField::cancel()
{
    finish(onCancel_);
}

void ClipboardDropRenameTextField::finish(const std::function<void()>& then)
{
    // An edit ends once, whichever way comes first.
    if (!isEditing_) {
        return;
    }
    isEditing_ = false;
    removeOutsideClickMonitor();
    if (then) {
        then();
    }
}
