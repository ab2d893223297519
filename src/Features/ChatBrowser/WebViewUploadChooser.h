#pragma once

#include <functional>
#include <memory>

#include <sigc++/sigc++.h>

#include "Platform/WebFileChooserRequest.h"

class CollapseExclusionWindowControl;
class SwipeHandlingWebView;

// A chat page's file upload: the page's file input asks, a file chooser over
// the docked window answers with the chosen files, or with nothing.
class WebViewUploadChooser : public sigc::trackable {
public:
    // Shows the file chooser for a page's file input and answers the request.
    using FileChooserPresenter =
        std::function<void(SwipeHandlingWebView&, std::shared_ptr<Platform::WebFileChooserRequest>)>;

    struct Services {
        // Without one every request is cancelled: nothing is uploaded.
        FileChooserPresenter presentFileChooser;
    };

    // The production file chooser: a modal dialog over the view's window that
    // keeps the docked window from sliding away while it is open.
    static FileChooserPresenter fileChooserDialogPresenter(CollapseExclusionWindowControl& dock);

    explicit WebViewUploadChooser(Services services);

    // Takes over the view's file-chooser requests.
    void install(SwipeHandlingWebView& webView);

private:
    void handleFileChooserRequest(SwipeHandlingWebView* webView,
                                  std::shared_ptr<Platform::WebFileChooserRequest> request);

    Services services_;
};
