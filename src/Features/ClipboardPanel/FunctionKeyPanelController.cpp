#include "Features/ClipboardPanel/FunctionKeyPanelController.h"

#include <glibmm/main.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include "Core/Support/Text.h"

using Platform::Point;
using Platform::Rect;

namespace {

// How far a press travels before it is a drag: the desktop's own threshold.
double dragThreshold()
{
    const auto settings = Gtk::Settings::get_default();
    return settings ? double(settings->property_gtk_dnd_drag_threshold().get_value()) : 8.0;
}

}  // namespace

FunctionKeyPanelController::FunctionKeyPanelController(Environment environment)
    : environment_(std::move(environment)), outsideClicks_(dragThreshold())
{
    installActiveSpaceObserverIfNeeded();
}

FunctionKeyPanelController::~FunctionKeyPanelController()
{
    activeSpaceObserver_.disconnect();
    hide();
    if (panel_ && panel_->get_child() != nullptr) {
        panel_->remove();
    }
    view_.reset();
    platformPanel_.reset();
    panel_.reset();
}

bool FunctionKeyPanelController::isVisible() const
{
    return platformPanel_ && platformPanel_->isVisible();
}

void FunctionKeyPanelController::toggleNearMouse(std::uint32_t eventTime)
{
    if (isVisible()) {
        hide();
        return;
    }
    showClipboardNearMouse(eventTime);
}

void FunctionKeyPanelController::showClipboardNearMouse(std::uint32_t eventTime)
{
    showNearMouse(FunctionKeyPanelContent::clipboard(), eventTime);
}

void FunctionKeyPanelController::showInstantSearchNearMouse(const std::string& copiedText, std::uint32_t eventTime)
{
    if (Text::trimmedWhitespaceAndNewlines(copiedText).empty()) {
        return;
    }
    showNearMouse(FunctionKeyPanelContent::instantSearch(copiedText), eventTime);
}

void FunctionKeyPanelController::hide()
{
    if (panel_) {
        environment_.dock.unregisterCollapseExclusionWindow(*panel_);
        platformPanel_->orderOut();
    }
    removeOutsideClickMonitor();
}

// MARK: - Showing

void FunctionKeyPanelController::showNearMouse(const FunctionKeyPanelContent& content, std::uint32_t eventTime)
{
    Point pointer = environment_.pointer.location();
    // With no screen at all there is nowhere to show the panel.
    auto screen = FunctionKeyPanelGeometry::screenContaining(pointer, environment_.screens.all());
    if (!screen) {
        return;
    }
    // Where the pointer was only last seen (over another desktop's window in
    // a Wayland session), the panel opens at the docked window's edge: the
    // right edge of the main screen's work area, half way up.
    if (environment_.hidesWhenFocusLeaves && !environment_.pointer.isOverDisplayWindow()) {
        if (const auto main = environment_.screens.main()) {
            screen = main;
            pointer = {main->visibleFrame.maxX(), main->visibleFrame.minY() + main->visibleFrame.height / 2};
        }
    }
    const Rect frame = FunctionKeyPanelGeometry::panelFrame(pointer, screen->visibleFrame, content);
    makePanelIfNeeded();
    configurePanel(content);
    updatePanelContent(content);
    platformPanel_->setFrame(frame);
    presentPanel(eventTime);
    // Placed again once shown: GTK maps a window that was shown before at
    // the place it last had (where the user dragged it), not at the one
    // asked for while it was hidden.
    platformPanel_->setFrame(frame);
    installOutsideClickMonitorIfNeeded();
    if (content.isClipboard()) {
        environment_.scrollResetCenter.requestReset();
    }
}

// Every content uses the same kind of panel, so the first one made stays.
void FunctionKeyPanelController::makePanelIfNeeded()
{
    if (panel_) {
        return;
    }
    currentContent_.reset();
    panel_ = std::make_unique<Gtk::Window>(Gtk::WINDOW_TOPLEVEL);
    panel_->get_style_context()->add_class("function-key-panel-window");
    panel_->set_decorated(false);
    panel_->set_accept_focus(true);
    // Transparent around the card's rounded corners where a compositor can
    // show it; a plain square window elsewhere.
    if (auto screen = panel_->get_screen(); screen && screen->is_composited()) {
        if (auto visual = screen->get_rgba_visual()) {
            gtk_widget_set_visual(GTK_WIDGET(panel_->gobj()), visual->gobj());
            panel_->get_style_context()->add_class("translucent");
        }
    }
    // Closing it (Alt+F4 through a window manager) only hides it.
    panel_->signal_delete_event().connect(
        [this](GdkEventAny*) {
            hide();
            return true;
        },
        false);
    platformPanel_ = Platform::PlatformWindow::wrap(*panel_);
    platformPanel_->applyPanelStyle(Platform::WindowLevel::floating);
    if (environment_.hidesWhenFocusLeaves) {
        // Decided once the focus has settled: presenting can pass the
        // focus through other windows on its way to the panel.
        panel_->signal_focus_out_event().connect([this](GdkEventFocus*) {
            Glib::signal_timeout().connect_once(sigc::track_obj([this] { hideUnlessFocused(); }, *this), 150);
            return false;
        });
    }
}

void FunctionKeyPanelController::hideUnlessFocused()
{
    if (isVisible() && !panel_->has_toplevel_focus()) {
        hide();
    }
}

void FunctionKeyPanelController::configurePanel(const FunctionKeyPanelContent& content)
{
    // Applied at every show: above ordinary windows, on every desktop, out of
    // the taskbar, pager and window cycling.
    platformPanel_->applyPanelStyle(Platform::WindowLevel::floating);
    panel_->set_title(content.title());
    // Clicks inside it are then not clicks outside the docked window.
    environment_.dock.registerCollapseExclusionWindow(*panel_);
    environment_.dock.keepAboveDockedWindow(*panel_);
}

void FunctionKeyPanelController::updatePanelContent(const FunctionKeyPanelContent& content)
{
    if (currentContent_ == content) {
        return;
    }
    currentContent_ = content;
    if (!panel_) {
        return;
    }
    if (panel_->get_child() != nullptr) {
        panel_->remove();
    }
    view_ = std::make_unique<FunctionKeyPanelView>(content, environment_.viewServices(),
                                                   [this](Platform::Size size) { resizeVisiblePanel(size); });
    panel_->add(*view_);
}

void FunctionKeyPanelController::presentPanel(std::uint32_t eventTime)
{
    environment_.dock.suppressCollapseForFunctionPanelPresentation();
    // Shown first, so presenting focuses a mapped window instead of only
    // remembering the time for the map.
    panel_->show();
    if (eventTime != 0) {
        panel_->present(eventTime);
    } else {
        Platform::AppActivation::presentWindow(*panel_);
    }
}

// Asked for by the instant search when its page wants another size: the top
// left corner stays where it is, as far as the screen allows.
void FunctionKeyPanelController::resizeVisiblePanel(Platform::Size size)
{
    if (!panel_) {
        return;
    }
    const Rect current = platformPanel_->frame();
    const auto screen = FunctionKeyPanelGeometry::screenContaining(FunctionKeyPanelGeometry::center(current),
                                                                   environment_.screens.all());
    if (!screen) {
        return;
    }
    platformPanel_->setFrame(FunctionKeyPanelGeometry::resizedPanelFrame(current, size, screen->visibleFrame));
}

// MARK: - Outside clicks

void FunctionKeyPanelController::installOutsideClickMonitorIfNeeded()
{
    if (outsideClickEventTap_ || !environment_.makeOutsideClickTap) {
        return;
    }
    auto tap = environment_.makeOutsideClickTap();
    if (!tap) {
        return;
    }
    tap->signalPointerEvent().connect(sigc::mem_fun(*this, &FunctionKeyPanelController::handleOutsideClickEvent));
    // Without the tap the panel still hides by fn, desktop change and hide().
    if (!tap->start()) {
        return;
    }
    outsideClickEventTap_ = std::move(tap);
}

void FunctionKeyPanelController::removeOutsideClickMonitor()
{
    if (outsideClickEventTap_) {
        outsideClickEventTap_->stop();
        outsideClickEventTap_.reset();
    }
    outsideClicks_.reset();
}

// Only a click counts, decided at its release, where it was pressed: a press
// outside that becomes a drag keeps the panel open for the drop (the tap
// never reports wheel turns). The decision runs after the tap's delivery has
// returned.
void FunctionKeyPanelController::handleOutsideClickEvent(Platform::PointerEvent event)
{
    const auto click = outsideClicks_.handle(event);
    if (!click) {
        return;
    }
    Glib::signal_idle().connect_once(
        sigc::track_obj([this, point = *click] { hideIfClickIsOutsidePanel(point); }, *this));
}

void FunctionKeyPanelController::hideIfClickIsOutsidePanel(Point point)
{
    if (!isVisible()) {
        removeOutsideClickMonitor();
        return;
    }
    if (!platformPanel_->frame().contains(point)) {
        hide();
    }
}

// MARK: - Desktop changes

void FunctionKeyPanelController::installActiveSpaceObserverIfNeeded()
{
    if (activeSpaceObserver_.connected()) {
        return;
    }
    // Deferred: the monitor reports from inside its own event handling.
    activeSpaceObserver_ = environment_.activation.signalActiveDesktopDidChange().connect(sigc::track_obj(
        [this] { Glib::signal_idle().connect_once(sigc::track_obj([this] { hide(); }, *this)); }, *this));
}
