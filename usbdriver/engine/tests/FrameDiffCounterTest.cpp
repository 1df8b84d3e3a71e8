// The output-lead watchdog over sequences of leads: where its limits lie, and after how many output frames on
// or beyond a limit it asks for a restart.
#include "engine/FrameDiffCounter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "machine/LogSink.h"

namespace {

constexpr ULONG kBlock = 44;
constexpr LONG kWindow = 44100;

bool logHas(const char* text) {
  return machine::LogSink::instance().text().find(text) != std::string::npos;
}

// Drives the watchdog block by block: the input frames of each step bring the difference, after the output
// block, to the step's target lead.
class LeadDriver {
 public:
  explicit LeadDriver(LONG outputsInFlight) : mOutMax(outputsInFlight) { mCounter.init(&mOutMax, kWindow); }

  // The verdict of the output block that leaves the difference at target.
  bool step(LONG target) {
    const LONG input = target + static_cast<LONG>(kBlock) - mCounter.difference();
    EXPECT_GE(input, 0) << "a lead that rises by more than one block per step";
    if (input > 0) {
      mCounter.on_Input(static_cast<ULONG>(input));
    }
    const bool restart = mCounter.on_Output(kBlock);
    EXPECT_EQ(mCounter.difference(), target);
    return restart;
  }

  FrameDiffCounter mCounter;
  LONG mOutMax;
};

struct LeadCase {
  const char* name;
  std::vector<LONG> approach;  // leads stepped through once
  std::vector<LONG> cycle;     // leads repeated after it
  ULONG restartAfter;          // output blocks of the cycle until the restart; 0 for none within ten windows
};

// The test name of a case: its description with every other character than a letter or digit as '_'.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != 0; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
  }
  return name;
}

std::ostream& operator<<(std::ostream& out, const LeadCase& c) {
  return out << c.name;
}

class LeadSequences : public testing::TestWithParam<LeadCase> {};

// Three requests of 44 frames in flight: expected lead -132, limits -220 and -88.
TEST_P(LeadSequences, RestartOnlyWhenALimitHoldsTooLong) {
  const LeadCase& c = GetParam();
  LeadDriver driver(3);
  for (LONG lead : c.approach) {
    ASSERT_FALSE(driver.step(lead));
  }
  const ULONG limit = 10 * kWindow / kBlock;
  ULONG blocks = 0;
  bool restart = false;
  while (!restart && blocks < limit) {
    restart = driver.step(c.cycle[blocks % c.cycle.size()]);
    ++blocks;
  }
  EXPECT_EQ(restart ? blocks : 0u, c.restartAfter);
}

// At a limit a whole window (44100 frames) is needed, beyond it half a window; the approach already counted one
// block on the limit's side.
INSTANTIATE_TEST_SUITE_P(
    ThreeInFlight, LeadSequences,
    testing::Values(
        LeadCase{"expected", {-44, -88, -132}, {-132}, 0},
        LeadCase{"between the limits", {-44, -88, -132, -176}, {-176, -132, -100, -132}, 0},
        LeadCase{"on the low limit", {-44, -88, -132, -176, -220}, {-220}, 1002},
        LeadCase{"below the low limit", {-44, -88, -132, -176, -220, -264}, {-264}, 501},
        LeadCase{"below and on the low limit", {-44, -88, -132, -176, -220}, {-264, -220}, 1003},
        LeadCase{"on the high limit", {-44, -88}, {-88}, 1002}, LeadCase{"above the high limit", {-44}, {-44}, 501},
        LeadCase{"between both limits and back", {-44, -88, -132, -176, -220}, {-176, -132, -88, -132, -176, -220}, 0}),
    caseName<LeadCase>);

TEST(FrameDiffCounter, LimitsFollowTheBlockAndTheRequestsInFlight) {
  machine::LogSink::instance().clear();
  LeadDriver driver(3);
  driver.step(-44);
  EXPECT_EQ(driver.mCounter.expectedDifference(), -132);
  EXPECT_EQ(driver.mCounter.lowLimit(), -220);
  EXPECT_EQ(driver.mCounter.highLimit(), -88);
  EXPECT_TRUE(logHas("FrameDiffCounter *mpStreamingOutMax(3) changed(or init)\n"));
  EXPECT_TRUE(logHas("FrameDiffCounter mLastOut(0) changed to numFrames(44)\n"));
  EXPECT_TRUE(logHas("FrameDiffCounter limits: -220 to -88\n"));

  driver.mOutMax = 4;
  driver.step(-88);
  EXPECT_EQ(driver.mCounter.expectedDifference(), -176);
  EXPECT_EQ(driver.mCounter.lowLimit(), -264);
  EXPECT_EQ(driver.mCounter.highLimit(), -132);
  driver.mCounter.on_Output(48);
  EXPECT_EQ(driver.mCounter.expectedDifference(), -192);
  EXPECT_EQ(driver.mCounter.lowLimit(), -288);
  EXPECT_EQ(driver.mCounter.highLimit(), -144);
}

TEST(FrameDiffCounter, AWindowAtTheExpectedLeadResetsTheCountersAndStopsCounting) {
  machine::LogSink::instance().clear();
  LeadDriver driver(3);
  for (LONG lead : {-44, -88, -132, -176, -220}) {
    driver.step(lead);
  }
  for (ULONG i = 0; i < 500; ++i) {
    ASSERT_FALSE(driver.step(-220));
  }
  ULONG blocks = 0;
  while (driver.mCounter.framesAtExpected() != -1 && blocks < 2000) {
    driver.step(-132);
    ++blocks;
    if (blocks == 1) {
      EXPECT_EQ(driver.mCounter.framesAtExpected(), 44);
    }
  }
  EXPECT_EQ(blocks, (kWindow + kBlock - 1) / kBlock);
  EXPECT_TRUE(logHas("FrameDiffCounter detected expected state. reset counters.\n"));
  driver.step(-132);
  EXPECT_EQ(driver.mCounter.framesAtExpected(), -1);
  // The time on the low limit before the reset no longer counts: a whole window is needed again.
  ULONG atLow = 0;
  bool restart = false;
  while (!restart && atLow < 2000) {
    restart = driver.step(atLow == 0 ? -176 : -220);
    ++atLow;
  }
  EXPECT_EQ(atLow, 1 + (kWindow + kBlock - 1) / kBlock);
  EXPECT_TRUE(logHas("MUST RESTART (hit low) \n"));
}

TEST(FrameDiffCounter, InitClearsEverything) {
  LeadDriver driver(3);
  for (LONG lead : {-44, -88, -132, -176, -220, -264}) {
    driver.step(lead);
  }
  driver.mCounter.init(&driver.mOutMax, kWindow);
  EXPECT_EQ(driver.mCounter.difference(), 0);
  EXPECT_EQ(driver.mCounter.lowLimit(), 0);
  EXPECT_EQ(driver.mCounter.highLimit(), 0);
  EXPECT_EQ(driver.mCounter.expectedDifference(), 0);
  EXPECT_EQ(driver.mCounter.framesAtExpected(), -1);
}

}  // namespace

namespace {

// The input and the output completions run on two processors at once: no change of the difference is lost.
TEST(FrameDiffCounter, InputAndOutputAtOnceLoseNoFrames) {
  constexpr int kRounds = 200000;
  LONG outMax = 3;
  FrameDiffCounter counter;
  counter.init(&outMax, 1 << 30);
  std::thread input([&] {
    for (int i = 0; i < kRounds; ++i) {
      counter.on_Input(7);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    counter.on_Output(5);
  }
  input.join();
  EXPECT_EQ(counter.difference(), 2 * kRounds);
}

}  // namespace
