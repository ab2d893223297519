// Text recognition with the real Tesseract and its Japanese and English data,
// on images drawn here with Pango in a Japanese font.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/TextRecognizer.h"
#include "TestHome.h"

namespace {

using Platform::ImageCodec::Image;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace TextRecognizer = Platform::TextRecognizer;

// `text` in black on white, `fontPixels` high, in an image of the given size:
// centred, or `left` pixels from the left edge when that is given.
Image rendered(const std::string& text, int fontPixels, int width, int height, std::optional<int> left = std::nullopt)
{
    // A white ARGB32 surface; since it is painted fully, every pixel is opaque from the start.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK JP");
    // Absolute size is in Pango units, so fontPixels × PANGO_SCALE makes the em box fontPixels
    // high.
    pango_font_description_set_absolute_size(font, fontPixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), -1);
    int textWidth = 0;
    int textHeight = 0;
    // The logical size centres the text horizontally when no left is given, and always vertically.
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    cairo_set_source_rgb(cr, 0, 0, 0);
    PangoRectangle ink{};
    // ink.x is the gap from the layout's origin to the first drawn pixel. Subtracting it puts ink
    // exactly left pixels in: for left 8 and ink.x 2 the layout starts at x = 6.
    pango_layout_get_pixel_extents(layout, &ink, nullptr);
    cairo_move_to(cr, left ? *left - ink.x : (width - textWidth) / 2.0, (height - textHeight) / 2.0);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    // Cairo's ARGB32 is a native-endian word per pixel; everything here is opaque.
    Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < width; ++x) {
            std::uint8_t* out = &image.rgba[(std::size_t(y) * width + x) * 4];
            // Red is bits 16–23, green 8–15, blue 0–7 and alpha 24–31; with every pixel opaque,
            // premultiplication leaves the colours unchanged.
            out[0] = (row[x] >> 16) & 0xFF;
            out[1] = (row[x] >> 8) & 0xFF;
            out[2] = row[x] & 0xFF;
            out[3] = (row[x] >> 24) & 0xFF;
        }
    }
    // Destroyed only after its pixels are copied, since data points into it.
    cairo_surface_destroy(surface);
    return image;
}

Image blank(int width, int height)
{
    // Every byte 255: opaque white.
    return Image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255)};
}

TEST(TextRecognizerTest, JapaneseAndEnglishAreRecognised)
{
    // 64 px text centred in 900×200, with both scripts on one line.
    const auto lines = TextRecognizer::recognizeLines(rendered("テスト Hello", 64, 900, 200));
    ASSERT_TRUE(lines.has_value()) << lines.error().detail;
    // Without spaces inside the Japanese word, with the one before the English one.
    EXPECT_THAT(*lines, ElementsAre("テスト Hello"));
}

TEST(TextRecognizerTest, SeveralLinesComeTopToBottom)
{
    // The newline makes two layout lines, and they must come back in that order.
    const auto lines = TextRecognizer::recognizeLines(rendered("日本語の文章\nSecond line", 48, 900, 300));
    ASSERT_TRUE(lines.has_value()) << lines.error().detail;
    EXPECT_THAT(*lines, ElementsAre("日本語の文章", "Second line"));
}

// Tesseract finds nothing in this image unless it is enlarged first.
TEST(TextRecognizerTest, TextOnlyAFewPixelsHighIsRecognised)
{
    // 8 px text filling a 90×12 image.
    const auto lines = TextRecognizer::recognizeLines(rendered("Hello 2024", 8, 90, 12));
    ASSERT_TRUE(lines.has_value()) << lines.error().detail;
    EXPECT_THAT(*lines, ElementsAre("Hello 2024"));
}

// A range dragged from just left of the text: the first character, a few
// pixels from the picture's edge, is recognised like the others.
TEST(TextRecognizerTest, TextCloseToTheLeftEdgeKeepsItsFirstCharacter)
{
    for (const int fontPixels : {16, 24}) {
        for (const int left : {8}) {
            const auto lines = TextRecognizer::recognizeLines(
                rendered("日本語のテキスト", fontPixels, fontPixels * 9 + left, fontPixels * 2, left));
            ASSERT_TRUE(lines.has_value()) << lines.error().detail;
            EXPECT_THAT(*lines, ElementsAre("日本語のテキスト"))
                << fontPixels << " px, " << left << " px from the edge";
        }
    }
}

TEST(TextRecognizerTest, AnImageWithoutTextGivesNoLine)
{
    // A large blank image, a single pixel and an empty Image each give an empty list, not an
    // error.
    for (const Image& image : {blank(400, 300), blank(1, 1), Image{}}) {
        const auto lines = TextRecognizer::recognizeLines(image);
        ASSERT_TRUE(lines.has_value()) << lines.error().detail;
        EXPECT_THAT(*lines, IsEmpty());
    }
}

TEST(TextRecognizerTest, FailuresAreErrorsNotCrashes)
{
    Image mismatched = blank(10, 10);
    // A 10×10 image needs 400 bytes; only 7 are left, so the recogniser must report an error.
    mismatched.rgba.resize(7);
    EXPECT_FALSE(TextRecognizer::recognizeLines(mismatched).has_value());

    TestSupport::TestHome home;  // restores the environment afterwards
    const auto emptyFolder = home.temporary() / "no-tessdata";
    std::filesystem::create_directories(emptyFolder);
    // The old value is saved so it can be put back before any assertion, because a failed ASSERT
    // returns early.
    const char* previous = std::getenv("TESSDATA_PREFIX");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("TESSDATA_PREFIX", emptyFolder.c_str(), 1);
    // tessdataFolder follows the variable when it is set.
    EXPECT_EQ(TextRecognizer::tessdataFolder(), emptyFolder);
    const auto withoutData = TextRecognizer::recognizeLines(rendered("Hello", 40, 300, 100));
    // Restored immediately, so the later assertions cannot leave the variable pointing at the
    // empty folder.
    if (saved) {
        ::setenv("TESSDATA_PREFIX", saved->c_str(), 1);
    } else {
        ::unsetenv("TESSDATA_PREFIX");
    }
    ASSERT_FALSE(withoutData.has_value());
    // The error detail names the language pair that was requested.
    EXPECT_THAT(withoutData.error().detail, HasSubstr("jpn+eng"));
}

TEST(TextRecognizerTest, TheLanguageDataIsFoundWithoutTheEnvironment)
{
    const char* previous = std::getenv("TESSDATA_PREFIX");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::unsetenv("TESSDATA_PREFIX");
    const auto folder = TextRecognizer::tessdataFolder();
    if (saved) {
        ::setenv("TESSDATA_PREFIX", saved->c_str(), 1);
    }
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(std::filesystem::exists(*folder / "jpn.traineddata")) << *folder;
    EXPECT_TRUE(std::filesystem::exists(*folder / "eng.traineddata")) << *folder;
}

TEST(TextRecognizerTest, SpacesBetweenJapaneseCharactersAreDropped)
{
    // Spaces go only where both neighbours are CJK, full-width letters, brackets and punctuation
    // included. They stay beside ASCII words and digits and at the line's ends, and the
    // ideographic space U+3000 is kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"テ ス ト Hello", "テスト Hello"},   {"日本  語の 文章。", "日本語の文章。"},
        {"「引用」 です", "「引用」です"},    {"Ｗｉｆｉ 設定", "Ｗｉｆｉ設定"},
        {"Hello world", "Hello world"},       {"漢字 abc 漢字", "漢字 abc 漢字"},
        {"価格 100 円", "価格 100 円"},       {" 前後 ", " 前後 "},
        {"全角　スペース", "全角　スペース"},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(TextRecognizer::removingSpacesBetweenCJK(line), expected) << line;
    }
}

}  // namespace
