// The memo editor's rules that need no page: the private scheme's file names
// and types, and the scripts the native side sends.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakeClock.h"
#include "Features/Memo/MemoBlockNoteEditorView.h"
#include "Features/Memo/MemoWebEditorResourceHandler.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The table pins resourceName's rules: an empty path or one of only slashes names index.html, a
// trailing slash is dropped, and escapes are decoded before any check. A decoded name of "." or
// "..", a backslash, a NUL byte, a malformed or cut-off escape, or an escape that decodes to a
// slash all give no name, so "/..%2Fsecret.conf" is refused rather than read as "secret.conf".
TEST(MemoWebEditorResourceHandlerTest, FileNamesAreTheLastDecodedPathComponent)
{
    // An empty optional marks a path that must be refused, so one table covers both accepted and
    // refused inputs.
    const struct {
        const char* path;
        std::optional<std::string> name;
    } cases[]{
        {"", "index.html"},
        {"/", "index.html"},
        {"///", "index.html"},
        {"/index.html", "index.html"},
        {"/a/b/c.css", "c.css"},
        {"/assets/app.js/", "app.js"},
        {"/my%20notes.css", "my notes.css"},
        {"/%E3%83%A1%E3%83%A2.js", "メモ.js"},
        {"/.", std::nullopt},
        {"/..", std::nullopt},
        {"/a/..", std::nullopt},
        {"/%2e%2e", std::nullopt},
        {"/..%2Fsecret.conf", std::nullopt},
        {"/a%5Cb.js", std::nullopt},
        {"/a%00b.js", std::nullopt},
        {"/bad%zz.js", std::nullopt},
        {"/cut%4", std::nullopt},
    };
    // Streaming the path names the failing case, since a single loop checks every row.
    for (const auto& c : cases) {
        EXPECT_EQ(MemoWebEditorResourceHandler::resourceName(c.path), c.name) << c.path;
    }
}

// The type follows the extension whatever its case. Text types carry charset=utf-8 and font types
// do not, while an extension outside the list, png included, or no extension at all falls back to
// application/octet-stream.
TEST(MemoWebEditorResourceHandlerTest, TypesFollowTheExtensionInAnyCase)
{
    const struct {
        const char* name;
        const char* type;
    } cases[]{
        {"index.html", "text/html; charset=utf-8"},
        {"INDEX.HTML", "text/html; charset=utf-8"},
        {"app.js", "application/javascript; charset=utf-8"},
        {"APP.JS", "application/javascript; charset=utf-8"},
        {"memo-editor.css", "text/css; charset=utf-8"},
        {"icon.svg", "image/svg+xml; charset=utf-8"},
        {"font.woff", "font/woff"},
        {"font.woff2", "font/woff2"},
        {"picture.png", "application/octet-stream"},
        {"README", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MemoWebEditorResourceHandler::mimeType(c.name), c.type) << c.name;
    }
}

TEST(MemoWebEditorResourceHandlerTest, OnlyFilesOfItsOwnFolderAreServed)
{
    TestSupport::TestHome home;
    const fs::path folder = home.root() / "WebEditor";
    // The nested directory makes "/nested" name something that exists but is not a file, and it
    // must still be refused.
    fs::create_directories(folder / "nested");
    std::ofstream(folder / "index.html") << "<p>page</p>";
    std::ofstream(folder / "c.css") << "p { color: red; }";
    // secret.conf lies one level above the served folder, where the traversal paths below would
    // reach it.
    std::ofstream(home.root() / "secret.conf") << "key=value";
    MemoWebEditorResourceHandler handler(folder);

    const auto root = handler.respond("/");
    EXPECT_EQ(root.statusCode, 200);
    EXPECT_EQ(root.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(root.body, "<p>page</p>");
    // Only the last component counts, so "/a/b/c.css" is answered from c.css at the folder's top
    // level.
    const auto style = handler.respond("/a/b/c.css");
    EXPECT_EQ(style.statusCode, 200);
    EXPECT_EQ(style.contentType, "text/css; charset=utf-8");
    EXPECT_EQ(style.body, "p { color: red; }");
    // Each refusal is a 404 with text/plain and an empty body: x.png does not exist, /nested is a
    // directory, two spellings of ".." aim outside, and /secret.conf is not in the folder.
    for (const char* refused : {"/x.png", "/nested", "/..%2Fsecret.conf", "/%2E%2E/secret.conf", "/secret.conf"}) {
        const auto answer = handler.respond(refused);
        EXPECT_EQ(answer.statusCode, 404) << refused;
        EXPECT_EQ(answer.contentType, "text/plain") << refused;
        EXPECT_TRUE(answer.body.empty()) << refused;
    }
}

TEST(MemoEditorScriptsTest, LoadScriptHasOneLinePerFixedTabThenTheOptionalSelectLine)
{
    TestSupport::TestHome home;
    TestSupport::FakeClock clock;
    MemoStore store(home.appPaths(), clock);
    // The text holds quotes, a backslash, a closing script tag, a newline and non-ASCII
    // characters, so the literal escaping is exercised.
    const json quoted = {
        {"type", "doc"},
        {"content",
         {{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", "\"quotes\" \\ </script>\n改行"}}}}}}}};
    store.updateBlocks(quoted.dump(), MemoTab{5}, false);
    // The row order is changed so the test can show that the load lines still go by id, not by
    // row.
    store.updateTabOrder({MemoTab{7}, MemoTab{6}});

    // With no tab given, no select line is added.
    const std::string hidden = MemoEditorScripts::loadAllDocuments(store, std::nullopt);
    ASSERT_FALSE(hidden.empty());
    EXPECT_EQ(hidden.back(), '\n');
    std::vector<std::string> lines;
    std::istringstream stream(hidden);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 8u) << "one load line per tab, in the fixed order 0 to 7";
    for (std::int64_t id = 0; id < 8; ++id) {
        const std::string prefix = "window.quorvelaiMemo?.loadTabBlocksJSON(" + std::to_string(id) + ", ";
        ASSERT_TRUE(lines[id].starts_with(prefix)) << lines[id];
        ASSERT_TRUE(lines[id].ends_with(");")) << lines[id];
        // The call's argument is a JavaScript string literal whose content is the document's JSON.
        // It is parsed once to unquote the literal and once to read the document, then compared as
        // JSON rather than as text.
        const std::string literal = lines[id].substr(prefix.size(), lines[id].size() - prefix.size() - 2);
        EXPECT_EQ(json::parse(json::parse(literal).get<std::string>()),
                  json::parse(store.blocksJSONString(MemoTab{id})));
    }

    const std::string shown = MemoEditorScripts::loadAllDocuments(store, MemoTab{6});
    // With a tab, the script is the same eight lines plus a selectTab call with no newline after
    // it.
    EXPECT_EQ(shown, hidden + "window.quorvelaiMemo?.selectTab(6);");
    // The optional calls and the '[]' fallback make the read give a value even when the page's API
    // or method is absent.
    EXPECT_EQ(MemoEditorScripts::readTab(MemoTab{2}), "window.quorvelaiMemo?.getTabBlocksJSON?.(2) ?? '[]';");
    // A byte string that is not valid UTF-8 is sent as the literal "[]" instead of failing.
    EXPECT_EQ(MemoEditorScripts::javaScriptStringLiteral(std::string("bad \xff byte")), "\"[]\"");
}

}  // namespace
