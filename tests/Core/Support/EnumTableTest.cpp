// The helpers an enumeration reads from its table: cases in order, raw
// values matched exactly, display names, further columns, and what a value
// outside the enumeration reads as.
#include <gtest/gtest.h>

#include "Core/Support/EnumTable.h"

namespace {

enum class Fruit { apple, banana, cherry };

// The value, raw and name columns feed rawValue, fromRawValue and displayName; calories is a
// further column reached only through row().
struct FruitRow {
    Fruit value;
    std::string_view raw;
    std::string_view name;
    int calories;
};

// The cherry row's raw value differs from its enumerator's name, so lookups must go through the
// table rather than the name.
constexpr auto fruits = enumTable<FruitRow>({
    {Fruit::apple, "apple", "りんご", 52},
    {Fruit::banana, "banana", "バナナ", 89},
    {Fruit::cherry, "cherryRed", "さくらんぼ", 50},
});

// Usable where a constant is needed.
static_assert(fruits.allCases().size() == 3);
// The lookup also works in a constant expression.
static_assert(fruits.fromRawValue("banana") == Fruit::banana);

TEST(EnumTableTest, ReadsEachColumnOfTheCasesRow)
{
    EXPECT_EQ(fruits.allCases(), (std::array{Fruit::apple, Fruit::banana, Fruit::cherry}));
    EXPECT_EQ(fruits.rawValue(Fruit::cherry), "cherryRed");
    EXPECT_EQ(fruits.displayName(Fruit::banana), "バナナ");
    EXPECT_EQ(fruits.row(Fruit::apple).calories, 52);
    for (const Fruit fruit : fruits.allCases()) {
        // A round trip through rawValue and fromRawValue gives back each case.
        EXPECT_EQ(fruits.fromRawValue(fruits.rawValue(fruit)), fruit);
    }
}

TEST(EnumTableTest, OnlyAnExactRawValueNamesACase)
{
    struct Row {
        std::string_view raw;
        std::optional<Fruit> fruit;
    };
    // A prefix, other letter case, trailing space, empty text or a display name all fail; only the
    // exact raw column matches.
    for (const Row& row : {Row{"cherryRed", Fruit::cherry}, Row{"cherry", std::nullopt}, Row{"Apple", std::nullopt},
                           Row{"apple ", std::nullopt}, Row{"", std::nullopt}, Row{"りんご", std::nullopt}}) {
        EXPECT_EQ(fruits.fromRawValue(row.raw), row.fruit) << row.raw;
    }
}

TEST(EnumTableTest, AValueOutsideTheEnumerationReadsAsTheFirstRow)
{
    // 7 is none of the three enumerators, yet both lookups answer with the apple row.
    const auto stray = static_cast<Fruit>(7);
    EXPECT_EQ(fruits.rawValue(stray), "apple");
    EXPECT_EQ(fruits.displayName(stray), "りんご");
}

TEST(EnumTableTest, ThePlainRowHasRawValueAndName)
{
    // EnumRow supplies just the value, raw and name columns, with no extra ones.
    constexpr auto sizes = enumTable<EnumRow<Fruit>>({
        {Fruit::apple, "s", "小"},
        {Fruit::banana, "m", "中"},
        {Fruit::cherry, "l", "大"},
    });
    EXPECT_EQ(sizes.displayName(Fruit::banana), "中");
    EXPECT_EQ(sizes.fromRawValue("l"), Fruit::cherry);
}

}  // namespace
