#pragma once

#include <functional>
#include <string>

#include <sigc++/connection.h>

// The chat views as the header needs them: the web commands of its buttons
// and the chat browser's toasts, which the header shows.
class HeaderChatControl {
public:
    virtual ~HeaderChatControl() = default;

    // The selected tab's service home page, for a new chat.
    virtual void loadInitialURLForActiveTab() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void reload() = 0;
    // The selected tab's page in the default browser.
    virtual void openCurrentURLExternally() = 0;
    // Calls `show` with the text of every new toast of the chat views (also
    // one with the same text as the last) until the connection is cut.
    virtual sigc::connection observeToasts(std::function<void(const std::string& text)> show) = 0;
};
