/*
 * Handles the messages of progress bars and trackbars, which share one RangeModel of minimum,
 * maximum and position. Both window procedures go through rangeProc, which finds the model under
 * the window table's lock and hands it to the control's message function. A message that function
 * does not know, or a window without such a model, goes on to DefWindowProcA after the lock is
 * released.
 */
#include <algorithm>

#include "ControlModels.h"
#include "win32/CommonControls.h"
#include "win32/WindowingTestHooks.h"

namespace win32 {

namespace {

// The range in one value, as PBM_SETRANGE returns the old one: 0 to 100 gives 0x640000.
LRESULT packedRange(const RangeModel& range) {
  return MAKELPARAM(static_cast<WORD>(range.minimum), static_cast<WORD>(range.maximum));
}

LRESULT progressMessage(RangeModel& range, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  switch (message) {
    case PBM_SETRANGE: {
      const LRESULT previous = packedRange(range);
      range.minimum = LOWORD(static_cast<DWORD_PTR>(lParam));
      // A maximum below the minimum is raised to it, so 50 and 10 give 50 to 50; the position is
      // then clamped to the new range.
      range.maximum = std::max<int>(range.minimum, HIWORD(static_cast<DWORD_PTR>(lParam)));
      range.position = range.clamp(range.position);
      return previous;
    }
    case PBM_SETPOS: {
      const int previous = range.position;
      range.position = range.clamp(static_cast<int>(static_cast<LONG_PTR>(wParam)));
      return previous;
    }
    case PBM_GETPOS:
      return range.position;
    default:
      handled = false;
      return 0;
  }
}

LRESULT trackbarMessage(RangeModel& range, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  switch (message) {
    case TBM_SETRANGE:
      // Trackbar ends are signed: the word 0xFFF6 means -10 here, where a progress bar reads
      // 65526.
      range.minimum = static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam)));
      range.maximum = std::max<int>(range.minimum, static_cast<SHORT>(HIWORD(static_cast<DWORD_PTR>(lParam))));
      range.position = range.clamp(range.position);
      return 0;
    case TBM_SETPOS:
      range.position = range.clamp(static_cast<int>(lParam));
      return 0;
    case TBM_GETPOS:
      return range.position;
    case TBM_GETRANGEMIN:
      return range.minimum;
    case TBM_GETRANGEMAX:
      return range.maximum;
    case TBM_SETTICFREQ:
      range.ticFrequency = static_cast<int>(static_cast<LONG_PTR>(wParam));
      return 0;
    default:
      handled = false;
      return 0;
  }
}

template <class Handler>
LRESULT rangeProc(Handler handler, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard held(WindowTable::instance().lock());
    if (RangeModel* const range = controlOf<RangeModel>(window)) {
      bool handled = true;
      const LRESULT result = handler(*range, message, wParam, lParam, handled);
      if (handled) {
        return result;
      }
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

LRESULT progressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return rangeProc(progressMessage, window, message, wParam, lParam);
}

LRESULT trackbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return rangeProc(trackbarMessage, window, message, wParam, lParam);
}

int trackbarTicFrequency(HWND trackbar) {
  std::lock_guard held(WindowTable::instance().lock());
  Window* const window = WindowTable::instance().find(trackbar);
  const RangeModel* const range = controlOf<RangeModel>(trackbar);
  // Progress bars have a RangeModel too, so the control kind is checked as well. A null range ends
  // the test before window is read.
  return range != nullptr && window->windowClass->control == ControlKind::Trackbar ? range->ticFrequency : 0;
}

}  // namespace win32
