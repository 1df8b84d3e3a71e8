// The driver's buffer switches on a device that delivers nothing itself: how many host switches a wake gives, the
// backlog skipped without the host, the positions handed with each switch, the ARS rates refused, and the
// latencies and their change notice following the host's buffer size.
#include <gtest/gtest.h>

#include <vector>

#include "VLAsioDriver.h"
#include "VLWinDevice.h"
#include "machine/LogSink.h"

namespace {

constexpr int32_t kFrames = 256;

// What the host side saw: one position for each buffer switch, the selector of each message in
// order of arrival, and the answer the host is to give to a latency change, where 0 means not
// taken.
struct Recorder {
  std::vector<uint64_t> positions;
  std::vector<int32_t> messages;
  int32_t latencyAnswer = 0;
};
// The ASIO callbacks carry no user pointer, so they reach the current test's recorder through this
// global.
Recorder* gRecorder = nullptr;

// This callback is given no position, so it records ~0 as a mark that the plain switch ran and not
// the one with time info.
void onSwitch(int32_t, ASIOBool) {
  gRecorder->positions.push_back(~0ull);
}
void onRate(ASIOSampleRate) {}
// Answering 1 to the time info question is what lets the driver use onSwitchTimeInfo; a selector
// not handled here is answered with 0.
int32_t onMessage(int32_t selector, int32_t, void*, double*) {
  gRecorder->messages.push_back(selector);
  return selector == kAsioSupportsTimeInfo ? 1 : selector == kAsioLatenciesChanged ? gRecorder->latencyAnswer : 0;
}
ASIOTime* onSwitchTimeInfo(ASIOTime* time, int32_t, ASIOBool) {
  gRecorder->positions.push_back(asioValue(time->timeInfo.samplePosition));
  return time;
}

// Holds one reference to the driver from SetUp to TearDown and frees it through Release, not
// delete. The recorder is set before the driver exists and cleared after the release, so a
// callback in between finds it.
class DriverSwitches : public testing::Test {
 protected:
  void SetUp() override {
    gRecorder = &mRecorder;
    mDriver = new VLAsioDriver(nullptr);
    mDriver->AddRef();
  }
  void TearDown() override {
    mDriver->Release();
    gRecorder = nullptr;
  }

  // Asks for one input and one output, both channel 0. The infos and callbacks are members, so
  // they outlive this call; a test that changes a callback does so before calling it.
  ASIOError createBuffers(int32_t frames) {
    mInfos = {{ASIOTrue, 0, {nullptr, nullptr}}, {ASIOFalse, 0, {nullptr, nullptr}}};
    return mDriver->createBuffers(mInfos.data(), static_cast<int32_t>(mInfos.size()), frames, &mCallbacks);
  }

  Recorder mRecorder;
  ASIOCallbacks mCallbacks{onSwitch, onRate, onMessage, onSwitchTimeInfo};
  std::vector<ASIOBufferInfo> mInfos;
  VLAsioDriver* mDriver = nullptr;
  VLWinDevice mDevice{nullptr, "\\\\?\\none", 0};
};

// One wake: the frames reported as available, the host switches expected from it, and the position
// of the first switch, not compared when none is expected.
struct WakeCase {
  uint32_t available;
  size_t switches;
  uint64_t position;  // the sample position after the buffer the host gets
};

class DriverWakes : public DriverSwitches, public testing::WithParamInterface<WakeCase> {};

TEST_P(DriverWakes, RunOneHostSwitchAfterSkippingTheBacklogBeyond64Buffers) {
  const WakeCase& c = GetParam();
  ASSERT_EQ(createBuffers(kFrames), ASE_OK);
  ASSERT_EQ(mDriver->start(), ASE_OK);
  mDriver->processAvailable(mDevice, c.available);
  ASSERT_EQ(mRecorder.positions.size(), c.switches) << c.available;
  if (c.switches != 0) {
    EXPECT_EQ(mRecorder.positions.front(), c.position);
  }
}

// Only whole buffers count: 255 frames give nothing and 511 give one switch. Up to 64 buffers
// nothing is skipped. With 65 one is skipped, so the host gets the second, at position 512; with
// 70 six are skipped and the position is 7 x 256 = 1792, and 255 further frames change nothing.
INSTANTIATE_TEST_SUITE_P(Backlogs, DriverWakes,
                         testing::Values(WakeCase{kFrames - 1, 0, 0}, WakeCase{kFrames, 1, kFrames},
                                         WakeCase{2 * kFrames - 1, 1, kFrames}, WakeCase{64 * kFrames, 1, kFrames},
                                         WakeCase{65 * kFrames, 1, 2 * kFrames}, WakeCase{70 * kFrames, 1, 7 * kFrames},
                                         WakeCase{70 * kFrames + kFrames - 1, 1, 7 * kFrames}));

TEST_F(DriverSwitches, SwitchesHandTheHostConsecutiveBuffers) {
  ASSERT_EQ(createBuffers(kFrames), ASE_OK);
  ASSERT_EQ(mDriver->start(), ASE_OK);
  for (int i = 0; i < 3; ++i) {
    mDriver->processAvailable(mDevice, kFrames);
  }
  EXPECT_EQ(mRecorder.positions, (std::vector<uint64_t>{kFrames, 2 * kFrames, 3 * kFrames}));
  mDriver->stop();
  // The buffers still exist after stop, so it is the stopped state alone that holds the switch
  // back, and the later start needs no new createBuffers.
  mDriver->processAvailable(mDevice, kFrames);
  EXPECT_EQ(mRecorder.positions.size(), 3u) << "no switch when stopped";
  ASSERT_EQ(mDriver->start(), ASE_OK);
  mDriver->processAvailable(mDevice, kFrames);
  EXPECT_EQ(mRecorder.positions.back(), kFrames) << "start resets the position";
}

TEST_F(DriverSwitches, WithoutTimeInfoTheHostsBufferSwitchIsCalled) {
  // The host still answers that it supports time info, yet with this pointer null the driver has
  // to fall back to bufferSwitch.
  mCallbacks.bufferSwitchTimeInfo = nullptr;
  ASSERT_EQ(createBuffers(kFrames), ASE_OK);
  ASSERT_EQ(mDriver->start(), ASE_OK);
  mDriver->processAvailable(mDevice, kFrames);
  EXPECT_EQ(mRecorder.positions, std::vector<uint64_t>{~0ull});
}

TEST_F(DriverSwitches, ArsRatesAreRefusedForWantOfAConverter) {
  const struct {
    uint32_t rate;
    bool accepted;
  } cases[] = {{48000, false}, {44100, false}, {96000, false}, {0, true}};
  // 0 turns the ARS path off and is the one value accepted; after a refusal the rate still reads
  // 0.
  for (const auto& c : cases) {
    EXPECT_EQ(mDriver->setArsSampleRate(c.rate), c.accepted) << c.rate;
    EXPECT_EQ(mDriver->arsSampleRate(), 0u) << c.rate;
  }
  EXPECT_FALSE(mDriver->arsProcess(mDevice)) << "the ARS path is off";
  ASSERT_EQ(createBuffers(kFrames), ASE_OK);
  ASSERT_EQ(mDriver->start(), ASE_OK);
  machine::LogSink::instance().clear();
  // The same 0 that was accepted before is refused once the driver runs. The log was cleared just
  // above, so the line found comes from this call.
  EXPECT_FALSE(mDriver->setArsSampleRate(0));
  EXPECT_NE(machine::LogSink::instance().text().find("ERROR VLAsioDriver::setArsSampleRate while running\n"),
            std::string::npos);
  EXPECT_EQ(mDriver->deviceTriggerFrames(), static_cast<uint32_t>(kFrames));
}

// Without a device the figures still follow the host's buffer size; a change is announced, and a host that does
// not take the announcement is asked for a reset.
TEST_F(DriverSwitches, LatenciesFollowTheBufferSizeAndTheirChangeIsAnnounced) {
  int32_t input = 0;
  int32_t output = 0;
  // Before any buffers exist the figures already assume 256 frames: input 132 + 256 + 4 = 392, and
  // output 1194 + 340 - 392 = 1142, with 1194 as the output offset. That is why creating 256-frame
  // buffers below announces nothing.
  ASSERT_EQ(mDriver->getLatencies(&input, &output), ASE_OK);
  EXPECT_EQ(input, 392);
  EXPECT_EQ(output, 1142);
  ASSERT_EQ(createBuffers(kFrames), ASE_OK);
  EXPECT_EQ(mRecorder.messages, std::vector<int32_t>{kAsioSupportsTimeInfo}) << "unchanged: nothing announced";
  ASSERT_EQ(mDriver->disposeBuffers(), ASE_OK);
  mRecorder.messages.clear();
  ASSERT_EQ(createBuffers(512), ASE_OK);
  ASSERT_EQ(mDriver->getLatencies(&input, &output), ASE_OK);
  EXPECT_EQ(mDriver->latencies().outputOffset, 1582u);
  EXPECT_EQ(input, 132 + 512 + 4);
  EXPECT_EQ(output, 1582 + 340 - (132 + 512 + 4));
  // The order matters: the change is announced first, and the reset is requested only because the
  // recorder answered 0.
  EXPECT_EQ(mRecorder.messages,
            (std::vector<int32_t>{kAsioSupportsTimeInfo, kAsioLatenciesChanged, kAsioResetRequest}));
  ASSERT_EQ(mDriver->disposeBuffers(), ASE_OK);
  mRecorder.messages.clear();
  mRecorder.latencyAnswer = 1;
  ASSERT_EQ(createBuffers(1024), ASE_OK);
  EXPECT_EQ(mRecorder.messages, (std::vector<int32_t>{kAsioSupportsTimeInfo, kAsioLatenciesChanged}))
      << "taken: no reset asked";
}

TEST_F(DriverSwitches, PreviewComputesAnotherModeAndRateWithoutChangingTheDriver) {
  // 10 frames is outside the accepted range, so the preview puts the driver's own 256 into the
  // record. The output figure follows the same rule as the driver's: 2192 + 340 - 500 = 2032.
  LatencyRecord record{10, 1, 0, 0, 0};
  DeviceSettings status{};
  mDriver->previewLatencies(6, 48000, record, &status);
  EXPECT_EQ(record.bufferFrames, 256u) << "out of range: the driver's buffer";
  EXPECT_EQ(record.outputOffset, 2192u);
  EXPECT_EQ(record.inputLatency, 500u);
  EXPECT_EQ(record.outputLatency, 2032u);
  EXPECT_EQ(status.mChannels.mSampleRate, 48000u);
  EXPECT_EQ(status.mPerformance.mUsbLen, 5u);
  EXPECT_EQ(status.mPerformance.mUsbNum, 4u);
  EXPECT_EQ(status.mChannels.mInChannels, 2u);
  EXPECT_EQ(status.mChannels.getOutResolution(), 24u);
  EXPECT_EQ(mDriver->latencies().outputOffset, 1194u) << "the driver's own figures stay";
  LatencyRecord large{8192, 1, 0, 0, 0};
  // 8192 frames is refused at the other end of the range, and a null status is allowed when only
  // the latencies are wanted.
  mDriver->previewLatencies(0, 44100, large, nullptr);
  EXPECT_EQ(large.bufferFrames, 256u);
  EXPECT_EQ(large.outputOffset, 268u) << "index 0 leaves a zero mode: a period of 0, no stall";
}

}  // namespace
