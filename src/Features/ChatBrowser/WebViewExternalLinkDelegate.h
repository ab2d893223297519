#pragma once

#include <functional>
#include <string>

#include <sigc++/sigc++.h>

#include "Platform/WebView.h"

class SwipeHandlingWebView;

// What the chat pages' links and responses are allowed to do: a link or a
// script that asks for a new window goes to the default browser (http and
// https only, anything else is dropped), and a response the view cannot show,
// or one sent as an attachment, becomes a download.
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
    bool openExternallyIfNeeded(const std::string& url);
    void handleNewWindowRequest(const std::string& url);

    Services services_;
};
