// A chat page's endless download onto a shelf whose disk is a small memory
// file system of the test's own (run by in-own-mount-namespace): it is
// stopped while the disk still keeps its reserve, never once the disk is
// full, and nothing of it is left.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <gtkmm/window.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "FakeClock.h"
#include "Features/ChatBrowser/SwipeHandlingWebView.h"
#include "Features/ChatBrowser/WebViewController.h"
#include "Features/ChatBrowser/WebViewDownloadManager.h"
#include "LoopbackHttpServer.h"
#include "MainLoopSpin.h"
#include "Platform/Preferences.h"
#include "Platform/WebContext.h"
#include "Platform/WebDownload.h"
#include "Platform/WebView.h"
#include "ResourceCeiling.h"
#include "TestHome.h"
#include "WebViewScripts.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::spinMainLoopUntil;

// One MiB, the unit of the disk limits and checks below.
constexpr std::uint64_t mebibyte = std::uint64_t(1) << 20;

std::uint64_t freeBytes(const fs::path& folder)
{
    // Zeroed first, so a failed statvfs, recorded by the EXPECT, reads as zero free bytes.
    struct statvfs disk {};
    EXPECT_EQ(::statvfs(folder.c_str(), &disk), 0);
    // f_bavail counts blocks open to unprivileged writers; multiplied by the fragment size it
    // gives bytes.
    return std::uint64_t(disk.f_bavail) * disk.f_frsize;
}

class ChatDownloadDiskTest : public TestSupport::TestHomeFixture {
protected:
    const fs::path caches = home.cacheHome() / "quorvelai";

    void SetUp() override
    {
        // Mounting needs a mount namespace of its own; without the variable the test is skipped,
        // not failed.
        if (!std::getenv("QUORVELAI_OWN_MOUNT_NAMESPACE")) {
            GTEST_SKIP() << "mounts a file system: run through in-own-mount-namespace";
        }
        fs::create_directories(caches);
        // A 64 MiB tmpfs over the cache folder, so the download can fill a small disk without
        // touching the real one.
        ASSERT_EQ(::mount("quorvelai-test", caches.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0700"), 0)
            << std::strerror(errno);
        // Set only after a successful mount, so TearDown never unmounts what this test did not
        // mount.
        mounted_ = true;
    }

    void TearDown() override
    {
        // Detached so the unmount succeeds even while the web engine still holds files open there.
        if (mounted_) {
            ::umount2(caches.c_str(), MNT_DETACH);
        }
    }

    bool mounted_ = false;
};

TEST_F(ChatDownloadDiskTest, AnEndlessDownloadStopsWhileTheDiskKeepsItsReserve)
{
    TestSupport::LoopbackHttpServer server(home.temporary() / "site");
    ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_chat_pages.py", server.folder()));
    Platform::WebContext context(home.temporary() / "web-data", home.temporary() / "web-cache");
    Platform::Preferences preferences(home.configHome() / "quorvelai" / "quorvelai.conf");
    ClipboardTest::FakePasteboard pasteboard;
    ClipboardDropCacheService cache(caches);
    ClipboardPanelStore store(preferences, pasteboard, cache);
    TestSupport::FakeClock clock;
    WebViewController controller([](const std::string&) { return true; }, clock);
    std::vector<std::string> toasts;
    controller.signalToastMessageChanged().connect([&] { toasts.push_back(controller.toastMessage()->text); });
    // The 1 GiB size ceiling is far beyond the 64 MiB disk, so only the 24 MiB free-space reserve
    // can stop the download.
    WebViewDownloadManager downloads(
        context, {.dropCacheService = cache,
                  .panelStore = store,
                  .clock = clock,
                  .limits = {.maximumDownloadBytes = std::uint64_t(1) << 30, .minimumFreeDiskBytes = 24 * mebibyte}});
    downloads.setWebViewController(&controller);

    Gtk::Window window;
    window.set_default_size(600, 500);
    auto chat = std::make_shared<SwipeHandlingWebView>(context, ChatBrowserTab::gpt);
    window.add(chat->widget());
    window.show_all();
    downloads.install(*chat);
    int ended = 0;
    // Counts each download that ends, failed or finished; the wait below needs exactly one.
    context.signalDownloadStarted().connect([&](std::shared_ptr<Platform::WebDownload> download) {
        download->signalFailed().connect([&](const std::string&) { ++ended; });
        download->signalFinished().connect([&] { ++ended; });
    });

    int loads = 0;
    chat->webView().signalLoadFinished().connect([&] { ++loads; });
    chat->webView().loadURI(server.url("/endless_download.html"));
    ASSERT_TRUE(spinMainLoopUntil([&] { return loads == 1; }, 30s));
    const std::uint64_t freeBefore = freeBytes(caches);
    // The fresh tmpfs must be nearly empty, or the reserve would be reached too soon to tell
    // anything.
    ASSERT_GT(freeBefore, 60 * mebibyte);

    // The link, clicked by our own script (a user gesture to the engine).
    TestSupport::evaluate(chat->webView(), "document.getElementById('endless').click(); 1");
    // Lowest free space seen while spinning, to show how close the download came to the reserve.
    std::uint64_t leastFree = freeBefore;
    ASSERT_TRUE(spinMainLoopUntil(
        [&] {
            leastFree = std::min(leastFree, freeBytes(caches));
            return ended == 1;
        },
        120s))
        << "the download never stopped";
    clock.advance(1s);
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), "ダウンロードに失敗しました: 空き容量が足りないため中止しました。");
    // With a 24 MiB reserve the lowest free space should fall between these bounds: above 40 the
    // reserve was never approached, below 8 the disk nearly filled.
    EXPECT_LT(leastFree, 40 * mebibyte) << "it stopped long before the reserve: nothing was tested";
    EXPECT_GT(leastFree, 8 * mebibyte) << "the disk came close to full";
    EXPECT_TRUE(store.dropItems().empty());
    std::error_code error;
    EXPECT_TRUE(fs::is_empty(caches / "ClipboardDropShelf", error)) << "the partial file is left";
    // Removing the partial file gives the space back, to within a mebibyte of the start.
    EXPECT_TRUE(spinMainLoopUntil([&] { return freeBytes(caches) + mebibyte >= freeBefore; }, 10s));
    EXPECT_EQ(downloads.pendingDownloadCount(), 0u);
}

}  // namespace
