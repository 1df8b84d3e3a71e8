// Internal: the state of the modelled controls and their window procedures.
#pragma once

#include <string>
#include <vector>

#include "WindowTable.h"

namespace win32 {

struct ButtonModel final : ControlModel {
  WPARAM check = 0;
};

struct ComboBoxModel final : ControlModel {
  struct Item {
    std::string text;
    LPARAM data = 0;
  };
  std::vector<Item> items;
  int selection = -1;
};

struct RangeModel final : ControlModel {
  int minimum = 0;
  int maximum = 100;
  int position = 0;
  int ticFrequency = 1;
  int clamp(int value) const { return value < minimum ? minimum : (value > maximum ? maximum : value); }
};

struct TabControlModel final : ControlModel {
  struct Item {
    std::string text;
    LPARAM parameter = 0;
  };
  std::vector<Item> items;
  int selection = -1;
};

// The control model of window when it is a T; call under the window lock.
template <class T>
T* controlOf(HWND window) {
  Window* const found = WindowTable::instance().find(window);
  return found != nullptr ? dynamic_cast<T*>(found->control.get()) : nullptr;
}

LRESULT buttonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT comboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT progressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT trackbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT tabControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace win32
