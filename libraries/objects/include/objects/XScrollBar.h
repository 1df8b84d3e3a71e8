// XScrollBar: the position arithmetic of a scroll bar. The position and page always keep position + page at or
// below the maximum.
#pragma once

#include <cstdint>

#include "objects/Rect.h"
#include "objects/VLControl.h"

class XScrollBar : public VLControl {
 public:
  // The rectangle is not used: the bar has no window of its own.
  XScrollBar(const Rect& rect, int32_t orientation);
  ~XScrollBar() override;

  virtual bool hook10();
  virtual bool hook11();
  virtual bool hook12();
  virtual void hook13();

  // A maximum below the minimum becomes the minimum; a position above the maximum becomes maximum - 1, then one
  // below the minimum the minimum; a page reaching past the maximum is cut to maximum - position.
  void setRange(int32_t minimum, int32_t maximum, int32_t position, int32_t page);
  // One line or one page back or forward, within the range.
  void step(bool backward, bool byPage);
  int32_t position() const { return miPosition; }

  int32_t orientation() const { return miOrientation; }
  int32_t minimum() const { return miMinimum; }
  int32_t maximum() const { return miMaximum; }
  int32_t page() const { return miPage; }

 private:
  int32_t miOrientation;
  int32_t miMinimum = 0;
  int32_t miMaximum = 0;
  int32_t miPosition = 0;
  int32_t miPage = 0;
  [[maybe_unused]] int32_t miReserved1 = 0;
  [[maybe_unused]] int32_t miReserved2 = 0;
};
