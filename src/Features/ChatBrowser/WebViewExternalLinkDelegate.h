#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <sigc++/sigc++.h>

#include "Platform/WebView.h"

class SwipeHandlingWebView;

// What the chat pages' links and responses are allowed to do: a link or a
// script that asks for a new window goes to the default browser (http and
// https only, anything else is dropped), and a response the view cannot show,
// or one sent as an attachment, becomes a download.
//
// The browser opens only for the user: a request made during a user gesture,
// and at most one per press of a button or key in the view. A page that asks
// for windows on its own (a timer, a page load) opens none, and one that asks
// for many on one click opens the first only.
class WebViewExternalLinkDelegate : public sigc::trackable {
public:
    using URLOpener = std::function<bool(const std::string&)>;

    struct Services {
        // Opens an address in the default browser.
        URLOpener openURL;
    };

    explicit WebViewExternalLinkDelegate(Services services);

    // Takes over the view's new-window and response decisions.
    void install(SwipeHandlingWebView& webView);

    // Whether a response becomes a download.
    static bool shouldDownload(const Platform::WebResponse& response);

private:
    static bool isWebAddress(const std::string& url);
    // Whether a new-window request of `view` may still open the browser:
    // made during a user gesture, and the first since the user's last press
    // in the view. Spends that press.
    bool spendsUserGesture(const Platform::WebView& view, bool userGesture);
    void handleNewWindowRequest(const Platform::WebView& view, const std::string& url, bool userGesture);

    Services services_;
    // Per view: the user's presses counted when its browser opened last.
    std::map<const Platform::WebView*, std::uint64_t> spentUserInput_;
};
