// One-line helpers for combo boxes, buttons, progress bars, sliders and windows; the window handle comes first.
#pragma once

#include <cstdint>

#include "win32/WindowTypes.h"

namespace combo {
int32_t addString(HWND box, const char* text);
// The new item's index; its data is set when the index is not negative.
int32_t addItem(HWND box, const char* text, LPARAM data);
int32_t currentIndex(HWND box);
// The selected item's data, or defaultData without a selection.
LPARAM currentData(HWND box, LPARAM defaultData);
int32_t count(HWND box);
LPARAM itemData(HWND box, int32_t index);
void setItemData(HWND box, int32_t index, LPARAM data);
void resetContent(HWND box);
void setCurrent(HWND box, int32_t index);
// Selects the first item with data; false (selection unchanged) when there is none.
bool selectByData(HWND box, LPARAM data);
}  // namespace combo

namespace button {
bool isChecked(HWND box);
// Null handles are ignored.
void setChecked(HWND box, bool on);
}  // namespace button

namespace progress {
void setRange(HWND bar, int32_t minimum, int32_t maximum);
// Posted when post, else sent.
void setPosition(HWND bar, int32_t position, bool post);
int32_t position(HWND bar);
}  // namespace progress

// Slider values are negated, so that a reversed trackbar shows the maximum at the top or left.
namespace slider {
// The TBM_SETRANGE word: low -maximum, high -minimum.
LPARAM rangeWord(int32_t minimum, int32_t maximum);
// The value of a TBM_GETPOS answer (read as a 16-bit value).
int32_t valueOfPosition(LRESULT position);
void setRange(HWND bar, int32_t minimum, int32_t maximum);
void setTickFrequency(HWND bar, int32_t frequency);
void setPosition(HWND bar, int32_t value);
int32_t position(HWND bar);
}  // namespace slider

namespace window {
void destroy(HWND handle);
// Null handles are ignored.
void enable(HWND handle, bool on);
// False for null.
bool isEnabled(HWND handle);
// buffer := the text (at most size - 1 characters), or "" when it cannot be read.
void getText(HWND handle, char* buffer, int32_t size);
void setText(HWND handle, const char* text);
bool isVisible(HWND handle);
}  // namespace window
