// Screenshots taken from the header as a user takes them: a real click on the
// button, the real capture program (for a range, a drag over text on the
// screen), Tesseract, and the X clipboard read back by another client. Everything runs
// on an X server of the test's own, which is GTK's default display in a child
// run of this program (the clipboard and the screen services use that one).
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include "App/WebViewHeaderControl.h"
#include "Core/Screenshots/ScreenshotCaptureService.h"
#include "FakeInput.h"
#include "Features/ChatBrowser/WebViewController.h"
#include "Features/Header/AppHeader.h"
#include "HeaderTestCards.h"
#include "MainLoopSpin.h"
#include "OCRCardWidgets.h"
#include "OwnDisplayRun.h"
#include "Platform/ImageCodec.h"
#include "Platform/Pasteboard.h"
#include "Platform/Preferences.h"
#include "Platform/ScreenRecordingAccess.h"
#include "PrivateXServer.h"
#include "TestHome.h"

#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Popover = HeaderPopoverState::Popover;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

const TestSupport::OwnDisplayRun ownDisplay("QUORVELAI_HEADER_SCREENSHOT_TEST_OWN_DISPLAY");

// The docked window's part in a capture: it leaves the screen before the
// program starts and comes back afterwards.
class HidingWindowControl : public ScreenCaptureWindowControl {
public:
    explicit HidingWindowControl(Gtk::Window& window) : window_(window) {}

    void collapse(std::function<void()> ready) override
    {
        ++collapses;
        window_.hide();
        gdk_display_sync(gdk_display_get_default());
        ready();
    }

    void restore() override
    {
        ++restores;
        window_.show();
    }

    int collapses = 0;
    int restores = 0;

private:
    Gtk::Window& window_;
};

// Where the text to recognise is on the screen.
constexpr int textX = 60;
constexpr int textY = 200;
constexpr int textWidth = 640;
constexpr int textHeight = 160;

class HeaderScreenshotTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ownDisplay.isChild()) << "runs only as a child on a private display";
        input.emplace();

        textWindow.set_decorated(false);
        textWindow.move(textX, textY);
        textWindow.set_size_request(textWidth, textHeight);
        textWindow.override_background_color(Gdk::RGBA("white"));
        textLabel.set_markup("<span font_family=\"Noto Sans CJK JP\" font_size=\"48pt\" foreground=\"black\">"
                             "テスト Hello</span>");
        textWindow.add(textLabel);
        textWindow.show_all();

        headerWindow.set_decorated(false);
        headerWindow.move(820, 0);
        headerWindow.set_size_request(600, 640);
        header = std::make_unique<AppHeader>(
            AppHeader::Binding<ChatBrowserTab>{[this] { return selectedTab; },
                                               [this](ChatBrowserTab tab) { selectedTab = tab; }},
            AppHeader::Binding<bool>{[this] { return isPresented; },
                                     [this](bool presented) { isPresented = presented; }},
            false, chatControl,
            AppHeader::Environment{
                .preferences = preferences,
                .clock = Platform::Clock::system(),
                .capture =
                    [this](ScreenshotCaptureMode mode, ScreenshotCaptureService::CaptureCompletion completion) {
                        service.capture(mode, std::move(completion));
                    },
                .recognizeText =
                    [this](const ScreenshotImage& image, ScreenshotCaptureService::RecognitionCompletion completion) {
                        service.recognizeText(image, std::move(completion));
                    },
                .copyText = [this](const std::string& text) { service.copyTextToPasteboard(text); },
                .applyWindowSize = [] {},
                .observeWillCollapse = {},
                .cards =
                    TestSupport::headerTestCards([](Popover, std::function<void()>) -> std::unique_ptr<Gtk::Widget> {
                        return std::make_unique<Gtk::Label>("card");
                    }),
            });
        column.pack_start(*header, Gtk::PACK_SHRINK);
        chatArea.set_size_request(-1, 560);
        column.pack_start(chatArea, Gtk::PACK_EXPAND_WIDGET);
        root.add(column);
        root.add_overlay(header->overlayLayer());
        root.set_overlay_pass_through(header->overlayLayer(), true);
        headerWindow.add(root);
        headerWindow.show_all();
        ASSERT_TRUE(spinMainLoopUntil(
            [&] { return textWindow.get_mapped() && header->get_mapped() && header->get_allocated_width() > 1; }, 10s));
        settle();
    }

    void TearDown() override
    {
        header.reset();
        input.reset();
    }

    void settle()
    {
        gdk_display_sync(gdk_display_get_default());
        spinMainLoopFor(200ms);
    }

    // The middle of a widget on the screen.
    static std::pair<int, int> screenCenter(Gtk::Widget& widget)
    {
        Gtk::Widget* top = widget.get_toplevel();
        int x = 0;
        int y = 0;
        widget.translate_coordinates(*top, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
        int originX = 0;
        int originY = 0;
        top->get_window()->get_origin(originX, originY);
        return {originX + x, originY + y};
    }

    void clickOn(Gtk::Widget& widget)
    {
        const auto [x, y] = screenCenter(widget);
        input->moveTo(x, y);
        spinMainLoopFor(50ms);
        input->pressButton(1);
        spinMainLoopFor(50ms);
        input->releaseButton(1);
        settle();
    }

    void startRangeSelection()
    {
        clickOn(header->rangeScreenshotButton());
        ASSERT_TRUE(spinMainLoopUntil([&] { return input->anotherClientHoldsPointerAndKeyboard(); }, 20s))
            << "the capture program never took the pointer and the keyboard";
        EXPECT_FALSE(headerWindow.get_mapped()) << "the window leaves the screen for the capture";
    }

    // What another client reads from the clipboard for `target`; our main
    // loop keeps running meanwhile, since we may be the owner.
    std::string clipboardAs(const std::string& target)
    {
        auto reading = std::async(std::launch::async, [target] {
            return TestSupport::runCommand({"xclip", "-selection", "clipboard", "-t", target, "-o"}, {}, 10s);
        });
        EXPECT_TRUE(spinMainLoopUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, 15s));
        const auto result = reading.get();
        EXPECT_TRUE(result.succeeded()) << result.standardError;
        return result.standardOutput;
    }

    // The private display's pointer and keyboard, as a user drives them; each
    // call returns once the server has carried it out.
    std::optional<TestSupport::FakeInput> input;
    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    WebViewController controller{{}};
    WebViewHeaderControl chatControl{controller};
    ChatBrowserTab selectedTab = ChatBrowserTab::gpt;
    bool isPresented = false;

    Gtk::Window textWindow{Gtk::WINDOW_TOPLEVEL};
    Gtk::Label textLabel;
    Gtk::Window headerWindow{Gtk::WINDOW_TOPLEVEL};
    HidingWindowControl windowControl{headerWindow};
    ScreenshotCaptureService service{{
        .screenRecordingAccess = [] { return Platform::ScreenRecordingAccess::isGranted(); },
        .helpPage = {},
        .openFile = [](const std::filesystem::path&) { return true; },
        .pasteboard = Platform::Pasteboard::general(),
        .clock = Platform::Clock::system(),
        .runTool =
            ScreenshotCaptureService::backgroundRunner(Platform::ScreenCaptureTool(QUORVELAI_SCREENCAPTURE_PROGRAM)),
        .recognizeLines = ScreenshotCaptureService::systemLineRecognizer(),
        .windowControl = &windowControl,
    }};
    std::unique_ptr<AppHeader> header;
    Gtk::Overlay root;
    Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::EventBox chatArea;
};

TEST_F(HeaderScreenshotTest, DISABLED_ARangeOverTextOffersTheRecognisedTextAndCopiesIt)
{
    startRangeSelection();
    // Around the text, with a margin inside its white window.
    input->drag(textX + 10, textY + 10, textX + textWidth - 10, textY + textHeight - 10, 8,
                [] { spinMainLoopFor(10ms); });

    // The toast comes with the picture, before the text is recognised (which
    // may take longer than the toast stays on a busy machine).
    ASSERT_TRUE(spinMainLoopUntil([&] { return header->toastMessage().has_value(); }, 30s)) << "no toast";
    EXPECT_EQ(header->toastMessage(), std::string(AppHeader::screenshotCopiedText));
    ASSERT_TRUE(spinMainLoopUntil([&] { return header->isOCRButtonVisible(); }, 60s)) << "no recognised text";
    EXPECT_TRUE(headerWindow.get_mapped()) << "the window came back";
    EXPECT_EQ(windowControl.restores, 1);

    // The clipboard holds the dragged range as PNG, served by us after the
    // capture program has gone.
    const auto image = Platform::ImageCodec::decode(clipboardAs("image/png"));
    ASSERT_TRUE(image.has_value()) << "no PNG image on the clipboard";
    EXPECT_EQ(image->width, textWidth - 20);
    EXPECT_EQ(image->height, textHeight - 20);

    // The popover shows the text; "コピー" replaces the image with it.
    settle();
    clickOn(header->ocrButton());
    ASSERT_TRUE(spinMainLoopUntil([&] { return header->panel(Popover::ocr).isPresented(); }, 5s));
    settle();
    const OCRCardWidgets card(*header);
    ASSERT_TRUE(card.found());
    auto* editor = card.editor;
    auto* copyButton = card.copyButton;
    const std::string shown = editor->get_buffer()->get_text().raw();
    EXPECT_NE(shown.find("テスト"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Hello"), std::string::npos) << shown;

    clickOn(*copyButton);
    const std::string copied = clipboardAs("UTF8_STRING");
    EXPECT_EQ(copied, header->recognizedText());
    EXPECT_EQ(copied, shown);
    ASSERT_FALSE(copied.empty());
    EXPECT_FALSE(g_unichar_isspace(g_utf8_get_char(copied.c_str()))) << "trimmed at the start: " << copied;
    EXPECT_FALSE(copied.back() == '\n' || copied.back() == ' ') << "trimmed at the end: " << copied;
}

TEST_F(HeaderScreenshotTest, DISABLED_AFullScreenCaptureLeavesTheScreenOnTheClipboard)
{
    clickOn(header->fullScreenScreenshotButton());
    ASSERT_TRUE(spinMainLoopUntil([&] { return header->toastMessage().has_value(); }, 20s));
    EXPECT_EQ(header->toastMessage(), std::string(AppHeader::screenshotCopiedText));
    EXPECT_TRUE(spinMainLoopUntil([&] { return headerWindow.get_mapped(); }, 5s)) << "the window came back";
    EXPECT_EQ(windowControl.collapses, 1);
    EXPECT_FALSE(header->isOCRButtonVisible()) << "no text recognition for the full screen";

    // The X server still sees the pointer on the button, as XWayland does
    // after a capture whatever the real pointer did meanwhile: the click's
    // tooltip stays away, through the toast and after it, until the pointer
    // leaves the button and comes back.
    ASSERT_TRUE(spinMainLoopUntil([&] { return !header->toastMessage(); }, 10s));
    EXPECT_FALSE(spinMainLoopUntil([&] { return header->visibleTooltip() != nullptr; }, 2s))
        << "a tooltip over a button the pointer may have left long ago";
    const auto [x, y] = screenCenter(header->fullScreenScreenshotButton());
    input->moveTo(x, y + 60);
    spinMainLoopFor(200ms);
    input->moveTo(x, y);
    EXPECT_TRUE(spinMainLoopUntil([&] { return header->visibleTooltip() != nullptr; }, 3s))
        << "the tooltip is back once the pointer came back";

    const auto image = Platform::ImageCodec::decode(clipboardAs("image/png"));
    ASSERT_TRUE(image.has_value()) << "no PNG image on the clipboard";
    EXPECT_EQ(image->width, 1440);
    EXPECT_EQ(image->height, 900);
}

TEST_F(HeaderScreenshotTest, DISABLED_EscapeDuringTheSelectionShowsNothingAndTheWindowComesBack)
{
    Platform::Pasteboard::general().writeText("before the capture");
    startRangeSelection();
    input->typeKey(XK_Escape);

    ASSERT_TRUE(spinMainLoopUntil([&] { return !header->isCapturingScreenshot(); }, 20s));
    EXPECT_TRUE(spinMainLoopUntil([&] { return headerWindow.get_mapped(); }, 5s)) << "the window came back";
    EXPECT_EQ(windowControl.restores, 1);
    spinMainLoopFor(300ms);
    EXPECT_EQ(header->toastMessage(), std::nullopt);
    EXPECT_FALSE(header->isOCRButtonVisible());
    EXPECT_TRUE(header->rangeScreenshotButton().is_sensitive()) << "the next capture can start";
    EXPECT_EQ(clipboardAs("UTF8_STRING"), "before the capture");
}

// Each capture case on an X server of its own.
TEST(AppHeaderScreenshotTest, EveryCaptureCaseOnAnXServerOfItsOwn)
{
    ownDisplay.runEach("HeaderScreenshotTest", 150s);
}

}  // namespace
