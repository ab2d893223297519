#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sigc++/sigc++.h>

#include "Platform/WebContext.h"
#include "Platform/WebView.h"

namespace Platform {
class AppPaths;
}

// Serves the memo editor page under the private scheme "quorvelaimemo" from
// one folder that holds the page's files and nothing else
// (share/quorvelai/WebEditor). A file is found by its name alone: the last
// component of the request's path, percent-decoded; "/" asks for index.html.
// Requests from any view but the editor's own are refused.
class MemoWebEditorResourceHandler : public sigc::trackable {
public:
    static constexpr const char* scheme = "quorvelaimemo";
    static constexpr const char* indexURL = "quorvelaimemo://editor/index.html";
    // The page's origin; messages and requests are accepted only from it.
    static constexpr const char* pageOrigin = "quorvelaimemo://editor";

    // The bundle's editor folder: <resources>/WebEditor.
    static std::filesystem::path defaultFolder(const Platform::AppPaths& paths);

    explicit MemoWebEditorResourceHandler(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }

    // Registers this handler for the scheme on `context`, answering only
    // requests made by `editorView`'s pages.
    void install(Platform::WebContext& context, const Platform::WebView& editorView);

    // The answer for a request with this path (the requesting view already
    // checked): 200 with the file's bytes and type, or 404 "text/plain".
    Platform::WebSchemeResponse respond(std::string_view path) const;

    // The file name a path asks for; nothing when it is refused (empty, ".",
    // "..", or holding "/", "\\" or NUL once decoded, or badly encoded).
    static std::optional<std::string> resourceName(std::string_view path);
    // The Content-Type for a file name's extension (compared in lower case).
    static std::string mimeType(std::string_view fileName);
    // Whether `uri` lies on the editor page's origin.
    static bool isEditorPageURI(std::string_view uri);

private:
    Platform::WebSchemeResponse handle(const Platform::WebSchemeRequest& request) const;

    std::filesystem::path folder_;
    const Platform::WebView* editorView_ = nullptr;
};
