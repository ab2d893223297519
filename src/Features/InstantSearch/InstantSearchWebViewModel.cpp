/*
 * Drives the web view of one panel. The constructor gives the view the custom user agent, wires
 * the navigation, new-window, finish and failure handlers, and loads the search address built from
 * the prompt. Each finished load classifies the page with a script. On the AI answer page it then
 * runs the plate script and applies the hide flag before marking the page ready, while other pages
 * become ready at once. Two timers per load reclassify later and reapply the plate setup. Script
 * results come back through callbacks tracked to the model, and state changes go out through three
 * signals.
 */
#include "Features/InstantSearch/InstantSearchWebViewModel.h"

#include <cstdlib>
#include <utility>

#include <glib.h>
#include <glibmm/main.h>

#include "Core/InstantSearch/InstantSearchPromptPreference.h"
#include "Features/InstantSearch/InstantSearchPageScripts.h"

namespace {

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX: "+" stays a plus sign and "&",
// "#" and "=" stay part of the value.
std::string percentEncoded(const std::string& value)
{
    // Reserved characters are not allowed and UTF-8 is not kept, so every non-unreserved byte is
    // escaped, including multibyte text. For example, "a b+c" becomes "a%20b%2Bc". A null result
    // gives an empty string.
    char* escaped = g_uri_escape_string(value.c_str(), nullptr, FALSE);
    std::string result = escaped ? escaped : "";
    g_free(escaped);
    return result;
}

// The scheme in lower case; empty when the text has none.
std::string schemeOf(const std::string& uri)
{
    const char* scheme = g_uri_peek_scheme(uri.c_str());
    return scheme ? scheme : "";
}

}  // namespace

std::string InstantSearchWebViewModel::searchBaseURL()
{
    // An empty variable falls back to the default. The value is not checked here, because
    // searchURL rejects unusable bases.
    const char* overridden = std::getenv(searchBaseURLVariable);
    if (overridden != nullptr && *overridden != '\0') {
        return overridden;
    }
    return defaultSearchBaseURL;
}

std::optional<std::string> InstantSearchWebViewModel::searchURL(const std::string& selectedText,
                                                                const Platform::Preferences& preferences,
                                                                const std::string& baseURL)
{
    // g_uri_parse needs an absolute URI; a relative or malformed base yields null and thus no
    // address.
    GUri* base = g_uri_parse(baseURL.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (base == nullptr) {
        return std::nullopt;
    }
    const std::string scheme = g_uri_get_scheme(base) ? g_uri_get_scheme(base) : "";
    // The path and query are appended to the base, so a base that already has a query or fragment
    // is refused, as is one with an empty host.
    const bool usable = (scheme == "http" || scheme == "https") && g_uri_get_host(base) != nullptr &&
                        *g_uri_get_host(base) != '\0' && g_uri_get_query(base) == nullptr &&
                        g_uri_get_fragment(base) == nullptr;
    g_uri_unref(base);
    if (!usable) {
        return std::nullopt;
    }
    std::string address = baseURL;
    // Trailing slashes are stripped so that "/search" follows the host with exactly one slash,
    // whether or not the base ends in "/".
    while (!address.empty() && address.back() == '/') {
        address.pop_back();
    }
    // Only the values are encoded; the keys are literal. The q value is the stored template filled
    // with the copied text.
    const std::pair<const char*, std::string> items[] = {
        {"udm", "50"}, {"aep", "11"}, {"q", InstantSearchPromptPreference::prompt(selectedText, preferences)},
        {"hl", "ja"},  {"gl", "JP"},
    };
    address += "/search";
    // The first item is preceded by '?' and every later one by '&'.
    char separator = '?';
    for (const auto& [key, value] : items) {
        address += separator;
        address += key;
        address += '=';
        address += percentEncoded(value);
        separator = '&';
    }
    return address;
}

bool InstantSearchWebViewModel::shouldOpenExternally(const std::string& uri, bool isLinkActivation, bool opensNewFrame)
{
    const std::string scheme = schemeOf(uri);
    // Addresses that are not http or https never leave the panel. decidePolicy lets them load
    // inside it, and handleNewWindowRequest drops them.
    if (scheme != "http" && scheme != "https") {
        return false;
    }
    return isLinkActivation || opensNewFrame;
}

InstantSearchWebViewModel::InstantSearchWebViewModel(const std::string& selectedText, Environment environment)
    : environment_(std::move(environment))
{
    Platform::WebView::Options options;
    options.userAgent = customUserAgent;
    webView_ = std::make_unique<Platform::WebView>(environment_.context, options);
    webView_->setNavigationPolicyHandler(sigc::mem_fun(*this, &InstantSearchWebViewModel::decidePolicy));
    // track_obj drops these handlers once the model is destroyed, so a late report from the view
    // reaches no freed object.
    webView_->setNewWindowHandler(
        sigc::track_obj([this](std::string uri, bool) { handleNewWindowRequest(uri); }, *this));
    webView_->signalLoadFinished().connect(sigc::mem_fun(*this, &InstantSearchWebViewModel::webViewDidFinish));
    webView_->signalLoadFailed().connect(
        sigc::track_obj([this](std::string, std::string) { webViewDidFail(); }, *this));
    // Loading starts only after every handler is connected, so the first finish already reaches
    // webViewDidFinish.
    loadSearch(selectedText);
}

InstantSearchWebViewModel::~InstantSearchWebViewModel()
{
    recheckTimers_.clear();
    // The view goes first: nothing it reports reaches a half-destroyed model.
    webView_.reset();
}

void InstantSearchWebViewModel::toggleAiPlateVisibility()
{
    // The flag flips and the signal fires on any page. The flag reaches the page only when it is
    // the AI answer page, with no completion to run.
    hidesAiPlate_ = !hidesAiPlate_;
    hidesAiPlateChanged_.emit();
    if (displayMode_ == InstantSearchDisplayMode::googleAI) {
        applyAiPlateVisibility({});
    }
}

// MARK: - Loading

void InstantSearchWebViewModel::loadSearch(const std::string& selectedText)
{
    const auto address = searchURL(selectedText, environment_.preferences, environment_.searchBaseURL);
    // When the base is unusable, nothing loads and ready is never set.
    if (!address) {
        return;
    }
    // A search that has not finished by then is given up: the panel keeps
    // its spinner.
    webView_->loadURI(*address, environment_.clock, requestTimeout);
}

void InstantSearchWebViewModel::webViewDidFail()
{
    // No error is shown: the spinner stays until a page finishes.
}

void InstantSearchWebViewModel::webViewDidFinish()
{
    prepareLoadedPageForDisplay();
    // Finished timers are pruned while pending ones from earlier loads are kept. Each finish then
    // adds two, so the vector grows only by what is still pending.
    std::erase_if(recheckTimers_, [](const Platform::ClockTimer& timer) { return !timer.isPending(); });
    for (auto delay : {firstRecheckDelay, secondRecheckDelay}) {
        recheckTimers_.push_back(environment_.clock.schedule(delay, [this] { refreshGoogleAIPageAdjustments(); }));
    }
}

void InstantSearchWebViewModel::prepareLoadedPageForDisplay()
{
    classifyCurrentPage([this](InstantSearchDisplayMode mode) {
        if (mode == InstantSearchDisplayMode::googleAI) {
            // Shown only once the plate is hidden.
            installAiPlateToggleIfNeeded([this] { setReadyToDisplay(); });
        } else {
            setReadyToDisplay();
        }
    });
}

void InstantSearchWebViewModel::refreshGoogleAIPageAdjustments()
{
    classifyCurrentPage([this](InstantSearchDisplayMode mode) {
        // A recheck may change the mode (and so the panel size) and reinstall the plate setup. It
        // never sets ready; that happens only on the finish path.
        if (mode == InstantSearchDisplayMode::googleAI && displayMode_ == InstantSearchDisplayMode::googleAI) {
            installAiPlateToggleIfNeeded({});
        }
    });
}

// MARK: - Page scripts

void InstantSearchWebViewModel::classifyCurrentPage(std::function<void(InstantSearchDisplayMode)> completion)
{
    webView_->evaluateJavaScript(InstantSearchPageScripts::classificationScript(),
                                 sigc::track_obj(
                                     [this, completion = std::move(completion)](std::optional<nlohmann::json> result) {
                                         // A failed evaluation arrives as nullopt and is
                                         // classified like any other result.
                                         const InstantSearchDisplayMode mode =
                                             InstantSearchDisplayModes::classify(result);
                                         // The mode and the completion run later from an idle
                                         // callback on the main loop rather than inside the script
                                         // callback. Tracking skips them if the model has gone.
                                         Glib::signal_idle().connect_once(sigc::track_obj(
                                             [this, mode, completion] {
                                                 // Every classification sets the mode, a failed one
                                                 // included.
                                                 setDisplayMode(mode);
                                                 if (completion) {
                                                     completion(mode);
                                                 }
                                             },
                                             *this));
                                     },
                                     *this));
}

void InstantSearchWebViewModel::installAiPlateToggleIfNeeded(Completion completion)
{
    // When the page is not the AI answer page, the completion runs at once, so
    // prepareLoadedPageForDisplay still marks the page ready.
    if (displayMode_ != InstantSearchDisplayMode::googleAI) {
        if (completion) {
            completion();
        }
        return;
    }
    // Whatever the evaluation gives, the plate state is applied next.
    webView_->evaluateJavaScript(
        InstantSearchPageScripts::aiPlateScript(),
        sigc::track_obj([this, completion = std::move(completion)](
                            std::optional<nlohmann::json>) { applyAiPlateVisibility(completion); },
                        *this));
}

void InstantSearchWebViewModel::applyAiPlateVisibility(Completion completion)
{
    if (displayMode_ != InstantSearchDisplayMode::googleAI) {
        if (completion) {
            completion();
        }
        return;
    }
    // The completion runs after the call returns, whether or not it succeeded, so readiness never
    // waits on a script error.
    webView_->evaluateJavaScript(InstantSearchPageScripts::setHideAiPlateCall(hidesAiPlate_),
                                 sigc::track_obj(
                                     [completion = std::move(completion)](std::optional<nlohmann::json>) {
                                         if (completion) {
                                             completion();
                                         }
                                     },
                                     *this));
}

// MARK: - Navigation policy

Platform::WebNavigationPolicy InstantSearchWebViewModel::decidePolicy(const Platform::WebNavigationAction& action)
{
    // Passing false for the new-frame flag means only link activations leave the panel, while
    // redirects and script-driven loads stay in it. For example, a clicked https link is handed to
    // openURL, and the panel keeps its page.
    if (!shouldOpenExternally(action.uri, action.isLinkActivation, false)) {
        return Platform::WebNavigationPolicy::allow;
    }
    // Without an opener, the navigation is still ignored.
    if (environment_.openURL) {
        environment_.openURL(action.uri);
    }
    return Platform::WebNavigationPolicy::ignore;
}

// The view never opens a window of its own: anything else is dropped.
void InstantSearchWebViewModel::handleNewWindowRequest(const std::string& uri)
{
    // An http or https address goes to the opener when there is one. Anything else is dropped,
    // since no window is created.
    if (shouldOpenExternally(uri, false, true) && environment_.openURL) {
        environment_.openURL(uri);
    }
}

// MARK: - State

void InstantSearchWebViewModel::setDisplayMode(InstantSearchDisplayMode mode)
{
    // The same mode emits nothing, so listeners resize only on a real change.
    if (displayMode_ == mode) {
        return;
    }
    displayMode_ = mode;
    displayModeChanged_.emit();
}

void InstantSearchWebViewModel::setReadyToDisplay()
{
    // Ready is emitted at most once; later finished loads leave it as it is.
    if (isReadyToDisplay_) {
        return;
    }
    isReadyToDisplay_ = true;
    readyToDisplayChanged_.emit();
}
