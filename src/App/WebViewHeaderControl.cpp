/*
 * Passes each header command straight to the chat views' controller, and turns the controller's
 * toast-change signal into calls that carry only the toast's text.
 */
#include "App/WebViewHeaderControl.h"

#include "Features/ChatBrowser/WebViewController.h"

void WebViewHeaderControl::loadInitialURLForActiveTab()
{
    controller_.loadInitialURLForActiveTab();
}

void WebViewHeaderControl::goBack()
{
    controller_.goBack();
}

void WebViewHeaderControl::goForward()
{
    controller_.goForward();
}

void WebViewHeaderControl::reload()
{
    controller_.reload();
}

void WebViewHeaderControl::openCurrentURLExternally()
{
    controller_.openCurrentURLExternally();
}

sigc::connection WebViewHeaderControl::observeToasts(std::function<void(const std::string& text)> show)
{
    return controller_.signalToastMessageChanged().connect([this, show = std::move(show)] {
        // The signal only says the toast changed, so when the toast has been cleared and there is
        // no message, nothing is shown.
        if (const auto& message = controller_.toastMessage()) {
            show(message->text);
        }
    });
}
