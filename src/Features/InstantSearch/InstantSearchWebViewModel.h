#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/Clipboard/FunctionKeyPanelContent.h"
#include "Core/InstantSearch/InstantSearchDisplayMode.h"
#include "Platform/Clock.h"
#include "Platform/Preferences.h"
#include "Platform/WebContext.h"
#include "Platform/WebView.h"

// The page of one instant search panel: it loads the web search in its AI
// mode for the prompt built from the copied text, classifies every page that
// finishes loading (the provider's AI answer, another provider page such as
// its robot check, or any other page) and, on the AI answer page, hides the
// follow-up input plate until the user asks for it. Links the user clicks and
// new-window requests open in the default browser; the panel keeps its page.
//
// One model with its own web view per panel view; a new copied text gets a
// new model. Lives on the main thread.
class InstantSearchWebViewModel : public sigc::trackable {
public:
    using URLOpener = std::function<bool(const std::string&)>;

    struct Environment {
        // The application's shared context: cookies and storage persist
        // across panels and launches.
        Platform::WebContext& context;
        Platform::Preferences& preferences;
        Platform::Clock& clock;
        // Opens an address in the default browser.
        URLOpener openURL;
        // Scheme and host (and port) of the search page.
        std::string searchBaseURL;
    };

    // Set only in this panel's own view settings: other views of the context
    // keep the engine's user agent.
    static constexpr const char* customUserAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 15_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
        "Safari/605.1.15";
    static constexpr const char* defaultSearchBaseURL = "https://www.google.com";
    // Replaces the search page's base address (tests load loopback pages).
    static constexpr const char* searchBaseURLVariable = "QUORVELAI_SEARCH_BASE_URL";
    // A search request that has not finished loading by then is stopped.
    static constexpr std::chrono::seconds requestTimeout{60};
    // The page is classified again this long after each finished load.
    static constexpr std::chrono::milliseconds firstRecheckDelay{1000};
    static constexpr std::chrono::milliseconds secondRecheckDelay{2500};

    // The search base address: the environment variable's when it is set.
    static std::string searchBaseURL();

    // The search address for a copied text: <base>/search with the query
    // items udm=50, aep=11, q=<prompt>, hl=ja, gl=JP in this order, each
    // value percent-encoded strictly (only A-Z a-z 0-9 - . _ ~ stay as they
    // are). Nothing when the base is not an http or https address.
    static std::optional<std::string> searchURL(const std::string& selectedText,
                                                const Platform::Preferences& preferences, const std::string& baseURL);

    // Whether a navigation leaves the panel for the default browser: an http
    // or https address reached by a link activation or opening a new frame.
    static bool shouldOpenExternally(const std::string& uri, bool isLinkActivation, bool opensNewFrame);

    // Builds the web view and starts loading the search for the text.
    InstantSearchWebViewModel(const std::string& selectedText, Environment environment);
    ~InstantSearchWebViewModel();
    InstantSearchWebViewModel(const InstantSearchWebViewModel&) = delete;
    InstantSearchWebViewModel& operator=(const InstantSearchWebViewModel&) = delete;

    // The result of the last classification.
    InstantSearchDisplayMode displayMode() const { return displayMode_; }
    // The page may be shown instead of the spinner; never turns false again.
    bool isReadyToDisplay() const { return isReadyToDisplay_; }
    // The AI answer page's input plate is to be hidden; kept across pages.
    bool hidesAiPlate() const { return hidesAiPlate_; }
    Platform::WebView& webView() { return *webView_; }
    bool isGoogleAIPage() const { return displayMode_ == InstantSearchDisplayMode::googleAI; }
    Platform::Size panelSize() const { return InstantSearchDisplayModes::panelSize(displayMode_); }

    // Flips hidesAiPlate; applied to the page at once on the AI answer page,
    // otherwise at the next application.
    void toggleAiPlateVisibility();

    sigc::signal<void()>& signalDisplayModeChanged() { return displayModeChanged_; }
    sigc::signal<void()>& signalReadyToDisplayChanged() { return readyToDisplayChanged_; }
    sigc::signal<void()>& signalHidesAiPlateChanged() { return hidesAiPlateChanged_; }

private:
    using Completion = std::function<void()>;

    void loadSearch(const std::string& selectedText);
    void webViewDidFinish();
    void webViewDidFail();
    void prepareLoadedPageForDisplay();
    void refreshGoogleAIPageAdjustments();
    void classifyCurrentPage(std::function<void(InstantSearchDisplayMode)> completion);
    void installAiPlateToggleIfNeeded(Completion completion);
    void applyAiPlateVisibility(Completion completion);
    Platform::WebNavigationPolicy decidePolicy(const Platform::WebNavigationAction& action);
    void handleNewWindowRequest(const std::string& uri);

    void setDisplayMode(InstantSearchDisplayMode mode);
    void setReadyToDisplay();

    Environment environment_;
    std::unique_ptr<Platform::WebView> webView_;
    InstantSearchDisplayMode displayMode_ = InstantSearchDisplayMode::standard;
    bool isReadyToDisplay_ = false;
    bool hidesAiPlate_ = true;
    std::vector<Platform::ClockTimer> recheckTimers_;
    sigc::signal<void()> displayModeChanged_;
    sigc::signal<void()> readyToDisplayChanged_;
    sigc::signal<void()> hidesAiPlateChanged_;
};
