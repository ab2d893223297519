#pragma once

#include <functional>
#include <memory>

#include <gdk/gdk.h>
#include <sigc++/sigc++.h>

#include "Core/Chat/ChatBrowserTab.h"
#include "Core/Support/SwipeAccumulator.h"
#include "Platform/Clock.h"
#include "Platform/ScrollGesture.h"
#include "Platform/WebView.h"

// One chat web view: a page without context menu, with the focus script (and
// the input-method guard where the tab needs it), that pages to the
// neighbouring tab on a horizontal two-finger swipe over a part of the page
// that does not scroll horizontally itself. The chat views share one web
// process; when it ends, each page loads again by itself.
class SwipeHandlingWebView : public sigc::trackable {
public:
    // Returns whether the tab changed.
    using SwipeAction = std::function<bool()>;

    SwipeHandlingWebView(Platform::WebContext& context, ChatBrowserTab tab,
                         Platform::Clock& clock = Platform::Clock::system());
    ~SwipeHandlingWebView();
    SwipeHandlingWebView(const SwipeHandlingWebView&) = delete;
    SwipeHandlingWebView& operator=(const SwipeHandlingWebView&) = delete;

    ChatBrowserTab tab() const { return tab_; }
    Platform::WebView& webView() { return webView_; }
    Gtk::Widget& widget() { return webView_.widget(); }

    // Set by the stack; swipe left pages to the next tab, swipe right to the previous.
    SwipeAction onSwipeLeft;
    SwipeAction onSwipeRight;

    // Makes the view its window's focus (nothing when it is in no window).
    void focus();
    bool isInWindow();

    void saveCurrentInputSelectionState();
    void restoreInputSelectionState();

    // One scroll input as GDK delivers it (the view's own scroll events are
    // routed here; tests may call it directly). `x`, `y` are in view pixels.
    void handleScroll(const GdkEventScroll& event);
    // The phased gesture event, after the synthesiser.
    void handleScrollGesture(const Platform::ScrollGestureEvent& event, double x, double y);

private:
    void reloadAfterWebProcessEnded();
    void isPointInsideHorizontalScrollableElement(double x, double y, std::function<void(bool)> completion);

    ChatBrowserTab tab_;
    Platform::Clock& clock_;
    Platform::WebView webView_;
    SwipeAccumulator swipe_;
    Platform::ScrollGestureSynthesizer gestures_;
    double lastX_ = 0;
    double lastY_ = 0;
    bool isReloadingAfterWebProcessEnded_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
