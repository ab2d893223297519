#pragma once

// A test window holding one annotation canvas on the shared display, and the
// XTest pointer and keyboard that drive it.
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <X11/keysym.h>
#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/window.h>

#include "Core/Annotation/ImageAnnotationDocument.h"
#include "FakeInput.h"
#include "Features/ImageAnnotation/ImageAnnotationCanvasView.h"
#include "MainLoopSpin.h"
#include "Platform/PangoTextMetrics.h"
#include "PrivateXServer.h"

// Xlib comes after gtkmm, whose names its macros would break.
#include <gdk/gdkx.h>

namespace CanvasTest {

using namespace std::chrono_literals;
using namespace ImageAnnotationShapes;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;
using Point = ImageAnnotationPoint;
using Tool = ImageAnnotationTool;

// A light grey picture, so the red marks and the grey margin both show.
inline ImageAnnotationImage picture(int width, int height)
{
    return std::make_shared<const ImageAnnotationBitmap>(
        width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, 0xFFE0E0E0u));
}

// One editor's canvas in a window of its own at a fixed place on the screen,
// under a text field that can take the keyboard from it.
struct CanvasWindow {
    ImageAnnotationDocument document;
    Gtk::Window window;
    Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Entry field;
    ImageAnnotationCanvasView canvas{document, Platform::PangoTextMetrics::shared()};

    CanvasWindow(int x, int width = 600, int height = 450, ImageAnnotationImage image = picture(400, 300))
        : document("/shelf/picture.png", std::move(image), Platform::PangoTextMetrics::shared(), nullptr)
    {
        canvas.set_size_request(width, height);
        window.move(x, 60);
        box.pack_start(field, Gtk::PACK_SHRINK);
        box.pack_start(canvas, Gtk::PACK_EXPAND_WIDGET);
        window.add(box);
        window.show_all();
        EXPECT_TRUE(spinMainLoopUntil(
            [&] { return canvas.drawingArea().get_mapped() && canvas.drawingArea().get_allocated_width() == width; },
            10s));
        spinMainLoopFor(150ms);
    }
    ~CanvasWindow() { window.hide(); }

    ImageAnnotationCanvasController& controller() { return canvas.controller(); }

    // The screen point of a view point of the canvas.
    std::pair<int, int> screen(Point view)
    {
        int originX = 0;
        int originY = 0;
        canvas.drawingArea().get_window()->get_origin(originX, originY);
        return {originX + static_cast<int>(std::lround(view.x)), originY + static_cast<int>(std::lround(view.y))};
    }
    // The screen point over a canvas point.
    std::pair<int, int> screenOf(Point image)
    {
        const auto rect = controller().imageRect();
        const double scale = controller().imageScale();
        return screen({rect.x + (image.x + 0.5) * scale, rect.y + (image.y + 0.5) * scale});
    }
    std::pair<int, int> fieldCentre()
    {
        int x = 0;
        int y = 0;
        field.translate_coordinates(window, field.get_allocated_width() / 2, field.get_allocated_height() / 2, x, y);
        int originX = 0;
        int originY = 0;
        window.get_window()->get_origin(originX, originY);
        return {originX + x, originY + y};
    }
    // Gives the window the keyboard (there is no window manager).
    void focus()
    {
        const auto xid = gdk_x11_window_get_xid(window.get_window()->gobj());
        const auto result = TestSupport::runCommand({"xdotool", "windowfocus", "--sync", std::to_string(xid)});
        EXPECT_TRUE(result.succeeded()) << result.standardError;
        spinMainLoopFor(100ms);
    }
    // What the widget shows on the screen.
    Glib::RefPtr<Gdk::Pixbuf> shown()
    {
        spinMainLoopFor(100ms);
        auto area = canvas.drawingArea().get_window();
        return Gdk::Pixbuf::create(area, 0, 0, canvas.drawingArea().get_allocated_width(),
                                   canvas.drawingArea().get_allocated_height());
    }
};

struct Rgb {
    int red, green, blue;
};

inline Rgb pixelAt(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, int x, int y)
{
    const guint8* p = pixbuf->get_pixels() + y * pixbuf->get_rowstride() + x * pixbuf->get_n_channels();
    return {p[0], p[1], p[2]};
}

inline bool isRed(Rgb c)
{
    return c.red > 200 && c.green < 120 && c.blue < 120;
}

class CanvasFixture : public ::testing::Test {
protected:
    TestSupport::FakeInput input;

    ~CanvasFixture() override { input.moveTo(1400, 880); }

    void moveTo(std::pair<int, int> p)
    {
        input.moveTo(p.first, p.second);
        spinMainLoopFor(30ms);
    }
    void drag(std::pair<int, int> from, std::pair<int, int> to)
    {
        input.drag(from.first, from.second, to.first, to.second, 8, [] { spinMainLoopFor(20ms); });
        spinMainLoopFor(80ms);
    }
    void click(std::pair<int, int> at)
    {
        input.clickAt(at.first, at.second);
        spinMainLoopFor(80ms);
    }
    void doubleClick(std::pair<int, int> at)
    {
        input.moveTo(at.first, at.second);
        input.doubleClick(1);
        spinMainLoopFor(120ms);
    }
    void type(const std::vector<unsigned long>& keysyms)
    {
        for (unsigned long keysym : keysyms) {
            input.typeKey(keysym);
            spinMainLoopFor(25ms);
        }
    }
    void withModifiers(const std::vector<unsigned long>& modifiers, unsigned long keysym)
    {
        for (unsigned long modifier : modifiers) {
            input.pressKey(modifier);
        }
        input.typeKey(keysym);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
            input.releaseKey(*it);
        }
        spinMainLoopFor(60ms);
    }
    // A new text begun with the text tool at a canvas point, its editor holding the keyboard.
    Gtk::TextView& beginNewText(CanvasWindow& editor, Point image)
    {
        editor.focus();
        editor.document.selectTool(Tool::text);
        click(editor.screenOf(image));
        auto& textView = editor.canvas.textEditor();
        EXPECT_TRUE(spinMainLoopUntil([&] { return textView.has_focus(); }, 5s));
        return textView;
    }
    // One character through GTK's own input method (Ctrl+Shift+U, the hex
    // code point, a space), shown as preedit until it commits, as a Japanese
    // input method commits its conversion.
    void typeThroughInputMethod(const std::vector<unsigned long>& hexDigits)
    {
        withModifiers({XK_Control_L, XK_Shift_L}, XK_u);
        type(hexDigits);
        type({XK_space});
    }
};

}  // namespace CanvasTest
