// The window-size card's labels and its checkmark rule, without a display.
#include <gtest/gtest.h>

#include "Features/Dock/WindowSizePopover.h"

TEST(WindowSizeRatioTest, LabelsAreWholePercentagesRoundedHalfAwayFromZero)
{
    struct Row {
        double ratio;
        const char* label;
    };
    // 0.125 gives 12.5, which rounds up to 13, so halves go away from zero. 0.424 gives 42.4,
    // which rounds down to 42.
    for (const auto& row : {Row{0.45, "45%"}, Row{0.95, "95%"}, Row{0.3, "30%"}, Row{0.35, "35%"}, Row{0.125, "13%"},
                            Row{0.424, "42%"}, Row{1.0, "100%"}}) {
        EXPECT_EQ(WindowSizePopover::ratioLabel(row.ratio), row.label) << row.ratio;
    }
}

TEST(WindowSizeRatioTest, ARatioIsSelectedWithinOneTenThousandth)
{
    EXPECT_TRUE(WindowSizePopover::isSelected(0.45, 0.45));
    // 0.45009 lies 0.00009 from 0.45, inside the 0.0001 tolerance. 0.4502 lies 0.0002 away,
    // outside it.
    EXPECT_TRUE(WindowSizePopover::isSelected(0.45, 0.45009));
    EXPECT_FALSE(WindowSizePopover::isSelected(0.45, 0.4502));
    EXPECT_FALSE(WindowSizePopover::isSelected(0.4, 0.42));
}
