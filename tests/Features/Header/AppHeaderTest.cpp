// The header bar as real GTK widgets on the display: its buttons, tooltips,
// cards and toast, over a stand-in for the chat area, with a private settings
// file, a fake clock and a scripted screenshot service. Pointer crossings and
// clicks are sent to the widgets directly, so nothing global is touched.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include "App/WebViewHeaderControl.h"
#include "Core/Dock/WindowSizePreference.h"
#include "Core/Settings/SettingsSchema.h"
#include "Core/Transforms/ClipboardDropTransformError.h"
#include "FakeClock.h"
#include "Features/ChatBrowser/WebViewController.h"
#include "Features/Dock/WindowSizePopover.h"
#include "Features/Header/AppHeader.h"
#include "Features/Header/Settings/AppSettingsPopover.h"
#include "Features/Header/Settings/OtherSettingsPopover.h"
#include "HeaderHostWindow.h"
#include "HeaderTestCards.h"
#include "MainLoopSpin.h"
#include "OCRCardWidgets.h"
#include "Platform/Preferences.h"
#include "SyntheticEvents.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::click;
using TestSupport::sendCrossing;
using Popover = HeaderPopoverState::Popover;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// A widget's rectangle in the header layer's coordinates.
struct Frame {
    int x;
    int y;
    int width;
    int height;
    // Both edges are exclusive. A button at x 12 with width 26 has right() 38, so the next widget
    // may start at 38 without overlapping it, which the layout checks below rely on.
    int right() const { return x + width; }
    int bottom() const { return y + height; }
};

// Translates the widget's top-left corner into the layer's coordinates and pairs it with the
// widget's allocated size. When the two widgets share no ancestor or are unrealized,
// translate_coordinates stores nothing, so x and y stay at the 0 they start with.
Frame frameIn(Gtk::Widget& widget, Gtk::Widget& layer)
{
    int x = 0;
    int y = 0;
    widget.translate_coordinates(layer, 0, 0, x, y);
    return {x, y, widget.get_allocated_width(), widget.get_allocated_height()};
}

// The card of a panel, without the room for its shadow.
Frame cardFrame(AppHeader& header, Popover popover)
{
    // The positions the tests expect are measured against this inner card, as in card.y ==
    // button.y + 38. Measuring the panel instead would move every edge by the shadow margin.
    return frameIn(header.panel(popover).card(), header.overlayLayer());
}

// Builds a real AppHeader inside a HeaderHostWindow and swaps each outside effect for a lambda
// that records what it was asked to do. Captures and text recognition are held open until the test
// finishes them, the window-size apply is counted, and the host's presented flag is a plain field
// that the tests can read and set.
class AppHeaderTest : public TestSupport::TestHomeFixture {
protected:
    // Members initialize in declaration order, so clock already exists when controller takes it.
    // The preferences file lives under the fixture's config home, which keeps each test's stored
    // ratios apart.
    AppHeaderTest() : preferences(home.configHome() / "quorvelai/quorvelai.conf"), controller({}, clock) {}

    void SetUp() override
    {
        // The ratio is stored before the header exists, so the first show finds it in place. 0.45
        // is also the value that an off-list ratio is replaced with in the test below.
        preferences.setDouble(Settings::windowWidthRatio.key, 0.45);
        makeHeader();
    }

    // Rebuilds the header and its window from scratch, so a test can set preferences first and
    // then see how a fresh header starts with them.
    void makeHeader()
    {
        // The old header is destroyed before the host that holds it is replaced.
        header.reset();
        host = std::make_unique<HeaderHostWindow>();
        window = &host->window;
        // Places the window far outside the usual visible screen area while it still maps and
        // allocates normally.
        window->move(-3000, -3000);
        window->set_default_size(900, 700);
        // Capture and recognition only record their input and keep the completion. Nothing
        // finishes until finishCapture or finishRecognition runs it, so a test can inspect the
        // busy state in between. observeWillCollapse hands back a connection to the fixture's own
        // signal, which lets a test emit a collapse by hand.
        AppHeader::Environment environment{
            .preferences = preferences,
            .clock = clock,
            .capture =
                [this](ScreenshotCaptureMode mode, ScreenshotCaptureService::CaptureCompletion completion) {
                    captureModes.push_back(mode);
                    pendingCapture = std::move(completion);
                },
            .recognizeText =
                [this](const ScreenshotImage& image, ScreenshotCaptureService::RecognitionCompletion completion) {
                    recognizedImages.push_back(image);
                    pendingRecognition = std::move(completion);
                },
            .copyText = [this](const std::string& text) { copiedTexts.push_back(text); },
            .applyWindowSize = [this] { ++applyCount; },
            .observeWillCollapse =
                [this](std::function<void()> action) { return willCollapse.connect(std::move(action)); },
            .cards = TestSupport::headerTestCards(
                [this](Popover popover, std::function<void()> closeAll) -> std::unique_ptr<Gtk::Widget> {
                    // Only the window-size card is the real widget, built with closeAll so its
                    // rows can close every card. Every other card is a placeholder label whose
                    // width is cardWidth and whose height is 80.
                    if (popover == Popover::windowSize) {
                        // The dock's card, as the application makes it.
                        return std::make_unique<WindowSizePopover>(preferences, std::move(closeAll));
                    }
                    auto card = std::make_unique<Gtk::Label>("card " + std::string(popover.name()));
                    card->set_size_request(cardWidth, 80);
                    card->show();
                    // With cardsScroll off, the bare label is the card.
                    if (!cardsScroll) {
                        return card;
                    }
                    // A list of the kit, which asks for the classic scrollbar.
                    auto scroller = std::make_unique<Gtk::ScrolledWindow>();
                    // Overlay scrolling is turned off here on purpose.
                    // CardsScrollWithOverlayScrollbars expects it back on, which can only happen
                    // if the header changes it.
                    scroller->set_overlay_scrolling(false);
                    // release() stops the unique_ptr from also deleting the label. Gtk::manage
                    // hands ownership to the scroller once the label is added.
                    scroller->add(*Gtk::manage(card.release()));
                    scroller->show();
                    return scroller;
                }),
        };
        // The first binding reads and writes selectedTab. The second mirrors the host's presented
        // flag into isPresented and counts each write in bindingWrites.
        header = std::make_unique<AppHeader>(
            AppHeader::Binding<ChatBrowserTab>{[this] { return selectedTab; },
                                               [this](ChatBrowserTab tab) { selectedTab = tab; }},
            AppHeader::Binding<bool>{[this] { return isPresented; },
                                     [this](bool presented) {
                                         isPresented = presented;
                                         ++bindingWrites;
                                     }},
            true, chatControl, environment);
        host->host(*header, 600);
        // Waits up to 10 s until the header is mapped and wider than 1 pixel. A failing ASSERT
        // here returns only from makeHeader, and the calling test carries on after it.
        ASSERT_TRUE(spinMainLoopUntil([&] { return header->get_mapped() && header->get_allocated_width() > 1; }, 10s));
        settle();
    }

    void TearDown() override
    {
        // The header goes before the host window it was placed in.
        header.reset();
        host.reset();
    }

    // Runs the real main loop for 100 ms so layout, drawing and fades happen. The header's own
    // timers run on the fake clock and move only with clock.advance.
    void settle() { spinMainLoopFor(100ms); }

    // The text the toast shows, as drawn: its labels' texts, one line each,
    // empty when any of them is cut short or reaches past the toast.
    std::string shownToastText()
    {
        // Walks the toast's widget tree depth first. Each visible label adds its layout text as
        // one line, and whole becomes false as soon as one label is ellipsized, larger than its
        // own allocation, or sticks out past the toast's allocation.
        std::vector<std::string> lines;
        bool whole = true;
        std::function<void(Gtk::Widget&)> visit = [&](Gtk::Widget& widget) {
            if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && label->get_visible()) {
                auto layout = label->get_layout();
                int width = 0;
                int height = 0;
                layout->get_pixel_size(width, height);
                const Frame frame = frameIn(*label, header->toast());
                whole = whole && !layout->is_ellipsized() && width <= frame.width && height <= frame.height &&
                        frame.x >= 0 && frame.y >= 0 && frame.right() <= header->toast().get_allocated_width() &&
                        frame.bottom() <= header->toast().get_allocated_height();
                lines.push_back(layout->get_text());
            } else if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
                for (Gtk::Widget* child : container->get_children()) {
                    visit(*child);
                }
            }
        };
        visit(header->toast());
        std::string text;
        for (const std::string& line : lines) {
            // A newline goes before every line but the first, so the lines "a" and "b" join to
            // "a\nb".
            text += (text.empty() ? "" : "\n") + line;
        }
        // The empty result means some label was cut, so a comparison with the full message fails
        // even when the raw texts match.
        return whole ? text : std::string();
    }

    // The window's content drawn into a PNG in $QUORVELAI_TEST_SCREENSHOTS,
    // when that is set.
    void saveScreenshot(const std::string& name)
    {
        // Without the variable, nothing is drawn or written, so ordinary runs leave no files.
        const char* folder = std::getenv("QUORVELAI_TEST_SCREENSHOTS");
        if (folder == nullptr) {
            return;
        }
        spinMainLoopFor(300ms);  // the toast's fade
        Gtk::Widget& content = *host->root;
        // Only the top 180 rows of the window's content are kept, drawn over white at the
        // content's full width.
        auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, content.get_allocated_width(), 180);
        auto cr = Cairo::Context::create(surface);
        cr->set_source_rgb(1, 1, 1);
        cr->paint();
        gtk_widget_draw(content.gobj(), cr->cobj());
        surface->write_to_png(folder + std::string("/") + name);
    }

    // A new header in a window as wide as the docked one at `ratio` of a
    // 1440-pixel screen.
    void dockAtRatio(double ratio)
    {
        // The ratio is stored before makeHeader, so the new header starts docked at it. The window
        // is then resized to 1440 × ratio, truncated, so 0.45 gives 648 pixels.
        preferences.setDouble(Settings::windowWidthRatio.key, ratio);
        makeHeader();
        const int width = static_cast<int>(1440 * ratio);
        window->resize(width, 700);
        // The wait ends only when the allocation matches exactly, and the ratio is printed on
        // failure.
        ASSERT_TRUE(spinMainLoopUntil([&] { return window->get_allocated_width() == width; }, 5s)) << ratio;
        settle();
    }

    // Clicks the settings button and hands back the menu it opens.
    AppSettingsPopover* openSettingsMenu()
    {
        click(header->settingsButton());
        settle();
        // Returns nullptr if the settings panel holds anything other than AppSettingsPopover, so
        // callers assert on the result.
        return dynamic_cast<AppSettingsPopover*>(header->panel(Popover::settings).content());
    }

    // The tooltips come in the order visibleButtons gives them. The first test compares that order
    // with the buttons' left-to-right order.
    std::vector<std::string> visibleTooltips()
    {
        std::vector<std::string> texts;
        for (HeaderIconButton* button : header->visibleButtons()) {
            texts.push_back(button->tooltip());
        }
        return texts;
    }

    WindowSizePopover& windowSizeCard()
    {
        // Reaches the real WindowSizePopover that the card factory built for this panel.
        auto* card = dynamic_cast<WindowSizePopover*>(header->panel(Popover::windowSize).content());
        EXPECT_NE(card, nullptr);
        return *card;
    }

    // Lists open cards in allPopovers order, so an open stack compares as settings, then its
    // second-level card, then its third-level card.
    std::vector<Popover> visibleCards()
    {
        std::vector<Popover> cards;
        for (Popover popover : header->popoverState().allPopovers()) {
            if (header->panel(popover).isPresented()) {
                cards.push_back(popover);
            }
        }
        return cards;
    }

    void finishCapture(std::expected<ScreenshotCaptureResult, ScreenshotCaptureError> result)
    {
        // A second finish without a new capture fails here.
        ASSERT_TRUE(pendingCapture);
        // The completion is moved out and the field emptied before it runs, so pendingCapture is
        // already empty while the header handles the result, and anything stored during the call
        // is kept.
        auto completion = std::move(pendingCapture);
        pendingCapture = {};
        completion(std::move(result));
    }

    void finishRecognition(std::expected<std::string, ScreenshotCaptureError> result)
    {
        // Works the same way as finishCapture, for the recognition completion.
        ASSERT_TRUE(pendingRecognition);
        auto completion = std::move(pendingRecognition);
        pendingRecognition = {};
        completion(std::move(result));
    }

    // Always the same 40 by 20 image, so the OCR tests can check that recognition received exactly
    // what the capture returned.
    static ScreenshotCaptureResult capturedImage() { return {ScreenshotImage{"\x89PNG-bytes", 40, 20}}; }

    Platform::Preferences preferences;
    TestSupport::FakeClock clock;
    WebViewController controller;
    WebViewHeaderControl chatControl{controller};
    // The first test sees tab button 1 as selected, which is this initial value.
    ChatBrowserTab selectedTab = ChatBrowserTab::claude;
    // The host's flag. Only the binding writes it, except in the one case that clears it by hand
    // to act as the host.
    bool isPresented = false;
    int bindingWrites = 0;
    int applyCount = 0;
    sigc::signal<void()> willCollapse;
    std::vector<ScreenshotCaptureMode> captureModes;
    // Empty whenever no capture is waiting to be finished.
    ScreenshotCaptureService::CaptureCompletion pendingCapture;
    std::vector<ScreenshotImage> recognizedImages;
    ScreenshotCaptureService::RecognitionCompletion pendingRecognition;
    std::vector<std::string> copiedTexts;
    // The width of the cards the settings rows open.
    int cardWidth = 200;
    // Whether they hold their label in a scrolled window.
    bool cardsScroll = false;

    std::unique_ptr<HeaderHostWindow> host;
    // Points into host and is valid only until the next makeHeader or TearDown.
    Gtk::Window* window = nullptr;
    std::unique_ptr<AppHeader> header;
};

TEST_F(AppHeaderTest, LaysOutTheButtonsInOrderWithTheNavigationGroupFromFortyPercent)
{
    // The header takes exactly its fixed height.
    EXPECT_EQ(header->get_allocated_height(), AppHeader::height);
    // Once the window's first frame is drawn, which a busy machine delays.
    ASSERT_TRUE(spinMainLoopUntil([&] { return applyCount >= 1; }, 10s))
        << "the size preference is applied when the header first shows";
    // The extra wait shows that the first show applies the size only once.
    spinMainLoopFor(100ms);
    EXPECT_EQ(applyCount, 1);
    // At ratio 0.45 all nine buttons show: four leading buttons, four navigation buttons, then
    // settings.
    const std::vector<std::string> navigation = {"戻る", "進む", "ページを更新", "外部で開く"};
    std::vector<std::string> expected = {"ウィンドウサイズ", "範囲スクショ", "全画面スクショ", "新しいチャット"};
    expected.insert(expected.end(), navigation.begin(), navigation.end());
    expected.push_back("設定");
    EXPECT_EQ(visibleTooltips(), expected);
    EXPECT_TRUE(header->isMemoHintVisible());
    EXPECT_EQ(header->memoHint().get_text(), "右クリックで即時メモを開きます");
    // The hint shows in full at this width and is not shortened.
    EXPECT_FALSE(header->memoHint().get_layout()->is_ellipsized()) << "the hint has the free width";

    // Left to right: buttons, memo hint, tabs, navigation, settings.
    auto& layer = header->overlayLayer();
    std::vector<Gtk::Widget*> order = {&header->windowSizeButton(), &header->rangeScreenshotButton(),
                                       &header->fullScreenScreenshotButton(), &header->newChatButton(),
                                       &header->memoHint()};
    for (HeaderTabButton* tab : header->tabButtons()) {
        order.push_back(tab);
    }
    for (HeaderIconButton* button : header->navigationButtons()) {
        order.push_back(button);
    }
    order.push_back(&header->settingsButton());
    // For each neighbouring pair, the left widget's right edge must not pass the next widget's x,
    // so no two overlap and the order holds.
    for (std::size_t index = 1; index < order.size(); ++index) {
        EXPECT_LE(frameIn(*order[index - 1], layer).right(), frameIn(*order[index], layer).x) << index;
    }
    // Both the first and the last button sit 12 pixels from the header's edges.
    EXPECT_EQ(frameIn(header->windowSizeButton(), layer).x, 12);
    EXPECT_EQ(frameIn(header->settingsButton(), layer).right(), header->get_allocated_width() - 12);
    // No gap is allowed between back and forward.
    EXPECT_EQ(frameIn(header->forwardButton(), layer).x, frameIn(header->backButton(), layer).right())
        << "the navigation buttons sit side by side";
    EXPECT_EQ(header->backButton().get_allocated_width(), 26);
    EXPECT_EQ(header->settingsButton().get_allocated_width(), 28);
    EXPECT_TRUE(header->tabButtons()[1]->isSelected());

    struct Case {
        double ratio;
        bool showsNavigation;
    };
    // Each change of the stored ratio applies the size exactly once. Navigation shows at 0.4 and
    // 0.5 but not at 0.35 or 0.3, and the cases go down and up again so both directions are
    // covered.
    for (const Case& c : {Case{0.35, false}, Case{0.4, true}, Case{0.3, false}, Case{0.5, true}}) {
        const int appliedBefore = applyCount;
        preferences.setDouble(Settings::windowWidthRatio.key, c.ratio);
        settle();
        EXPECT_EQ(applyCount, appliedBefore + 1) << c.ratio;
        std::vector<std::string> shown = visibleTooltips();
        const bool hasNavigation = std::find(shown.begin(), shown.end(), "戻る") != shown.end();
        EXPECT_EQ(hasNavigation, c.showsNavigation) << c.ratio;
        // Without navigation, four of the nine buttons drop out, which leaves 5.
        EXPECT_EQ(shown.size(), c.showsNavigation ? 9u : 5u) << c.ratio;
        EXPECT_EQ(shown.back(), "設定") << c.ratio;
    }
}

TEST_F(AppHeaderTest, AStoredRatioOffTheListIsReplacedByTheDefaultAtFirstShow)
{
    // The old header is removed before the ratio is stored, so storing 0.42 is not seen and
    // applied by a live header.
    header.reset();
    host.reset();
    preferences.setDouble(Settings::windowWidthRatio.key, 0.42);
    const int appliedBefore = applyCount;
    makeHeader();
    // 0.42 is not one of the offered ratios. The first show applies once, then the value is
    // replaced by 0.45 and applied a second time.
    ASSERT_TRUE(spinMainLoopUntil([&] { return applyCount >= appliedBefore + 2; }, 10s))
        << "once after the first show, once more for the snapped value";
    settle();
    EXPECT_DOUBLE_EQ(preferences.getDouble(Settings::windowWidthRatio.key), 0.45);
    EXPECT_EQ(applyCount, appliedBefore + 2);
}

TEST_F(AppHeaderTest, TheTooltipHangsThirtyTwoPixelsBelowAndAClickHidesItUntilReEntry)
{
    auto& layer = header->overlayLayer();
    struct Case {
        HeaderIconButton* button;
        const char* text;
        bool leading;
    };
    // The leading button's tooltip shares its left edge. The reload and settings tooltips share
    // their button's right edge instead.
    for (const Case& c :
         {Case{&header->windowSizeButton(), "ウィンドウサイズ", true},
          Case{&header->reloadButton(), "ページを更新", false}, Case{&header->settingsButton(), "設定", false}}) {
        sendCrossing(*c.button, GDK_ENTER_NOTIFY);
        settle();
        HeaderTooltip* tooltip = header->visibleTooltip();
        ASSERT_NE(tooltip, nullptr) << c.text;
        EXPECT_EQ(tooltip->text(), c.text);
        const Frame button = frameIn(*c.button, layer);
        const Frame tip = frameIn(*tooltip, layer);
        // The tooltip's bottom edge sits 32 pixels below the button's bottom edge.
        EXPECT_EQ(tip.bottom(), button.bottom() + 32) << c.text;
        EXPECT_EQ(tip.height, HeaderTooltip::height);
        if (c.leading) {
            EXPECT_EQ(tip.x, button.x) << c.text;
        } else {
            EXPECT_EQ(tip.right(), button.right()) << c.text;
        }
        sendCrossing(*c.button, GDK_LEAVE_NOTIFY);
        // Leaving hides the tooltip at once, with no main-loop spin.
        EXPECT_EQ(header->visibleTooltip(), nullptr);
    }

    HeaderIconButton& button = header->newChatButton();
    sendCrossing(button, GDK_ENTER_NOTIFY);
    ASSERT_NE(header->visibleTooltip(), nullptr);
    click(button);
    EXPECT_EQ(header->visibleTooltip(), nullptr) << "a click hides the tooltip";
    // The click leaves the button hovered, so the tooltip is held back by the click itself and not
    // by a lost hover.
    EXPECT_TRUE(button.isHovered());
    settle();
    EXPECT_EQ(header->visibleTooltip(), nullptr) << "and it stays hidden while the pointer stays";
    sendCrossing(button, GDK_LEAVE_NOTIFY);
    // Only a leave followed by a new enter brings the tooltip back.
    sendCrossing(button, GDK_ENTER_NOTIFY);
    ASSERT_NE(header->visibleTooltip(), nullptr) << "back after the pointer re-entered";
    EXPECT_EQ(header->visibleTooltip()->text(), "新しいチャット");
}

TEST_F(AppHeaderTest, ChoosingAWidthStoresAppliesAndClosesTheCardAndTheSelectedRowOnlyCloses)
{
    click(header->windowSizeButton());
    settle();
    ASSERT_TRUE(header->panel(Popover::windowSize).isPresented());
    EXPECT_TRUE(isPresented) << "the host learns that a card is open";
    const Frame button = frameIn(header->windowSizeButton(), header->overlayLayer());
    const Frame card = cardFrame(*header, Popover::windowSize);
    // The card shares the button's left edge and starts 38 pixels below the button's top.
    EXPECT_EQ(card.x, button.x);
    EXPECT_EQ(card.y, button.y + 38);

    // The fourth width row is expected to read 35%. The ASSERT stops the test if that order
    // changes.
    WindowSizeOptionRow* row35 = windowSizeCard().widthRows().at(3);
    ASSERT_EQ(row35->title(), "35%");
    const int appliedBefore = applyCount;
    click(*row35);
    settle();
    EXPECT_DOUBLE_EQ(preferences.getDouble(Settings::windowWidthRatio.key), 0.35);
    EXPECT_EQ(applyCount, appliedBefore + 1);
    EXPECT_FALSE(header->panel(Popover::windowSize).isPresented());
    EXPECT_FALSE(isPresented);
    // At 0.35 the navigation group is gone, so only 5 buttons remain.
    EXPECT_FALSE(header->shouldShowBrowserControls());
    EXPECT_EQ(visibleTooltips().size(), 5u);

    click(header->windowSizeButton());
    settle();
    // Reopening the card marks the stored width as the selected row.
    ASSERT_TRUE(windowSizeCard().widthRows().at(3)->isSelected());
    click(*windowSizeCard().widthRows().at(3));
    settle();
    EXPECT_FALSE(header->panel(Popover::windowSize).isPresented());
    // The count is unchanged, so clicking the selected row only closes the card.
    EXPECT_EQ(applyCount, appliedBefore + 1) << "the selected row does not dock the window again";

    // Height the same way.
    click(header->windowSizeButton());
    settle();
    // The first height row stores 0.95 and applies the size once more.
    click(*windowSizeCard().heightRows().at(0));
    settle();
    EXPECT_DOUBLE_EQ(preferences.getDouble(Settings::windowHeightRatio.key), 0.95);
    EXPECT_EQ(applyCount, appliedBefore + 2);
}

TEST_F(AppHeaderTest, SettingsRowsOpenCardsAtTheirOffsetsOnePerLevel)
{
    click(header->settingsButton());
    settle();
    ASSERT_EQ(visibleCards(), std::vector<Popover>{Popover::settings});
    auto* menu = dynamic_cast<AppSettingsPopover*>(header->panel(Popover::settings).content());
    ASSERT_NE(menu, nullptr);
    auto& layer = header->overlayLayer();
    const Frame settings = frameIn(header->settingsButton(), layer);
    // The settings menu shares the settings button's right edge and starts 38 pixels below its
    // top.
    EXPECT_EQ(cardFrame(*header, Popover::settings).right(), settings.right());
    EXPECT_EQ(cardFrame(*header, Popover::settings).y, settings.y + 38);

    struct Step {
        int row;
        Popover card;
        int y;
    };
    // Rows are hovered out of order. Each second-level card ends 150 pixels left of the settings
    // button's right edge. The first three cards start 38 pixels down, and the card for row 3
    // starts at 156.
    for (const Step& step : {Step{0, Popover::clipboardSettings, 38}, Step{2, Popover::typingSoundSettings, 38},
                             Step{1, Popover::instantSearchSettings, 38}, Step{3, Popover::otherSettings, 156}}) {
        sendCrossing(*menu->rows()[step.row], GDK_ENTER_NOTIFY);
        settle();
        // Exactly two cards are open, so hovering a new row replaced the previous second-level
        // card.
        EXPECT_EQ(visibleCards(), (std::vector<Popover>{Popover::settings, step.card})) << step.row;
        const Frame card = cardFrame(*header, step.card);
        EXPECT_EQ(card.right(), settings.right() - 150) << step.row;
        EXPECT_EQ(card.y, settings.y + step.y) << step.row;
        sendCrossing(*menu->rows()[step.row], GDK_LEAVE_NOTIFY);
    }

    // Row 3 was hovered last in the loop above, so its card, the other-settings menu, is still
    // open for the third level.
    auto* other = dynamic_cast<OtherSettingsPopover*>(header->panel(Popover::otherSettings).content());
    ASSERT_NE(other, nullptr);
    // The third-level cards end 300 pixels left of the settings button's right edge. Their tops
    // step down by 36 pixels per row, from 156 to 264.
    const std::array<Step, 4> thirdLevel = {
        Step{0, Popover::colorEyedropperSettings, 156}, Step{1, Popover::macAwakeSettings, 192},
        Step{2, Popover::desktopIconVisibilitySettings, 228}, Step{3, Popover::soundEQSettings, 264}};
    for (const Step& step : thirdLevel) {
        sendCrossing(*other->rows()[step.row], GDK_ENTER_NOTIFY);
        settle();
        EXPECT_EQ(visibleCards(), (std::vector<Popover>{Popover::settings, Popover::otherSettings, step.card}))
            << step.row;
        const Frame card = cardFrame(*header, step.card);
        EXPECT_EQ(card.right(), settings.right() - 300) << step.row;
        EXPECT_EQ(card.y, settings.y + step.y) << step.row;
        sendCrossing(*other->rows()[step.row], GDK_LEAVE_NOTIFY);
    }

    // The settings button again closes the menu with every card beside it.
    click(header->settingsButton());
    settle();
    // One click on the settings button closes all three levels.
    EXPECT_TRUE(visibleCards().empty());
    EXPECT_FALSE(header->hasPresentedHeaderPopover());
    EXPECT_FALSE(isPresented);
}

TEST_F(AppHeaderTest, TheMemoHintIsWholeOrNotDrawnAtEveryWidth)
{
    int shownAt = 0;
    for (double ratio : WindowSizePreference::widthRatioOptions) {
        dockAtRatio(ratio);
        Gtk::Label& hint = header->memoHint();
        // The hint counts as visible at every width. Whether it is really drawn is checked from
        // its pixels below.
        ASSERT_TRUE(header->isMemoHintVisible()) << ratio;
        // What the label draws, on a surface of its own size.
        auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, std::max(1, hint.get_allocated_width()),
                                                   std::max(1, hint.get_allocated_height()));
        // The label is drawn onto a surface of its own allocated size, at least 1 by 1, so an
        // empty allocation still gives a surface to scan.
        gtk_widget_draw(GTK_WIDGET(hint.gobj()), Cairo::Context::create(surface)->cobj());
        surface->flush();
        bool drawsInk = false;
        const unsigned char* data = surface->get_data();
        for (int row = 0; row < surface->get_height() && !drawsInk; ++row) {
            for (int column = 0; column < surface->get_width() && !drawsInk; ++column) {
                // Reads the fourth byte of each 4-byte pixel, which is the alpha of a
                // native-endian ARGB32 pixel on a little-endian machine. Both loops stop at the
                // first pixel with any ink.
                drawsInk = data[row * surface->get_stride() + column * 4 + 3] != 0;
            }
        }
        int minimum = 0;
        int natural = 0;
        hint.get_preferred_width(minimum, natural);
        // The hint fits when it is given at least its natural width.
        const bool fits = hint.get_allocated_width() >= natural;
        // Ink must appear exactly when the hint fits, so a narrow dock hides the whole hint
        // instead of drawing a clipped one.
        EXPECT_EQ(drawsInk, fits) << ratio << ": " << hint.get_allocated_width() << " of " << natural;
        if (drawsInk) {
            EXPECT_FALSE(hint.get_layout()->is_ellipsized()) << ratio;
            ++shownAt;
        }
    }
    // At least one of the offered ratios must show the hint.
    EXPECT_GE(shownAt, 1) << "the widest window has room for the whole hint";
}

TEST_F(AppHeaderTest, EveryCardStaysInsideTheWindowAtEveryWidth)
{
    // As wide as the widest real card; the window as wide as the docked one
    // on a 1440-pixel screen.
    cardWidth = 430;
    for (double ratio : WindowSizePreference::widthRatioOptions) {
        dockAtRatio(ratio);
        auto& layer = header->overlayLayer();
        // Checks every open card against every other open card and against the layer's bounds.
        auto expectInside = [&](const char* what) {
            const std::vector<Popover> cards = visibleCards();
            for (Popover popover : cards) {
                const Frame card = cardFrame(*header, popover);
                // Beside the other cards and menus, over them by at most
                // the 4 pixels by which a card overlaps its menu.
                for (Popover other : cards) {
                    const Frame frame = cardFrame(*header, other);
                    if (other != popover) {
                        // across is the width of the horizontal overlap and down is the height of
                        // the vertical overlap. A pair passes when the cards overlap by at most 4
                        // pixels across or not at all down. Cards spanning 100 to 300 and 296 to
                        // 500 overlap by 4 and pass.
                        const int across = std::min(card.right(), frame.right()) - std::max(card.x, frame.x);
                        const int down = std::min(card.bottom(), frame.bottom()) - std::max(card.y, frame.y);
                        EXPECT_TRUE(across <= 4 || down <= 0) << what << " at " << ratio;
                    }
                }
                EXPECT_GE(card.x, 0) << what << " at " << ratio;
                EXPECT_LE(card.right(), layer.get_allocated_width()) << what << " at " << ratio;
                EXPECT_GE(card.y, 0) << what << " at " << ratio;
                EXPECT_LE(card.bottom(), layer.get_allocated_height()) << what << " at " << ratio;
            }
        };
        click(header->windowSizeButton());
        settle();
        expectInside("window size");
        auto* menu = openSettingsMenu();
        ASSERT_NE(menu, nullptr);
        // The four settings rows are tried one at a time, each hovered and then left before the
        // next.
        for (int row = 0; row < 4; ++row) {
            sendCrossing(*menu->rows()[row], GDK_ENTER_NOTIFY);
            settle();
            expectInside("second level");
            sendCrossing(*menu->rows()[row], GDK_LEAVE_NOTIFY);
        }
        // After the loop, row 3's card is still open, so the other-settings menu can be reached.
        auto* other = dynamic_cast<OtherSettingsPopover*>(header->panel(Popover::otherSettings).content());
        ASSERT_NE(other, nullptr);
        for (int row = 0; row < 4; ++row) {
            sendCrossing(*other->rows()[row], GDK_ENTER_NOTIFY);
            settle();
            // Each third-level row must give exactly three open cards: settings, other settings
            // and the hovered row's card.
            ASSERT_EQ(visibleCards().size(), 3u) << row;
            expectInside("third level");
            sendCrossing(*other->rows()[row], GDK_LEAVE_NOTIFY);
        }
    }
}

TEST_F(AppHeaderTest, CardsScrollWithOverlayScrollbars)
{
    cardsScroll = true;
    auto* menu = openSettingsMenu();
    ASSERT_NE(menu, nullptr);
    sendCrossing(*menu->rows()[0], GDK_ENTER_NOTIFY);
    settle();
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(header->panel(Popover::clipboardSettings).content());
    ASSERT_NE(scroller, nullptr);
    // The factory turned overlay scrolling off, so seeing it on means the header switched it back
    // for the card.
    EXPECT_TRUE(scroller->get_overlay_scrolling());
}

TEST_F(AppHeaderTest, EveryCloseAllEventClosesEveryCard)
{
    // Opens three levels: settings, its row 3 card, and that card's row 1 card. An ASSERT failing
    // inside this lambda returns only from the lambda.
    auto openStack = [&] {
        click(header->settingsButton());
        auto* menu = dynamic_cast<AppSettingsPopover*>(header->panel(Popover::settings).content());
        sendCrossing(*menu->rows()[3], GDK_ENTER_NOTIFY);
        auto* other = dynamic_cast<OtherSettingsPopover*>(header->panel(Popover::otherSettings).content());
        sendCrossing(*other->rows()[1], GDK_ENTER_NOTIFY);
        settle();
        ASSERT_EQ(visibleCards().size(), 3u);
        ASSERT_TRUE(isPresented);
    };
    struct Case {
        const char* name;
        std::function<void()> close;
    };
    const std::vector<Case> cases = {
        {"click on the bar", [&] { click(*header); }},
        {"host clears its flag",
         [&] {
             // Acts as the host clearing its own flag, then tells the header, which must close
             // everything to match.
             isPresented = false;
             header->headerPopoverPresentedDidChange();
         }},
        {"window collapses", [&] { willCollapse.emit(); }},
        {"new chat", [&] { click(header->newChatButton()); }},
        {"back", [&] { click(header->backButton()); }},
        {"tab", [&] { click(*header->tabButtons()[2]); }},
        {"window-size button",
         [&] {
             // The window-size button replaces the whole stack with its own single card, and a
             // second click closes that card.
             click(header->windowSizeButton());
             settle();
             EXPECT_EQ(visibleCards(), std::vector<Popover>{Popover::windowSize});
             click(header->windowSizeButton());
         }},
    };
    // The stack is rebuilt before each case, so every case closes the full three levels.
    for (const Case& c : cases) {
        openStack();
        c.close();
        settle();
        EXPECT_TRUE(visibleCards().empty()) << c.name;
        EXPECT_FALSE(header->hasPresentedHeaderPopover()) << c.name;
        EXPECT_FALSE(isPresented) << c.name;
    }
    // Only the tab case changes the selection, so after all cases the third tab is selected and
    // the second is not.
    EXPECT_EQ(selectedTab, ChatBrowserTab::gemini) << "the tab click also selects its tab";
    EXPECT_TRUE(header->tabButtons()[2]->isSelected());
    EXPECT_FALSE(header->tabButtons()[1]->isSelected());

    // The host's flag going true on its own closes nothing and opens nothing.
    isPresented = true;
    // The flag turning true without a card opening leaves the cards as they are.
    header->headerPopoverPresentedDidChange();
    EXPECT_TRUE(visibleCards().empty());
}

TEST_F(AppHeaderTest, TabTintsFollowSelectionAndPointer)
{
    HeaderTabButton& selected = *header->tabButtons()[1];
    HeaderTabButton& other = *header->tabButtons()[0];
    // The selected tab keeps 0.12 whether or not the pointer is over it. An unselected tab shows
    // 0.08 while hovered and 0 otherwise.
    EXPECT_DOUBLE_EQ(selected.tintOpacity(), 0.12);
    EXPECT_DOUBLE_EQ(other.tintOpacity(), 0.0);
    sendCrossing(other, GDK_ENTER_NOTIFY);
    sendCrossing(selected, GDK_ENTER_NOTIFY);
    EXPECT_DOUBLE_EQ(other.tintOpacity(), 0.08);
    EXPECT_DOUBLE_EQ(selected.tintOpacity(), 0.12);
    sendCrossing(other, GDK_LEAVE_NOTIFY);
    EXPECT_DOUBLE_EQ(other.tintOpacity(), 0.0);
}

TEST_F(AppHeaderTest, EachToastRestartsTheTimerAndShowsEveryLine)
{
    // Two chat messages with the same text, one second apart: the second
    // one restarts the 2.8 s.
    controller.showDownloadFinishedToast();
    // toastMessage follows the fake clock, while the widget's visibility follows the real fade.
    ASSERT_TRUE(header->toastMessage());
    EXPECT_TRUE(header->toast().get_visible());
    const std::string text = header->toast().firstLine();
    EXPECT_FALSE(text.empty());
    clock.advance(1s);
    controller.showDownloadFinishedToast();
    // 1 s plus 2.7 s is 3.7 s, which is past the first message's 2.8 s but short of the second's 1
    // s + 2.8 s = 3.8 s.
    clock.advance(2700ms);
    EXPECT_TRUE(header->toastMessage()) << "hidden by the first message's timer";
    EXPECT_EQ(header->toast().firstLine(), text);
    clock.advance(100ms);
    EXPECT_FALSE(header->toastMessage()) << "the second message hides at 3.8 s";
    // The message ended on the clock, but the widget hides only after its fade has run on the main
    // loop.
    EXPECT_TRUE(spinMainLoopUntil([&] { return !header->toast().get_visible(); }, 5s)) << "the toast fades out";

    // firstLine and secondLine hold the first two lines. shownToastText checks that all three are
    // drawn in full.
    header->showToast("一行目\n二行目\n三行目");
    EXPECT_EQ(header->toast().firstLine(), "一行目");
    EXPECT_EQ(header->toast().secondLine(), "二行目");
    settle();
    EXPECT_EQ(shownToastText(), "一行目\n二行目\n三行目") << "a third line shows too";
    header->showToast("ひとつだけ");
    EXPECT_EQ(header->toast().secondLine(), "");
    settle();
    const Frame toast = frameIn(header->toast(), header->overlayLayer());
    // The toast has a fixed size and offset and is centred on the header to within a pixel.
    EXPECT_EQ(toast.y, AppHeader::toastOffset);
    EXPECT_EQ(toast.width, HeaderToast::width);
    EXPECT_EQ(toast.height, HeaderToast::height);
    EXPECT_NEAR(toast.x + toast.width / 2.0, header->get_allocated_width() / 2.0, 1);
}

// Messages longer than a line of the toast, at the narrowest and the widest
// dock: every character shows, inside the window, and the toast stays long
// enough to read them.
TEST_F(AppHeaderTest, ALongToastShowsItsWholeTextAtEveryDockWidthAndStaysToBeRead)
{
    const std::string toolMissing = ClipboardDropTransformError::externalImageToolUnavailable("pngquant").description();
    const std::string messages[] = {
        toolMissing,
        "ダウンロードに失敗しました: ネットワークに接続できないため、ファイルを保存できませんでした。",
        std::string(AppHeader::screenshotCopiedText),
    };
    // Uses the last and the first of the offered ratios.
    for (const double ratio :
         {WindowSizePreference::widthRatioOptions.back(), WindowSizePreference::widthRatioOptions.front()}) {
        dockAtRatio(ratio);
        for (const std::string& message : messages) {
            header->showToast(message);
            settle();
            // Each message must show in full and inside its labels at both widths.
            EXPECT_EQ(shownToastText(), message) << ratio;
            const Frame toast = frameIn(header->toast(), header->overlayLayer());
            EXPECT_EQ(toast.y, AppHeader::toastOffset);
            EXPECT_GE(toast.x, 0) << ratio;
            EXPECT_LE(toast.right(), header->overlayLayer().get_allocated_width()) << ratio;
            // The toast may grow taller than its usual height to fit long text, but never shorter.
            EXPECT_GE(toast.height, HeaderToast::height);
            // The file name holds the ratio in percent and the message's index, taken from the
            // pointer difference, so a ratio of 0.5 and the second message give toast-50-1.png.
            saveScreenshot("toast-" + std::to_string(static_cast<int>(ratio * 100)) + "-" +
                           std::to_string(&message - messages) + ".png");
        }
    }

    // About ten characters a second: the tool's message stays beyond the
    // usual 2.8 s, and goes once it has had its time.
    header->showToast(toolMissing);
    // g_utf8_strlen counts characters, not bytes, so 40 characters give 4 s. The ASSERT needs the
    // message to be long enough for this to pass the usual duration.
    const auto readingTime = std::chrono::milliseconds(100 * g_utf8_strlen(toolMissing.c_str(), -1));
    ASSERT_GT(readingTime, AppHeader::toastDuration);
    clock.advance(AppHeader::toastDuration);
    EXPECT_TRUE(header->toastMessage()) << "still being read";
    // Advancing the rest of readingTime lands exactly on it, and the toast is then gone.
    clock.advance(readingTime - AppHeader::toastDuration);
    EXPECT_FALSE(header->toastMessage());
}

TEST_F(AppHeaderTest, ARangeCaptureCopiesShowsTheToastAndOffersTheRecognisedText)
{
    click(header->settingsButton());
    settle();
    ASSERT_TRUE(isPresented);
    click(header->rangeScreenshotButton());
    // Starting a capture closes the open cards and clears the host's flag.
    EXPECT_FALSE(isPresented) << "a screenshot button closes the cards";
    ASSERT_EQ(captureModes, std::vector<ScreenshotCaptureMode>{ScreenshotCaptureMode::selectedRange});
    EXPECT_TRUE(header->isCapturingScreenshot());
    EXPECT_FALSE(header->rangeScreenshotButton().is_sensitive());
    // Neither the disabled button nor a direct full-screen call starts a second capture while one
    // is pending.
    click(header->rangeScreenshotButton());
    header->captureFullScreenScreenshot();
    EXPECT_EQ(captureModes.size(), 1u) << "one capture at a time";

    finishCapture(capturedImage());
    // The copied toast shows as soon as the capture finishes, before recognition returns.
    EXPECT_EQ(header->toastMessage(),
              std::string("スクリーンショットをコピーしました。\nCtrl + V で貼り付けできます。"));
    EXPECT_EQ(header->toast().secondLine(), "Ctrl + V で貼り付けできます。");
    ASSERT_EQ(recognizedImages.size(), 1u);
    // Recognition receives exactly the captured image.
    EXPECT_EQ(recognizedImages[0], capturedImage().image);
    EXPECT_TRUE(header->isCapturingScreenshot()) << "still busy while the text is recognised";
    // The header trims the surrounding spaces and newline from the result.
    finishRecognition(std::string("  テスト Hello\n"));
    EXPECT_FALSE(header->isCapturingScreenshot());
    EXPECT_TRUE(header->rangeScreenshotButton().is_sensitive());
    ASSERT_TRUE(header->isOCRButtonVisible());
    EXPECT_EQ(header->recognizedText(), "テスト Hello");
    settle();
    std::vector<std::string> shown = visibleTooltips();
    // The OCR button is the fourth visible button, right after the window-size button and the two
    // screenshot buttons.
    EXPECT_EQ(shown.at(3), "OCR結果") << "after the screenshot buttons";

    // The popover: the trimmed text and "コピー"; the timer waits while it is open.
    click(header->ocrButton());
    settle();
    ASSERT_TRUE(header->panel(Popover::ocr).isPresented());
    EXPECT_TRUE(isPresented);
    const Frame button = frameIn(header->ocrButton(), header->overlayLayer());
    // Like the window-size card, this card shares its button's left edge and starts 38 pixels
    // below the button's top.
    EXPECT_EQ(cardFrame(*header, Popover::ocr).x, button.x);
    EXPECT_EQ(cardFrame(*header, Popover::ocr).y, button.y + 38);
    const OCRCardWidgets card(*header);
    ASSERT_TRUE(card.found());
    auto* editor = card.editor;
    auto* copyButton = card.copyButton;
    EXPECT_EQ(editor->get_buffer()->get_text().raw(), "テスト Hello");
    EXPECT_EQ(copyButton->get_label(), "コピー");
    // Copying passes the trimmed text to copyText and leaves the popover open.
    copyButton->clicked();
    EXPECT_EQ(copiedTexts, std::vector<std::string>{"テスト Hello"});
    EXPECT_TRUE(header->panel(Popover::ocr).isPresented()) << "the popover stays open";

    // A full minute with the popover open does not hide the button.
    clock.advance(60s);
    EXPECT_TRUE(header->isOCRButtonVisible());
    click(header->settingsButton());  // another card closes the popover
    settle();
    EXPECT_FALSE(header->panel(Popover::ocr).isPresented());
    // The ten seconds start again when the popover closes, so the button is still there at 9.9 s
    // and gone at 10 s.
    clock.advance(9900ms);
    EXPECT_TRUE(header->isOCRButtonVisible()) << "a fresh ten seconds after the popover closed";
    clock.advance(100ms);
    EXPECT_FALSE(header->isOCRButtonVisible());
    EXPECT_TRUE(spinMainLoopUntil([&] { return !header->ocrButton().get_visible(); }, 5s));
}

TEST_F(AppHeaderTest, CaptureOutcomesAndTheRecognisedTextButtonTimer)
{
    // Runs a range capture from start to finish at one instant of the fake clock.
    auto rangeCapture = [&](std::expected<std::string, ScreenshotCaptureError> text) {
        header->captureSelectedRangeScreenshot();
        finishCapture(capturedImage());
        finishRecognition(std::move(text));
    };
    rangeCapture(std::string("abc"));
    ASSERT_TRUE(header->isOCRButtonVisible());
    clock.advance(9s);
    // A second range capture restarts the ten seconds.
    rangeCapture(std::string("def"));
    // Nine seconds after the second capture, 18 s after the first, the button still shows because
    // the second capture restarted its timer.
    clock.advance(9s);
    EXPECT_TRUE(header->isOCRButtonVisible());
    EXPECT_EQ(header->recognizedText(), "def");

    // A full-screen capture never touches the button or its timer.
    header->captureFullScreenScreenshot();
    EXPECT_EQ(captureModes.back(), ScreenshotCaptureMode::fullScreen);
    finishCapture(capturedImage());
    EXPECT_FALSE(pendingRecognition) << "no recognition for the full screen";
    EXPECT_EQ(header->toast().firstLine(), "スクリーンショットをコピーしました。");
    // The full-screen capture left the timer running. 9 s plus 999 ms is just short of ten seconds
    // since "def", and 1 ms more hides the button.
    clock.advance(999ms);
    EXPECT_TRUE(header->isOCRButtonVisible());
    clock.advance(1ms);
    EXPECT_FALSE(header->isOCRButtonVisible());

    // Blank text hides a button left from an earlier capture.
    rangeCapture(std::string("xyz"));
    ASSERT_TRUE(header->isOCRButtonVisible());
    // Blank text hides the button but keeps the text recognised earlier.
    rangeCapture(std::string(" \n\t "));
    EXPECT_FALSE(header->isOCRButtonVisible());
    EXPECT_EQ(header->recognizedText(), "xyz");

    // A recognition error replaces the copied toast and stays 2.8 s.
    clock.advance(5s);
    rangeCapture(std::unexpected(ScreenshotCaptureError{ScreenshotCaptureError::Kind::textRecognitionFailed}));
    EXPECT_EQ(header->toastMessage(),
              ScreenshotCaptureError{ScreenshotCaptureError::Kind::textRecognitionFailed}.description());
    EXPECT_FALSE(header->isOCRButtonVisible());
    // The error toast takes the place of the copied toast and ends exactly 2.8 s later.
    clock.advance(2799ms);
    EXPECT_TRUE(header->toastMessage());
    clock.advance(1ms);
    EXPECT_FALSE(header->toastMessage());

    // Failures of the capture itself: cancellations are silent.
    struct Case {
        ScreenshotCaptureError::Kind kind;
        bool showsToast;
    };
    for (const Case& c : {Case{ScreenshotCaptureError::Kind::commandFailed, false},
                          Case{ScreenshotCaptureError::Kind::clipboardImageNotUpdated, false},
                          Case{ScreenshotCaptureError::Kind::screenRecordingPermissionDenied, true},
                          Case{ScreenshotCaptureError::Kind::captureFailed, true}}) {
        // Ten seconds let any earlier toast expire, so each case starts with no toast.
        clock.advance(10s);
        ASSERT_FALSE(header->toastMessage());
        header->captureFullScreenScreenshot();
        finishCapture(std::unexpected(ScreenshotCaptureError{c.kind}));
        // The capture ends and the button is enabled again whether or not a toast shows.
        EXPECT_FALSE(header->isCapturingScreenshot());
        EXPECT_TRUE(header->fullScreenScreenshotButton().is_sensitive());
        // commandFailed and clipboardImageNotUpdated show nothing. The other two show their own
        // description.
        EXPECT_EQ(header->toastMessage().has_value(), c.showsToast) << static_cast<int>(c.kind);
        if (c.showsToast) {
            EXPECT_EQ(*header->toastMessage(), ScreenshotCaptureError{c.kind}.description());
        }
    }
    // Fixes the exact text shown when the permission is missing.
    EXPECT_EQ(ScreenshotCaptureError{ScreenshotCaptureError::Kind::screenRecordingPermissionDenied}.description(),
              "画面収録の権限が必要です。");
}

// A menu that is closing still fades on the screen for a moment: the pointer
// passing over its rows on the way down must not open a card nobody sees,
// or the host keeps its click-catcher over the chat view.
TEST_F(AppHeaderTest, RowsOfAClosingMenuOpenNothing)
{
    // Opens the settings menu and, through its row 3, the other-settings menu. EXPECT is used
    // inside because the lambda returns a pair, and the caller asserts afterwards.
    auto openMenus = [&] {
        auto* menu = openSettingsMenu();
        EXPECT_NE(menu, nullptr);
        sendCrossing(*menu->rows()[3], GDK_ENTER_NOTIFY);
        settle();
        auto* other = dynamic_cast<OtherSettingsPopover*>(header->panel(Popover::otherSettings).content());
        EXPECT_NE(other, nullptr);
        return std::pair{menu, other};
    };
    struct Case {
        const char* name;
        // Closes the menus, then points at a row of whichever is fading out.
        std::function<void(AppSettingsPopover&, OtherSettingsPopover&)> run;
    };
    const std::vector<Case> cases = {
        {"settings menu row after the gear closed it",
         [&](AppSettingsPopover& menu, OtherSettingsPopover&) {
             click(header->settingsButton());
             sendCrossing(*menu.rows()[0], GDK_ENTER_NOTIFY);
         }},
        {"その他 row after a click on the bar",
         [&](AppSettingsPopover&, OtherSettingsPopover& other) {
             click(*header);
             sendCrossing(*other.rows()[1], GDK_ENTER_NOTIFY);
         }},
        {"その他 row after another settings row replaced it",
         [&](AppSettingsPopover& menu, OtherSettingsPopover& other) {
             // Hovering settings row 0 replaces the other-settings menu with the clipboard card.
             // Hovering a row of the menu that is now fading then opens nothing.
             sendCrossing(*menu.rows()[0], GDK_ENTER_NOTIFY);
             sendCrossing(*other.rows()[2], GDK_ENTER_NOTIFY);
             EXPECT_EQ(visibleCards(), (std::vector<Popover>{Popover::settings, Popover::clipboardSettings}));
             EXPECT_FALSE(header->popoverState().isPresented(Popover::desktopIconVisibilitySettings));
             click(header->settingsButton());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [menu, other] = openMenus();
        ASSERT_NE(menu, nullptr);
        ASSERT_NE(other, nullptr);
        c.run(*menu, *other);
        settle();
        EXPECT_TRUE(visibleCards().empty());
        // A card that is still in the header's state, even while hidden, would count here as open.
        EXPECT_FALSE(header->hasPresentedHeaderPopover()) << "a hidden card counts as open";
        EXPECT_FALSE(isPresented) << "the host would keep catching clicks on the chat view";
    }
}

// The text can arrive while the popover of an earlier one is open: the
// popover then shows the new text, the one "コピー" copies.
TEST_F(AppHeaderTest, AnOpenRecognisedTextPopoverShowsTheTextThatCopyCopies)
{
    header->captureSelectedRangeScreenshot();
    finishCapture(capturedImage());
    finishRecognition(std::string("古い文字"));
    settle();

    // The second capture's recognition is left pending while the earlier OCR button is still
    // shown.
    header->captureSelectedRangeScreenshot();
    finishCapture(capturedImage());
    click(header->ocrButton());  // the earlier button, while the new text is recognised
    settle();
    ASSERT_TRUE(header->panel(Popover::ocr).isPresented());
    // The new text arrives while the popover is already open.
    finishRecognition(std::string(" 新しい文字\n"));
    settle();

    const OCRCardWidgets card(*header);
    ASSERT_TRUE(card.found());
    auto* editor = card.editor;
    auto* copyButton = card.copyButton;
    copyButton->clicked();
    // The open editor shows the new trimmed text, and the copy button copies that same text.
    EXPECT_EQ(editor->get_buffer()->get_text().raw(), "新しい文字");
    EXPECT_EQ(copiedTexts, std::vector<std::string>{"新しい文字"});
}

// The recognised-text button fades out for a moment after its ten seconds:
// a click then opens no popover under a button that is going away.
TEST_F(AppHeaderTest, TheFadingRecognisedTextButtonOpensNothing)
{
    header->captureSelectedRangeScreenshot();
    finishCapture(capturedImage());
    finishRecognition(std::string("abc"));
    settle();
    // Advancing exactly the button's duration ends its time on the clock, while its fade is still
    // running on the main loop.
    clock.advance(AppHeader::ocrButtonDuration);
    ASSERT_FALSE(header->isOCRButtonVisible());
    ASSERT_TRUE(header->ocrButton().get_visible()) << "still fading out";
    click(header->ocrButton());
    settle();
    // A click during the fade opens no popover and leaves the host's flag clear.
    EXPECT_FALSE(header->panel(Popover::ocr).isPresented());
    EXPECT_FALSE(header->hasPresentedHeaderPopover());
    EXPECT_FALSE(isPresented);
}

}  // namespace
