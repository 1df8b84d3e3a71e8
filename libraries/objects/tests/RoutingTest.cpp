// The pure tables of the window library: id words, routing decisions, slot mapping, slider negation, cursor types
// and message-box flags; then the routing through real control windows.
#include <gtest/gtest.h>

#include "WindowLibraryFixture.h"
#include "objects/ControlHelpers.h"
#include "objects/ControlIds.h"
#include "objects/Rect.h"
#include "objects/Routing.h"
#include "objects/VLMessageBox.h"
#include "objects/VLModalDialog.h"

namespace {

using wintest::HostControl;
using Routing = wintest::WindowLibraryTest;

// The low word of an id is the kind of control and the high word holds its options. For a push
// button these are two flags, 0x10000 and 0x20000; for a slider it is the mode, so mode 0xFF gives
// 0xFF0006. controlKindOf drops the high word again.
TEST(ControlIds, WordsOfTheFactories) {
  EXPECT_EQ(pushButtonId(false, false), 3);
  EXPECT_EQ(pushButtonId(true, false), 0x10003);
  EXPECT_EQ(pushButtonId(false, true), 0x20003);
  EXPECT_EQ(pushButtonId(true, true), 0x30003);
  EXPECT_EQ(sliderId(0), 6);
  EXPECT_EQ(sliderId(1), 0x10006);
  EXPECT_EQ(sliderId(0xFF), 0xFF0006);
  EXPECT_EQ(controlKindOf(0x30003), kKindPushButton);
}

TEST(ControlIds, RectFromCorners) {
  // Corners turn into a size by subtraction: the width is 110 - 10 = 100 and the height 70 - 20 =
  // 50.
  const Rect rect = Rect::fromCorners(10, 20, 110, 70);
  EXPECT_EQ(rect.x, 10);
  EXPECT_EQ(rect.y, 20);
  EXPECT_EQ(rect.width, 100);
  EXPECT_EQ(rect.height, 50);
}

TEST(RoutingTables, Commands) {
  struct Case {
    LONG_PTR idWord;
    WORD code;
    CommandAction want;
  };
  // When a push button has both flags, the second decides: 0x30003 ends with 2, not 1. A combo box
  // (kind 4) reacts to CBN_SELCHANGE but not to code 2, while a check box (kind 1) notifies even
  // for code 5.
  for (const Case& c :
       {Case{3, 0, CommandAction::notify}, Case{0x10003, 0, CommandAction::notifyThenEnd1},
        Case{0x20003, 0, CommandAction::notifyThenEnd2}, Case{0x30003, 0, CommandAction::notifyThenEnd2},
        Case{4, CBN_SELCHANGE, CommandAction::notify}, Case{4, 2, CommandAction::none},
        Case{1, 5, CommandAction::notify}, Case{2, 0, CommandAction::notify}, Case{0, 0, CommandAction::none},
        Case{5, 0, CommandAction::none}, Case{6, 0, CommandAction::none}}) {
    EXPECT_EQ(commandAction(c.idWord, c.code), c.want) << std::hex << c.idWord << " " << c.code;
  }
}

TEST(RoutingTables, Scrolls) {
  struct Case {
    LONG_PTR idWord;
    WORD code;
    ScrollAction want;
  };
  // Mode 0 notifies at the end of a drag and leaves the line step unhandled. Mode 1 does the
  // reverse: it notifies during movement and handles the end silently, so the final position is
  // not reported twice. Code 9 lies just past TB_ENDTRACK and is handled in neither mode, and a
  // kind other than 6 is refused even for a valid code.
  for (const Case& c :
       {Case{6, TB_LINEUP, ScrollAction::notHandled}, Case{0x10006, TB_LINEUP, ScrollAction::notifyHandled},
        Case{0x10006, TB_THUMBTRACK, ScrollAction::notifyHandled}, Case{6, TB_ENDTRACK, ScrollAction::notifyHandled},
        Case{0x10006, TB_ENDTRACK, ScrollAction::handled}, Case{0x20006, TB_ENDTRACK, ScrollAction::notifyHandled},
        Case{6, 9, ScrollAction::notHandled}, Case{0x10006, 9, ScrollAction::notHandled},
        Case{4, TB_ENDTRACK, ScrollAction::notHandled}}) {
    EXPECT_EQ(scrollAction(c.idWord, c.code), c.want) << std::hex << c.idWord << " " << c.code;
  }
}

TEST(RoutingTables, DispatchNotifyReachesTheSlotsOfTypesOneTwoAndFour) {
  HostControl host;
  // Each type produces the general notification first; types 1, 2 and 4 then call their own slot
  // too. 0x10003 arrives whole as 65539, so its flags are not stripped on the way.
  for (int32_t type : {1, 2, 3, 4, 6, 0x10003}) {
    host.dispatchNotify(type, nullptr);
  }
  EXPECT_EQ(host.calls, (std::vector<std::string>{"notify 1", "type1", "notify 2", "type2", "notify 3", "notify 4",
                                                  "type4", "notify 6", "notify 65539"}));
}

TEST(RoutingTables, SliderValuesAreNegated) {
  // Negating a range also swaps its ends, and the minimum goes in the low word: -20 to 30 becomes
  // -30 to 20.
  EXPECT_EQ(slider::rangeWord(0, 100), MAKELPARAM(static_cast<WORD>(-100), 0));
  EXPECT_EQ(slider::rangeWord(-20, 30), MAKELPARAM(static_cast<WORD>(-30), 20));
  struct Case {
    LRESULT position;
    int32_t value;
  };
  // The position counts as a signed 16-bit number, with higher bits ignored. 0xFFE2 and 0x1FFE2
  // both read as -30 and so give 30.
  for (const Case& c : {Case{-30, 30}, Case{0, 0}, Case{20, -20}, Case{0xFFE2, 30}, Case{0x1FFE2, 30}}) {
    EXPECT_EQ(slider::valueOfPosition(c.position), c.value) << c.position;
  }
}

TEST(RoutingTables, CursorTypes) {
  struct Case {
    int32_t type;
    LPCSTR cursor;
  };
  // Types 7 to 10 repeat the cursors of 3 to 6. Type 0 is valid too, although its cursor is null,
  // so callers must go by the returned bool and not by the pointer.
  for (const Case& c : {Case{0, nullptr}, Case{1, IDC_ARROW}, Case{2, IDC_WAIT}, Case{3, IDC_SIZENWSE},
                        Case{7, IDC_SIZENWSE}, Case{4, IDC_SIZENS}, Case{8, IDC_SIZENS}, Case{5, IDC_SIZENESW},
                        Case{9, IDC_SIZENESW}, Case{6, IDC_SIZEWE}, Case{10, IDC_SIZEWE}}) {
    // Starting from a cursor that no type yields shows that the function really wrote its answer,
    // the null of type 0 included.
    LPCSTR cursor = IDC_CROSS;
    EXPECT_TRUE(cursorOfType(c.type, &cursor)) << c.type;
    EXPECT_EQ(cursor, c.cursor) << c.type;
  }
  LPCSTR untouched = IDC_CROSS;
  // Types outside 0 to 10 answer false and leave the caller's cursor as it was.
  EXPECT_FALSE(cursorOfType(11, &untouched));
  EXPECT_FALSE(cursorOfType(-1, &untouched));
  EXPECT_EQ(untouched, IDC_CROSS);
}

TEST(RoutingTables, MessageBoxFlags) {
  struct Case {
    int32_t kind;
    bool withCancel;
    UINT flags;
  };
  // Kinds 0, 1 and 2 choose the information, warning and error icons, and a cancel button adds
  // MB_OKCANCEL (1). An unknown kind such as 3 gets no icon, just a plain box.
  for (const Case& c : {Case{0, false, 0x40}, Case{1, false, 0x30}, Case{2, false, 0x10}, Case{0, true, 0x41},
                        Case{2, true, 0x11}, Case{3, false, 0}}) {
    EXPECT_EQ(messageBoxFlags(c.kind, c.withCancel), c.flags) << c.kind << c.withCancel;
  }
}

TEST(MessageBoxObjects, ShowTheirKindTextAndCaption) {
  // The recorded calls are shared between tests, so they are cleared both before and after.
  win32::clearMessageBoxCalls();
  VLMessageBox::error("Device lost");
  VLMessageBox::info("Ready");
  VLMessageBox::warning("Low buffer");
  VLMessageBox::message(1, "Text", "Title");
  // An object built without arguments shows its default text and caption, and true adds the cancel
  // button.
  VLMessageBox().show(true);
  const std::vector<win32::MessageBoxCall> calls = win32::messageBoxCalls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].text, "Device lost");
  EXPECT_EQ(calls[0].caption, "Error");
  EXPECT_EQ(calls[0].type, MB_OK | MB_ICONERROR);
  EXPECT_EQ(calls[1].caption, "Info");
  EXPECT_EQ(calls[1].type, MB_ICONINFORMATION);
  EXPECT_EQ(calls[2].caption, "Warning");
  EXPECT_EQ(calls[2].type, MB_ICONWARNING);
  EXPECT_EQ(calls[3].caption, "Title");
  EXPECT_EQ(calls[4].text, "VLMessageBox");
  EXPECT_EQ(calls[4].caption, "Message");
  EXPECT_EQ(calls[4].type, MB_OKCANCEL | MB_ICONINFORMATION);
  EXPECT_EQ(calls[4].owner, nullptr);
  win32::clearMessageBoxCalls();
}

TEST_F(Routing, CommandsFromControlsReachTheirOwner) {
  HostControl host;
  // Both flags are set, so the id is 0x30003, or 196611, and one click leads to a single end with
  // 2.
  HWND ok = host.createPushButton("OK", Rect(0, 0, 50, 20), true, true);
  HWND box = host.createComboBox(Rect(0, 30, 80, 20));
  HWND check = host.createCheckBox("Loop", Rect(0, 60, 80, 20));
  ASSERT_NE(ok, nullptr);
  // wParam has room for just the low 16 bits of an id, here 3. The notification still carries
  // 196611, so the routing must read the full id from the control's window.
  routeCommand(&host, MAKEWPARAM(3, BN_CLICKED), ok);
  routeCommand(&host, MAKEWPARAM(4, 2), box);
  routeCommand(&host, MAKEWPARAM(4, CBN_SELCHANGE), box);
  // The id in wParam is 0, yet the check box is recognised, again because its window is asked.
  routeCommand(&host, 0, check);
  // A missing owner or a missing control is ignored and adds nothing to the calls.
  routeCommand(nullptr, 0, check);
  routeCommand(&host, 0, nullptr);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"notify 196611", "end 2", "notify 4", "type4", "notify 1", "type1"}));
}

TEST_F(Routing, ScrollsFromSlidersAreHandledByTheirMode) {
  HostControl host;
  HWND passAll = host.createSlider(Rect(0, 0, 100, 20), 0, 10, 1, 1);
  HWND endOnly = host.createSlider(Rect(0, 30, 100, 20), 0, 10, 0, 1);
  // The same drag code is taken from the slider of mode 1 and refused from that of mode 0, which
  // waits for the end of the drag.
  EXPECT_TRUE(routeScroll(&host, TB_THUMBTRACK, passAll));
  EXPECT_FALSE(routeScroll(&host, TB_THUMBTRACK, endOnly));
  EXPECT_TRUE(routeScroll(&host, TB_ENDTRACK, endOnly));
  EXPECT_TRUE(routeScroll(&host, TB_ENDTRACK, passAll));
  // The host's own window is not a slider, so its scroll is left unhandled.
  EXPECT_FALSE(routeScroll(&host, TB_ENDTRACK, host.window()));
  EXPECT_FALSE(routeScroll(nullptr, TB_ENDTRACK, endOnly));
  // Four scroll messages were tried on the sliders, but two of them notify: the drag on passAll
  // and the end on endOnly. Both report the bare kind 6, without the mode, unlike the push
  // button's full id.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"notify 6", "notify 6"}));
}

}  // namespace
