#include "Features/ChatBrowser/SwipeHandlingWebView.h"

#include "Platform/GdkScrollInput.h"

#include <algorithm>
#include <cmath>

#include <glibmm/main.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include "Features/ChatBrowser/ChatPageScripts.h"

namespace {

Platform::WebView::Options chatViewOptions()
{
    Platform::WebView::Options options;
    options.suppressContextMenu = true;
    // The three chat pages live in one web process: about a web process's
    // memory less per page.
    options.sharesWebProcess = true;
    return options;
}

// The probe's answer: a Boolean as it is, a number by its truth value,
// anything else (an error included) as false.
bool probeAnswer(const std::optional<nlohmann::json>& result)
{
    if (!result) {
        return false;
    }
    if (result->is_boolean()) {
        return result->get<bool>();
    }
    if (result->is_number()) {
        const double value = result->get<double>();
        return value != 0 && !std::isnan(value);
    }
    return false;
}

}  // namespace

SwipeHandlingWebView::SwipeHandlingWebView(Platform::WebContext& context, ChatBrowserTab tab, Platform::Clock& clock)
    : tab_(tab),
      clock_(clock),
      webView_(context, chatViewOptions()),
      swipe_(SwipeRules::chatViews, clock),
      gestures_(clock,
                [this](const Platform::ScrollGestureEvent& event) { handleScrollGesture(event, lastX_, lastY_); })
{
    webView_.addUserScript(FocusStatePreservationUserScript::make(), /*allFrames=*/true, /*atDocumentStart=*/true);
    if (auto guard = IMEGuardUserScript::makeIfNeeded(tab)) {
        webView_.addUserScript(*guard, /*allFrames=*/true, /*atDocumentStart=*/true);
    }
    // A crash of the shared web process ends every chat page at once: each
    // loads again by itself, once until it has loaded.
    webView_.signalWebProcessTerminated().connect([this] { reloadAfterWebProcessEnded(); });
    webView_.signalLoadFinished().connect([this] { isReloadingAfterWebProcessEnded_ = false; });
    // Before the default handler, which scrolls the page; returning false lets it run.
    widget().signal_scroll_event().connect(
        [this](GdkEventScroll* event) {
            if (event != nullptr) {
                handleScroll(*event);
            }
            return false;
        },
        /*after=*/false);
}

SwipeHandlingWebView::~SwipeHandlingWebView()
{
    *alive_ = false;
}

void SwipeHandlingWebView::reloadAfterWebProcessEnded()
{
    if (isReloadingAfterWebProcessEnded_) {
        return;
    }
    isReloadingAfterWebProcessEnded_ = true;
    // Not from inside WebKit's termination signal.
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
        if (const auto living = alive.lock(); living && *living) {
            webView_.reload();
        }
    });
}

bool SwipeHandlingWebView::isInWindow()
{
    Gtk::Widget* toplevel = widget().get_toplevel();
    return toplevel != nullptr && toplevel->get_is_toplevel() && dynamic_cast<Gtk::Window*>(toplevel) != nullptr;
}

void SwipeHandlingWebView::focus()
{
    if (isInWindow()) {
        widget().grab_focus();
    }
}

// A view that has not been given a page yet has no caret to keep. Asking it
// anyway would start its web process, and the script engine of this process,
// before the window is first shown.
void SwipeHandlingWebView::saveCurrentInputSelectionState()
{
    if (webView_.uri().empty()) {
        return;
    }
    webView_.evaluateJavaScript(ChatPageScripts::saveFocusState, [](std::optional<nlohmann::json>) {});
}

void SwipeHandlingWebView::restoreInputSelectionState()
{
    if (webView_.uri().empty()) {
        return;
    }
    webView_.evaluateJavaScript(ChatPageScripts::restoreFocusState, [](std::optional<nlohmann::json>) {});
}

void SwipeHandlingWebView::handleScroll(const GdkEventScroll& event)
{
    // The event's position in the view's own coordinates (top-down pixels).
    double x = event.x;
    double y = event.y;
    Gtk::Widget& view = widget();
    GdkWindow* viewWindow = view.get_realized() ? view.get_window()->gobj() : nullptr;
    if (event.window != nullptr && viewWindow != nullptr && event.window != viewWindow) {
        int eventOriginX = 0;
        int eventOriginY = 0;
        int viewOriginX = 0;
        int viewOriginY = 0;
        gdk_window_get_origin(event.window, &eventOriginX, &eventOriginY);
        gdk_window_get_origin(viewWindow, &viewOriginX, &viewOriginY);
        x += eventOriginX - viewOriginX;
        y += eventOriginY - viewOriginY;
    }
    if (!view.get_has_window()) {
        const Gtk::Allocation allocation = view.get_allocation();
        x -= allocation.get_x();
        y -= allocation.get_y();
    }
    lastX_ = x;
    lastY_ = y;

    Platform::feedScrollEvent(gestures_, event, clock_.now());
}

void SwipeHandlingWebView::handleScrollGesture(const Platform::ScrollGestureEvent& event, double x, double y)
{
    lastX_ = x;
    lastY_ = y;
    const auto attempt = swipe_.handle(event);
    if (!attempt) {
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    isPointInsideHorizontalScrollableElement(x, y, [this, alive, attempt = *attempt](bool insideScrollableElement) {
        if (!alive.lock()) {
            return;
        }
        if (insideScrollableElement) {
            // The page's own horizontal scrolling wins; this gesture is spent.
            swipe_.finishAttempt(attempt, SwipeAttemptOutcome::overHorizontallyScrollableElement);
            return;
        }
        // A positive sum (a scroll to the left) pages to the previous tab.
        const SwipeAction& action = attempt.direction == SwipeDirection::previous ? onSwipeRight : onSwipeLeft;
        bool changed = false;
        if (action) {
            // Copied: the action may replace the view's actions.
            const SwipeAction run = action;
            changed = run();
        }
        if (alive.lock()) {
            swipe_.finishAttempt(attempt, changed ? SwipeAttemptOutcome::switched : SwipeAttemptOutcome::notSwitched);
        }
    });
}

void SwipeHandlingWebView::isPointInsideHorizontalScrollableElement(double x, double y,
                                                                    std::function<void(bool)> completion)
{
    // GTK coordinates are already top-down.
    const double width = std::max(1.0, static_cast<double>(widget().get_allocated_width()));
    const double height = std::max(1.0, static_cast<double>(widget().get_allocated_height()));
    webView_.evaluateJavaScript(ChatPageScripts::horizontalScrollProbe(x, y, width, height),
                                [completion = std::move(completion)](std::optional<nlohmann::json> result) {
                                    completion(probeAnswer(result));
                                });
}
