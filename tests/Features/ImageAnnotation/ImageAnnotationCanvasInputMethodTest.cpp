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
    if (const auto missing = TestSupport::JapaneseInputMethod::missingPieces(); !missing.empty())
        GTEST_SKIP() << "no Japanese input method here (scripts/setup installs it); missing:\n" << missing;
    TestSupport::TestHome home;
    TestSupport::JapaneseInputMethod inputMethod(home, std::getenv("DISPLAY"));
    for (const auto& [name, value] : inputMethod.clientEnvironment())
        setenv(name.c_str(), value.c_str(), 1);

    CanvasWindow editor(100);
    auto& textView = beginNewText(editor, {120, 120});
    ASSERT_TRUE(textView.has_focus());
    spinMainLoopFor(500ms);
    type({XK_n, XK_i, XK_h, XK_o, XK_n, XK_g, XK_o});
    spinMainLoopFor(300ms);
    type({XK_space});
    spinMainLoopFor(300ms);
    type({XK_Return});
    ASSERT_TRUE(spinMainLoopUntil([&] { return textView.get_buffer()->get_text() == "日本語"; }, 10s))
        << "the editor holds \"" << textView.get_buffer()->get_text() << "\"\n" << inputMethod.logs();
    EXPECT_GT(editor.controller().textEditingImageRect()->width, editor.controller().imageLength(24));

    click(editor.screen({5, 5}));
    ASSERT_EQ(editor.document.annotations().size(), 1u);
    EXPECT_EQ(std::get<ImageAnnotationShapes::Text>(editor.document.annotations()[0].geometry).value, "日本語");
}

}  // namespace
