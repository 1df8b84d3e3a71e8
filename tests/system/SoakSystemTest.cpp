// The soak from a fixed seed: a minute of machine time (less in the sanitizer builds) with both stream hosts,
// both ASIO hosts, the sound service and the MIDI service streaming and a change every few seconds; a failing run
// prints the tarvsoak command that replays it.
#include <gtest/gtest.h>

#include <iostream>

#include "SoakRun.h"
#include "machine/LogSink.h"
#include "testing/VirtualTime.h"

namespace systest {
namespace {

constexpr std::uint64_t kSeed = 20261219;
// The sanitizer builds run the machine several times slower: their soaks are shorter.
#if defined(__SANITIZE_THREAD__)
constexpr LONGLONG kSoakMs = 15'000;
constexpr LONGLONG kFaultSoakMs = 15'000;
// A seed whose first two steps commit faults: kSeed's first come after the quarter minute.
constexpr std::uint64_t kFaultSeed = 1;
#elif defined(__SANITIZE_ADDRESS__)
constexpr LONGLONG kSoakMs = 30'000;
constexpr LONGLONG kFaultSoakMs = 30'000;
constexpr std::uint64_t kFaultSeed = kSeed;
#else
constexpr LONGLONG kSoakMs = 60'000;
constexpr LONGLONG kFaultSoakMs = 30'000;
constexpr std::uint64_t kFaultSeed = kSeed;
#endif
// Frames at the lower rate in the given share of the soak's machine time.
constexpr std::uint64_t framesIn(LONGLONG ms, double share) {
  return static_cast<std::uint64_t>(static_cast<double>(ms) * share * 44.1);
}

class SoakSystemTest : public testkit::VirtualTimeTest {};

TEST_F(SoakSystemTest, AMinuteOfChangesLosesNoFrameAndLeavesNothingBehind) {
  soak::SoakOptions options;
  options.seed = kSeed;
  options.simulatedMs = kSoakMs;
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
  EXPECT_GE(report.changes.size(), static_cast<std::size_t>(kSoakMs / 6'000)) << "a change every two to five seconds";
  EXPECT_GT(report.framesChecked, 2 * framesIn(kSoakMs, 0.66)) << "both hosts streamed most of the soak";
  // A ZV device unplugged and plugged back leaves the stream hosts streaming as they were.
  std::size_t zvCycles = 0;
  for (const std::string& change : report.changes) {
    zvCycles += change.find("the ZV device") != std::string::npos ? 1 : 0;
  }
  EXPECT_GT(report.stretches, report.changes.size() - zvCycles) << "every change ended with the hosts streaming again";
  EXPECT_GT(report.asioFramesHeard, 2 * framesIn(kSoakMs, 0.5)) << "both ASIO hosts streamed most of the soak";
  EXPECT_GT(report.asioStretches, 2u);
  EXPECT_GT(report.soundFramesHeard, framesIn(kSoakMs, 0.33)) << "the sound service streamed most of the soak";
  EXPECT_GT(report.midiSent, static_cast<std::uint64_t>(kSoakMs / 1000)) << "the MIDI service sent all along";
  EXPECT_EQ(report.midiDelivered, report.midiSent) << "every note reached the ZV device, in order";
  EXPECT_EQ(report.midiReturned, report.midiSent) << "every note of the ZV device reached the MIDI service, in order";
}

// The seeded fault plan over the same configuration: faults among the changes; every one ends with every stream
// hearing itself again.
TEST_F(SoakSystemTest, HalfAMinuteOfFaultsAndChangesEndsWithEveryStreamBack) {
  soak::SoakOptions options;
  options.seed = kFaultSeed;
  options.simulatedMs = kFaultSoakMs;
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
  EXPECT_GT(report.asioFramesHeard, 0u);
}

}  // namespace
}  // namespace systest
