#include "Features/ChatBrowser/WebViewExternalLinkDelegate.h"

#include <cstring>
#include <exception>
#include <utility>

#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/window.h>
#include <sigc++/adaptors/track_obj.h>

#include "Core/Services/ClipboardDropCacheService.h"
#include "Core/Services/ClipboardPanelStore.h"
#include "Features/ChatBrowser/SwipeHandlingWebView.h"
#include "Features/ChatBrowser/WebViewController.h"
#include "Features/Dock/WindowDockController.h"
#include "Platform/Workspace.h"

namespace {

constexpr auto fileChooserCollapseSuppression = std::chrono::milliseconds(1000);

bool equalsIgnoringASCIICase(const std::string& a, const char* b) { return g_ascii_strcasecmp(a.c_str(), b) == 0; }

// Case-insensitive containment over Unicode case folding.
bool containsIgnoringCase(const std::string& text, const char* part)
{
    gchar* foldedText = g_utf8_casefold(text.c_str(), static_cast<gssize>(text.size()));
    gchar* foldedPart = g_utf8_casefold(part, -1);
    const bool found = foldedText != nullptr && foldedPart != nullptr && std::strstr(foldedText, foldedPart) != nullptr;
    g_free(foldedText);
    g_free(foldedPart);
    return found;
}

}  // namespace

WebViewExternalLinkDelegate::WebViewExternalLinkDelegate(Platform::WebContext& context, Services services)
    : services_(std::move(services))
{
    context.signalDownloadStarted().connect(sigc::mem_fun(*this, &WebViewExternalLinkDelegate::handleDownloadStarted));
}

WebViewExternalLinkDelegate::~WebViewExternalLinkDelegate() { *alive_ = false; }

void WebViewExternalLinkDelegate::install(SwipeHandlingWebView& webView)
{
    Platform::WebView& view = webView.webView();
    webViews_.insert(&view);
    view.setNewWindowHandler(sigc::track_obj(
        [this](std::string uri, bool /*userGesture*/) { handleNewWindowRequest(uri); }, *this));
    view.setResponsePolicyHandler(sigc::track_obj(
        [](const Platform::WebResponse& response) {
            return shouldDownload(response) ? Platform::WebResponsePolicy::download : Platform::WebResponsePolicy::show;
        },
        *this));
    view.setFileChooserHandler(sigc::track_obj(
        [this, target = &webView](std::shared_ptr<Platform::WebFileChooserRequest> request) {
            handleFileChooserRequest(target, std::move(request));
        },
        *this));
}

// MARK: - Links and responses

bool WebViewExternalLinkDelegate::openExternallyIfNeeded(const std::string& url)
{
    if (url.empty()) {
        return false;
    }
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    const bool isWeb = scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
    g_free(scheme);
    if (!isWeb) {
        return false;
    }
    if (services_.openURL) {
        services_.openURL(url);
    }
    return true;
}

void WebViewExternalLinkDelegate::handleNewWindowRequest(const std::string& url)
{
    // The platform has already refused the new window itself; only web
    // addresses go on to the default browser, anything else is dropped.
    openExternallyIfNeeded(url);
}

bool WebViewExternalLinkDelegate::shouldDownload(const Platform::WebResponse& response)
{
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

// MARK: - File upload

void WebViewExternalLinkDelegate::handleFileChooserRequest(SwipeHandlingWebView* webView,
                                                           std::shared_ptr<Platform::WebFileChooserRequest> request)
{
    if (!services_.presentFileChooser) {
        request->cancel();
        return;
    }
    services_.presentFileChooser(*webView, std::move(request));
}

void WebViewExternalLinkDelegate::presentFileChooserDialog(SwipeHandlingWebView& webView,
                                                           std::shared_ptr<Platform::WebFileChooserRequest> request)
{
    // WebKitGTK's request does not say whether folders may be chosen: the
    // dialog chooses files only.
    auto* dialog = new Gtk::FileChooserDialog("アップロードするファイルを選択", Gtk::FILE_CHOOSER_ACTION_OPEN);
    dialog->add_button("キャンセル", Gtk::RESPONSE_CANCEL);
    dialog->add_button("開く", Gtk::RESPONSE_ACCEPT);
    dialog->set_default_response(Gtk::RESPONSE_ACCEPT);
    dialog->set_select_multiple(request->allowsMultipleSelection());
    dialog->set_create_folders(false);
    dialog->set_local_only(true);
    dialog->set_modal(true);
    Gtk::Widget* toplevel = webView.widget().get_toplevel();
    if (auto* window = dynamic_cast<Gtk::Window*>(toplevel); window != nullptr && toplevel->get_is_toplevel()) {
        dialog->set_transient_for(*window);
    }
    // The docked window floats above normal windows; the dialog stays above it.
    dialog->set_keep_above(true);

    Gtk::Window* dialogWindow = dialog;
    auto& dock = WindowDockController::shared();
    dock.suppressCollapseForAuxiliaryWindowInteraction(fileChooserCollapseSuppression);
    dock.registerCollapseExclusionWindow(*dialogWindow);

    auto answered = std::make_shared<bool>(false);
    dialog->signal_response().connect([dialog, dialogWindow, request, answered](int response) {
        if (*answered) {
            return;
        }
        *answered = true;
        WindowDockController::shared().unregisterCollapseExclusionWindow(dialogWindow);
        std::vector<std::filesystem::path> files;
        if (response == Gtk::RESPONSE_ACCEPT) {
            for (const std::string& name : dialog->get_filenames()) {
                files.emplace_back(name);
            }
        }
        if (files.empty()) {
            request->cancel();
        } else {
            request->select(files);
        }
        dialog->hide();
        // Not inside its own signal emission.
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
    });
    dialog->present();
}

// MARK: - Downloads

void WebViewExternalLinkDelegate::handleDownloadStarted(std::shared_ptr<Platform::WebDownload> download)
{
    if (!webViews_.contains(download->webView())) {
        return;
    }
    Platform::WebDownload* key = download.get();
    downloads_[key] = download;
    download->signalDecideDestination().connect(sigc::track_obj(
        [this, key](const std::string& suggestedFilename) {
            const auto found = downloads_.find(key);
            if (found != downloads_.end()) {
                decideDestination(found->second, suggestedFilename);
            }
        },
        *this));
    download->signalFinished().connect(sigc::track_obj([this, key] { downloadDidFinish(key); }, *this));
    download->signalFailed().connect(
        sigc::track_obj([this, key](const std::string& message) { downloadDidFail(key, message); }, *this));
}

void WebViewExternalLinkDelegate::decideDestination(const std::shared_ptr<Platform::WebDownload>& download,
                                                    const std::string& suggestedFilename)
{
    ClipboardDropDownloadReservation reservation;
    try {
        reservation = services_.dropCacheService.reserveDownloadedDropItem(suggestedFilename);
    } catch (const std::exception& error) {
        // No destination: the download cancels itself, and its failure has
        // been told here already.
        refusedDownloads_.insert(download.get());
        showFailedToast(std::string("保存先を作成できませんでした: ") + error.what());
        return;
    }
    pendingDownloads_[download.get()] = PendingDownload{reservation.item, services_.clock.now()};
    if (webViewController_ != nullptr) {
        webViewController_->showDownloadStartedToast();
    }
    download->setDestination(reservation.destinationURL);
}

void WebViewExternalLinkDelegate::downloadDidFinish(Platform::WebDownload* download)
{
    const auto found = pendingDownloads_.find(download);
    if (found == pendingDownloads_.end()) {
        releaseDownload(download);
        return;
    }
    const PendingDownload pending = found->second;
    pendingDownloads_.erase(found);
    releaseDownload(download);

    // The shelf outlives this delegate: a finished file reaches it even when
    // the delegate is gone by the time it has been measured.
    services_.dropCacheService.itemWithUpdatedFileMetadata(
        pending.item, [this, alive = alive_, &store = services_.panelStore, &cache = services_.dropCacheService,
                       startedAt = pending.startedAt](ClipboardDropItem updated) {
            if (*alive) {
                addFinishedItemToShelf(updated, startedAt);
            } else if (!store.addDownloadedDropItem(updated)) {
                cache.removeDropItem(updated);
            }
        });
}

void WebViewExternalLinkDelegate::addFinishedItemToShelf(const ClipboardDropItem& item,
                                                         Platform::Clock::TimePoint startedAt)
{
    if (services_.panelStore.addDownloadedDropItem(item)) {
        showAfterStartedToastMinimumDuration(startedAt, [this] {
            if (webViewController_ != nullptr) {
                webViewController_->showDownloadFinishedToast();
            }
        });
        return;
    }
    // The shelf refused the entry: it would never show the file, so the file
    // does not stay behind either, and the user is told why.
    const std::string message = services_.panelStore.dropErrorMessage().value_or("");
    services_.dropCacheService.removeDropItem(item);
    showAfterStartedToastMinimumDuration(startedAt, [this, message] { showFailedToast(message); });
}

void WebViewExternalLinkDelegate::downloadDidFail(Platform::WebDownload* download, const std::string& message)
{
    if (refusedDownloads_.erase(download) > 0) {
        releaseDownload(download);
        return;
    }
    const auto found = pendingDownloads_.find(download);
    if (found == pendingDownloads_.end()) {
        releaseDownload(download);
        showFailedToast(message);
        return;
    }
    const PendingDownload pending = found->second;
    pendingDownloads_.erase(found);
    releaseDownload(download);
    services_.dropCacheService.removeDropItem(pending.item);
    showAfterStartedToastMinimumDuration(pending.startedAt, [this, message] { showFailedToast(message); });
}

void WebViewExternalLinkDelegate::showAfterStartedToastMinimumDuration(Platform::Clock::TimePoint startedAt,
                                                                       std::function<void()> action)
{
    const auto remaining = minimumStartedToastDuration - (services_.clock.now() - startedAt);
    if (remaining <= Platform::Clock::Duration::zero()) {
        action();
        return;
    }
    std::erase_if(toastTimers_, [](const Platform::ClockTimer& timer) { return !timer.isPending(); });
    toastTimers_.push_back(services_.clock.schedule(remaining, std::move(action)));
}

void WebViewExternalLinkDelegate::showFailedToast(const std::string& message)
{
    if (webViewController_ != nullptr) {
        webViewController_->showDownloadFailedToast(message);
    }
}

void WebViewExternalLinkDelegate::releaseDownload(Platform::WebDownload* download)
{
    const auto found = downloads_.find(download);
    if (found == downloads_.end()) {
        return;
    }
    Glib::signal_idle().connect_once([keep = std::move(found->second)] {});
    downloads_.erase(found);
}
