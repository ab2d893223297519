// The annotation editor's views in a test window on the shared display: the
// title bar's tools, options bar, palette and save button, the wand and its
// alert, and the instant tooltip, driven through XTest as a user would.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <X11/keysym.h>
#include <gdkmm/pixbuf.h>
#include <gdkmm/screen.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/settings.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>

#include "ApplicationStyleSheet.h"
#include "Core/Annotation/ImageAnnotationDocument.h"
#include "FakeInput.h"
#include "Features/ImageAnnotation/ImageAnnotationColorButton.h"
#include "Features/ImageAnnotation/ImageAnnotationEditorStyle.h"
#include "Features/ImageAnnotation/ImageAnnotationEditorView.h"
#include "Features/ImageAnnotation/ImageAnnotationOptionsBar.h"
#include "Features/ImageAnnotation/ImageAnnotationTitlebarSaveView.h"
#include "Features/ImageAnnotation/ImageAnnotationTitlebarView.h"
#include "Features/ImageAnnotation/ImageAnnotationTooltipPresenter.h"
#include "MainLoopSpin.h"
#include "OpenedDisplay.h"
#include "Platform/PangoTextMetrics.h"
#include "Platform/Screens.h"
#include "Platform/SymbolIcon.h"
#include "PrivateXServer.h"
#include "WidgetScreenPoint.h"

// Xlib comes after gtkmm, whose names its macros would break.
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;
using TestSupport::screenPoint;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;
using Tool = ImageAnnotationTool;
using Kind = ImageAnnotationKind;
using Control = ImageAnnotationOptionsBar::Control;
using Presenter = ImageAnnotationTooltipPresenter;

// The one tooltip every editor of the test shares, as the application's.
Presenter& tooltips()
{
    // The presenter is created once on first use and never deleted, so it stays valid for every
    // editor built later and is not destroyed at exit.
    static auto* presenter = new Presenter(Platform::Screens::system());
    return *presenter;
}

ImageAnnotationImage picture(int width, int height)
{
    // Every pixel is the same opaque light grey.
    return std::make_shared<const ImageAnnotationBitmap>(
        width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, 0xFFE0E0E0u));
}

// A background removal that waits for the test to finish it.
struct PendingRemoval {
    // Counts how many removals the document has started.
    int started = 0;
    // Holds the completion of the removal now running; it is empty when none is waiting.
    std::optional<sigc::slot<void(ImageAnnotationDocument::BackgroundRemovalResult)>> onDone;

    ImageAnnotationDocument::BackgroundRemover remover()
    {
        // The image, the size and the stop token are ignored. Only the completion is kept, so the
        // removal stays running until finish.
        return [this](ImageAnnotationImage, ImageAnnotationSize, std::stop_token,
                      sigc::slot<void(ImageAnnotationDocument::BackgroundRemovalResult)> done) {
            ++started;
            onDone = std::move(done);
        };
    }
    // Call this only while a removal is pending; it dereferences onDone.
    void finish(ImageAnnotationDocument::BackgroundRemovalResult result)
    {
        // The completion is moved out and cleared before it is called, so the document may start
        // another removal that stores a fresh onDone.
        auto done = std::move(*onDone);
        onDone.reset();
        done(std::move(result));
    }
};

// One editor as its window lays it out: the title bar's two parts above the
// editor view, at a fixed place on the screen (there is no window manager).
struct EditorWindow {
    // Members are built in declaration order, so removal exists before document's constructor
    // calls removal.remover(), which captures `this`.
    PendingRemoval removal;
    ImageAnnotationDocument document;
    int saves = 0;
    Gtk::Window window;
    Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box titlebar{Gtk::ORIENTATION_HORIZONTAL, 0};
    // The views are declared after document and are built with a reference to it.
    ImageAnnotationTitlebarView tools{document, tooltips()};
    // The save callback only counts presses.
    ImageAnnotationTitlebarSaveView save{document, tooltips(), [this] { ++saves; }};
    ImageAnnotationEditorView editor{document, Platform::PangoTextMetrics::shared()};

    EditorWindow(int x, int y)
        : document("/shelf/photo.png", picture(400, 300), Platform::PangoTextMetrics::shared(), removal.remover())
    {
        titlebar.pack_start(tools, Gtk::PACK_SHRINK);
        titlebar.pack_end(save, Gtk::PACK_SHRINK);
        column.pack_start(titlebar, Gtk::PACK_SHRINK);
        column.pack_start(editor, Gtk::PACK_EXPAND_WIDGET);
        window.add(column);
        window.move(x, y);
        window.show_all();
        // The wait ends once the canvas is mapped and the window is viewable.
        EXPECT_TRUE(spinMainLoopUntil(
            [&] { return editor.canvasView().drawingArea().get_mapped() && window.get_window()->is_viewable(); }, 10s));
        // The first pointer events reach the window only once the server shows it.
        spinMainLoopFor(300ms);
    }
    ~EditorWindow() { window.hide(); }

    // The options bar belongs to the title bar's tool view.
    ImageAnnotationOptionsBar& options() { return tools.optionsBar(); }

    // An annotation of `kind` in the style a new one takes, added as drawing it adds one.
    void addDrawn(const char* id, ImageAnnotationKind kind, ImageAnnotationRect bounds)
    {
        // The annotation is added as one step in its kind's new style, the way drawing one adds
        // it, and the add selects it.
        document.addAnnotation({id, kind, bounds, document.styleForNewAnnotation(kind)}, "注釈を追加");
    }
};

class ImageAnnotationEditorViewsTest : public ::testing::Test {
protected:
    TestSupport::FakeInput input;

    // Styled and with the application's icons, as in the app.
    void SetUp() override { TestSupport::loadApplicationStyleSheet(); }

    ~ImageAnnotationEditorViewsTest() override
    {
        // The pointer is parked off the editors so the next test starts without hover.
        input.moveTo(1400, 880);
        spinMainLoopFor(50ms);
    }
    void moveTo(std::pair<int, int> p)
    {
        input.moveTo(p.first, p.second);
        spinMainLoopFor(60ms);
        // The spin alone may leave events waiting on a slow run; dispatchInput drains them before
        // the caller checks.
        dispatchInput();
    }
    void click(std::pair<int, int> p)
    {
        input.clickAt(p.first, p.second);
        spinMainLoopFor(100ms);
        dispatchInput();
    }
    // Everything the server sent for the fake input so far is dispatched,
    // however slowly the program runs.
    static void dispatchInput() { TestSupport::OpenedDisplay::processEventsOf(gdk_display_get_default()); }
    // The tooltip's window as the X server places it, in root-window pixels.
    static std::optional<Gdk::Rectangle> shownTooltip()
    {
        // The panel does not exist until the first tooltip is shown, and it is unmapped when
        // hidden.
        auto* panel = tooltips().panel();
        if (panel == nullptr || !panel->get_mapped()) {
            return std::nullopt;
        }
        int x = 0;
        int y = 0;
        panel->get_window()->get_origin(x, y);
        // get_origin gives root-window coordinates, so the rectangle can be compared with screen
        // points.
        return Gdk::Rectangle(x, y, panel->get_window()->get_width(), panel->get_window()->get_height());
    }
};

TEST(ImageAnnotationOptionsBarTable, EachKindShowsItsControlsAndANumberIsCutNotRounded)
{
    // No kind (std::nullopt) shows no controls. A highlight shows none either, and a mosaic shows
    // only its scale.
    const std::vector<std::pair<std::optional<Kind>, std::vector<Control>>> table = {
        {std::nullopt, {}},
        {Kind::outlineRectangle, {Control::color, Control::lineWidth}},
        {Kind::filledRectangle, {Control::color, Control::fillOpacity}},
        {Kind::line, {Control::color, Control::lineWidth}},
        {Kind::arrow, {Control::color, Control::lineWidth}},
        {Kind::text, {Control::color, Control::fontSize}},
        {Kind::mosaic, {Control::mosaicScale}},
        {Kind::highlight, {}},
        {Kind::counter, {Control::color, Control::counterRadius}},
        {Kind::pen, {Control::color, Control::lineWidth}},
        {Kind::brush, {Control::color, Control::lineWidth}},
    };
    for (const auto& [kind, controls] : table) {
        // The kind's name labels a failing row.
        EXPECT_EQ(ImageAnnotationOptionsBar::controls(kind), controls) << (kind ? kind->name() : "none");
    }
    // 0.29 × 100 in double arithmetic comes out just below 29, so cutting the fraction off gives
    // "28", where rounding would give "29".
    EXPECT_EQ(ImageAnnotationOptionsBar::displayedNumber(0.29 * 100), "28");
    EXPECT_EQ(ImageAnnotationOptionsBar::displayedNumber(6.999), "6");
    EXPECT_EQ(ImageAnnotationOptionsBar::displayedNumber(24), "24");
}

TEST(ImageAnnotationTooltipPlacement, BelowThePointerAboveItNearTheBottomAndAlwaysInsideTheWorkArea)
{
    const Platform::Rect area{0, 40, 1440, 860};  // a panel of 40 at the bottom
    const Platform::Size size{60, 20};
    struct Case {
        Platform::Point pointer;
        Platform::Point origin;
    };
    // y grows upwards here. Below the pointer means origin y = pointer y − height − 14, and x =
    // pointer x + 12. For example, (500, 500) gives (512, 466).
    const std::vector<Case> cases = {
        {{500, 500}, {512, 466}},    // below: 500 − 20 − 14
        {{500, 70}, {512, 88}},      // near the bottom: 18 above the pointer
        {{1420, 500}, {1376, 466}},  // near the right edge: 4 inside
        {{-30, 500}, {4, 466}},      // left of the area: raised to 4 inside
        {{500, 895}, {512, 861}},    // near the top: no more than 4 below the area's top
    };
    for (const auto& c : cases) {
        // The pointer is printed with a failing case.
        EXPECT_EQ(Presenter::tooltipOrigin(c.pointer, size, area), c.origin) << c.pointer.x << "," << c.pointer.y;
    }
    // Larger than the area: the upper limit wins.
    EXPECT_EQ(Presenter::tooltipOrigin({10, 500}, {2000, 20}, area).x, 1440 - 2000 - 4);
}

// The options bar shows the controls of the selected annotation's kind, or else those of the
// chosen tool.
TEST_F(ImageAnnotationEditorViewsTest, ToolsSelectAndTheOptionsBarFollowsTheActiveKind)
{
    EditorWindow editor(40, 60);
    auto& document = editor.document;
    auto& options = editor.options();
    // The select tool with no selection shows no controls.
    EXPECT_TRUE(options.shownControls().empty()) << "the pointer tool without a selection";

    // The tool is chosen through a real click on its title bar button.
    click(screenPoint(editor.tools.toolButton(Tool::outlineRectangle)));
    EXPECT_EQ(document.selectedTool(), Tool::outlineRectangle);
    EXPECT_EQ(options.shownControls(), (std::vector{Control::color, Control::lineWidth}));

    click(screenPoint(editor.tools.toolButton(Tool::highlight)));
    EXPECT_EQ(document.selectedTool(), Tool::highlight);
    EXPECT_TRUE(options.shownControls().empty());

    // A selected annotation's kind wins over the tool.
    editor.addDrawn("F", Kind::filledRectangle, {10, 10, 50, 40});
    // A selected filled rectangle shows its controls even though the highlight tool is chosen.
    document.selectAnnotation("F");
    EXPECT_EQ(options.shownControls(), (std::vector{Control::color, Control::fillOpacity}));
    editor.addDrawn("H", Kind::highlight, {80, 10, 50, 40});
    document.selectTool(Tool::pen);
    // With the pen tool chosen, a selected highlight still shows nothing.
    document.selectAnnotation("H");
    EXPECT_TRUE(options.shownControls().empty()) << "a selected highlight";
    document.selectAnnotation(std::nullopt);
    // Once the selection is cleared, the pen tool's controls come back.
    EXPECT_EQ(options.shownControls(), (std::vector{Control::color, Control::lineWidth}));
}

TEST_F(ImageAnnotationEditorViewsTest, TheToolsStandInTheirGroupsInTheTitleBarsOrder)
{
    EditorWindow editor(40, 60);
    const std::vector<std::vector<Tool>> groups = {
        {Tool::select},
        {Tool::outlineRectangle, Tool::filledRectangle, Tool::line, Tool::arrow},
        {Tool::pen, Tool::brush},
        {Tool::text, Tool::counter},
        {Tool::mosaic, Tool::highlight},
    };
    // The buttons are walked in the listed order; each one's centre x must be right of the
    // previous one.
    std::optional<int> previous;
    int withinGroup = 0;
    int acrossGroups = 0;
    for (const auto& group : groups) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            const int x = screenPoint(editor.tools.toolButton(group[i])).first;
            if (previous) {
                // The gap goes to acrossGroups for a group's first button and to withinGroup
                // otherwise. Each variable keeps only the last gap of its kind.
                ASSERT_GT(x, *previous) << "tool " << group[i].name();
                (i == 0 ? acrossGroups : withinGroup) = x - *previous;
            }
            previous = x;
        }
    }
    // This compares the last gap into a group with the last gap inside one.
    EXPECT_GT(acrossGroups, withinGroup) << "a wider gap between groups";
}

// Each tool, and the wand, shows an icon of its own that the theme finds and
// draws: never the missing-image fallback, never an empty picture, no two
// tools alike.
TEST_F(ImageAnnotationEditorViewsTest, EveryToolShowsAnIconOfItsOwnFromTheTheme)
{
    EditorWindow editor(40, 60);
    std::vector<std::pair<std::string, ImageAnnotationTitlebarButton*>> buttons;
    for (const Tool tool : ImageAnnotationTools::allCases()) {
        buttons.emplace_back(ImageAnnotationTools::title(tool), &editor.tools.toolButton(tool));
    }
    // The wand button is checked along with the tools, under its own title.
    buttons.emplace_back("背景透過", &editor.tools.backgroundRemovalButton());

    auto theme = Gtk::IconTheme::get_default();
    auto root = Gdk::Window::get_default_root_window();
    std::set<std::string> shownNames;
    for (const auto& [title, button] : buttons) {
        // Each button's content must be a Gtk::Image for its icon name to be read.
        auto* image = dynamic_cast<Gtk::Image*>(button->content());
        ASSERT_NE(image, nullptr) << title;
        // This is the icon name the image actually shows, which may differ from the one asked for.
        const std::string name = Platform::SymbolIcon::shownIconName(*image);
        EXPECT_EQ(name.find("image-missing"), std::string::npos) << title;
        shownNames.insert(name);

        // The theme must find the name at a forced 16-pixel size.
        auto info = theme->lookup_icon(name, 16, Gtk::ICON_LOOKUP_FORCE_SIZE);
        ASSERT_TRUE(info) << title << " → " << name << " is not in the theme";
        EXPECT_TRUE(info.is_symbolic()) << title << " → " << name << ": one family of symbolic icons";
        bool wasSymbolic = false;
        // The icon is loaded as a symbolic icon with a black foreground, so its ink is in the
        // alpha channel.
        const auto pixbuf = info.load_symbolic(Gdk::RGBA("black"), Gdk::RGBA(), Gdk::RGBA(), Gdk::RGBA(), wasSymbolic);
        ASSERT_TRUE(pixbuf) << title;
        int inked = 0;
        for (int y = 0; y < pixbuf->get_height(); ++y) {
            const guint8* row = pixbuf->get_pixels() + y * pixbuf->get_rowstride();
            for (int x = 0; x < pixbuf->get_width(); ++x) {
                // Pixels with alpha above 128 count as ink.
                inked += row[x * pixbuf->get_n_channels() + 3] > 128;
            }
        }
        // The ink must cover between an eighth (32) and 90 percent (230) of the 256 pixels.
        EXPECT_GT(inked, 16 * 16 / 8) << title << " → " << name << " draws next to nothing";
        EXPECT_LT(inked, 16 * 16 * 9 / 10) << title << " → " << name;

        // And on the screen the button shows it: ink that stands out from
        // the button's face (its corner).
        const auto [x, y] = screenPoint(*button, 0, 0);
        // The button is captured from the root window, which is what the X server actually shows.
        const auto shot =
            Gdk::Pixbuf::create(root, x, y, button->get_allocated_width(), button->get_allocated_height());
        ASSERT_TRUE(shot) << title;
        const int channels = shot->get_n_channels();
        // The face colour is read 2 pixels in from the left edge at mid-height.
        const guint8* face = shot->get_pixels() + (shot->get_height() / 2) * shot->get_rowstride() + 2 * channels;
        int ink = 0;
        for (int row = 0; row < shot->get_height(); ++row) {
            const guint8* pixels = shot->get_pixels() + row * shot->get_rowstride();
            for (int column = 0; column < shot->get_width(); ++column) {
                const guint8* p = pixels + column * channels;
                // A pixel whose RGB differences from the face add up to more than 150 counts as
                // ink.
                ink += std::abs(p[0] - face[0]) + std::abs(p[1] - face[1]) + std::abs(p[2] - face[2]) > 150;
            }
        }
        EXPECT_GT(ink, 16) << title << " shows no icon on screen";
    }
    // The set holds each name once, so its size matches the button count only if every name
    // differs.
    EXPECT_EQ(shownNames.size(), buttons.size()) << "two tools show the same icon";
    // QUORVELAI_TEST_SCREENSHOTS names a folder to keep a picture of the title bar in.
    if (const char* folder = std::getenv("QUORVELAI_TEST_SCREENSHOTS")) {
        // The whole title bar is captured the same way for the folder.
        const auto [x, y] = screenPoint(editor.titlebar, 0, 0);
        Gdk::Pixbuf::create(root, x, y, editor.titlebar.get_allocated_width(), editor.titlebar.get_allocated_height())
            ->save((std::filesystem::path(folder) / "annotation-editor-title-bar.png").string(), "png");
    }
}

TEST_F(ImageAnnotationEditorViewsTest, SlidersShowTheDisplayValuesAndWriteThroughTheDocument)
{
    EditorWindow editor(40, 60);
    auto& document = editor.document;
    auto& options = editor.options();
    // With a display scale of 1.5, a stored width of 4 is shown as 4 × 1.5 = 6.
    document.updateDisplayScale(1.5);
    document.selectTool(Tool::line);
    document.updateActiveStyle("線の太さを変更", [](ImageAnnotationStyle& style) { style.lineWidth = 4; });
    EXPECT_DOUBLE_EQ(options.slider(Control::lineWidth)->get_value(), 6);
    EXPECT_EQ(options.number(Control::lineWidth)->get_text(), "6");

    editor.addDrawn("F", Kind::filledRectangle, {10, 10, 50, 40});
    document.selectAnnotation("F");
    // A new filled rectangle's fill opacity is shown as the percentage 35.
    EXPECT_EQ(options.number(Control::fillOpacity)->get_text(), "35");
    document.updateFillOpacity(0.29);
    // 0.29 is shown cut to "28", as in the table test.
    EXPECT_EQ(options.number(Control::fillOpacity)->get_text(), "28");

    // Dragging the slider's knob to its left end: the lowest opacity, in undo steps of its own.
    spinMainLoopFor(100ms);
    auto* slider = options.slider(Control::fillOpacity);
    // The fraction places the press on the knob for 0.29 on a slider running from 0.05 to 1: (0.29
    // − 0.05) / 0.95 ≈ 0.25 of its width.
    const auto knob = screenPoint(*slider, (0.29 - 0.05) / 0.95);
    // The knob is dragged 200 pixels left, past the slider's left end.
    input.drag(knob.first, knob.second, knob.first - 200, knob.second, 6, [] { spinMainLoopFor(20ms); });
    spinMainLoopFor(100ms);
    // The opacity stops at the lowest value, 0.05, shown as "5".
    EXPECT_DOUBLE_EQ(document.selectedAnnotation()->style.fillOpacity, 0.05);
    EXPECT_EQ(options.number(Control::fillOpacity)->get_text(), "5");
    // The change is recorded as a fill opacity step.
    EXPECT_EQ(document.undoStack().undoActionName(), ImageAnnotationDocument::fillOpacityActionName);
}

TEST_F(ImageAnnotationEditorViewsTest, TheMosaicSliderNeverStoresAValueOutsideItsRange)
{
    EditorWindow editor(40, 60);
    auto& document = editor.document;
    auto& options = editor.options();
    // With the mosaic tool chosen, the bar shows only the mosaic scale.
    click(screenPoint(editor.tools.toolButton(Tool::mosaic)));
    ASSERT_EQ(options.shownControls(), std::vector{Control::mosaicScale});
    std::vector<double> stored;
    // Every value the draft style takes is recorded, including ones only passed through during a
    // drag.
    document.signalDraftStyleChanged().connect([&] { stored.push_back(document.draftStyle().mosaicScale); });

    // The knob dragged far beyond both ends.
    spinMainLoopFor(100ms);
    auto* slider = options.slider(Control::mosaicScale);
    // The knob for 18 on a slider from 6 to 64 sits at (18 − 6) / 58 ≈ 0.21 of the width.
    const auto knob = screenPoint(*slider, (18.0 - 6) / 58);
    // Dragging 300 pixels right, past the end, stores the top value, 64.
    input.drag(knob.first, knob.second, knob.first + 300, knob.second, 8, [] { spinMainLoopFor(20ms); });
    spinMainLoopFor(80ms);
    EXPECT_DOUBLE_EQ(document.draftStyle().mosaicScale, 64);
    const auto end = screenPoint(*slider, 0.9);
    // Dragging from near the right end 400 pixels left stores the bottom value, 6.
    input.drag(end.first, end.second, end.first - 400, end.second, 8, [] { spinMainLoopFor(20ms); });
    spinMainLoopFor(80ms);
    EXPECT_DOUBLE_EQ(document.draftStyle().mosaicScale, 6);
    EXPECT_EQ(options.number(Control::mosaicScale)->get_text(), "6");

    // Whatever the binding is given.
    options.setValue(Control::mosaicScale, 100);
    options.setValue(Control::mosaicScale, 2.5);
    options.setValue(Control::mosaicScale, 31.7);
    ASSERT_FALSE(stored.empty());
    for (double value : stored) {
        EXPECT_GE(value, 6);
        EXPECT_LE(value, 64);
    }
    // The value inside the range is kept as given, and its number is shown cut to "31".
    EXPECT_DOUBLE_EQ(document.draftStyle().mosaicScale, 31.7);
    EXPECT_EQ(options.number(Control::mosaicScale)->get_text(), "31");
}

TEST_F(ImageAnnotationEditorViewsTest, ThePaletteColoursTheSelectedAnnotationAndCloses)
{
    EditorWindow editor(40, 60);
    auto& document = editor.document;
    editor.addDrawn("R", Kind::outlineRectangle, {10, 10, 50, 40});
    document.selectAnnotation("R");
    auto* button = editor.options().colorButton();
    ASSERT_NE(button, nullptr);
    // A new outline rectangle is stroked in the system red.
    EXPECT_EQ(button->color(), imageAnnotationSystemRed);

    // The bar's new controls are laid out and mapped first.
    spinMainLoopFor(150ms);
    moveTo(screenPoint(*button));
    // Hovering shows the button's tooltip at once.
    EXPECT_EQ(tooltips().currentText(), "色");
    click(screenPoint(*button));
    // Clicking the button opens its palette popover.
    ASSERT_TRUE(spinMainLoopUntil([&] { return button->popover().get_mapped(); }, 5s));
    auto* blue = &button->palette().swatch(ImageAnnotationPaletteColor::blue);
    // The swatch's widget name confirms that the palette matched it to blue.
    ASSERT_EQ(blue->get_name(), "blue");
    spinMainLoopFor(200ms);
    // Clicking the swatch recolours the selected annotation as a colour step.
    click(screenPoint(*blue));
    const auto expected = ImageAnnotationPaletteColors::color(ImageAnnotationPaletteColor::blue);
    EXPECT_EQ(document.selectedAnnotation()->style.strokeColor, expected);
    EXPECT_EQ(document.undoStack().undoActionName(), ImageAnnotationDocument::colorActionName);
    EXPECT_EQ(button->color(), expected);
    // The popover closes by itself after the choice.
    EXPECT_TRUE(spinMainLoopUntil([&] { return !button->popover().get_visible(); }, 5s));
}

TEST_F(ImageAnnotationEditorViewsTest, TheWandIgnoresPressesWhileItRunsAndAFailureShowsTheAlertUntilOK)
{
    EditorWindow editor(40, 60);
    auto& document = editor.document;
    auto& wand = editor.tools.backgroundRemovalButton();
    const auto wandPoint = screenPoint(wand);

    moveTo(wandPoint);
    EXPECT_EQ(tooltips().currentText(), "背景透過");
    // The click starts a removal; PendingRemoval keeps it running.
    click(wandPoint);
    ASSERT_TRUE(document.isRemovingBackground());
    // The tooltip text changes while the pointer still rests on the wand.
    EXPECT_EQ(tooltips().currentText(), "背景透過中") << "the pointer still on the wand";
    EXPECT_EQ(editor.removal.started, 1);
    // A spinner replaces the wand's icon while the removal runs.
    EXPECT_NE(dynamic_cast<Gtk::Spinner*>(wand.content()), nullptr) << "the progress indicator";
    EXPECT_FALSE(wand.isEnabled());
    // Two more presses on the disabled wand start nothing.
    click(wandPoint);
    click(wandPoint);
    EXPECT_EQ(editor.removal.started, 1) << "presses while it runs are ignored";
    // Leaving the wand and coming back shows the running text again.
    moveTo(screenPoint(editor.tools.toolButton(Tool::highlight)));
    moveTo(wandPoint);
    EXPECT_EQ(tooltips().currentText(), "背景透過中");

    // The removal is finished with an error; the wand becomes usable again and the document holds
    // the message.
    editor.removal.finish(std::unexpected(std::string("画像の前景を見つけられませんでした。")));
    EXPECT_FALSE(document.isRemovingBackground());
    EXPECT_EQ(dynamic_cast<Gtk::Spinner*>(wand.content()), nullptr);
    EXPECT_TRUE(wand.isEnabled());
    // The editor view creates the alert from the error.
    auto* alert = editor.editor.alert();
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(spinMainLoopUntil([&] { return alert->get_mapped(); }, 5s));
    // The alert shows a fixed title, with the removal's message as its secondary text.
    EXPECT_EQ(alert->property_text().get_value(), "背景透過できませんでした");
    EXPECT_EQ(alert->property_secondary_text().get_value(), "画像の前景を見つけられませんでした。");
    auto* ok = dynamic_cast<Gtk::Button*>(alert->get_widget_for_response(Gtk::RESPONSE_OK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->get_label(), "OK");
    spinMainLoopFor(200ms);
    // Pressing OK clears the document's error, and the editor drops the alert.
    click(screenPoint(*ok));
    EXPECT_TRUE(spinMainLoopUntil([&] { return !document.errorMessage(); }, 5s));
    EXPECT_EQ(editor.editor.alert(), nullptr);

    // Closed with Escape instead, the message goes too; the wand works again.
    moveTo(wandPoint);
    EXPECT_EQ(tooltips().currentText(), "背景透過");
    click(wandPoint);
    ASSERT_EQ(editor.removal.started, 2);
    editor.removal.finish(std::unexpected(std::string("失敗")));
    alert = editor.editor.alert();
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(spinMainLoopUntil([&] { return alert->get_mapped(); }, 5s));
    // The alert's own window is given the keyboard with xdotool, since no window manager does it.
    const auto xid = gdk_x11_window_get_xid(alert->get_window()->gobj());
    ASSERT_TRUE(TestSupport::runCommand({"xdotool", "windowfocus", "--sync", std::to_string(xid)}).succeeded());
    spinMainLoopFor(150ms);
    // Escape closes the alert, and that also clears the message.
    input.typeKey(XK_Escape);
    EXPECT_TRUE(spinMainLoopUntil([&] { return !document.errorMessage(); }, 5s));
}

TEST_F(ImageAnnotationEditorViewsTest, TheSaveButtonIsPressableWhileTextIsTypedOrEditsAreUnsaved)
{
    EditorWindow editor(40, 60);
    auto& document = editor.document;
    const auto savePoint = screenPoint(editor.save.saveButton());
    // With nothing unsaved and no text being typed, the press calls no save.
    click(savePoint);
    EXPECT_FALSE(editor.save.canSave());
    EXPECT_EQ(editor.saves, 0);

    // A text begun with the text tool, typed but not yet committed.
    const auto focus = gdk_x11_window_get_xid(editor.window.get_window()->gobj());
    // The window is given the keyboard so the text editor can take it.
    ASSERT_TRUE(TestSupport::runCommand({"xdotool", "windowfocus", "--sync", std::to_string(focus)}).succeeded());
    click(screenPoint(editor.tools.toolButton(Tool::text)));
    // The text tool's click on the canvas opens an editor there.
    click(screenPoint(editor.editor.canvasView().drawingArea()));
    ASSERT_TRUE(spinMainLoopUntil([&] { return editor.editor.canvasView().textEditor().has_focus(); }, 5s));
    input.typeKey(XK_a);
    input.typeKey(XK_b);
    spinMainLoopFor(100ms);
    // The typed text is not committed yet, so the document itself is unchanged.
    ASSERT_FALSE(document.hasUnsavedChanges());
    EXPECT_TRUE(document.isTextEditingActive());
    // A text being typed is enough to make saving possible.
    EXPECT_TRUE(editor.save.canSave());
    EXPECT_TRUE(editor.save.saveButton().isEnabled());
    // The press calls the save callback once.
    click(savePoint);
    EXPECT_EQ(editor.saves, 1);
}

TEST_F(ImageAnnotationEditorViewsTest, TooltipsShowAtOnceBesideThePointerAndHandOverBetweenButtons)
{
    // The screen size is used to place the second editor near the bottom right corner.
    const int screenWidth = Gdk::Screen::get_default()->get_width();
    const int screenHeight = Gdk::Screen::get_default()->get_height();
    {
        EditorWindow editor(40, 60);
        auto& first = editor.tools.toolButton(Tool::outlineRectangle);
        auto& second = editor.tools.toolButton(Tool::filledRectangle);
        const auto p = screenPoint(first);
        moveTo(p);
        EXPECT_EQ(tooltips().currentText(), "長方形（枠線）");
        auto shown = shownTooltip();
        ASSERT_TRUE(shown);
        // On the screen, y grows downwards: the tooltip's corner is 12 right of and 14 below the
        // pointer.
        EXPECT_EQ(shown->get_x(), p.first + 12);
        EXPECT_EQ(shown->get_y(), p.second + 14) << "below the pointer";

        // Straight on to the next button: its tooltip stays.
        const auto q = screenPoint(second);
        // Moving straight to the next button hands the tooltip over to it without hiding it.
        moveTo(q);
        spinMainLoopFor(100ms);
        EXPECT_EQ(tooltips().currentText(), "長方形（塗り）");
        shown = shownTooltip();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->get_x(), q.first + 12);

        // Leaving the buttons hides it.
        moveTo(screenPoint(editor.editor.canvasView().drawingArea()));
        // Over the canvas, no tooltip shows.
        EXPECT_EQ(tooltips().currentText(), std::nullopt);
        EXPECT_FALSE(shownTooltip());

        // A slider's row: its symbol, then the slider, which has a window of its own, are one area.
        editor.document.selectTool(Tool::line);
        spinMainLoopFor(150ms);
        auto* slider = editor.options().slider(Control::lineWidth);
        // The slider's grandparent is the row that holds both the symbol and the slider.
        auto* row = slider->get_parent()->get_parent();
        // 0.04 of the row's width lands on its symbol.
        moveTo(screenPoint(*row, 0.04));
        EXPECT_EQ(tooltips().currentText(), "線の太さ");
        // Moving within the slider, which has its own window, keeps the row's tooltip.
        moveTo(screenPoint(*slider, 0.7));
        moveTo(screenPoint(*slider, 0.3));
        EXPECT_EQ(tooltips().currentText(), "線の太さ");
        EXPECT_TRUE(shownTooltip());
        // A vertical fraction of 3.0 puts the pointer below the row, so the tooltip goes.
        moveTo(screenPoint(*slider, 0.5, 3.0));
        EXPECT_EQ(tooltips().currentText(), std::nullopt) << "left the row from the slider";

        // A tooltip lying over a button takes none of its clicks.
        auto& covered = editor.tools.toolButton(Tool::counter);
        const auto c = screenPoint(covered);
        // Asked for 20 pixels left of and 22 above the centre (y grows upwards): its corner is 8 and 8 from it.
        tooltips().show("重なり", {double(c.first - 20), double(screenHeight - (c.second - 22))});
        shown = shownTooltip();
        ASSERT_TRUE(shown);
        ASSERT_EQ(shown->get_x(), c.first - 8);
        ASSERT_EQ(shown->get_y(), c.second - 8) << "the tooltip covers the button's centre";
        // The click through the tooltip still reaches the counter button.
        click(c);
        EXPECT_EQ(editor.document.selectedTool(), Tool::counter);
    }
    {
        // Near the bottom right corner of the screen.
        EditorWindow editor(screenWidth - ImageAnnotationEditorView::minimumCanvasWidth, screenHeight - 40);
        auto& save = editor.save.saveButton();
        const auto p = screenPoint(save);
        moveTo(p);
        EXPECT_EQ(tooltips().currentText(), "保存");
        const auto shown = shownTooltip();
        ASSERT_TRUE(shown);
        // Near the bottom, the tooltip's lower edge sits 18 above the pointer.
        EXPECT_EQ(shown->get_y() + shown->get_height(), p.second - 18) << "above the pointer";
        // Its right edge is kept 4 inside the screen.
        EXPECT_EQ(shown->get_x() + shown->get_width(), screenWidth - 4) << "pushed inside";
    }
}

// Pictures of the editor for a person to look at (in the test's temporary
// folder): the title bar with a rectangle selected, the wand running and a
// tooltip; then the palette open.
TEST_F(ImageAnnotationEditorViewsTest, ShowsTheTitleBarAndTheEditor)
{
    EditorWindow editor(40, 60);
    auto& document = editor.document;
    editor.addDrawn("R", Kind::outlineRectangle, {60, 60, 120, 80});
    // The removal is started and never finished, so the wand shows its spinner in the picture.
    document.removeBackground();
    spinMainLoopFor(300ms);
    moveTo(screenPoint(editor.tools.toolButton(Tool::arrow)));
    spinMainLoopFor(100ms);
    const auto folder = std::filesystem::path(::testing::TempDir());
    auto root = Gdk::Window::get_default_root_window();
    // A 920 by 200 region at the window's origin is captured from the root window.
    auto shot = Gdk::Pixbuf::create(root, 40, 60, 920, 200);
    ASSERT_TRUE(shot);
    shot->save((folder / "image-annotation-editor.png").string(), "png");

    // The title bar is painted in the header colour of the appearance.
    const Gdk::RGBA header = ImageAnnotationEditorStyle::headerBackgroundColor(editor.tools);
    // A pixel two rows down in the title bar is read.
    const guint8* pixel = shot->get_pixels() + 2 * shot->get_rowstride() + 710 * shot->get_n_channels();
    // Its red and green channels match the header colour to within 2.
    EXPECT_NEAR(pixel[0], header.get_red() * 255, 2);
    EXPECT_NEAR(pixel[1], header.get_green() * 255, 2);

    // A dark theme darkens it.
    auto settings = Gtk::Settings::get_default();
    // Preferring the dark theme changes the colour that headerBackgroundColor reports.
    settings->property_gtk_application_prefer_dark_theme() = true;
    spinMainLoopFor(300ms);
    const Gdk::RGBA dark = ImageAnnotationEditorStyle::headerBackgroundColor(editor.tools);
    // The preference is reset before the checks, so a failure cannot leave the dark theme on for
    // later tests.
    settings->property_gtk_application_prefer_dark_theme() = false;
    EXPECT_NEAR(dark.get_red(), 0.18, 1e-9);
    EXPECT_NEAR(header.get_red(), 0.9, 1e-9);
    spinMainLoopFor(300ms);

    // Clicking the colour button of the selected rectangle opens the palette for the second
    // picture.
    click(screenPoint(*editor.options().colorButton()));
    ASSERT_TRUE(spinMainLoopUntil([&] { return editor.options().colorButton()->popover().get_mapped(); }, 5s));
    spinMainLoopFor(400ms);
    Gdk::Pixbuf::create(root, 40, 60, 920, 200)->save((folder / "image-annotation-palette.png").string(), "png");
}

}  // namespace
