// A kernel system thread running a test's body, with a referenced thread object to wait on.
#pragma once

#include <functional>

#include "platform/WinTypes.h"

namespace testkit {

class SystemThread {
 public:
  explicit SystemThread(std::function<void()> body);
  // Joins the thread and drops the reference.
  ~SystemThread();
  SystemThread(const SystemThread&) = delete;
  SystemThread& operator=(const SystemThread&) = delete;

  void join();

 private:
  static VOID entry(PVOID context);

  std::function<void()> mBody;
  PVOID mpObject = nullptr;
};

}  // namespace testkit
