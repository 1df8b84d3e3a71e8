// The id word of every control the library makes: the kind in the low 16 bits, flags above.
#pragma once

#include <cstdint>

#include "win32/WindowTypes.h"

enum ControlKind : int32_t {
  kKindPlain = 0,  // edit, static text, bitmap static, progress bar
  kKindCheckBox = 1,
  kKindRadio = 2,  // radio button, group box
  kKindPushButton = 3,
  kKindComboBox = 4,
  kKindTabControl = 5,
  kKindSlider = 6,
};

// Push button: ends the dialog with 1 (default) or 2 (cancel, checked first).
inline constexpr LONG_PTR kIdDefaultButton = 1 << 16;
inline constexpr LONG_PTR kIdCancelButton = 1 << 17;
// Slider: every notification is passed on, not only the end of a drag.
inline constexpr LONG_PTR kIdSliderAllNotifications = 1 << 16;

constexpr int32_t controlKindOf(LONG_PTR idWord) {
  return static_cast<int32_t>(idWord & 0xFFFF);
}

constexpr LONG_PTR pushButtonId(bool isDefault, bool isCancel) {
  return kKindPushButton | (isDefault ? kIdDefaultButton : 0) | (isCancel ? kIdCancelButton : 0);
}

// The notify-mode byte in bits 16-23.
constexpr LONG_PTR sliderId(uint8_t notifyMode) {
  return kKindSlider | (static_cast<LONG_PTR>(notifyMode) << 16);
}
