#pragma once

#include <string>

#include <sigc++/sigc++.h>

// Asks the clipboard panel's lists to scroll to their top: every request is a
// new token, so two requests in a row are two changes.
class ClipboardPanelScrollResetCenter {
public:
    static ClipboardPanelScrollResetCenter& shared();

    const std::string& resetToken() const { return resetToken_; }
    void requestReset();
    sigc::signal<void()>& signalResetTokenChanged() { return signalResetTokenChanged_; }

private:
    ClipboardPanelScrollResetCenter();

    std::string resetToken_;
    sigc::signal<void()> signalResetTokenChanged_;
};
