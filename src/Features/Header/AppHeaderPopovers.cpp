#include "Features/Header/AppHeader.h"

#include <algorithm>
#include <optional>

#include <glibmm/main.h>
#include <gtkmm/scrolledwindow.h>

#include "Core/Support/ReadingTime.h"
#include "Features/Header/HeaderCards.h"
#include "Platform/Preferences.h"

// The header's overlay layer: the cards and the state of which are open,
// where the cards, the tooltips and the toast are placed, and the toast.

using Popover = HeaderPopoverState::Popover;
using Alignment = HeaderIconButton::TooltipAlignment;

namespace {

// The tooltips' ease-out fade.
constexpr std::chrono::milliseconds tooltipTransition{120};

// The room between a menu and a card hung below it.
constexpr int cardGap = 6;

// Every scrolled area of a card shows GTK's overlay scrollbars, thin and
// shown while scrolling, whichever kit widget the card is built from.
void useOverlayScrollbars(Gtk::Widget& widget)
{
    if (auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(&widget)) {
        scroller->set_overlay_scrolling(true);
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
        for (Gtk::Widget* child : container->get_children()) {
            useOverlayScrollbars(*child);
        }
    }
}

// Where a panel of `size` (its shadow margins included) starts along one
// axis so that its card, between the margins, lies within 0 ... `extent`:
// `start` moved the least it must be; a card larger than the extent keeps
// its leading edge in view. An extent not yet laid out moves nothing.
int keptInside(int start, int size, int leadingMargin, int trailingMargin, int extent)
{
    if (extent <= 1) {
        return start;
    }
    const int latest = extent - size + trailingMargin;
    return std::max(std::min(start, latest), -leadingMargin);
}

}  // namespace

// MARK: Overlay layer

void AppHeader::buildOverlayLayer()
{
    // The overlay layer: cards in the order they cover each other (the
    // settings menu under its second level, that under its third), then
    // the tooltips, then the toast.
    overlayLayer_.get_style_context()->add_class("app-header-layer");
    overlayLayer_.set_halign(Gtk::ALIGN_FILL);
    overlayLayer_.set_valign(Gtk::ALIGN_FILL);
    addPanel(Popover::windowSize, [this] { return makeCard(Popover::windowSize); });
    addPanel(Popover::ocr, [this] { return makeOCRCard(); });
    for (const HeaderCard& card : popovers_.cards().all()) {
        if (card.anchor == HeaderCard::Anchor::settingsButton) {
            addPanel(card.id, [this, popover = card.id] { return makeCard(popover); });
        }
    }
    for (HeaderIconButton* button : allButtons_) {
        auto tooltip = std::make_unique<HeaderTooltip>(button->tooltip());
        tooltip->set_no_show_all(true);
        overlayLayer_.put(*tooltip, 0, 0);
        auto fade = std::make_unique<HeaderFade>(*tooltip);
        tooltips_.emplace(button, Tooltip{std::move(tooltip), std::move(fade)});
    }
    toast_.set_no_show_all(true);
    overlayLayer_.put(toast_, 0, 0);
    overlayLayer_.show();
}

void AppHeader::addPanel(Popover popover, HeaderPopoverPanel::ContentFactory factory)
{
    auto panel = std::make_unique<HeaderPopoverPanel>(std::move(factory));
    overlayLayer_.put(*panel, 0, 0);
    panels_.emplace(popover, std::move(panel));
}

// MARK: Cards

std::unique_ptr<Gtk::Widget> AppHeader::makeCard(Popover popover)
{
    const HeaderCard& row = popovers_.cards().card(popover);
    if (row.makeMenu) {
        return row.makeMenu(popovers_, [this](std::chrono::milliseconds transition) { applyPopoverState(transition); });
    }
    if (!row.makeCard) {
        return nullptr;
    }
    auto closeAll = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) {
            closeHeaderPopovers();
        }
    };
    auto card = row.makeCard(closeAll);
    if (card) {
        useOverlayScrollbars(*card);
    }
    return card;
}

// MARK: Popovers

void AppHeader::toggleWindowSizePopover()
{
    popovers_.toggleWindowSizePopover();
    applyPopoverState();
}

void AppHeader::toggleSettingsPopover()
{
    popovers_.toggleSettingsPopover();
    applyPopoverState();
}

void AppHeader::toggleOCRPopover()
{
    popovers_.toggleOCRPopover();
    applyPopoverState();
}

void AppHeader::closeHeaderPopovers()
{
    popovers_.closeHeaderPopovers();
    applyPopoverState();
}

void AppHeader::applyPopoverState(std::chrono::milliseconds transition)
{
    for (Popover popover : popovers_.allPopovers()) {
        panels_.at(popover)->setPresented(popovers_.isVisible(popover), transition);
    }
    placeOverlays();

    const bool ocrPresented = popovers_.isPresented(Popover::ocr);
    if (ocrPresented != lastOCRPopoverPresented_) {
        lastOCRPopoverPresented_ = ocrPresented;
        handleOCRPopoverPresentationChange();
    }
    const bool hasPresented = popovers_.hasPresentedHeaderPopover();
    if (hasPresented != lastHasPresented_) {
        lastHasPresented_ = hasPresented;
        if (isHeaderPopoverPresented_.set) {
            isHeaderPopoverPresented_.set(hasPresented);
        }
    }
}

void AppHeader::headerPopoverPresentedDidChange()
{
    if (isHeaderPopoverPresented_.get && !isHeaderPopoverPresented_.get() && hasPresentedHeaderPopover()) {
        closeHeaderPopovers();
    }
}

void AppHeader::schedulePlacement()
{
    if (placementIdle_.connected()) {
        return;
    }
    placementIdle_ = Glib::signal_idle().connect(
        [this] {
            placeOverlays();
            return false;
        },
        Glib::PRIORITY_HIGH_IDLE + 20);
}

void AppHeader::placeOverlays()
{
    auto origin = [this](Gtk::Widget& widget) {
        int x = 0;
        int y = 0;
        if (!widget.translate_coordinates(overlayLayer_, 0, 0, x, y)) {
            return std::pair{0, 0};
        }
        return std::pair{x, y};
    };
    constexpr auto insets = HeaderPopoverPanel::shadowInsets;
    auto place = [this](Gtk::Widget& widget, int x, int y) {
        if (overlayLayer_.child_property_x(widget).get_value() != x ||
            overlayLayer_.child_property_y(widget).get_value() != y) {
            overlayLayer_.move(widget, x, y);
        }
    };
    auto size = [](HeaderPopoverPanel& panel) {
        int minimum = 0;
        int width = 0;
        panel.get_preferred_width(minimum, width);
        int height = 0;
        panel.get_preferred_height_for_width(width, minimum, height);
        return std::pair{width, height};
    };
    // A card that would reach past an edge of the window (the cascade grows
    // to the left, and a narrow window has no room for a third level) is
    // shifted back inside; only its shadow may be cut off. Shifted sideways
    // it would cover the menu it hangs from, so it then hangs below that
    // menu (`belowMenu`, when given) instead of beside it.
    auto placeCard = [this, &place, &size, insets](HeaderPopoverPanel& panel, int x, int y,
                                                   std::optional<int> belowMenu = std::nullopt) {
        const auto [width, height] = size(panel);
        const int insideX = keptInside(x, width, insets.left, insets.right, overlayLayer_.get_allocated_width());
        if (insideX != x && belowMenu) {
            y = *belowMenu;
        }
        place(panel, insideX, keptInside(y, height, insets.top, insets.bottom, overlayLayer_.get_allocated_height()));
    };

    // The two cards that hang from their buttons' top-left corner.
    for (auto [popover, button] :
         {std::pair{Popover::windowSize, &windowSizeButton_}, std::pair{Popover::ocr, &ocrButton_}}) {
        const auto [x, y] = origin(*button);
        const HeaderCard::Offset offset = popovers_.cards().offset(popover);
        placeCard(*panels_.at(popover), x + offset.x - insets.left, y + offset.y - insets.top);
    }
    // The settings stack hangs from the settings button's top-right corner.
    const auto [settingsX, settingsY] = origin(settingsButton_);
    const int settingsRight = settingsX + settingsButton_.get_allocated_width();
    for (const HeaderCard& card : popovers_.cards().all()) {
        if (card.anchor != HeaderCard::Anchor::settingsButton) {
            continue;
        }
        HeaderPopoverPanel& panel = *panels_.at(card.id);
        if (!panel.isPresented()) {
            continue;
        }
        int minimum = 0;
        int natural = 0;
        panel.get_preferred_width(minimum, natural);
        const HeaderCard::Offset offset = popovers_.cards().offset(card.id);
        std::optional<int> belowMenu;
        if (card.menu) {
            const int menuBottom = settingsY + popovers_.cards().offset(*card.menu).y +
                                   size(*panels_.at(*card.menu)).second - insets.top - insets.bottom;
            belowMenu = menuBottom + cardGap - insets.top;
        }
        placeCard(panel, settingsRight + offset.x + insets.right - natural, settingsY + offset.y - insets.top,
                  belowMenu);
    }
    // The toast, centred under the bar, as high as its text needs.
    const auto toast = toastFrame();
    int requestedWidth = 0;
    int requestedHeight = 0;
    toast_.get_size_request(requestedWidth, requestedHeight);
    if (requestedWidth != toast.get_width() || requestedHeight != toast.get_height()) {
        toast_.set_size_request(toast.get_width(), toast.get_height());
    }
    place(toast_, toast.get_x(), toast.get_y());
    for (auto& [button, entry] : tooltips_) {
        HeaderTooltip* tooltip = entry.view.get();
        if (!tooltip->get_visible()) {
            continue;
        }
        const auto frame = tooltipFrame(*button, *tooltip);
        place(*tooltip, frame.get_x(), frame.get_y());
    }
}

Gdk::Rectangle AppHeader::tooltipFrame(HeaderIconButton& button, HeaderTooltip& tooltip)
{
    int x = 0;
    int y = 0;
    button.translate_coordinates(overlayLayer_, 0, 0, x, y);
    int minimum = 0;
    int natural = 0;
    tooltip.get_preferred_width(minimum, natural);
    const int bottom = y + button.get_allocated_height() + tooltipOffset;
    const int left = button.tooltipAlignment() == Alignment::leading ? x : x + button.get_allocated_width() - natural;
    return {std::max(0, left), bottom - HeaderTooltip::height, natural, HeaderTooltip::height};
}

Gdk::Rectangle AppHeader::toastFrame()
{
    // 284 wide, or the window's width less a margin on each side when that
    // is narrower (a layer not laid out yet counts as wide enough).
    const int layerWidth = overlayLayer_.get_allocated_width();
    const int width =
        layerWidth > 1 ? std::min(HeaderToast::width, layerWidth - 2 * toastSideMargin) : HeaderToast::width;
    return {(layerWidth - width) / 2, toastOffset, width, toast_.heightForWidth(width)};
}

void AppHeader::updateTooltips()
{
    // A tooltip that the toast would cover waits until the toast has gone:
    // the toast is the news, and the tooltip then shows whole.
    const auto toast = toastFrame();
    for (auto& [button, entry] : tooltips_) {
        const bool underToast = toastMessage_ && tooltipFrame(*button, *entry.view).intersects(toast);
        entry.fade->setShown(button->wantsTooltip() && button->is_visible() && !underToast, tooltipTransition);
    }
    placeOverlays();
}

HeaderTooltip* AppHeader::visibleTooltip()
{
    for (auto& [button, entry] : tooltips_) {
        if (entry.fade->isShown()) {
            return entry.view.get();
        }
    }
    return nullptr;
}

// MARK: Toast

void AppHeader::showToast(const std::string& text)
{
    toastHideTask_.cancel();
    toastMessage_ = text;
    toast_.setText(text);
    toastFade_.setShown(true, toastTransition);
    updateTooltips();
    // A text that takes longer to read than the usual time stays longer.
    toastHideTask_ =
        environment_.clock.schedule(ReadingTime::shownDuration(text, toastDuration), [this] { hideToast(); });
}

void AppHeader::hideToast()
{
    toastMessage_.reset();
    toastFade_.setShown(false, toastTransition);
    updateTooltips();
}
