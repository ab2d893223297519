/*
 * Answers each file-upload request of an installed view. install routes the view's requests to
 * handleFileChooserRequest, which passes them to the presenter service. fileChooserDialogPresenter
 * builds that presenter around a GTK dialog that keeps the dock from collapsing while it is open,
 * answers the request from the user's choice and deletes itself after its first response.
 */
#include "Features/ChatBrowser/WebViewUploadChooser.h"

#include <filesystem>
#include <utility>
#include <vector>

#include <glibmm/main.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/window.h>
#include <sigc++/adaptors/track_obj.h>

#include "Features/ChatBrowser/CollapseExclusionWindowControl.h"
#include "Features/ChatBrowser/SwipeHandlingWebView.h"

namespace {

constexpr auto fileChooserCollapseSuppression = std::chrono::milliseconds(1000);

void presentFileChooserDialog(CollapseExclusionWindowControl& dock, SwipeHandlingWebView& webView,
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
    // The dialog is made transient only for a real toplevel window; get_toplevel returns the
    // widget itself when it is not inside one.
    if (auto* window = dynamic_cast<Gtk::Window*>(toplevel); window != nullptr && toplevel->get_is_toplevel()) {
        dialog->set_transient_for(*window);
    }
    // The docked window floats above normal windows; the dialog stays above it.
    dialog->set_keep_above(true);

    // The dock is kept from collapsing for 1 s, and the dialog stays registered as an exclusion
    // window until its first response unregisters it.
    dock.suppressCollapseForAuxiliaryWindowInteraction(fileChooserCollapseSuppression);
    dock.registerCollapseExclusionWindow(*dialog);

    // The shared flag lets only the first response act, so the request is answered and the dialog
    // deleted at most once.
    auto answered = std::make_shared<bool>(false);
    dialog->signal_response().connect([&dock, dialog, request, answered](int response) {
        if (*answered) {
            return;
        }
        *answered = true;
        dock.unregisterCollapseExclusionWindow(*dialog);
        std::vector<std::filesystem::path> files;
        if (response == Gtk::RESPONSE_ACCEPT) {
            for (const std::string& name : dialog->get_filenames()) {
                files.emplace_back(name);
            }
        }
        // Cancelling, closing the dialog, or accepting with no file names all cancel the request,
        // so each handled response settles it one way or the other.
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

}  // namespace

WebViewUploadChooser::FileChooserPresenter WebViewUploadChooser::fileChooserDialogPresenter(
    CollapseExclusionWindowControl& dock)
{
    return [&dock](SwipeHandlingWebView& webView, std::shared_ptr<Platform::WebFileChooserRequest> request) {
        presentFileChooserDialog(dock, webView, std::move(request));
    };
}

WebViewUploadChooser::WebViewUploadChooser(Services services) : services_(std::move(services)) {}

void WebViewUploadChooser::install(SwipeHandlingWebView& webView)
{
    webView.webView().setFileChooserHandler(sigc::track_obj(
        [this, target = &webView](std::shared_ptr<Platform::WebFileChooserRequest> request) {
            handleFileChooserRequest(target, std::move(request));
        },
        *this));
}

void WebViewUploadChooser::handleFileChooserRequest(SwipeHandlingWebView* webView,
                                                    std::shared_ptr<Platform::WebFileChooserRequest> request)
{
    // Without a presenter the request is cancelled at once instead of staying unanswered.
    if (!services_.presentFileChooser) {
        request->cancel();
        return;
    }
    services_.presentFileChooser(*webView, std::move(request));
}
