// A fixture with the core library initialised for the test, in virtual time, and its log cleared. Header only:
// the test links the core library flavour (user or kernel) it tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "machine/Clock.h"
#include "machine/LogSink.h"
#include "vncore/VnCore.h"

namespace testkit {

class CoreModule : public ::testing::Test {
 protected:
  void SetUp() override {
    VnCore::init("core_tests");
    machine::LogSink::instance().clear();
  }
  void TearDown() override { Core::term(); }

  static std::string log() { return machine::LogSink::instance().text(); }
  static void clearLog() { machine::LogSink::instance().clear(); }

  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
};

}  // namespace testkit
