// Rect: a control's position and size in its parent's client area.
#pragma once

#include <cstdint>

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;

  Rect() = default;
  Rect(int32_t left, int32_t top, int32_t w, int32_t h) : x(left), y(top), width(w), height(h) {}
  // From the top-left and bottom-right corners.
  static Rect fromCorners(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return Rect(left, top, right - left, bottom - top);
  }
};
