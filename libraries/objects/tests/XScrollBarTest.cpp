// XScrollBar: the range rules and the steps, which keep position + page at or below the maximum.
#include <gtest/gtest.h>

#include "objects/XScrollBar.h"

namespace {

TEST(XScrollBar, StartsEmpty) {
  XScrollBar bar(Rect(0, 0, 10, 100), 1);
  EXPECT_EQ(bar.orientation(), 1);
  EXPECT_EQ(bar.minimum(), 0);
  EXPECT_EQ(bar.maximum(), 0);
  EXPECT_EQ(bar.position(), 0);
  EXPECT_EQ(bar.page(), 0);
  EXPECT_FALSE(bar.hook10() || bar.hook11() || bar.hook12());
  EXPECT_EQ(bar.window(), nullptr);
}

// A maximum below the minimum is raised to it, then the position is limited, then the page is cut
// to what remains. For 0..100 with position 150 and page 20, the position becomes 99 and the page
// 100 - 99 = 1. In the last case position + page exceeds 32 bits signed, so the room has to be
// found by subtraction: 0x7FFFFFFF - 0x7FFFFFF0 = 15.
TEST(XScrollBar, SetRangeKeepsTheValuesConsistent) {
  struct Case {
    int32_t minimum, maximum, position, page;
    int32_t wantMaximum, wantPosition, wantPage;
  };
  for (const Case& c :
       {Case{10, 5, 3, 2, 10, 10, 0}, Case{0, 100, 150, 20, 100, 99, 1}, Case{0, 100, 20, 30, 100, 20, 30},
        Case{0, 100, 90, 10, 100, 90, 10}, Case{5, 50, -4, 0, 50, 5, 0},
        Case{0, 0x7FFFFFFF, 0x7FFFFFF0, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFF0, 15}}) {
    XScrollBar bar(Rect(), 0);
    bar.setRange(c.minimum, c.maximum, c.position, c.page);
    EXPECT_EQ(bar.maximum(), c.wantMaximum) << c.minimum << " " << c.maximum << " " << c.position << " " << c.page;
    EXPECT_EQ(bar.position(), c.wantPosition) << c.minimum << " " << c.maximum << " " << c.position << " " << c.page;
    EXPECT_EQ(bar.page(), c.wantPage) << c.minimum << " " << c.maximum << " " << c.position << " " << c.page;
  }
}

// A step moves by 1, or by the page size when byPage is set, and stops at the minimum or at
// maximum - page. With maximum 50 and page 10, a page back from 25 gives 15, and from 4 it gives
// 0.
TEST(XScrollBar, StepsStayInTheRange) {
  struct Case {
    int32_t minimum, maximum, position, page;
    bool backward, byPage;
    int32_t want;
  };
  for (const Case& c :
       {Case{0, 15, 0, 10, false, true, 5},   // 10 + 10 passes 15: as far as the page fits
        Case{0, 30, 0, 10, false, true, 10},  // a whole page
        Case{0, 15, 5, 10, false, true, 5},   // at the end already
        Case{0, 15, 4, 10, false, false, 5}, Case{0, 15, 5, 10, false, false, 5}, Case{0, 15, 5, 10, true, false, 4},
        Case{0, 15, 0, 10, true, false, 0}, Case{0, 50, 25, 10, true, true, 15}, Case{0, 50, 4, 10, true, true, 0}}) {
    XScrollBar bar(Rect(), 0);
    bar.setRange(c.minimum, c.maximum, c.position, c.page);
    bar.step(c.backward, c.byPage);
    EXPECT_EQ(bar.position(), c.want) << c.maximum << " " << c.position << " " << c.page << " " << c.backward
                                      << c.byPage;
    // Holds for each case, including those where the step had no room to move.
    EXPECT_LE(bar.position() + bar.page(), bar.maximum());
  }
}

}  // namespace
