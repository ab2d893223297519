#pragma once

#include <optional>
#include <string>

#include <sigc++/sigc++.h>

// The one chat controller: the find state, the toasts and the chat web views
// by tab. The menu commands, the content view and the header act on the chat
// through it.
class WebViewController : public sigc::trackable {
public:
    bool isFindBarVisible() const { return isFindBarVisible_; }
    const std::string& findText() const { return findText_; }
    std::optional<bool> matchFound() const { return matchFound_; }

    void setFindText(std::string text);

    // Shows the find bar; the bar focuses its own field.
    void showFindInterface();
    // Hides the find bar, clears the search result and focuses the chat.
    void closeFindInterface();
    // Gives the keyboard focus to the visible chat page, when there is one.
    void focusActiveWebView();

    sigc::signal<void()>& signalFindBarVisibilityChanged() { return signalFindBarVisibilityChanged_; }
    sigc::signal<void()>& signalFindTextChanged() { return signalFindTextChanged_; }
    sigc::signal<void()>& signalMatchFoundChanged() { return signalMatchFoundChanged_; }

private:
    void setFindBarVisible(bool visible);
    void setMatchFound(std::optional<bool> value);

    bool isFindBarVisible_ = false;
    std::string findText_;
    std::optional<bool> matchFound_;
    sigc::signal<void()> signalFindBarVisibilityChanged_;
    sigc::signal<void()> signalFindTextChanged_;
    sigc::signal<void()> signalMatchFoundChanged_;
};
