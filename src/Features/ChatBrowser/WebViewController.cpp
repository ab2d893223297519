#include "Features/ChatBrowser/WebViewController.h"

void WebViewController::setFindText(std::string text)
{
    if (text == findText_) {
        return;
    }
    findText_ = std::move(text);
    signalFindTextChanged_.emit();
}

void WebViewController::showFindInterface()
{
    setFindBarVisible(true);
}

void WebViewController::closeFindInterface()
{
    setFindBarVisible(false);
    setMatchFound(std::nullopt);
    focusActiveWebView();
}

void WebViewController::focusActiveWebView()
{
    // The chat web views register here when they exist; until then there is
    // no page to focus.
}

void WebViewController::setFindBarVisible(bool visible)
{
    if (visible == isFindBarVisible_) {
        return;
    }
    isFindBarVisible_ = visible;
    signalFindBarVisibilityChanged_.emit();
}

void WebViewController::setMatchFound(std::optional<bool> value)
{
    if (value == matchFound_) {
        return;
    }
    matchFound_ = value;
    signalMatchFoundChanged_.emit();
}
