// The files a test's client processes hold open on tarvusb's devices, closed together when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/LogSink.h"
#include "machine/Process.h"
#include "testing/MachineThreads.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"

namespace systest {

class OpenFiles {
 public:
  // Opens path in process, expecting it to open; the handle, kept to be closed (INVALID_HANDLE_VALUE too).
  HANDLE open(const std::shared_ptr<machine::Process>& process, const std::u16string& path,
              DWORD access = GENERIC_READ | GENERIC_WRITE) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    testkit::runIn(process, [&] { handle = CreateFileW(path.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr); });
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << machine::LogSink::instance().text();
    mOpen.emplace_back(process, handle);
    return handle;
  }

  // Closes handle in process now, expecting the close to succeed.
  void close(const std::shared_ptr<machine::Process>& process, HANDLE handle) {
    testkit::runIn(process, [handle] { EXPECT_TRUE(CloseHandle(handle)); });
    std::erase_if(mOpen, [handle](const auto& entry) { return entry.second == handle; });
  }

  // Closes every file still kept, each in the process that opened it.
  void closeAll() {
    for (auto& [process, handle] : mOpen) {
      testkit::runIn(process, [handle = handle] { CloseHandle(handle); });
    }
    mOpen.clear();
  }

 private:
  std::vector<std::pair<std::shared_ptr<machine::Process>, HANDLE>> mOpen;
};

}  // namespace systest
