/*
 * Answers message boxes without showing anything: each accepted call is recorded, then a policy
 * function picks the button, or the box's default button is returned when no policy is set. The
 * policy and the record live in one shared state behind one lock.
 */
#include "win32/MessageBox.h"

#include <array>
#include <mutex>

#include "win32/Errors.h"
#include "win32/WindowingTestHooks.h"

namespace {

struct MessageBoxState {
  std::mutex lock;
  std::function<int(const win32::MessageBoxCall&)> policy;
  std::vector<win32::MessageBoxCall> calls;
};

MessageBoxState& boxes() {
  static MessageBoxState state;
  return state;
}

// The buttons of each button set, left to right.
constexpr std::array<std::array<int, 3>, 6> kButtons{{{IDOK, 0, 0},
                                                      {IDOK, IDCANCEL, 0},
                                                      {IDABORT, IDRETRY, IDIGNORE},
                                                      {IDYES, IDNO, IDCANCEL},
                                                      {IDYES, IDNO, 0},
                                                      {IDRETRY, IDCANCEL, 0}}};

int defaultButton(UINT type) {
  const auto& buttons = kButtons[type & 0xF];
  // Bits 8 to 11 number the default button from zero. Type 0x104 takes row 4 and index 1, so IDNO;
  // 0x204 lands on that row's zero padding and falls back to the first button, IDYES.
  const UINT chosen = (type >> 8) & 0xF;
  return chosen < buttons.size() && buttons[chosen] != 0 ? buttons[chosen] : buttons[0];
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  // Refused before recording, since defaultButton indexes kButtons with these bits unchecked.
  if ((type & 0xF) >= kButtons.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  win32::MessageBoxCall call{owner, text != nullptr ? text : "", caption != nullptr ? caption : "Error", type};
  std::function<int(const win32::MessageBoxCall&)> policy;
  {
    MessageBoxState& state = boxes();
    std::lock_guard held(state.lock);
    state.calls.push_back(call);
    // Copied out so the policy runs without the lock; a policy that itself opens a message box
    // would otherwise block on it.
    policy = state.policy;
  }
  return policy ? policy(call) : defaultButton(type);
}

namespace win32 {

void setMessageBoxPolicy(std::function<int(const MessageBoxCall&)> policy) {
  MessageBoxState& state = boxes();
  std::lock_guard held(state.lock);
  state.policy = std::move(policy);
}

std::vector<MessageBoxCall> messageBoxCalls() {
  MessageBoxState& state = boxes();
  std::lock_guard held(state.lock);
  return state.calls;
}

void clearMessageBoxCalls() {
  MessageBoxState& state = boxes();
  std::lock_guard held(state.lock);
  state.calls.clear();
}

}  // namespace win32
