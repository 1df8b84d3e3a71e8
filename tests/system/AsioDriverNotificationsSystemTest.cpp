// The device's reports reaching a streaming host through the driver: a performance change that tarvusb reports
// (WM_USER+4) gives the host new latencies, a rate that another client sets (WM_USER+2) reaches the host's
// sampleRateDidChange, and a rate whose configuration has other channel counts asks the host for a reset, where a
// rate with the same configuration does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AsioRegistry.h"
#include "AsioSystemMachine.h"
#include "VLAsioDriver.h"
#include "VLWinDevice.h"
#include "asio/AsioTestHost.h"
#include "win32/Messages.h"

namespace systest {
namespace {

constexpr char kSettings[] = "SOFTWARE\\ASIO\\Tarvik USB ASIO driver\\Settings";

class AsioDriverNotificationsSystemTest : public AsioSystemMachine {
 protected:
  // The driver through a host that has buffers of 2 x 2 channels, streaming.
  void startHost(hardware::FamilyKey family) {
    ASSERT_TRUE(plugFamily(family)) << log();
    mDriver = new VLAsioDriver(nullptr);
    mDriver->AddRef();
    mHost.adopt(mDriver);
    ASSERT_EQ(mDriver->init(nullptr), ASIOTrue);
    ASSERT_EQ(mHost.createBuffers(2, 2, 256), ASE_OK);
    ASSERT_EQ(mDriver->start(), ASE_OK) << log();
    ASSERT_TRUE(mHost.waitForSwitches(2, 1000)) << log();
  }

  void TearDown() override {
    if (mDriver != nullptr) {
      mDriver->stop();
      mDriver->disposeBuffers();
      EXPECT_EQ(mHost.unload(), 0u);
    }
    AsioSystemMachine::TearDown();
  }

  // Another client of the same device, with its own files.
  std::unique_ptr<VLWinDevice> otherClient() {
    std::string path;
    int32_t instance = 0;
    EXPECT_TRUE(firstInterface(path, instance));
    auto device = std::make_unique<VLWinDevice>(nullptr, path.c_str(), instance);
    EXPECT_TRUE(device->open("", kSettings)) << log();
    return device;
  }

  // Lets the device's notification thread post, then runs the manager's window on this thread (the host's).
  void deliverPosted() {
    sleepMs(300);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageA(&message);
    }
  }

  bool asked(int32_t selector) const {
    const std::vector<int32_t> messages = mHost.messagesAsked();
    return std::find(messages.begin(), messages.end(), selector) != messages.end();
  }

  asiohost::AsioTestHost mHost;
  VLAsioDriver* mDriver = nullptr;
};

// tarvusb reports a new performance mode to its clients; the streaming driver recomputes its latencies from it and
// tells the host.
TEST_F(AsioDriverNotificationsSystemTest, APerformanceChangeGivesTheHostNewLatencies) {
  startHost(hardware::FamilyKey::classCompliant2);
  ASSERT_FALSE(HasFatalFailure());
  int32_t input = 0;
  int32_t output = 0;
  ASSERT_EQ(mDriver->getLatencies(&input, &output), ASE_OK);
  const std::unique_ptr<VLWinDevice> other = otherClient();
  ASSERT_TRUE(other->writePerformanceData({1, 2})) << log();
  deliverPosted();
  int32_t newInput = 0;
  int32_t newOutput = 0;
  ASSERT_EQ(mDriver->getLatencies(&newInput, &newOutput), ASE_OK);
  EXPECT_TRUE(newInput != input || newOutput != output) << input << " " << output;
  EXPECT_TRUE(asked(kAsioLatenciesChanged)) << log();
  BufferSizeSetting size{128, 0};
  ASSERT_TRUE(other->writeBufferSizeSetting(size));
  deliverPosted();
  EXPECT_EQ(mDriver->settings().mBufferSize.mDefBufferSize, 128u) << "the buffer size setting read again";
  other->close(true);
}

// Another client streams the device at another rate: the host that streams hears the new rate, and the driver
// reports it.
TEST_F(AsioDriverNotificationsSystemTest, ARateSetByAnotherClientReachesTheHost) {
  startHost(hardware::FamilyKey::classCompliant2);
  ASSERT_FALSE(HasFatalFailure());
  double rate = 0;
  ASSERT_EQ(mDriver->getSampleRate(&rate), ASE_OK);
  ASSERT_EQ(rate, 44100.0);
  const std::unique_ptr<VLWinDevice> other = otherClient();
  ASSERT_TRUE(other->openAsio());
  ChannelSettings config{};
  bool changed = false;
  ASSERT_TRUE(other->chooseStreamConfig(48000, changed, config, kSettings));
  DeviceSettings status{};
  ASSERT_TRUE(other->readStatusBlock(status));
  ASSERT_TRUE(other->applyStreamConfig(config, kSettings, status)) << log();
  deliverPosted();
  EXPECT_EQ(mHost.rateChanges(), std::vector<double>{48000.0}) << log();
  ASSERT_EQ(mDriver->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(rate, 48000.0);
  other->close(true);
}

// setSampleRate to a rate whose configuration has other channel counts: the driver asks the host for a reset and
// start waits for it; the channels reported are the new ones. A rate with the same configuration needs no reset and
// the stream goes on.
// setSampleRate to a rate whose configuration has other channel counts (here the one stored for the rate, without
// inputs): the driver asks the host for a reset and start waits for it; the channels reported are the new ones. A
// rate whose configuration is the same needs no reset, and the stream goes on.
TEST_F(AsioDriverNotificationsSystemTest, OtherChannelCountsAtTheNewRateAskForAReset) {
  startHost(hardware::FamilyKey::classCompliant2);
  ASSERT_FALSE(HasFatalFailure());
  const ChannelSettings now = mDriver->settings().mChannels;
  ASSERT_EQ(now.mInChannels, 2u);
  ASSERT_EQ(now.mOutChannels, 2u);

  ASSERT_EQ(mDriver->setSampleRate(96000), ASE_OK) << log();
  EXPECT_FALSE(mDriver->isRestartPending()) << "the same configuration at 96000";
  const size_t before = mHost.switches().size();
  EXPECT_TRUE(mHost.waitForSwitches(before + 4, 1000)) << "streaming again" << log();

  const std::unique_ptr<AsioRegistry> last(AsioRegistry(kSettings).subKey("Last_48000"));
  ASSERT_NE(last, nullptr);
  for (const auto& [name, value] : {std::pair<const char*, uint32_t>{"IN_CHA", 0}, {"IN_RES", now.mInResolution},
                                    {"OUT_CHA", 2}, {"OUT_RES", now.mOutResolution}, {"CONFIG", 0}}) {
    ASSERT_TRUE(last->writeDWORD(name, value));
  }
  const size_t messages = mHost.messagesAsked().size();
  ASSERT_EQ(mDriver->setSampleRate(48000), ASE_OK) << log();
  EXPECT_TRUE(mDriver->isRestartPending());
  ASSERT_GT(mHost.messagesAsked().size(), messages);
  EXPECT_EQ(mHost.messagesAsked().back(), kAsioResetRequest);
  EXPECT_EQ(mDriver->start(), ASE_NotPresent) << "until the host resets";
  int32_t inputs = -1;
  int32_t outputs = -1;
  ASSERT_EQ(mDriver->getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(inputs, 0) << log();
  EXPECT_EQ(outputs, 2);
}

}  // namespace
}  // namespace systest
