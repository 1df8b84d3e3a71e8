// A fixture with the kernel flavour of the core library initialised for the test, in virtual time, its log
// cleared, and helpers for system threads.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "machine/Clock.h"
#include "machine/LogSink.h"
#include "nt/Ntddk.h"
#include "vncore/VnCore.h"

namespace vncore_kernel_test {

class KernelCoreModule : public ::testing::Test {
 protected:
  void SetUp() override {
    VnCore::init("vncore_kernel_tests");
    machine::LogSink::instance().clear();
  }
  void TearDown() override { Core::term(); }

  static std::string log() { return machine::LogSink::instance().text(); }

  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
};

// A system thread running body, with a referenced thread object to wait on.
class SystemThread {
 public:
  explicit SystemThread(std::function<void()> body) : mBody(std::move(body)) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    EXPECT_EQ(PsCreateSystemThread(&handle, 0, &attributes, nullptr, nullptr, entry, this), STATUS_SUCCESS);
    EXPECT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &mpObject, nullptr),
              STATUS_SUCCESS);
    ZwClose(handle);
  }
  ~SystemThread() {
    join();
    ObDereferenceObject(mpObject);
  }
  SystemThread(const SystemThread&) = delete;
  SystemThread& operator=(const SystemThread&) = delete;

  void join() { KeWaitForSingleObject(mpObject, Executive, KernelMode, FALSE, nullptr); }

 private:
  static VOID entry(PVOID context) { static_cast<SystemThread*>(context)->mBody(); }

  std::function<void()> mBody;
  PVOID mpObject = nullptr;
};

}  // namespace vncore_kernel_test
