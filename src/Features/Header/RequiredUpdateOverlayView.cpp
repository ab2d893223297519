#include "Features/Header/RequiredUpdateOverlayView.h"

#include <algorithm>
#include <cmath>

#include <glib.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>
#include <pangomm/attrlist.h>

#include "Platform/SymbolIcon.h"
#include "Platform/Workspace.h"
#include "Shared/Views/Drawing.h"
#include "Shared/Views/HeaderIconButton.h"

namespace {

constexpr double dimmingOpacity = 0.34;
constexpr double cardCornerRadius = 8;
constexpr double shadowOpacity = 0.24;
constexpr double shadowRadius = 18;
constexpr double shadowOffsetY = 8;
constexpr int cardPadding = 22;
constexpr int outerPadding = 24;
constexpr int symbolSize = 26;
constexpr const char* symbolName = "arrow.down.circle.fill";
constexpr const char* accentBlue = "#3584e4";

bool isActivationKey(guint keyval)
{
    switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space: return true;
    default: return false;
    }
}

Pango::AttrList fontAttributes(int pixelSize, Pango::Weight weight, bool underline = false)
{
    Pango::AttrList attributes;
    auto size = Pango::Attribute::create_attr_size_absolute(pixelSize * PANGO_SCALE);
    attributes.insert(size);
    auto boldness = Pango::Attribute::create_attr_weight(weight);
    attributes.insert(boldness);
    if (underline) {
        auto line = Pango::Attribute::create_attr_underline(Pango::UNDERLINE_SINGLE);
        attributes.insert(line);
    }
    return attributes;
}

// A text of the card in its own font, from the left edge, wrapping at any
// character.
void setUpText(Gtk::Label& label, const char* styleClass, Pango::AttrList font)
{
    label.get_style_context()->add_class(styleClass);
    label.set_attributes(font);
    label.set_xalign(0);
    label.set_line_wrap(true);
    label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
}

// The download symbol in blue, whatever the stylesheet says.
void loadSymbol(Gtk::Image& image)
{
    const std::string iconName = Platform::SymbolIcon::iconName(symbolName);
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(gtk_icon_theme_get_default(), iconName.c_str(), symbolSize,
                                                   GTK_ICON_LOOKUP_FORCE_SIZE);
    GdkPixbuf* pixbuf = nullptr;
    if (info != nullptr) {
        GdkRGBA blue;
        gdk_rgba_parse(&blue, accentBlue);
        pixbuf = gtk_icon_info_load_symbolic(info, &blue, nullptr, nullptr, nullptr, nullptr, nullptr);
        g_object_unref(info);
    }
    if (pixbuf != nullptr) {
        image.set(Glib::wrap(pixbuf));
    } else {
        image.set_from_icon_name(iconName, Gtk::ICON_SIZE_DIALOG);
        image.set_pixel_size(symbolSize);
    }
}

}  // namespace

RequiredUpdateOverlayView::Card::Card() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0)
{
    get_style_context()->add_class("required-update-card");
}

// 390 wide; narrower only in a window too narrow for it.
void RequiredUpdateOverlayView::Card::get_preferred_width_vfunc(int& minimum, int& natural) const
{
    Gtk::Box::get_preferred_width_vfunc(minimum, natural);
    minimum = std::min(minimum, width);
    natural = width;
}

RequiredUpdateOverlayView::RequiredUpdateOverlayView(URLOpener openURL)
    : openURL_(openURL ? std::move(openURL) : URLOpener(&Platform::Workspace::openURL))
{
    get_style_context()->add_class("required-update-overlay");
    set_visible_window(true);
    set_app_paintable(true);
    set_hexpand(true);
    set_vexpand(true);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);

    // Drawn from the icon theme only once the card is first shown: it is
    // hidden in almost every run, and the first icon lookup is costly.
    symbol_.set_size_request(symbolSize, symbolSize);
    symbol_.get_style_context()->add_class("symbol");
    symbol_.set_valign(Gtk::ALIGN_CENTER);

    setUpText(title_, "title", fontAttributes(20, Pango::WEIGHT_SEMIBOLD));
    title_.set_valign(Gtk::ALIGN_CENTER);
    titleRow_.pack_start(symbol_, Gtk::PACK_SHRINK);
    titleRow_.pack_start(title_, Gtk::PACK_SHRINK);
    titleRow_.set_halign(Gtk::ALIGN_START);

    // Secondary colour: the theme's dimmed label.
    setUpText(body_, "body", fontAttributes(14, Pango::WEIGHT_NORMAL));
    body_.get_style_context()->add_class("dim-label");
    body_.set_halign(Gtk::ALIGN_START);

    link_.set_halign(Gtk::ALIGN_START);
    link_.set_margin_top(2);
    link_.signal_activate_link().connect(
        [this] {
            openURL_(link_.get_uri());
            return true;
        },
        false);

    content_.pack_start(titleRow_, Gtk::PACK_SHRINK);
    content_.pack_start(body_, Gtk::PACK_SHRINK);
    content_.pack_start(link_, Gtk::PACK_SHRINK);
    content_.set_margin_start(cardPadding);
    content_.set_margin_end(cardPadding);
    content_.set_margin_top(cardPadding);
    content_.set_margin_bottom(cardPadding);
    card_.pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
    card_.set_halign(Gtk::ALIGN_CENTER);
    card_.set_valign(Gtk::ALIGN_CENTER);
    card_.set_margin_start(outerPadding);
    card_.set_margin_end(outerPadding);
    card_.set_margin_top(outerPadding);
    card_.set_margin_bottom(outerPadding);
    add(card_);

    refreshTexts();
    show_all_children();
}

bool RequiredUpdateOverlayView::isJapaneseLanguage(std::string_view language)
{
    return language.size() >= 2 && g_ascii_tolower(language[0]) == 'j' && g_ascii_tolower(language[1]) == 'a';
}

bool RequiredUpdateOverlayView::isJapanesePreferred()
{
    const gchar* const* languages = g_get_language_names();
    return languages != nullptr && languages[0] != nullptr && isJapaneseLanguage(languages[0]);
}

std::string RequiredUpdateOverlayView::titleText(bool japanese)
{
    return japanese ? "アップデートが必要です" : "Update required";
}

std::string RequiredUpdateOverlayView::bodyText(bool japanese)
{
    return japanese ? "このバージョンの Quorvel AI "
                      "は更新が必要です。最新バージョンをダウンロードしてから引き続き利用してください。"
                    : "This version of Quorvel AI needs to be updated. Download the latest version to continue using "
                      "the app.";
}

std::string RequiredUpdateOverlayView::updateURL(bool japanese)
{
    return std::string(landingPageAddress) + (japanese ? "/ja/" : "/en/");
}

// The language is read again each time the overlay is shown.
void RequiredUpdateOverlayView::refreshTexts()
{
    const bool japanese = isJapanesePreferred();
    title_.set_text(titleText(japanese));
    body_.set_text(bodyText(japanese));
    const std::string url = updateURL(japanese);
    link_.set_uri(url);
    link_.set_label(url);
    if (auto* label = dynamic_cast<Gtk::Label*>(link_.get_child())) {
        auto linkFont = fontAttributes(14, Pango::WEIGHT_MEDIUM, true);
        label->set_attributes(linkFont);
    }
}

bool RequiredUpdateOverlayView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    cr->save();
    cr->set_source_rgba(0, 0, 0, dimmingOpacity);
    cr->paint();
    cr->restore();
    drawCard(cr);
    return Gtk::EventBox::on_draw(cr);
}

// The card's shadow (a blur approximated by stacked rounded rectangles, each
// a little smaller and adding a little darkness) and its background.
void RequiredUpdateOverlayView::drawCard(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const Gtk::Allocation card = card_.get_allocation();
    const double x = card.get_x();
    const double y = card.get_y();
    const double width = card.get_width();
    const double height = card.get_height();

    cr->save();
    constexpr int layers = 9;
    const double layerOpacity = 1 - std::pow(1 - shadowOpacity, 1.0 / layers);
    for (int layer = 0; layer < layers; ++layer) {
        const double spread = shadowRadius * (layers - layer) / layers - shadowRadius / 2;
        Drawing::roundedRectangle(cr, x - spread, y + shadowOffsetY - spread, width + 2 * spread, height + 2 * spread,
                                  cardCornerRadius + std::max(0.0, spread));
        cr->set_source_rgba(0, 0, 0, layerOpacity);
        cr->fill();
    }

    const Gdk::RGBA background = Drawing::themeColor(card_, "theme_bg_color", Drawing::opaqueColor(0.96, 0.96, 0.96));
    Drawing::roundedRectangle(cr, x, y, width, height, cardCornerRadius);
    cr->set_source_rgba(background.get_red(), background.get_green(), background.get_blue(), 0.97);
    cr->fill();
    cr->restore();
}

bool RequiredUpdateOverlayView::on_button_press_event(GdkEventButton*)
{
    return true;
}

bool RequiredUpdateOverlayView::on_button_release_event(GdkEventButton*)
{
    return true;
}

bool RequiredUpdateOverlayView::on_scroll_event(GdkEventScroll*)
{
    return true;
}

// Focus motion (Tab, arrows) never leaves the overlay.
bool RequiredUpdateOverlayView::on_focus(Gtk::DirectionType)
{
    if (!link_.is_focus()) {
        link_.grab_focus();
    }
    return true;
}

void RequiredUpdateOverlayView::on_map()
{
    Gtk::EventBox::on_map();
    if (!symbolLoaded_) {
        symbolLoaded_ = true;
        loadSymbol(symbol_);
    }
    refreshTexts();
    watchedWindow_ = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (watchedWindow_ != nullptr) {
        // Mapped now, placed only at the next layout: until then a click
        // would land on whatever is beneath, so the window itself holds the
        // pointer for the overlay.
        pointerGate_.close(*watchedWindow_);
        // The generic event signal comes before every key handler of the
        // window, whenever those were connected.
        keyConnection_ = watchedWindow_->signal_event().connect(
            [this](GdkEvent* event) {
                const bool isKey = event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
                return isKey && onWindowKeyEvent(&event->key);
            },
            false);
        focusConnection_ = watchedWindow_->signal_set_focus().connect(
            sigc::mem_fun(*this, &RequiredUpdateOverlayView::onWindowFocusChanged), true);
    }
    keepFocusOnLink();
}

void RequiredUpdateOverlayView::on_unmap()
{
    keyConnection_.disconnect();
    focusConnection_.disconnect();
    refocusConnection_.disconnect();
    pointerGate_.open();
    watchedWindow_ = nullptr;
    Gtk::EventBox::on_unmap();
}

void RequiredUpdateOverlayView::keepFocusOnLink()
{
    if (watchedWindow_ != nullptr && watchedWindow_->get_focus() != &link_) {
        link_.grab_focus();
    }
}

// Runs before anything of the window sees the key (its key handlers,
// mnemonics, accelerators, focus keys): the key goes to the link only.
// With Ctrl held it goes on to the window, whose accelerators decide (Ctrl+Q
// quits); whatever else it does there lands on the focused link.
bool RequiredUpdateOverlayView::onWindowKeyEvent(GdkEventKey* event)
{
    if (!get_mapped()) {
        return false;
    }
    keepFocusOnLink();
    if ((event->state & GDK_CONTROL_MASK) != 0) {
        return false;
    }
    // Return and space activate the link, as the window would activate its
    // focused widget.
    if (event->type == GDK_KEY_PRESS && isActivationKey(event->keyval)) {
        link_.activate();
        return true;
    }
    link_.event(reinterpret_cast<GdkEvent*>(event));
    return true;
}

// Something beneath took the focus (a page, a find bar): it comes back on the
// next turn of the main loop.
void RequiredUpdateOverlayView::onWindowFocusChanged(Gtk::Widget* focus)
{
    if (focus == &link_ || !get_mapped() || refocusConnection_.connected()) {
        return;
    }
    refocusConnection_ = Glib::signal_idle().connect([this] {
        if (get_mapped()) {
            keepFocusOnLink();
        }
        return false;
    });
}
