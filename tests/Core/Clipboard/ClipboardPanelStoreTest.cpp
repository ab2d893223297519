// The store's snippets and its making; its drop shelf is tested in
// tests/Core/DropShelf/ClipboardPanelStoreShelfTest.cpp.
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ClipboardPanelStoreFixture.h"
#include "Core/Clipboard/ClipboardColorCode.h"
#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/Settings/SettingsSchema.h"
#include "Core/Support/Text.h"

namespace {

namespace fs = std::filesystem;

// Fixed ids for hand-written stored lists; being digits and hyphens only, they have no letter case
// to differ in, and the `name` lambda below maps each back to its snippet's text.
const std::string idA = "11111111-1111-4111-8111-111111111111";
const std::string idB = "22222222-2222-4222-8222-222222222222";
const std::string idC = "33333333-3333-4333-8333-333333333333";
const std::string idD = "44444444-4444-4444-8444-444444444444";

using ClipboardTest::ClipboardPanelStoreTest;

// A save with no id inserts at index 0. A save with a listed id replaces that item's text where it
// stands. Text is trimmed of ASCII spaces, tabs, line breaks and U+3000 first. Each save that
// changes the list rewrites the stored JSON and adds one to snippetChanges.
TEST_F(ClipboardPanelStoreTest, SavingAddsAtTheTopOrEditsInPlace)
{
    // Stored as "first": the leading spaces and the trailing space and line feed are trimmed off.
    panel().saveRegisteredItem(std::nullopt, "  first \n");
    panel().saveRegisteredItem(std::nullopt, "second");
    ASSERT_EQ(texts(), (std::vector<std::string>{"second", "first"}));
    const std::string second = panel().registeredItems()[0].id;
    const std::string first = panel().registeredItems()[1].id;
    // A freshly made id must already equal its own canonical form, so stored ids need no
    // normalising before comparison.
    EXPECT_EQ(first, Text::canonicalUUID(first).value_or("")) << "an upper-case UUID";
    EXPECT_NE(first, second);
    // The stored value is compact JSON, newest first, with the key id before text in each object.
    EXPECT_EQ(stored(), R"([{"id":")" + second + R"(","text":"second"},{"id":")" + first + R"(","text":"first"}])");

    // The edit keeps the item at index 1 and its id. The tab and the ideographic space U+3000 are
    // trimmed like ASCII spaces.
    panel().saveRegisteredItem(first, "\tchanged\u3000");
    EXPECT_EQ(panel().registeredItems(),
              (std::vector<ClipboardRegisteredItem>{{second, "second"}, {first, "changed"}}));
    EXPECT_EQ(storedItems(), panel().registeredItems());
    // Two adds and one edit give exactly 3 notifications.
    EXPECT_EQ(snippetChanges, 3);

    // Text that trims to nothing is ignored, both as a new snippet and as an edit. The edit does
    // not delete "changed" either, so neither the list, the stored string nor the counter moves.
    const auto storedBefore = stored();
    panel().saveRegisteredItem(std::nullopt, " \n\u3000\t");
    panel().saveRegisteredItem(first, "   ");
    EXPECT_EQ(texts(), (std::vector<std::string>{"second", "changed"})) << "blanks save nothing";
    EXPECT_EQ(stored(), storedBefore);
    EXPECT_EQ(snippetChanges, 3);

    // Saving under an id that is not in the list, whether never seen or just deleted, adds a new
    // snippet at the top with a fresh id. The final order fourth, third, changed shows both saves
    // went to index 0.
    const std::string unknown = Text::makeUUID();
    panel().saveRegisteredItem(unknown, "third");
    panel().deleteRegisteredItem(second);
    panel().saveRegisteredItem(second, "fourth");
    EXPECT_EQ(texts(), (std::vector<std::string>{"fourth", "third", "changed"}));
    const auto& items = panel().registeredItems();
    EXPECT_NE(items[0].id, second) << "a deleted id is not brought back";
    EXPECT_NE(items[1].id, unknown) << "an unknown id is not adopted";
    EXPECT_NE(items[0].id, items[1].id);
    EXPECT_EQ(storedItems(), items);
}

// The moved snippet ends up at the index the other one held before the move. For example, A near
// C: C was at index 2, so A lands at 2, giving B, C, A, D. Moving onto itself, or naming an
// unknown id on either side, leaves the list as it was.
TEST_F(ClipboardPanelStoreTest, MovingPutsTheSnippetWhereTheOtherOneWas)
{
    const std::string abcd = ClipboardRegisteredItem::encodeList({{idA, "A"}, {idB, "B"}, {idC, "C"}, {idD, "D"}});
    const auto name = [](const std::string& id) -> std::string {
        return id == idA ? "A" : id == idB ? "B" : id == idC ? "C" : id == idD ? "D" : "an unknown id";
    };
    struct Row {
        std::string moved;
        std::string near;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {idA, idC, {"B", "C", "A", "D"}},
        {idD, idB, {"A", "D", "B", "C"}},
        {idA, idB, {"B", "A", "C", "D"}},
        {idC, idA, {"C", "A", "B", "D"}},
        {idB, idB, {"A", "B", "C", "D"}},
        {idB, Text::makeUUID(), {"A", "B", "C", "D"}},
        {Text::makeUUID(), idB, {"A", "B", "C", "D"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(name(row.moved) + " near " + name(row.near));
        // Each row starts from a fresh store holding A, B, C, D, and the counter is zeroed so only
        // this row's move is counted.
        restart();
        preferences->setString(Settings::clipboardRegisteredItems.key, abcd);
        ASSERT_EQ(texts(), (std::vector<std::string>{"A", "B", "C", "D"}));
        snippetChanges = 0;

        panel().moveRegisteredItem(row.moved, row.near);

        EXPECT_EQ(texts(), row.expected);
        EXPECT_EQ(storedItems(), panel().registeredItems());
        // When a row expects no change, the stored string must still be byte-for-byte the
        // hand-encoded abcd and no notification may fire. This shows a no-op move writes nothing.
        if (row.expected == std::vector<std::string>{"A", "B", "C", "D"}) {
            EXPECT_EQ(stored(), abcd) << "nothing written";
            EXPECT_EQ(snippetChanges, 0);
        }
    }
}

// Each value fails as a JSON array of objects with a valid UUID id and a string text. The failures
// are empty, not JSON, an object instead of an array, a bad id, a missing text, a numeric text,
// and a non-object element. The last has an extra field nested 100,000 levels deep. The seventh
// case shows that one bad element empties the whole list rather than keeping the good first item.
TEST_F(ClipboardPanelStoreTest, AnUnreadableStoredListStartsEmptyAndIsReplacedAtTheNextSave)
{
    const std::vector<std::string> values = {
        "",
        "not json",
        R"({"id":")" + idA + R"(","text":"a"})",
        R"([{"id":"not-a-uuid","text":"a"}])",
        R"([{"id":")" + idA + R"("}])",
        R"([{"id":")" + idA + R"(","text":5}])",
        R"([{"id":")" + idA + R"(","text":"a"},1])",
        R"([{"id":")" + idA + R"(","text":"a","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}]",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        restart();
        preferences->setString(Settings::clipboardRegisteredItems.key, value);

        EXPECT_TRUE(panel().registeredItems().empty());
        panel().saveRegisteredItem(std::nullopt, "fresh");

        // Only the fresh snippet is stored; nothing of the unreadable old value survives the save.
        ASSERT_EQ(storedItems().size(), 1u);
        EXPECT_EQ(storedItems(), panel().registeredItems());
        EXPECT_EQ(storedItems().front().text, "fresh");
    }
}

// CJK text, line breaks, quotes, slashes and backslashes must come back unchanged after a JSON
// round trip, ids included.
TEST_F(ClipboardPanelStoreTest, SnippetsSurviveARestart)
{
    panel().saveRegisteredItem(std::nullopt, "住所: 東京都\n電話 03-1234-5678");
    panel().saveRegisteredItem(std::nullopt, "{\"quote\": \"a/b\\\\c\"}");
    const auto before = panel().registeredItems();

    restart();

    EXPECT_EQ(panel().registeredItems(), before);
}

// Making the store removes everything inside ClipboardDropShelf, nested folders and loose files
// alike. The folder itself stays. The sibling ClipboardHistoryImageDrag folder is left untouched.
TEST_F(ClipboardPanelStoreTest, CreatingTheStoreEmptiesTheDropShelfOnly)
{
    const fs::path shelf = caches / "ClipboardDropShelf";
    fs::create_directories(shelf / Text::makeUUID() / "nested");
    std::ofstream(shelf / "loose.txt") << "old drop";
    fs::create_directories(caches / "ClipboardHistoryImageDrag");
    std::ofstream(caches / "ClipboardHistoryImageDrag" / "keep.png") << "not the shelf's";

    panel();

    EXPECT_TRUE(fs::is_directory(shelf));
    EXPECT_TRUE(fs::is_empty(shelf));
    EXPECT_TRUE(fs::exists(caches / "ClipboardHistoryImageDrag" / "keep.png"));
    EXPECT_TRUE(panel().dropItems().empty());
}

// Copy writes the stored, already trimmed text exactly once, so the change count rises by exactly
// one.
TEST_F(ClipboardPanelStoreTest, CopyPutsTheSnippetTextOnTheClipboard)
{
    panel().saveRegisteredItem(std::nullopt, "  snippet text  ");
    const long before = pasteboard.changeCount();

    panel().copyRegisteredItemToPasteboard(panel().registeredItems().front());

    EXPECT_EQ(pasteboard.writtenTexts, std::vector<std::string>{"snippet text"});
    EXPECT_EQ(pasteboard.changeCount(), before + 1);
}

// ---------------------------------------------------------------------------

// A text and the colour bytes it reads as; none for no colour code.
struct ColorCodeCase {
    // No text stands for an absent value passed to fromText; each byte is a channel from 0 to 255.
    std::optional<std::string> text;
    std::optional<std::array<int, 3>> bytes;
};

// For each case, the presence of a colour must match the presence of bytes. Each channel must then
// equal byte/255, for example 26 gives about 0.102.
void expectColorCodes(const std::vector<ColorCodeCase>& cases)
{
    for (const auto& row : cases) {
        const auto text = row.text ? std::optional<std::string_view>(*row.text) : std::nullopt;
        const auto colour = ClipboardColorCode::fromText(text);
        std::string name = row.text.value_or("<absent>");
        // Texts over 40 bytes are cut and tagged with their size, keeping failure messages short
        // for the 100,000-byte cases.
        if (name.size() > 40) {
            name = name.substr(0, 40) + "… (" + std::to_string(name.size()) + " bytes)";
        }
        ASSERT_EQ(colour.has_value(), row.bytes.has_value()) << name;
        if (colour) {
            EXPECT_DOUBLE_EQ(colour->red, (*row.bytes)[0] / 255.0) << name;
            EXPECT_DOUBLE_EQ(colour->green, (*row.bytes)[1] / 255.0) << name;
            EXPECT_DOUBLE_EQ(colour->blue, (*row.bytes)[2] / 255.0) << name;
        }
    }
}

// Hex takes 3 or 6 digits in any case, with at most one leading # and surrounding whitespace
// trimmed. A 3-digit form doubles each digit, so "123" reads as 0x11, 0x22, 0x33 = 17, 34, 51.
// Plain words like "bad" count because they are all hex digits. The rgb() form needs exactly three
// ASCII decimals of up to three digits each, no higher than 255. It allows spaces before "(" and
// takes nothing after ")".
TEST(ClipboardColorCodeTest, ReadsHexAndRGBNotationsOnly)
{
    expectColorCodes({
        {"#1A2B3C", {{26, 43, 60}}},
        {"1a2b3c", {{26, 43, 60}}},
        {"  #1a2b3c\n", {{26, 43, 60}}},
        {"#abc", {{0xaa, 0xbb, 0xcc}}},
        {"bad", {{0xbb, 0xaa, 0xdd}}},
        {"123", {{17, 34, 51}}},
        {"decade", {{0xde, 0xca, 0xde}}},
        {"#000000", {{0, 0, 0}}},
        {"#FFFFFF", {{255, 255, 255}}},
        {"#abcd", std::nullopt},
        {"##abc", std::nullopt},
        {"#12345g", std::nullopt},
        {"# abc", std::nullopt},
        {"#", std::nullopt},
        {"#1a2b3c4", std::nullopt},
        {"rgb(255, 0, 0)", {{255, 0, 0}}},
        {"RGB( 255 ,0,0 )", {{255, 0, 0}}},
        {"Rgb (255,0,0)", {{255, 0, 0}}},
        {"rgb(001, 002, 003)", {{1, 2, 3}}},
        {"\trgb(26, 43, 60)\n", {{26, 43, 60}}},
        {"rgb(256, 0, 0)", std::nullopt},
        {"rgb(0255, 0, 0)", std::nullopt},
        {"rgba(1, 2, 3)", std::nullopt},
        {"rgb(1, 2)", std::nullopt},
        {"rgb(1, 2, 3, 4)", std::nullopt},
        {"rgb(1, 2, 3);", std::nullopt},
        {"rgb(-1, 2, 3)", std::nullopt},
        {"rgb(１, ２, ３)", std::nullopt},
        {"", std::nullopt},
        {" \n", std::nullopt},
        {std::nullopt, std::nullopt},
    });
}

// Spaces in the rgb() form are those of the colour picker's pattern: tab, line
// feed, form feed, carriage return and Unicode's separators (so "　" too).
// Anything longer than the limit is no colour code, however it is spaced, and
// a hostile text costs one bounded look.
TEST(ClipboardColorCodeTest, ScansTheRGBFormWithinALengthLimit)
{
    // spaced(limit - 10) is exactly limit bytes and still reads; one more space rejects it, so the
    // limit is an inclusive byte count. The limit spaces before "#abc" are rejected though
    // trimming would leave a valid code. This shows length is checked before trimming.
    const std::size_t limit = ClipboardColorCode::maximumTextLength;
    // "rgb(" and "1,2,3)" are 10 bytes.
    const auto spaced = [](std::size_t spaces) { return "rgb(" + std::string(spaces, ' ') + "1,2,3)"; };
    // Vertical tab, U+0085 and a lone 0xff byte are not accepted as spaces, unlike U+3000, U+00A0
    // and U+2028. Broken punctuation, signs, decimals and a prefix before "rgb" are all rejected.
    expectColorCodes({
        {"rgb(0,0,0)", {{0, 0, 0}}},
        {"RgB\t(\n7\r,\f8 , 9\t)", {{7, 8, 9}}},
        {"rgb(\u30001,\u00a02,\u20283\u3000)", {{1, 2, 3}}},
        {"rgb( 255 , 255 , 255 )", {{255, 255, 255}}},
        {spaced(limit - 10), {{1, 2, 3}}},
        {spaced(limit - 9), std::nullopt},
        {spaced(40'000), std::nullopt},
        {std::string(limit, ' ') + "#abc", std::nullopt},
        {"rgb(" + std::string(100'000, '(') + ")", std::nullopt},
        {std::string(100'000, 'a'), std::nullopt},
        {"rgb(\v1,2,3)", std::nullopt},
        {"rgb(\u00851,2,3)", std::nullopt},
        {"rgb(\xff"
         "1,2,3)",
         std::nullopt},
        {"rgb(1,,2,3)", std::nullopt},
        {"rgb(1 2 3)", std::nullopt},
        {"rgb 1,2,3", std::nullopt},
        {"rgb(1,2,3", std::nullopt},
        {"rgb(1,2,3))", std::nullopt},
        {"xrgb(1,2,3)", std::nullopt},
        {"rg b(1,2,3)", std::nullopt},
        {"rgb(1.5,2,3)", std::nullopt},
        {"rgb(+1,2,3)", std::nullopt},
        {"rgb(,1,2,3)", std::nullopt},
        {"rgb(1,2,)", std::nullopt},
        {"rgb", std::nullopt},
        {"rgb(", std::nullopt},
    });
}

// The center is shared across the whole process, so tokens are only compared with each other,
// never with fixed values. The handler captures a local counter by reference, so it is
// disconnected before the test returns.
TEST(ClipboardPanelScrollResetCenterTest, EveryRequestIsANewToken)
{
    auto& center = ClipboardPanelScrollResetCenter::shared();
    int changes = 0;
    sigc::connection connection = center.signalResetTokenChanged().connect([&] { ++changes; });
    const std::string first = center.resetToken();

    center.requestReset();
    const std::string second = center.resetToken();
    center.requestReset();
    connection.disconnect();

    // Two requests fire the signal twice, and the third token differs from both earlier ones.
    EXPECT_EQ(changes, 2);
    EXPECT_NE(second, first);
    EXPECT_NE(center.resetToken(), second);
    EXPECT_NE(center.resetToken(), first);
}

}  // namespace
