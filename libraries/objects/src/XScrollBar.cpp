/*
 * Keeps a scroll position and page size within a range and moves the position by single steps or
 * pages. Both setRange and step compute in 64 bits, so sums near the int32_t limits do not
 * overflow.
 */
#include "objects/XScrollBar.h"

XScrollBar::XScrollBar(const Rect&, int32_t orientation) : miOrientation(orientation) {
  setRange(0, 0, 0, 0);
}

XScrollBar::~XScrollBar() = default;

bool XScrollBar::hook10() {
  return false;
}

bool XScrollBar::hook11() {
  return false;
}

bool XScrollBar::hook12() {
  return false;
}

void XScrollBar::hook13() {}

void XScrollBar::setRange(int32_t minimum, int32_t maximum, int32_t position, int32_t page) {
  maximum = maximum < minimum ? minimum : maximum;
  // Order matters, as the page is cut against the corrected position: range 0 to 10, position 12,
  // page 5 gives position 9 and page 1.
  position = position > maximum ? maximum - 1 : position;
  position = position < minimum ? minimum : position;
  if (static_cast<int64_t>(position) + page > maximum) {
    page = maximum - position;
  }
  miMinimum = minimum;
  miMaximum = maximum;
  miPosition = position;
  miPage = page;
}

void XScrollBar::step(bool backward, bool byPage) {
  const int64_t end = static_cast<int64_t>(miPosition) + miPage;
  if (backward) {
    if (miPosition > miMinimum) {
      const int64_t moved = static_cast<int64_t>(miPosition) - (byPage ? miPage : 1);
      miPosition = static_cast<int32_t>(moved < miMinimum ? miMinimum : moved);
    }
    return;
  }
  if (end >= miMaximum) {
    return;
  }
  if (!byPage) {
    ++miPosition;
    return;
  }
  const int64_t moved = end;
  // The last page stays full: position 85, page 10, maximum 100 moves to 90.
  miPosition = static_cast<int32_t>(moved + miPage > miMaximum ? static_cast<int64_t>(miMaximum) - miPage : moved);
}
