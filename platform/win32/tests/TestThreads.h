// Starting Win32 threads from lambdas, for tests.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "win32/Threads.h"

namespace testing_threads {

inline DWORD runBody(LPVOID parameter) {
  const std::unique_ptr<std::function<DWORD()>> body(static_cast<std::function<DWORD()>*>(parameter));
  return (*body)();
}

// CreateThread in the calling process running body; null when creation fails.
inline HANDLE startThread(std::function<DWORD()> body, DWORD* threadId = nullptr) {
  auto* parameter = new std::function<DWORD()>(std::move(body));
  HANDLE thread = CreateThread(nullptr, 0, runBody, parameter, 0, threadId);
  if (thread == nullptr) {
    delete parameter;
  }
  return thread;
}

}  // namespace testing_threads
