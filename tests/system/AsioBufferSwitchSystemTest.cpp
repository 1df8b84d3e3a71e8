// The ASIO driver's buffer switches on a streaming device in virtual time: a host that streams N ms gets the
// switches of N x rate / 1000 frames, each buffer in turn; the outputReady handshake costs nothing when the host
// answers and 3 ms with a log line per switch when it does not; the time stamps follow the machine clock.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "VLAsioDriver.h"
#include "hardware/FamilyModel.h"
#include "hardware/IsoStreams.h"
#include "machine/Clock.h"
#include "machine/LogSink.h"

namespace systest {
namespace {

constexpr int32_t kFrames = 256;
constexpr char kTimeout[] = "VLAsioDriver::doBufferSwitch ... timeout\n";

enum class OutputReady { never, answered, silent };

struct SwitchRecord {
  machine::Ticks at;
  uint64_t position;
  int64_t systemTime;
};

// What the host's callbacks saw; the callbacks carry no context, so one host at a time.
struct HostRecord {
  std::mutex lock;
  std::vector<SwitchRecord> switches;
  VLAsioDriver* driver = nullptr;
  OutputReady outputReady = OutputReady::never;

  size_t count() {
    std::lock_guard guard(lock);
    return switches.size();
  }
};
HostRecord* gHost = nullptr;

ASIOTime* onSwitchTimeInfo(ASIOTime* time, int32_t, ASIOBool) {
  {
    std::lock_guard guard(gHost->lock);
    gHost->switches.push_back({machine::Clock::now(), asioValue(time->timeInfo.samplePosition),
                               static_cast<int64_t>(asioValue(time->timeInfo.systemTime))});
  }
  if (gHost->outputReady == OutputReady::answered) {
    gHost->driver->outputReady();
  }
  return time;
}
void onSwitch(int32_t, ASIOBool) {}
void onRate(ASIOSampleRate) {}
int32_t onMessage(int32_t selector, int32_t, void*, double*) {
  return selector == kAsioSupportsTimeInfo ? 1 : 0;
}

class AsioBufferSwitchSystemTest : public SystemMachine, public testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    gHost = &mHost;
    mFamily = hardware::familyModel(hardware::FamilyKey::classCompliant2);
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(mFamily.key);
    bind(hardwareId(identity.idVendor, identity.idProduct));
    mStreams = hardware::IsoStreams::attach(mFamily);
    for (UCHAR address : {audioIn(), audioOut()}) {
      mStreams->setFormat(address, {2, 4});
    }
    mDevice = plug(mFamily.device);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    mDriver = new VLAsioDriver(nullptr);
    mDriver->AddRef();
    mHost.driver = mDriver;
    ASSERT_EQ(mDriver->init(nullptr), ASIOTrue);
  }

  void TearDown() override {
    if (mDriver != nullptr) {
      mDriver->stop();
      mDriver->disposeBuffers();
      EXPECT_EQ(mDriver->Release(), 0u);
    }
    gHost = nullptr;
    if (physicalDevice() != nullptr) {
      unplug();
    }
    SystemMachine::TearDown();
  }

  UCHAR audioIn() const { return mFamily.role(hardware::EndpointUse::audioIn)->address; }
  UCHAR audioOut() const { return mFamily.role(hardware::EndpointUse::audioOut)->address; }

  // Rate, buffers of 2 x 2 channels and start.
  void startHost(uint32_t rate) {
    ASSERT_EQ(mDriver->setSampleRate(rate), ASE_OK) << log();
    mInfos = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
    ASSERT_EQ(mDriver->createBuffers(mInfos.data(), 4, kFrames, &mCallbacks), ASE_OK) << log();
    ASSERT_EQ(mDriver->start(), ASE_OK);
  }

  uint64_t inputFramesSent() const { return mStreams->totals(audioIn()).frames; }

  HostRecord mHost;
  ASIOCallbacks mCallbacks{onSwitch, onRate, onMessage, onSwitchTimeInfo};
  std::vector<ASIOBufferInfo> mInfos;
  VLAsioDriver* mDriver = nullptr;
  hardware::FamilyModel mFamily;
  std::shared_ptr<hardware::IsoStreams> mStreams;
  PDEVICE_OBJECT mDevice = nullptr;
};

// Over N ms the device sends N x rate / 1000 input frames, and the host gets one switch per buffer of them, each
// buffer after the one before.
TEST_P(AsioBufferSwitchSystemTest, NMillisecondsGiveTheirFramesAndOneSwitchPerBuffer) {
  const uint32_t rate = GetParam();
  startHost(rate);
  sleepMs(100);
  const uint64_t framesBefore = inputFramesSent();
  const size_t switchesBefore = mHost.count();
  ASSERT_GT(switchesBefore, 0u) << log();
  constexpr LONGLONG kMs = 1000;
  sleepMs(kMs);
  const uint64_t frames = inputFramesSent() - framesBefore;
  const size_t switches = mHost.count() - switchesBefore;
  EXPECT_NEAR(static_cast<double>(frames), kMs * rate / 1000.0, rate / 1000.0 + 1) << "one bus frame's worth";
  EXPECT_NEAR(static_cast<double>(switches), static_cast<double>(frames) / kFrames, 1.0);
  ASSERT_EQ(mDriver->stop(), ASE_OK);
  std::lock_guard guard(mHost.lock);
  for (size_t i = 0; i < mHost.switches.size(); ++i) {
    ASSERT_EQ(mHost.switches[i].position, (i + 1) * kFrames) << "switch " << i;
  }
  EXPECT_EQ(log().find("timeout"), std::string::npos) << "no outputReady wait";
}

// The reported time stamp plus the input latency is the switch's wake-up on the machine clock, within one USB
// transfer (the wake-ups come at transfer ends) and the 1 ms of the timer.
TEST_P(AsioBufferSwitchSystemTest, TimeStampsFollowTheMachineClock) {
  const uint32_t rate = GetParam();
  startHost(rate);
  sleepMs(1500);
  ASSERT_EQ(mDriver->stop(), ASE_OK);
  int32_t input = 0;
  int32_t output = 0;
  ASSERT_EQ(mDriver->getLatencies(&input, &output), ASE_OK);
  const int64_t latencyNs = static_cast<int64_t>(input) * 1000000000 / rate;
  const DeviceSettings& settings = mDriver->settings();
  const int64_t toleranceNs = (settings.mPerformance.mUsbLen + 1) * int64_t{1000000};
  std::lock_guard guard(mHost.lock);
  ASSERT_GT(mHost.switches.size(), 200u);
  for (size_t i = 32; i < mHost.switches.size(); ++i) {
    const SwitchRecord& s = mHost.switches[i];
    EXPECT_NEAR(static_cast<double>(s.systemTime + latencyNs), static_cast<double>(s.at * 100),
                static_cast<double>(toleranceNs))
        << "switch " << i;
    EXPECT_GT(s.systemTime, mHost.switches[i - 1].systemTime);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, AsioBufferSwitchSystemTest, testing::Values(44100u, 48000u, 96000u),
                         [](const testing::TestParamInfo<uint32_t>& info) { return std::to_string(info.param); });

class AsioOutputReadySystemTest : public AsioBufferSwitchSystemTest {};

// Never called: no wait. Answered inside every switch: the switch goes on at once. Activated, then never answered:
// each switch waits 3 ms and logs it, and the stream still keeps up.
TEST_P(AsioOutputReadySystemTest, WaitsOnlyForAHostThatDoesNotAnswer) {
  const OutputReady mode = GetParam() == 0   ? OutputReady::never
                           : GetParam() == 1 ? OutputReady::answered
                                             : OutputReady::silent;
  mHost.outputReady = mode;
  ASSERT_EQ(mDriver->setSampleRate(48000), ASE_OK);
  mInfos = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
  ASSERT_EQ(mDriver->createBuffers(mInfos.data(), 2, kFrames, &mCallbacks), ASE_OK) << log();
  ASSERT_EQ(mDriver->start(), ASE_OK);
  if (mode == OutputReady::silent) {
    EXPECT_EQ(mDriver->outputReady(), ASE_NotPresent) << "first call after start";
    EXPECT_EQ(mDriver->outputReady(), ASE_OK);
  }
  sleepMs(50);
  machine::LogSink::instance().clear();
  const size_t before = mHost.count();
  const machine::Ticks start = machine::Clock::now();
  sleepMs(500);
  const size_t switches = mHost.count() - before;
  const double expected = (machine::Clock::now() - start) / 1e7 * 48000 / kFrames;
  ASSERT_EQ(mDriver->stop(), ASE_OK);
  EXPECT_NEAR(static_cast<double>(switches), expected, 2.0) << "the stream keeps up";
  const size_t timeouts = machine::LogSink::instance().count(kTimeout);
  if (mode == OutputReady::silent) {
    EXPECT_NEAR(static_cast<double>(timeouts), static_cast<double>(switches), 1.0) << "one per switch";
  } else {
    EXPECT_EQ(timeouts, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, AsioOutputReadySystemTest, testing::Values(0u, 1u, 2u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           return std::string(info.param == 0 ? "Never" : info.param == 1 ? "Answered" : "Silent");
                         });

}  // namespace
}  // namespace systest
