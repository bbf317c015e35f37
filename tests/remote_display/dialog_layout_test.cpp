/*
 * Checks the table of child controls that ChildControlLayout computes from a picture's width and
 * height. Two tests compare complete tables for a small and a large picture through ExpectLayout,
 * which goes row by row, so the order of the controls is checked as well. The last test takes four
 * picture sizes and checks rules instead of numbers: controls lie below the picture and inside the
 * dialog, and no id occurs twice.
 */
#include "remote_display/session/dialog_layout.h"

#include <gtest/gtest.h>

#include <set>

namespace remote_display {
namespace {

struct GeometryRow {
  ControlId id;
  ControlKind kind;
  ControlRect rect;
  bool enabled;
  int32_t maxLength;
  bool masked;
};

// The trace adds the picture size and row index to a failure message. EXPECT is used throughout,
// so one run reports every field that differs.
void ExpectLayout(int32_t w, int32_t h, const std::array<GeometryRow, kChildControlCount>& rows) {
  const auto layout = ChildControlLayout(w, h);
  for (std::size_t i = 0; i < kChildControlCount; ++i) {
    SCOPED_TRACE(testing::Message() << w << "x" << h << " row " << i);
    EXPECT_EQ(layout[i].id, rows[i].id);
    EXPECT_EQ(layout[i].kind, rows[i].kind);
    EXPECT_EQ(layout[i].rect, rows[i].rect);
    EXPECT_EQ(layout[i].enabled, rows[i].enabled);
    EXPECT_EQ(layout[i].maxLength, rows[i].maxLength);
    EXPECT_EQ(layout[i].masked, rows[i].masked);
  }
}

// Vertical positions are offsets from the picture height: with 240, the status line starts at 240,
// the user name row at 276 (+36), the password row at 298 (+58) and the buttons at 320 (+80).
TEST(DialogLayout, SmallScreen) {
  ExpectLayout(320, 240, {{
      {ControlId::kStatus, ControlKind::kStaticText, {0, 240, 320, 274}, false, 0, false},
      {ControlId::kBtnControl, ControlKind::kPushButton, {100, 320, 250, 340}, true, 0, false},
      {ControlId::kBtnPrint, ControlKind::kPushButton, {10, 320, 50, 340}, true, 0, false},
      {ControlId::kVersion, ControlKind::kStaticText, {270, 320, 320, 340}, true, 0, false},
      {ControlId::kLabelUserName, ControlKind::kStaticText, {10, 276, 150, 296}, false, 0, false},
      {ControlId::kEditUserName, ControlKind::kEditBox, {170, 276, 310, 296}, true, 25, false},
      {ControlId::kLabelPassword, ControlKind::kStaticText, {10, 298, 150, 318}, false, 0, false},
      {ControlId::kEditPassword, ControlKind::kEditBox, {170, 298, 310, 318}, true, 25, true},
  }});
}

// The same offsets apply from 768, so the buttons start at 848. Of the horizontal edges only the
// status line's right one follows the width, here 1024; the others are the same as for the small
// picture.
TEST(DialogLayout, LargeScreen) {
  ExpectLayout(1024, 768, {{
      {ControlId::kStatus, ControlKind::kStaticText, {0, 768, 1024, 802}, false, 0, false},
      {ControlId::kBtnControl, ControlKind::kPushButton, {100, 848, 250, 868}, true, 0, false},
      {ControlId::kBtnPrint, ControlKind::kPushButton, {10, 848, 50, 868}, true, 0, false},
      {ControlId::kVersion, ControlKind::kStaticText, {270, 848, 320, 868}, true, 0, false},
      {ControlId::kLabelUserName, ControlKind::kStaticText, {10, 804, 150, 824}, false, 0, false},
      {ControlId::kEditUserName, ControlKind::kEditBox, {170, 804, 310, 824}, true, 25, false},
      {ControlId::kLabelPassword, ControlKind::kStaticText, {10, 826, 150, 846}, false, 0, false},
      {ControlId::kEditPassword, ControlKind::kEditBox, {170, 826, 310, 846}, true, 25, true},
  }});
}

TEST(DialogLayout, EveryControlFitsTheDialogAndIdsAreDistinct) {
  for (auto [w, h] : {std::pair{320, 240}, std::pair{640, 480}, std::pair{800, 600}, std::pair{1024, 768}}) {
    std::set<ControlId> ids;
    for (const ChildControlRow& c : ChildControlLayout(w, h)) {
      ids.insert(c.id);
      EXPECT_GE(c.rect.top, h);  // below the picture
      EXPECT_LE(c.rect.right, DialogWidth(w));
      EXPECT_LE(c.rect.bottom, DialogHeight(h));
    }
    // A set keeps one copy of each id, so a duplicate would leave it smaller than the table.
    EXPECT_EQ(ids.size(), kChildControlCount);
  }
}

}  // namespace
}  // namespace remote_display
