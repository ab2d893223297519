/*
 * Builds the small rounded panel that lets the user pick a transform for one shelf entry, on one
 * of four pages: an actions menu, the conversion targets, a compression strength picker or a
 * resize slider. A fixed header holds the title, a back button and a close button, and rebuildPage
 * swaps the page box below it whenever the kind changes. Each build method fills the fresh box and
 * records the widgets it makes in pointer fields, which rebuildPage nulls first. The chosen
 * strength and scale live in members rather than in widgets, so they survive page changes and
 * reach onCompress or onResize when the confirm button is clicked. A choice only calls a callback,
 * and each callback is checked for emptiness before the call.
 */
#include "Features/DropShelf/ClipboardDropTransformPopup.h"

#include <algorithm>
#include <cmath>

#include <gdkmm/device.h>
#include <gdkmm/display.h>
#include <gdkmm/seat.h>
#include <glibmm/main.h>
#include <gtkmm/image.h>

#include "Core/Transforms/ShelfFormatTable.h"
#include "Platform/SymbolIcon.h"
#include "Shared/Views/Drawing.h"

namespace {

// Bounds and step of the resize scale; the snapping in buildResizePage counts steps from
// sliderMinimum, so the reachable scales are 0.1, 0.15, and so on up to 0.95, which is 17 steps
// above the minimum.
constexpr double sliderMinimum = 0.1;
constexpr double sliderMaximum = 0.95;
constexpr double sliderStep = 0.05;

// A plain-text, single-line, left-aligned label with the given CSS class; being managed, it
// belongs to whatever container it is packed into.
Gtk::Label* makeLabel(const std::string& text, const char* styleClass)
{
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_use_markup(false);
    label->set_text(text);
    label->set_single_line_mode(true);
    label->set_xalign(0);
    label->get_style_context()->add_class(styleClass);
    return label;
}

}  // namespace

ClipboardDropTransformPopup::ClipboardDropTransformPopup(ClipboardDropTransformPopupKind kind, ClipboardDropItem item,
                                                         std::vector<ClipboardDropConversionTarget> conversionTargets,
                                                         bool canCompress, bool canResize, bool canRename,
                                                         Callbacks callbacks)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
      kind_(kind),
      item_(std::move(item)),
      conversionTargets_(std::move(conversionTargets)),
      canCompress_(canCompress),
      canResize_(canResize),
      canRename_(canRename),
      callbacks_(std::move(callbacks))
{
    get_style_context()->add_class("clipboard-drop-transform-popup");
    // Lets on_draw paint the panel's own background and outline under the children.
    set_app_paintable(true);
    // Anchors the popup to the top end corner of the area its parent gives it.
    set_halign(Gtk::ALIGN_END);
    set_valign(Gtk::ALIGN_START);
    // 10 px clear of the shelf's edges, outside its own width.
    set_margin_top(popupMargin);
    set_margin_bottom(popupMargin);
    set_margin_start(popupMargin);
    set_margin_end(popupMargin);

    titleLabel_.set_use_markup(false);
    titleLabel_.set_single_line_mode(true);
    titleLabel_.set_xalign(0);
    titleLabel_.get_style_context()->add_class("title");
    backButton_.set_image(*Platform::SymbolIcon::named("chevron.left", 11));
    backButton_.set_relief(Gtk::RELIEF_NONE);
    backButton_.set_focus_on_click(false);
    backButton_.set_size_request(20, 20);
    backButton_.set_tooltip_text(backTooltip);
    backButton_.get_style_context()->add_class("clipboard-drop-popup-close");
    // Keeps the show_all_children call at the end of the constructor from overriding the
    // visibility that rebuildPage sets on the back button.
    backButton_.set_no_show_all(true);
    // The button does not turn the page itself: it asks the owner for the actions page, and the
    // owner must call setKind for anything to change.
    backButton_.signal_clicked().connect([this] {
        if (callbacks_.onSelectKind) {
            callbacks_.onSelectKind(ClipboardDropTransformPopupKind::actions);
        }
    });
    header_.pack_start(backButton_, Gtk::PACK_SHRINK);
    header_.pack_start(titleLabel_, Gtk::PACK_EXPAND_WIDGET);
    closeButton_.set_image(*Platform::SymbolIcon::named("xmark", 11));
    closeButton_.set_relief(Gtk::RELIEF_NONE);
    closeButton_.set_focus_on_click(false);
    closeButton_.set_size_request(20, 20);
    // Must be set up before the popup is first mapped, since the map handler is what records the
    // resting pointer.
    holdCloseTooltipUntilThePointerMoves();
    closeButton_.get_style_context()->add_class("clipboard-drop-popup-close");
    closeButton_.signal_clicked().connect([this] {
        if (callbacks_.onDismiss) {
            callbacks_.onDismiss();
        }
    });
    header_.pack_end(closeButton_, Gtk::PACK_SHRINK);
    // 10 px of padding inside the panel.
    header_.set_margin_top(popupPadding);
    header_.set_margin_start(popupPadding);
    header_.set_margin_end(popupPadding);
    pack_start(header_, Gtk::PACK_SHRINK);
    // The first page is built here, so the popup is never shown with only a header.
    rebuildPage();
    show_all_children();
}

// The popup may open with its close button right under the pointer that
// opened it (the entry's actions button): its tooltip then waits until the
// pointer moves, rather than showing "閉じる" before the user did anything.
void ClipboardDropTransformPopup::holdCloseTooltipUntilThePointerMoves()
{
    // Without the motion mask the button would never receive the motion events that the handler
    // below relies on.
    closeButton_.add_events(Gdk::POINTER_MOTION_MASK);
    // Runs on every map, so each time the popup reappears the tooltip is suppressed again and the
    // pointer is measured afresh.
    closeButton_.signal_map().connect([this] {
        restingPointer_.reset();
        closeButton_.set_has_tooltip(false);
        const auto seat = get_display() ? get_display()->get_default_seat() : Glib::RefPtr<Gdk::Seat>();
        const auto pointer = seat ? seat->get_pointer() : Glib::RefPtr<Gdk::Device>();
        // With no display, seat or pointer there is nothing to compare against, so the tooltip is
        // enabled at once.
        if (!pointer) {
            closeButton_.set_tooltip_text(closeTooltip);
            return;
        }
        int x = 0;
        int y = 0;
        pointer->get_position(x, y);
        // Root coordinates come as whole pixels; they are stored as doubles to compare directly
        // with the floored coordinates of motion events.
        restingPointer_ = std::pair{double(x), double(y)};
    });
    closeButton_.signal_motion_notify_event().connect(
        [this](GdkEventMotion* event) {
            // Only a move to another whole pixel counts: resting at (400, 300), an event at x_root
            // 400.6 floors to 400 and changes nothing, while one at 401.2 enables the tooltip and
            // clears the rest point, so later motion skips the comparison.
            if (restingPointer_ &&
                std::pair{std::floor(event->x_root), std::floor(event->y_root)} != *restingPointer_) {
                restingPointer_.reset();
                closeButton_.set_tooltip_text(closeTooltip);
            }
            // Returning false passes the event on, so the button's usual hover handling still
            // runs.
            return false;
        },
        false);
}

std::string_view ClipboardDropTransformPopup::title(ClipboardDropTransformPopupKind kind)
{
    switch (kind) {
    case ClipboardDropTransformPopupKind::actions: return "操作";
    case ClipboardDropTransformPopupKind::conversion: return "変換";
    case ClipboardDropTransformPopupKind::compression: return "圧縮";
    case ClipboardDropTransformPopupKind::resize: return "リサイズ";
    }
    // Reached only for a value outside the enumerators, which gives an empty title.
    return "";
}

int ClipboardDropTransformPopup::popupWidth(ClipboardDropTransformPopupKind kind)
{
    // The two list pages are narrow; the compression and resize pages need room for the segmented
    // picker and the slider.
    return kind == ClipboardDropTransformPopupKind::actions || kind == ClipboardDropTransformPopupKind::conversion
               ? 158
               : 218;
}

std::string ClipboardDropTransformPopup::resizeTargetText(const Platform::PixelSize& size, double scale)
{
    // Example: 1920×1080 at 0.75 gives 1440×810; a 1-pixel side at 0.1 rounds to 0 and is raised
    // to 1.
    const auto side = [scale](std::int64_t pixels) {
        return std::max<long long>(1, std::llround(double(pixels) * scale));
    };
    return std::to_string(side(size.width)) + "×" + std::to_string(side(size.height));
}

std::string ClipboardDropTransformPopup::percentText(double scale)
{
    // Rounding absorbs float noise: 0.15 * 100 is slightly above 15 and still prints as 15%.
    return std::to_string(std::lround(scale * 100)) + "%";
}

std::string_view ClipboardDropTransformPopup::iconName(ClipboardDropConversionTarget target)
{
    switch (target) {
    case ClipboardDropConversionTarget::jpeg:
    case ClipboardDropConversionTarget::png:
    case ClipboardDropConversionTarget::webP: return "photo";
    case ClipboardDropConversionTarget::mp4:
    case ClipboardDropConversionTarget::gif: return "film";
    case ClipboardDropConversionTarget::m4a: return "waveform";
    }
    // Fallback for a value outside the enumerators.
    return "photo";
}

void ClipboardDropTransformPopup::setKind(ClipboardDropTransformPopupKind kind)
{
    // Selecting the page already shown does nothing, so its widgets and any tooltip state stay as
    // they are.
    if (kind_ != kind) {
        kind_ = kind;
        rebuildPage();
    }
}

void ClipboardDropTransformPopup::rebuildPage()
{
    titleLabel_.set_text(std::string(title(kind_)));
    backButton_.set_visible(kind_ != ClipboardDropTransformPopupKind::actions);
    // Height -1 leaves the height to the content; only the width changes with the page.
    set_size_request(popupWidth(kind_), -1);
    if (page_ != nullptr) {
        // The old page's entry may be the one whose click turned the page: it goes afterwards.
        remove(*page_);
        // The lambda captures the old page before page_ is overwritten below.
        Glib::signal_idle().connect_once([old = page_] { delete old; });
    }
    // Every accessor is reset so none of them points into the old page; each build method sets
    // only the fields for what it creates, and the others stay null.
    entryButtons_.clear();
    strengthButtons_.clear();
    byteCountLabel_ = targetSizeLabel_ = percentLabel_ = unavailableLabel_ = nullptr;
    slider_ = nullptr;
    confirmButton_ = nullptr;
    page_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 5);
    page_->set_margin_start(popupPadding);
    page_->set_margin_end(popupPadding);
    page_->set_margin_bottom(popupPadding);
    // Each build method fills the new box before it is packed, and it is packed after the header
    // so it sits below it.
    switch (kind_) {
    case ClipboardDropTransformPopupKind::actions: buildActionsPage(*page_); break;
    case ClipboardDropTransformPopupKind::conversion: buildConversionPage(*page_); break;
    case ClipboardDropTransformPopupKind::compression: buildCompressionPage(*page_); break;
    case ClipboardDropTransformPopupKind::resize: buildResizePage(*page_); break;
    }
    pack_start(*page_, Gtk::PACK_SHRINK);
    page_->show_all();
    // The page's width follows it at once, not at the next resize.
    queue_resize();
}

Gtk::Button* ClipboardDropTransformPopup::addEntry(Gtk::Box& page, const std::string& text, std::string_view symbol,
                                                   bool enabled, std::function<void()> onTap)
{
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_relief(Gtk::RELIEF_NONE);
    button->set_focus_on_click(false);
    button->get_style_context()->add_class("clipboard-drop-popup-entry");
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    // The icon is given a fixed 16 px column so labels on every row line up, and each row is at
    // least 28 px tall.
    auto* icon = Platform::SymbolIcon::named(symbol, 12);
    icon->set_size_request(16, -1);
    row->pack_start(*icon, Gtk::PACK_SHRINK);
    row->pack_start(*makeLabel(text, "entry-text"), Gtk::PACK_EXPAND_WIDGET);
    row->set_size_request(-1, 28);
    button->add(*row);
    // A disabled entry keeps its handler, but GTK does not emit clicked for an insensitive button.
    button->set_sensitive(enabled);
    button->signal_clicked().connect(std::move(onTap));
    page.pack_start(*button, Gtk::PACK_SHRINK);
    // Entries are recorded in the order they are added, which is top to bottom on the page.
    entryButtons_.push_back(button);
    return button;
}

void ClipboardDropTransformPopup::buildActionsPage(Gtk::Box& page)
{
    // Returns a separate closure for each kind, so every entry asks the owner for its own page.
    const auto select = [this](ClipboardDropTransformPopupKind kind) {
        return [this, kind] {
            if (callbacks_.onSelectKind) {
                callbacks_.onSelectKind(kind);
            }
        };
    };
    // A greyed transform says why in its tooltip, where the file's kind
    // has a known reason.
    const std::optional<std::string> reason =
        item_.files.empty() ? std::nullopt
                            : ShelfFormatTable::unavailableTransformReason(item_.files.front().originalName);
    // The three transform entries are built inside the loop's list so that only they, and not the
    // rename entry, can get the reason as a tooltip, and only when they are disabled.
    for (Gtk::Button* entry :
         {addEntry(page, "変換", "arrow.triangle.2.circlepath", !conversionTargets_.empty(),
                   select(ClipboardDropTransformPopupKind::conversion)),
          addEntry(page, "圧縮", "arrow.down.doc", canCompress_, select(ClipboardDropTransformPopupKind::compression)),
          addEntry(page, "リサイズ", "arrow.down.right.and.arrow.up.left", canResize_,
                   select(ClipboardDropTransformPopupKind::resize))}) {
        if (reason && !entry->get_sensitive()) {
            entry->set_tooltip_text(*reason);
        }
    }
    // Rename does not open a page of its own; it goes straight to the owner.
    addEntry(page, "名称変更", "pencil", canRename_, [this] {
        if (callbacks_.onRename) {
            callbacks_.onRename();
        }
    });
}

void ClipboardDropTransformPopup::buildConversionPage(Gtk::Box& page)
{
    // One enabled entry per target, in the order given; with no targets the page is empty, and the
    // actions page then disables its conversion entry.
    for (const ClipboardDropConversionTarget target : conversionTargets_) {
        addEntry(page, std::string(ClipboardDropConversionTargets::displayName(target)), iconName(target), true,
                 [this, target] {
                     if (callbacks_.onConvert) {
                         callbacks_.onConvert(target);
                     }
                 });
    }
}

Gtk::Button* ClipboardDropTransformPopup::confirm(Gtk::Box& page, const std::string& text, std::string_view symbol,
                                                  std::function<void()> onTap)
{
    // The icon and label are centred in a button at least 30 px tall; the button is recorded as
    // confirmButton_, so each control page holds at most one.
    auto* button = Gtk::make_managed<Gtk::Button>();
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    row->set_halign(Gtk::ALIGN_CENTER);
    row->pack_start(*Platform::SymbolIcon::named(symbol, 12), Gtk::PACK_SHRINK);
    row->pack_start(*makeLabel(text, "confirm-text"), Gtk::PACK_SHRINK);
    button->add(*row);
    button->set_size_request(-1, 30);
    button->set_focus_on_click(false);
    button->get_style_context()->add_class("suggested-action");
    button->get_style_context()->add_class("clipboard-drop-popup-confirm");
    button->signal_clicked().connect(std::move(onTap));
    page.pack_start(*button, Gtk::PACK_SHRINK);
    confirmButton_ = button;
    return button;
}

void ClipboardDropTransformPopup::buildCompressionPage(Gtk::Box& page)
{
    page.set_spacing(9);
    auto* sizeLine = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 7);
    auto* drive = Platform::SymbolIcon::named("internaldrive", 12);
    drive->get_style_context()->add_class("dim-label");
    sizeLine->pack_start(*drive, Gtk::PACK_SHRINK);
    // Only the first file's size is shown; with no files, or none known, a fixed placeholder text
    // appears instead.
    std::optional<std::string> byteCount =
        item_.files.empty() ? std::nullopt : item_.files.front().formattedByteCount();
    byteCountLabel_ = makeLabel(byteCount.value_or("容量不明"), "secondary-text");
    sizeLine->pack_start(*byteCountLabel_, Gtk::PACK_EXPAND_WIDGET);
    page.pack_start(*sizeLine, Gtk::PACK_SHRINK);

    // A segmented picker: one linked toggle per strength, light first.
    auto* picker = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    picker->get_style_context()->add_class("linked");
    picker->set_homogeneous(true);
    // The shared group makes the segments exclusive, and set_mode(false) draws each one as a
    // toggle button instead of a radio dot.
    Gtk::RadioButton::Group group;
    for (const ClipboardDropCompressionStrength strength : ClipboardDropCompressionStrengths::allCases()) {
        auto* segment = Gtk::make_managed<Gtk::RadioButton>(group);
        segment->set_label(std::string(ClipboardDropCompressionStrengths::displayName(strength)));
        segment->set_mode(false);
        segment->set_focus_on_click(false);
        // Restores the strength kept in the member, so leaving the page and coming back shows the
        // earlier choice.
        segment->set_active(strength == compressionStrength_);
        // Toggled fires both for the segment turned off and for the one turned on; only the active
        // one writes the member.
        segment->signal_toggled().connect([this, segment, strength] {
            if (segment->get_active()) {
                compressionStrength_ = strength;
            }
        });
        picker->pack_start(*segment, Gtk::PACK_EXPAND_WIDGET);
        strengthButtons_.push_back(segment);
    }
    page.pack_start(*picker, Gtk::PACK_SHRINK);

    // The strength is read when the button is clicked, not when the page is built.
    confirm(page, "圧縮する", "arrow.down.doc", [this] {
        if (callbacks_.onCompress) {
            callbacks_.onCompress(compressionStrength_);
        }
    });
}

void ClipboardDropTransformPopup::buildResizePage(Gtk::Box& page)
{
    page.set_spacing(10);
    // Without a known pixel size for the first file the page shows only a message: no slider, no
    // confirm button, and targetSizeLabel_ stays null.
    if (item_.files.empty() || !item_.files.front().pixelSize) {
        unavailableLabel_ = makeLabel("サイズを取得できません", "secondary-text");
        page.pack_start(*unavailableLabel_, Gtk::PACK_SHRINK);
        return;
    }
    auto* sizeLine = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    targetSizeLabel_ = makeLabel("", "target-size");
    percentLabel_ = makeLabel("", "secondary-text");
    sizeLine->pack_start(*targetSizeLabel_, Gtk::PACK_EXPAND_WIDGET);
    sizeLine->pack_end(*percentLabel_, Gtk::PACK_SHRINK);
    page.pack_start(*sizeLine, Gtk::PACK_SHRINK);

    slider_ = Gtk::make_managed<Gtk::Scale>(Gtk::ORIENTATION_HORIZONTAL);
    slider_->set_range(sliderMinimum, sliderMaximum);
    slider_->set_increments(sliderStep, sliderStep);
    slider_->set_draw_value(false);
    // The value is set before the handler is connected, so building the page does not run it; the
    // texts are filled by the explicit call further down.
    slider_->set_value(resizeScale_);
    slider_->signal_value_changed().connect([this] {
        // Held to the slider's steps of 0.05.
        const double stepped =
            sliderMinimum + std::round((slider_->get_value() - sliderMinimum) / sliderStep) * sliderStep;
        resizeScale_ = std::clamp(stepped, sliderMinimum, sliderMaximum);
        showResizeTexts();
    });
    page.pack_start(*slider_, Gtk::PACK_SHRINK);
    showResizeTexts();

    confirm(page, "リサイズ", "arrow.down.right.and.arrow.up.left", [this] {
        if (callbacks_.onResize) {
            callbacks_.onResize(resizeScale_);
        }
    });
}

void ClipboardDropTransformPopup::showResizeTexts()
{
    // targetSizeLabel_ is set only after buildResizePage has checked that the first file has a
    // pixel size, so when it is non-null that size exists to dereference.
    if (targetSizeLabel_ != nullptr) {
        targetSizeLabel_->set_text(resizeTargetText(*item_.files.front().pixelSize, resizeScale_));
        percentLabel_->set_text(percentText(resizeScale_));
    }
}

bool ClipboardDropTransformPopup::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    // The panel and its outline; the shelf's popup layer draws the shadow around it.
    const Gtk::Allocation area = get_allocation();
    // Inset by half a pixel so the 1 px outline falls on whole pixels instead of blurring across
    // two.
    Drawing::roundedRectangle(cr, 0.5, 0.5, area.get_width() - 1, area.get_height() - 1, 8);
    Drawing::setSourceColor(cr, Drawing::windowBackgroundColor(*this), 1);
    // fill_preserve keeps the path, so the same rounded rectangle is then stroked as the outline
    // at 12% opacity.
    cr->fill_preserve();
    Drawing::setSourceColor(cr, Drawing::primaryColor(*this), 0.12);
    cr->set_line_width(1);
    cr->stroke();
    // The children are drawn last, over the panel.
    return Gtk::Box::on_draw(cr);
}
