// The colour picker's card as a real widget on the display: the stored
// format, the start, and why a start failed.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/ColorEyedropper/ColorEyedropperFormat.h"
#include "Core/ColorEyedropper/ColorEyedropperStartError.h"
#include "Core/Settings/SettingsSchema.h"
#include "Features/ColorEyedropper/ColorEyedropperSettingsPopover.h"
#include "SessionEnvironment.h"
#include "SettingsCardFixture.h"
#include <expected>

namespace {

using TestSupport::iconNameOf;
using TestSupport::spinMainLoopUntil;

class ColorEyedropperCardTest : public TestSupport::SettingsCardFixture {};

TEST_F(ColorEyedropperCardTest, ColourPickerCardStartsInTheStoredFormatAndShowsWhyAStartFailed)
{
    // Stores a format name the card does not know, so the test can check both the fallback to HEX
    // and that the stored value is left as it is until a format button is chosen.
    preferences.setString(Settings::colorEyedropperFormat.key, "xyz");
    // started counts calls of the card's first argument; starts records each format handed to the
    // start action, in order.
    int started = 0;
    std::vector<ColorEyedropperFormat> starts;
    // answer is read by reference on every start, so reassigning it between clicks walks one card
    // through each error and then a success.
    std::expected<void, ColorEyedropperStartError> answer =
        std::unexpected(ColorEyedropperStartError::inputMonitoringPermissionDenied);
    int inputMonitoringPages = 0;
    int screenRecordingPages = 0;
    // The card takes the callback run after a successful start, the preferences, and a set of
    // actions: start, plus one opener for each settings page.
    ColorEyedropperSettingsPopover card([&] { ++started; }, preferences,
                                        {.start =
                                             [&](ColorEyedropperFormat format) {
                                                 starts.push_back(format);
                                                 return answer;
                                             },
                                         .openInputMonitoringSettings = [&] { ++inputMonitoringPages; },
                                         .openScreenRecordingSettings = [&] { ++screenRecordingPages; }});
    show(card);

    // Only the displayed choice falls back; the stored string itself stays "xyz", as the check on
    // preferences below confirms.
    EXPECT_EQ(card.selectedFormat(), "hex") << "an unknown stored format reads as HEX";
    EXPECT_TRUE(card.formatButton(0).get_active());
    EXPECT_EQ(card.formatButton(0).get_label(), "HEX");
    EXPECT_EQ(card.formatButton(1).get_label(), "RGB");
    EXPECT_EQ(preferences.getString(Settings::colorEyedropperFormat.key, ""), "xyz") << "kept until the user chooses";
    EXPECT_EQ(card.startButton().get_label(), "カラーピッカー開始");
    EXPECT_TRUE(Platform::SymbolIcon::isMapped("eyedropper"));
    EXPECT_EQ(iconNameOf(card.startButton().get_image()), Platform::SymbolIcon::iconName("eyedropper"));
    EXPECT_FALSE(card.errorLabel().get_visible());
    EXPECT_FALSE(card.permissionButton().get_visible());

    // Each refused permission: its sentence and the button to its page.
    card.startButton().clicked();
    // The card passes its selected format to start, so the unknown stored value becomes hex here.
    EXPECT_EQ(starts, std::vector{ColorEyedropperFormat::hex}) << "a stored \"xyz\" starts in HEX";
    // A refused start leaves the callback uncalled, so the card does not close.
    EXPECT_EQ(started, 0);
    EXPECT_EQ(card.errorLabel().get_text(), "入力監視の権限が必要です。");
    // The text is set at once, but the label is mapped only after the main loop runs, hence the
    // wait.
    EXPECT_TRUE(spinMainLoopUntil([&] { return card.errorLabel().get_mapped(); }));
    ASSERT_TRUE(card.permissionButton().get_visible());
    EXPECT_EQ(card.permissionButton().get_label(), "入力監視設定を開く");
    card.permissionButton().clicked();
    EXPECT_EQ(inputMonitoringPages, 1);

    // The same card is clicked again; the new error replaces the old sentence and relabels the
    // permission button for the screen recording page.
    answer = std::unexpected(ColorEyedropperStartError::screenRecordingPermissionDenied);
    card.startButton().clicked();
    EXPECT_EQ(card.errorLabel().get_text(), "画面上の色を読むには画面収録の権限が必要です。");
    EXPECT_EQ(card.permissionButton().get_label(), "画面収録設定を開く");
    card.permissionButton().clicked();
    EXPECT_EQ(screenRecordingPages, 1);

    answer = std::unexpected(ColorEyedropperStartError::eventTapUnavailable);
    card.startButton().clicked();
    EXPECT_EQ(card.errorLabel().get_text(), "キーボード入力の監視を開始できませんでした。権限設定を確認してください。");
    // eventTapUnavailable has no settings page, so the button is hidden rather than left pointing
    // at the previous page.
    EXPECT_FALSE(card.permissionButton().get_visible()) << "no page to open for a tap that failed";

    // Choosing a format stores it and clears the error.
    card.formatButton(1).set_active(true);
    // Activating the second button stores the lower-case name at once, replacing the unknown
    // "xyz".
    EXPECT_EQ(preferences.getString(Settings::colorEyedropperFormat.key, ""), "rgb");
    EXPECT_FALSE(card.startError().has_value());
    EXPECT_FALSE(card.errorLabel().get_visible());

    // An empty expected<void> is the success value.
    answer = {};
    card.startButton().clicked();
    EXPECT_EQ(starts.back(), ColorEyedropperFormat::rgb);
    EXPECT_EQ(started, 1) << "a start closes the card";
    EXPECT_FALSE(card.startError().has_value());

    // A card built with only the callback and preferences reads the stored "rgb" back, so the
    // choice outlives the card that made it.
    ColorEyedropperSettingsPopover reopened([] {}, preferences);
    EXPECT_TRUE(reopened.formatButton(1).get_active());
}

// Through XWayland no setting opens the screen: the session is the reason,
// and no settings button is offered.
TEST_F(ColorEyedropperCardTest, InAWaylandSessionTheUnreadableScreenBlamesTheSessionNotAPermission)
{
    // Both session kinds run on one fixture, each pass under its own SCOPED_TRACE so a failure
    // names the session.
    for (const bool wayland : {false, true}) {
        SCOPED_TRACE(wayland ? "Wayland" : "X11");
        // Built inside the loop, the session setting lasts for this pass only.
        TestSupport::SessionEnvironment session(wayland);
        ColorEyedropperSettingsPopover picker(
            [] {}, preferences, {.start = [](ColorEyedropperFormat) -> std::expected<void, ColorEyedropperStartError> {
                return std::unexpected(ColorEyedropperStartError::screenRecordingPermissionDenied);
            }});
        show(picker);
        picker.startButton().clicked();
        EXPECT_EQ(picker.errorLabel().get_text(), wayland ? "Waylandセッションでは、画面上の色を直接読めません。"
                                                          : "画面上の色を読むには画面収録の権限が必要です。");
        // In the Wayland case no settings page could help, so the button is hidden.
        EXPECT_EQ(picker.permissionButton().get_visible(), !wayland);
        // There the desktop's picker takes the click, which picks and copies.
        EXPECT_EQ(picker.header().descriptionLabel().get_text(),
                  wayland ? "クリックした場所の色を読み取り、コピーします。"
                          : "カーソル下の色を読み取り、Ctrl+Cでコピーします。クリックで終了します。");
        // Releases the window the fixture's show made, so the next pass shows its card in a fresh
        // one.
        window.reset();
    }
}

}  // namespace
