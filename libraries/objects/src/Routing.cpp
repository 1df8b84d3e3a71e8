/*
 * Turns the messages a window receives from its controls into calls on the VLControl behind that
 * window. commandAction and scrollAction decide from the id word and the notification code alone,
 * and routeCommand and routeScroll carry the decision out. Tab notifications bypass the object and
 * go to the current page.
 */
#include "objects/Routing.h"

#include "objects/ControlIds.h"
#include "objects/VLControl.h"
#include "objects/VLTabPane.h"
#include "win32/CommonControls.h"
#include "win32/UserWindows.h"

CommandAction commandAction(LONG_PTR idWord, WORD notifyCode) {
  switch (controlKindOf(idWord)) {
    case kKindPushButton:
      // Cancel is tested first, so a button with both flags ends the dialog with 2.
      if ((idWord & kIdCancelButton) != 0) {
        return CommandAction::notifyThenEnd2;
      }
      return (idWord & kIdDefaultButton) != 0 ? CommandAction::notifyThenEnd1 : CommandAction::notify;
    case kKindComboBox:
      return notifyCode == CBN_SELCHANGE ? CommandAction::notify : CommandAction::none;
    case kKindCheckBox:
    case kKindRadio:
      return CommandAction::notify;
    default:
      return CommandAction::none;
  }
}

ScrollAction scrollAction(LONG_PTR idWord, WORD scrollCode) {
  if (controlKindOf(idWord) != kKindSlider || scrollCode > TB_ENDTRACK) {
    return ScrollAction::notHandled;
  }
  // With the flag set, scroll codes below TB_ENDTRACK notify and the end code is just consumed;
  // without it, only the end code notifies.
  const bool passAll = (idWord & kIdSliderAllNotifications) != 0;
  if (scrollCode == TB_ENDTRACK) {
    return passAll ? ScrollAction::handled : ScrollAction::notifyHandled;
  }
  return passAll ? ScrollAction::notifyHandled : ScrollAction::notHandled;
}

void routeCommand(VLControl* object, WPARAM wParam, HWND control) {
  if (object == nullptr || control == nullptr) {
    return;
  }
  const LONG_PTR idWord = GetWindowLongPtrA(control, GWL_ID);
  const CommandAction action = commandAction(idWord, HIWORD(wParam));
  if (action == CommandAction::none) {
    return;
  }
  // The handler runs before endDialog, which therefore has the last word on the result.
  object->dispatchNotify(static_cast<int32_t>(idWord), control);
  if (action == CommandAction::notifyThenEnd2) {
    object->endDialog(2);
  } else if (action == CommandAction::notifyThenEnd1) {
    object->endDialog(1);
  }
}

bool routeScroll(VLControl* object, WPARAM wParam, HWND control) {
  if (object == nullptr || control == nullptr) {
    return false;
  }
  switch (scrollAction(GetWindowLongPtrA(control, GWL_ID), LOWORD(wParam))) {
    case ScrollAction::notifyHandled:
      object->dispatchNotify(kKindSlider, control);
      return true;
    case ScrollAction::handled:
      return true;
    case ScrollAction::notHandled:
      break;
  }
  return false;
}

void routeNotify(VLControl*, const NMHDR* header) {
  if (header == nullptr || header->hwndFrom == nullptr ||
      (header->code != TCN_SELCHANGING && header->code != TCN_SELCHANGE)) {
    return;
  }
  // TCN_SELCHANGING arrives before the selection moves and TCN_SELCHANGE after it, so show gets
  // false first, then true.
  if (VLTabPane* const page = currentPage(header->hwndFrom)) {
    page->show(header->code == TCN_SELCHANGE);
  }
}
