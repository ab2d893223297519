// The permission banner alone, in a narrow window, styled by the
// application's stylesheet.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gtkmm/image.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include "ApplicationStyleSheet.h"
#include "Core/Shortcuts/GlobalKeyboardPermissionService.h"
#include "MainLoopSpin.h"
#include "Platform/SymbolIcon.h"
#include "Shared/Views/InputMonitoringPermissionBanner.h"

namespace {

using TestSupport::loadApplicationStyleSheet;
using TestSupport::spinMainLoopUntil;

TEST(InputMonitoringPermissionBannerTest, AFullWidthButtonAboveARedMessageThatWrapsInANarrowHost)
{
    ASSERT_NO_THROW(loadApplicationStyleSheet());
    const std::string message =
        "キー入力の監視が使えないため、fn キーのパネルを開けません。X11 セッションで RECORD 拡張が必要です。";
    std::vector<std::filesystem::path> openedPages;
    // The service's check always reports false, and its page opener records each path and returns
    // true. The click's effect can then be read back from openedPages without opening anything.
    GlobalKeyboardPermissionService permission{[] { return false; }, "help/input-monitoring.html",
                                               [&](const std::filesystem::path& page) {
                                                   openedPages.push_back(page);
                                                   return true;
                                               }};
    InputMonitoringPermissionBanner banner(message, permission);
    Gtk::Window window;
    // The default width and the minimum width are both 260, so the long message has to wrap
    // instead of widening the window.
    window.set_default_size(260, -1);
    window.set_size_request(260, -1);
    window.add(banner);
    window.show_all();
    // First wait until the banner is mapped and wider than one pixel, then spin another 100 ms so
    // the label's layout and allocations settle.
    ASSERT_TRUE(spinMainLoopUntil([&] { return banner.get_mapped() && banner.get_allocated_width() > 1; }));
    TestSupport::spinMainLoopFor(std::chrono::milliseconds(100));

    auto& button = banner.openSettingsButton();
    EXPECT_EQ(button.get_label(), "設定を開く");
    auto* image = dynamic_cast<Gtk::Image*>(button.get_image());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Platform::SymbolIcon::shownIconName(*image), Platform::SymbolIcon::iconName("gearshape.fill"));
    EXPECT_TRUE(button.get_visible() && image->get_visible()) << "the symbol shows beside the text";

    auto& label = banner.messageLabel();
    EXPECT_EQ(label.get_text(), message);
    EXPECT_GT(label.get_layout()->get_line_count(), 2) << "wraps onto as many lines as it needs";
    EXPECT_LE(label.get_allocated_width(), banner.get_allocated_width());
    // Height of one line, taken as the layout's logical height divided by its line count. For
    // example, 3 lines at 60 px give 20 px, so the label must be allocated at least 60 px.
    const int singleLine =
        label.get_layout()->get_pixel_logical_extents().get_height() / label.get_layout()->get_line_count();
    EXPECT_GE(label.get_allocated_height(), singleLine * label.get_layout()->get_line_count())
        << "every line gets its room";

    // The button spans the banner inside its padding and border.
    auto style = banner.get_style_context();
    const auto padding = style->get_padding(style->get_state());
    const auto border = style->get_border(style->get_state());
    EXPECT_EQ(padding.get_left(), 10) << "the stylesheet's banner rules apply";
    // The button fills the content width: for example, a 260 px banner with 10 px padding and 1 px
    // borders on each side leaves 238 px.
    EXPECT_EQ(button.get_allocated_width(), banner.get_allocated_width() - padding.get_left() - padding.get_right() -
                                                border.get_left() - border.get_right());

    // The label's foreground must be mostly red: a red channel above 0.7, and green and blue below
    // 0.3.
    const Gdk::RGBA red = label.get_style_context()->get_color(label.get_style_context()->get_state());
    EXPECT_GT(red.get_red(), 0.7);
    EXPECT_LT(red.get_green(), 0.3);
    EXPECT_LT(red.get_blue(), 0.3);

    // The button opens the explanation through the service the banner was given.
    button.clicked();
    // Exactly one page is opened, and it is the path the service was built with.
    EXPECT_EQ(openedPages, std::vector<std::filesystem::path>{"help/input-monitoring.html"});
}

}  // namespace
