// The soak from a fixed seed: a minute of machine time with both stream hosts and the sound service streaming and
// a change every few seconds; a failing run prints the tarvsoak command that replays it.
#include <gtest/gtest.h>

#include <iostream>

#include "SoakRun.h"
#include "machine/LogSink.h"
#include "testing/VirtualTime.h"

namespace systest {
namespace {

constexpr std::uint64_t kSeed = 20261219;

class SoakSystemTest : public testkit::VirtualTimeTest {};

TEST_F(SoakSystemTest, AMinuteOfChangesLosesNoFrameAndLeavesNothingBehind) {
  soak::SoakOptions options;
  options.seed = kSeed;
  options.simulatedMs = 60'000;
  const soak::SoakReport report = soak::runSoak(options);
  for (const std::string& failure : report.failures) {
    ADD_FAILURE() << failure;
  }
  if (!report.passed()) {
    for (const std::string& change : report.changes) {
      std::cout << change << "\n";
    }
    std::cout << soak::replayLine(report, "tarvsoak") << "\n";
  }
  EXPECT_GE(report.changes.size(), 10u) << "a change every two to five seconds";
  EXPECT_GT(report.framesChecked, 2u * 40 * 44100) << "both hosts streamed most of the minute";
  EXPECT_GT(report.stretches, report.changes.size()) << "every change ended with the hosts streaming again";
  EXPECT_GT(report.soundFramesHeard, 20u * 44100) << "the sound service streamed most of the minute";
}

// The seeded fault plan over the same configuration: faults among the changes; every one ends with every stream
// hearing itself again.
TEST_F(SoakSystemTest, HalfAMinuteOfFaultsAndChangesEndsWithEveryStreamBack) {
  soak::SoakOptions options;
  options.seed = kSeed;
  options.simulatedMs = 30'000;
  options.faults = true;
  const soak::SoakReport report = soak::runSoak(options);
  for (const std::string& failure : report.failures) {
    ADD_FAILURE() << failure;
  }
  if (!report.passed()) {
    std::cout << soak::replayLine(report, "tarvsoak") << "\n";
  }
  std::size_t faults = 0;
  for (const std::string& change : report.changes) {
    faults += change.find("fault:") != std::string::npos ? 1 : 0;
  }
  EXPECT_GE(faults, 2u);
  EXPECT_GT(report.soundFramesHeard, 0u);
}

}  // namespace
}  // namespace systest
