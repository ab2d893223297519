#pragma once

#include <memory>
#include <string>

#include "App/ContentView.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Features/ChatBrowser/SwipeHandlingWebView.h"
#include "Platform/Clock.h"
#include "Platform/WebFileChooserRequest.h"

namespace TestSupport {

// Chat services for a root view under test: links open no browser, every
// file chooser is cancelled, downloads go to the given shelf.
inline ContentView::ChatServices closedChatServices(ClipboardDropCacheService& dropCache,
                                                    ClipboardPanelStore& panelStore)
{
    return ContentView::ChatServices{
        .links = {.openURL = [](const std::string&) { return false; }},
        .uploads = {.presentFileChooser =
                        [](SwipeHandlingWebView&, std::shared_ptr<Platform::WebFileChooserRequest> request) {
                            request->cancel();
                        }},
        .downloads = {.dropCacheService = dropCache, .panelStore = panelStore, .clock = Platform::Clock::system()},
    };
}

}  // namespace TestSupport
