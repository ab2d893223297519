/*
 * Serves the editor page's files to the one web view it was installed for. install keeps that view
 * and registers handle for the scheme. handle refuses any request whose view is not that one, or
 * whose page is not on the editor's origin, and passes the rest to respond. respond turns the
 * request path into one file name in the folder, reads the whole file and answers 200 with a type
 * chosen from the extension. Every refusal, whether a bad name, a missing or non-regular file or a
 * failed read, gives the same empty 404.
 */
#include "Features/Memo/MemoWebEditorResourceHandler.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "Platform/AppPaths.h"

namespace {

// Every refusal uses this one answer, so a refused request cannot be told apart from a missing
// file.
Platform::WebSchemeResponse notFound()
{
    return {404, "text/plain", {}};
}

// The types of the files the editor page is built from, by lower-case extension.
constexpr std::pair<std::string_view, const char*> mimeTypesByExtension[] = {
    {"html", "text/html; charset=utf-8"},
    {"js", "application/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"svg", "image/svg+xml; charset=utf-8"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
};

// Gives a hex digit's value in either case, or -1 for any other character, which percentDecoded
// treats as bad encoding.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A '%' without two hex digits after it refuses the whole text instead of passing it through. For
// example, "a%2Fb" decodes to "a/b", which resourceName then refuses because of its slash.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%') {
            result.push_back(text[index]);
            continue;
        }
        // Both digits must lie inside the text: for "%4", index 0 + 2 >= size 2, so it is refused.
        if (index + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[index + 1]);
        const int low = hexValue(text[index + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // For "%41" this gives 4 * 16 + 1 = 65.
        result.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's ++index then moves past the second one.
        index += 2;
    }
    return result;
}

}  // namespace

std::filesystem::path MemoWebEditorResourceHandler::defaultFolder(const Platform::AppPaths& paths)
{
    return paths.resourcesDirectory() / "WebEditor";
}

MemoWebEditorResourceHandler::MemoWebEditorResourceHandler(std::filesystem::path folder) : folder_(std::move(folder)) {}

void MemoWebEditorResourceHandler::install(Platform::WebContext& context, const Platform::WebView& editorView)
{
    // Only this exact view object is answered; handle compares each request's view against this
    // pointer.
    editorView_ = &editorView;
    context.registerPrivateURIScheme(scheme, sigc::mem_fun(*this, &MemoWebEditorResourceHandler::handle));
}

bool MemoWebEditorResourceHandler::isEditorPageURI(std::string_view uri)
{
    const std::string_view origin = pageOrigin;
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

Platform::WebSchemeResponse MemoWebEditorResourceHandler::handle(const Platform::WebSchemeRequest& request) const
{
    // Only the editor's view, and only while it shows (or is loading) the
    // editor page: nothing else may read the page's files.
    if (request.webView == nullptr || request.webView != editorView_ || !isEditorPageURI(request.webView->uri())) {
        // A null view, any other view, or the editor's view on some other page all get 404.
        return notFound();
    }
    return respond(request.path);
}

std::optional<std::string> MemoWebEditorResourceHandler::resourceName(std::string_view path)
{
    // Leading and trailing slashes are dropped, so "", "/" and "///" all ask for index.html.
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path.empty()) {
        return std::string("index.html");
    }
    // Only the last component counts: "/css/app.css" asks for "app.css".
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    // Decoding happens after the split, so an encoded slash stays inside the name and the check
    // below catches it.
    auto name = percentDecoded(path);
    if (!name || name->empty() || *name == "." || *name == ".." ||
        name->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

std::string MemoWebEditorResourceHandler::mimeType(std::string_view fileName)
{
    // A name with no dot gets an empty extension and so falls through to application/octet-stream;
    // "Editor.JS" yields "js".
    const auto dot = fileName.rfind('.');
    std::string extension = dot == std::string_view::npos ? std::string() : std::string(fileName.substr(dot + 1));
    // Each byte is taken as unsigned char, as std::tolower requires.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : mimeTypesByExtension) {
        if (extension == known) {
            return type;
        }
    }
    return "application/octet-stream";
}

Platform::WebSchemeResponse MemoWebEditorResourceHandler::respond(std::string_view path) const
{
    const auto name = resourceName(path);
    if (!name) {
        return notFound();
    }
    // The name holds no separator and is not "." or "..", so the joined path is always a direct
    // child of folder_.
    const auto file = folder_ / *name;
    std::error_code error;
    // This is the error_code overload, so a failed status check counts as not a regular file and
    // answers 404 instead of throwing; directories are refused here too.
    if (!std::filesystem::is_regular_file(file, error)) {
        return notFound();
    }
    // The file is opened in binary mode, so its bytes are served unchanged.
    std::ifstream stream(file, std::ios::binary);
    if (!stream.is_open()) {
        return notFound();
    }
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    // Only a hard read error refuses here; an empty file still answers 200 with no bytes.
    if (stream.bad()) {
        return notFound();
    }
    // The type comes from the decoded name, not the raw path.
    return {200, mimeType(*name), bytes.str()};
}
