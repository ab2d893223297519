// Japanese typed into the annotation canvas's inline editor through a real
// input method (ibus with Mozc) on the shared display: composed, converted
// and committed as a user types it. A program of its own: GTK settles on the
// process's input method the first time a text widget asks, so no other test
// may run before it in the process.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ImageAnnotationCanvasTestSupport.h"
#include "JapaneseInputMethod.h"
#include "TestHome.h"

namespace {

using namespace CanvasTest;
using namespace std::chrono_literals;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;
using Tool = ImageAnnotationTool;

class ImageAnnotationCanvasInputMethodTest : public CanvasFixture {};

TEST_F(ImageAnnotationCanvasInputMethodTest, JapaneseComposedThroughARealInputMethodBecomesTheText)
{
    if (const auto missing = TestSupport::JapaneseInputMethod::missingPieces(); !missing.empty()) {
        GTEST_SKIP() << "no Japanese input method here (scripts/setup installs it); missing:\n" << missing;
    }
    TestSupport::TestHome home;
    TestSupport::JapaneseInputMethod inputMethod(home, std::getenv("DISPLAY"));
    for (const auto& [name, value] : inputMethod.clientEnvironment()) {
        setenv(name.c_str(), value.c_str(), 1);
    }

    CanvasWindow editor(100);
    auto& textView = beginNewText(editor, {120, 120});
    ASSERT_TRUE(textView.has_focus());
    spinMainLoopFor(500ms);

    // While composing, the editor's frame holds the whole composition (the
    // text view draws it only inside its frame), none of it in the buffer yet.
    const auto composition = [&](const std::string& expected) {
        const auto style = editor.controller().textEditorStyle();
        const double width = editor.document.measuredTextSize(expected, style, 0, 0, 0).width;
        return spinMainLoopUntil(
            [&] {
                const auto rect = editor.controller().textEditingImageRect();
                return textView.get_buffer()->get_text().empty() && rect && rect->width >= width &&
                       textView.get_allocated_width() >= editor.controller().imageScale() * width;
            },
            10s);
    };
    type({XK_n, XK_i, XK_h, XK_o, XK_n, XK_g, XK_o});
    EXPECT_TRUE(composition("にほんご")) << "frame " << textView.get_allocated_width() << " px\n" << inputMethod.logs();
    type({XK_space});
    EXPECT_TRUE(composition("日本語")) << "frame " << textView.get_allocated_width() << " px";
    if (const char* folder = std::getenv("QUORVELAI_TEST_SCREENSHOTS")) {
        const auto window = editor.window.get_window();
        Gdk::Pixbuf::create(window, 0, 0, window->get_width(), window->get_height())
            ->save(std::string(folder) + "/annotation-text-composition.png", "png");
    }
    type({XK_Return});
    ASSERT_TRUE(spinMainLoopUntil([&] { return textView.get_buffer()->get_text() == "日本語"; }, 10s))
        << "the editor holds \"" << textView.get_buffer()->get_text() << "\"\n"
        << inputMethod.logs();
    EXPECT_GT(editor.controller().textEditingImageRect()->width, editor.controller().imageLength(24));

    click(editor.screen({5, 5}));
    ASSERT_EQ(editor.document.annotations().size(), 1u);
    EXPECT_EQ(std::get<ImageAnnotationShapes::Text>(editor.document.annotations()[0].geometry).value, "日本語");
}

}  // namespace
