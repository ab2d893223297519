/*
 * Decides, per installed view, what new-window requests and responses do: an http or https address
 * requested during a user gesture goes to the openURL service, at most once per counted press in
 * that view. A response becomes a download when the view cannot show its type or, over HTTP, when
 * a Content-Disposition header holds "attachment". track_obj ties both handlers to this object's
 * life.
 */
#include "Features/ChatBrowser/WebViewExternalLinkDelegate.h"

#include <cstring>
#include <utility>

#include <glib.h>
#include <sigc++/adaptors/track_obj.h>

#include "Features/ChatBrowser/SwipeHandlingWebView.h"

namespace {

bool equalsIgnoringASCIICase(const std::string& a, const char* b)
{
    return g_ascii_strcasecmp(a.c_str(), b) == 0;
}

// Case-insensitive containment over Unicode case folding.
bool containsIgnoringCase(const std::string& text, const char* part)
{
    // Both strings are folded the same way before strstr compares them. A null from either fold
    // counts as not found, and g_free accepts null, so both are freed in every case.
    gchar* foldedText = g_utf8_casefold(text.c_str(), static_cast<gssize>(text.size()));
    gchar* foldedPart = g_utf8_casefold(part, -1);
    const bool found = foldedText != nullptr && foldedPart != nullptr && std::strstr(foldedText, foldedPart) != nullptr;
    g_free(foldedText);
    g_free(foldedPart);
    return found;
}

}  // namespace

WebViewExternalLinkDelegate::WebViewExternalLinkDelegate(Services services) : services_(std::move(services)) {}

void WebViewExternalLinkDelegate::install(SwipeHandlingWebView& webView)
{
    Platform::WebView& view = webView.webView();
    view.setNewWindowHandler(sigc::track_obj(
        [this, &view](std::string uri, bool userGesture) { handleNewWindowRequest(view, uri, userGesture); }, *this));
    view.setResponsePolicyHandler(sigc::track_obj(
        [](const Platform::WebResponse& response) {
            return shouldDownload(response) ? Platform::WebResponsePolicy::download : Platform::WebResponsePolicy::show;
        },
        *this));
}

bool WebViewExternalLinkDelegate::isWebAddress(const std::string& url)
{
    if (url.empty()) {
        return false;
    }
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    const bool isWeb =
        scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
    g_free(scheme);
    return isWeb;
}

bool WebViewExternalLinkDelegate::spendsUserGesture(const Platform::WebView& view, bool userGesture)
{
    // Example: with 3 presses counted and 3 spent, a second request from the same click finds
    // presses == spent and is refused. After a fourth press it passes and 4 is recorded; a count
    // of 0 means no press yet.
    const std::uint64_t presses = view.userInputCount();
    std::uint64_t& spent = spentUserInput_[&view];
    if (!userGesture || presses == 0 || presses == spent) {
        return false;
    }
    spent = presses;
    return true;
}

void WebViewExternalLinkDelegate::handleNewWindowRequest(const Platform::WebView& view, const std::string& url,
                                                         bool userGesture)
{
    // The platform has already refused the new window itself; only web
    // addresses the user asked for go on to the default browser, anything
    // else is dropped.
    if (!isWebAddress(url) || !spendsUserGesture(view, userGesture)) {
        return;
    }
    if (services_.openURL) {
        services_.openURL(url);
    }
}

bool WebViewExternalLinkDelegate::shouldDownload(const Platform::WebResponse& response)
{
    // A type the view cannot display is downloaded whatever the scheme. The header check covers
    // HTTP responses only; a header name in any ASCII case whose value contains "attachment" in
    // any case (e.g. "Attachment; filename=a.pdf") makes a download.
    if (!response.mimeTypeSupported) {
        return true;
    }
    if (!response.isHTTP) {
        return false;
    }
    for (const auto& [name, value] : response.headers) {
        if (equalsIgnoringASCIICase(name, "Content-Disposition") && containsIgnoringCase(value, "attachment")) {
            return true;
        }
    }
    return false;
}
