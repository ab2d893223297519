#pragma once

#include "Features/Header/HeaderChatControl.h"

class WebViewController;

// The chat views' controller as the header reaches it: its header commands,
// and each new toast handed on as its text.
class WebViewHeaderControl final : public HeaderChatControl {
public:
    explicit WebViewHeaderControl(WebViewController& controller) : controller_(controller) {}

    void loadInitialURLForActiveTab() override;
    void goBack() override;
    void goForward() override;
    void reload() override;
    void openCurrentURLExternally() override;
    sigc::connection observeToasts(std::function<void(const std::string& text)> show) override;

private:
    WebViewController& controller_;
};
