// The ASIO driver's link to a device of the loaded tarvusb: the open with its version check and the mapped input
// ring, the requests the link sends as tarvusb answers them, the stream configuration chosen and applied for each
// family of the catalogue, and the stream's start and stop with the local output block.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AsioSystemMachine.h"
#include "ClientEvents.h"
#include "VLWinDevice.h"
#include "frame/ClientRecords.h"
#include "hardware/VendorPortEndpoints.h"
#include "machine/Process.h"
#include "vncore/AudioSMView.h"

namespace systest {
namespace {

// The same key goes to open, chooseStreamConfig and applyStreamConfig, so they all work on one set
// of stored settings.
constexpr char kSettings[] = "SOFTWARE\\ASIO\\Tarvik USB ASIO driver\\Settings";

// Streams nothing to a host: enough for the link to attach and detach.
struct SilentClient final : DeviceAudioClient {
  // The link copies this number into the output block when the stream starts, where the start test
  // finds it as mTriggerFrames.
  uint32_t deviceTriggerFrames() const override { return 256; }
  // Counts the calls, and the audio thread makes three of them per wake when nothing is read.
  // Since the frames are left where they are, the read cursor falls behind the ring.
  void processAvailable(VLWinDevice&, uint32_t) override { ++wakes; }
  int wakes = 0;
};

class AsioDeviceLinkSystemTest : public AsioSystemMachine {
 protected:
  // Needs a started device, as it opens the first interface found. The checks do not stop the
  // test, because a function that returns a value cannot use the fatal ones; a link comes back
  // even when its open failed, and the caller's next assertion has to catch that.
  std::unique_ptr<VLWinDevice> openDevice() {
    std::string path;
    int32_t instance = 0;
    EXPECT_TRUE(firstInterface(path, instance));
    auto device = std::make_unique<VLWinDevice>(nullptr, path.c_str(), instance);
    EXPECT_TRUE(device->open("", kSettings)) << log();
    return device;
  }
};

TEST_F(AsioDeviceLinkSystemTest, OpenMapsTheSharedRingAndReadsTheDevice) {
  ASSERT_TRUE(plugFamily(hardware::FamilyKey::classCompliant)) << log();
  std::unique_ptr<VLWinDevice> device = openDevice();
  ASSERT_TRUE(device->isOpen());
  EXPECT_TRUE(device->isCompatible());
  EXPECT_FALSE(device->isAsioOpen());
  // The input ring is mapped by the plain open already, before there is a stream file.
  ASSERT_NE(device->inputBlock(), nullptr);
  EXPECT_EQ(device->inputBlock()->mInterfaceVersion, kDriverInterfaceVersion);
  EXPECT_TRUE(machine::Process::current().addressSpace().overlaps(device->inputBlock(), sizeof(VlDriverSharedPart)));
  const hardware::FamilyIdentity& identity = hardware::familyIdentity(hardware::FamilyKey::classCompliant);
  EXPECT_TRUE(device->is(identity.idVendor, identity.idProduct));
  EXPECT_EQ(device->driverVersion(), 0x02095D01u);
  EXPECT_NE(device->streamConfig().mSampleRate, 0u);
  EXPECT_EQ(device->openCount(), 1);

  // Opening the stream twice raises the open count from 1 to 3, but the driver still sees one
  // client, because the second call reuses the stream file.
  ASSERT_TRUE(device->openAsio()) << log();
  ASSERT_TRUE(device->openAsio());
  EXPECT_TRUE(device->isAsioOpen());
  EXPECT_EQ(device->openCount(), 3) << "each open counts, one stream file";
  EXPECT_EQ(device->countClients(), 1u);
  EXPECT_EQ(device->countOtherClientsWithPid(), 0u);
  // Without force, a close takes back one open, 3 down to 2, and the files stay. With force the
  // count does not matter: it drops to 0 and the files and the mapping go.
  device->close(false);
  EXPECT_TRUE(device->isAsioOpen()) << "two opens left";
  device->close(true);
  EXPECT_FALSE(device->isOpen());
  EXPECT_EQ(device->inputBlock(), nullptr);
  EXPECT_EQ(device->openCount(), 0);
  EXPECT_EQ(machine::Process::current().addressSpace().viewCount(), 0u) << "the view goes with the file";
}

TEST_F(AsioDeviceLinkSystemTest, TheLinksRequestsAsTarvusbAnswersThem) {
  ASSERT_TRUE(plugFamily(hardware::FamilyKey::classCompliant)) << log();
  std::unique_ptr<VLWinDevice> device = openDevice();
  ASSERT_TRUE(device->openAsio());

  DeviceSettings status{};
  EXPECT_TRUE(device->readStatusBlock(status));
  EXPECT_EQ(status.mChannels.mSampleRate, device->streamConfig().mSampleRate);
  EXPECT_LE(status.mChannels.mInChannels, 32u);

  // Without a place for the answer the call fails with a code of its own, different from the ones
  // accepted below and from the -1000 of a closed link.
  EXPECT_EQ(device->hidGet(nullptr), -998);
  // Preset to a value other than 0, so that a failed request can be seen to have cleared it.
  uint8_t hid = 0xAA;
  const int32_t hidAnswer = device->hidGet(&hid);
  EXPECT_TRUE(hidAnswer == 0 || hidAnswer == -999 || hidAnswer == -2000) << hidAnswer;
  if (hidAnswer != 0) {
    EXPECT_EQ(hid, 0) << "cleared before the request";
  }

  PerformanceMode mode{};
  ASSERT_TRUE(device->readPerformanceData(mode));
  // The values before the write are checked as well, so reading back 2 and 4 afterwards proves
  // that the write changed something.
  EXPECT_EQ(mode.mUsbLen, 3u);
  EXPECT_EQ(mode.mUsbNum, 3u);
  EXPECT_TRUE(device->writePerformanceData({2, 4}));
  ASSERT_TRUE(device->readPerformanceData(mode));
  EXPECT_EQ(mode.mUsbLen, 2u);
  EXPECT_EQ(mode.mUsbNum, 4u);

  BufferSizeSetting size{};
  ASSERT_TRUE(device->readBufferSizeSetting(size));
  EXPECT_EQ(size.mDefBufferSize, 256u);
  // The request is deliberately too large. The driver cuts 10000 to 4096, and the call writes the
  // accepted size back into this variable, so the caller knows the real size without reading
  // again.
  BufferSizeSetting wanted{10000, 1};
  ASSERT_TRUE(device->writeBufferSizeSetting(wanted));
  EXPECT_EQ(wanted.mDefBufferSize, 4096u) << "tarvusb's answer is copied back";
  ASSERT_TRUE(device->readBufferSizeSetting(size));
  EXPECT_EQ(size.mDefBufferSize, 4096u);
  EXPECT_EQ(size.mDefBufferSizeForce, 1u);

  EXPECT_FALSE(device->hasStreamingModes());
  EXPECT_EQ(device->streamingMode(), 0u);
  // A device without switchable modes answers 0, the same value that streamingMode gave before the
  // attempt.
  EXPECT_EQ(device->setStreamingMode(1), 0u) << "no switchable mode";

  // Raw transfers are for tarvusb's administrator file only: refused on the control file, nothing read back.
  uint16_t length = 18;
  uint8_t descriptor[18] = {};
  // The length is passed by reference and comes back as the number of bytes read: 18 goes in and 0
  // comes out of the refused request.
  EXPECT_FALSE(device->controlRequest(0x80, 0x00, 0x00, 6, 0x0100, 0, length, descriptor));
  EXPECT_EQ(length, 0u);

  std::unique_ptr<DeviceControls> controls = std::make_unique<DeviceControls>();
  EXPECT_TRUE(device->readDeviceControls(*controls)) << "the class mixer has controls" << log();
  // Writes back just what was read, so the test covers the way to the device without changing the
  // mixer.
  EXPECT_TRUE(device->writeDeviceControls(*controls)) << log();
  EXPECT_FALSE(device->interruptStreamingConfigured());

  EXPECT_EQ(device->takeUnderrunCount(), 0u);
  EXPECT_EQ(device->asyncOpen(nullptr), 2) << "the family has no vendor port";
  // After a forced close the link object is still usable, and each request reports the missing
  // file in its own way: an error code, false or a version of 0.
  device->close(true);
  EXPECT_EQ(device->hidGet(&hid), -1000);
  EXPECT_FALSE(device->readStatusBlock(status));
  EXPECT_FALSE(device->readDeviceControls(*controls));
  EXPECT_EQ(device->firmwareVersion(), 0u);
}

TEST_F(AsioDeviceLinkSystemTest, StartAttachesTheLocalBlockAndStopDetachesIt) {
  ASSERT_TRUE(plugFamily(hardware::FamilyKey::classCompliant)) << log();
  std::unique_ptr<VLWinDevice> device = openDevice();
  SilentClient client;
  // Starting needs the stream file that openAsio provides; the plain open is not enough.
  EXPECT_FALSE(device->startStreaming(&client, true)) << "no stream file yet";
  ASSERT_TRUE(device->openAsio());
  ClientStreamSM* block = device->outputBlock();
  ASSERT_NE(block, nullptr);
  auto& space = machine::Process::current().addressSpace();
  EXPECT_TRUE(space.overlaps(block, sizeof(ClientStreamSM))) << "tarvusb locks the client's own pages";
  // The count before the start is the baseline: starting must raise it, and stopping must bring it
  // back exactly, or pages would stay locked after the stream.
  const size_t lockedBefore = space.lockedPages();

  ASSERT_TRUE(device->startStreaming(&client, true)) << log();
  EXPECT_TRUE(device->isStreaming());
  // A second start succeeds without doing anything, so a caller need not track whether the stream
  // runs.
  EXPECT_TRUE(device->startStreaming(&client, false)) << "already streaming";
  EXPECT_GT(space.lockedPages(), lockedBefore);
  EXPECT_EQ(block->mTriggerFrames, 256u);
  EXPECT_EQ(block->mAttachRequest, 1u) << "the audio thread is registered";
  EXPECT_EQ(device->countClients(), 1u);

  EXPECT_TRUE(device->stopStreaming());
  EXPECT_FALSE(device->isStreaming());
  EXPECT_EQ(space.lockedPages(), lockedBefore);
  // Stopping a stopped stream is a success, but stopping without a stream file is not, as the call
  // after closeAsio shows.
  EXPECT_TRUE(device->stopStreaming()) << "stopped already";
  device->closeAsio();
  EXPECT_FALSE(device->stopStreaming());
}

// A client that never reads: each wake takes the audio thread's three rounds and says so, and once the cursor is
// more than a ring behind it jumps a whole ring ahead, with its line each time.
TEST_F(AsioDeviceLinkSystemTest, AnUnreadRingCostsThreeRoundsAWakeAndJumpsAWholeRing) {
  ASSERT_TRUE(plugFamily(hardware::FamilyKey::classCompliant)) << log();
  std::unique_ptr<VLWinDevice> device = openDevice();
  ASSERT_TRUE(device->openAsio());
  SilentClient client;
  ASSERT_TRUE(device->startStreaming(&client, true)) << log();
  // A view of its own on the mapped ring, used only to learn how many frames it holds; the waiting
  // time and the final check are derived from that.
  AudioSMView ring;
  ASSERT_FALSE(Core::failed(ring.attach(&device->inputBlock()->mInputRing)));
  const uint32_t ringFrames = ring.geometry().mRingFrames;
  ClientStreamSM* block = device->outputBlock();
  // The read cursor is -1 until the stream has set it. Waits at most 100 x 5 = 500 ms for that and
  // for the client's first call, so a stream that never starts fails the assertion below and does
  // not hang the test.
  for (int i = 0; i < 100 && (block->mReadCursor == -1 || client.wakes == 0); ++i) {
    sleepMs(5);
  }
  ASSERT_GT(client.wakes, 0) << log();
  const auto first = static_cast<uint32_t>(block->mReadCursor);
  // Time for two rings and 100 ms more, so the unread cursor is sure to fall more than one ring
  // behind. A ring of 4800 frames at 48000 Hz would give 200 + 100 = 300 ms.
  sleepMs(2 * ringFrames * 1000 / device->status().mChannels.mSampleRate + 100);
  const auto later = static_cast<uint32_t>(block->mReadCursor);
  // Stops the audio thread before the counter and the log are checked; otherwise a wake could be
  // caught between two of its three rounds.
  EXPECT_TRUE(device->stopStreaming());

  const std::string text = log();
  EXPECT_NE(text.find("ASIO: leave VLWinDevice::apcBufferswitch because iMaxLoop is 0\n"), std::string::npos);
  EXPECT_EQ(client.wakes % 3, 0) << "three rounds each wake";
  EXPECT_NE(text.find("ASIO availableFrames > uMaxFrames\n"), std::string::npos) << text;
  EXPECT_NE(later, first) << "the cursor jumped";
  // Nothing is read, so the jumps alone move the cursor and the distance must be a multiple of the
  // ring. A jump of some other length would put the cursor at a different place in the ring.
  EXPECT_EQ((later - first) % ringFrames, 0u) << "by whole rings only";
}

// The vendor port through the link: one port per device (another file's open is a failure), blocks queued each way,
// the finished ones collected in order with IN data cut to what was asked.
TEST_F(AsioDeviceLinkSystemTest, TheVendorPortQueuesAndCollectsBlocks) {
  hardware::FamilyModel family = hardware::familyModel(hardware::FamilyKey::spanholt1);
  // The endpoints join the model before it is plugged, so they are there when the driver starts
  // the device.
  std::shared_ptr<hardware::VendorPortEndpoints> port = hardware::VendorPortEndpoints::attach(family);
  ASSERT_NE(port, nullptr);
  const hardware::FamilyIdentity& identity = hardware::familyIdentity(family.key);
  bind(hardwareId(identity.idVendor, identity.idProduct));
  mDevice = plug(family.device);
  ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
  // Two links to the same device, each with its own file, are needed to show that the port belongs
  // to one file at a time.
  std::unique_ptr<VLWinDevice> device = openDevice();
  std::unique_ptr<VLWinDevice> other = openDevice();
  HANDLE event = createClientEvent();
  // The state is 2 while this link does not hold the port, before the open and again after the
  // close, and 4 while it does.
  EXPECT_EQ(device->asyncState(), 2);
  ASSERT_EQ(device->asyncOpen(event), 0) << log();
  EXPECT_EQ(device->asyncState(), 4);
  EXPECT_EQ(other->asyncOpen(event), 2) << "the port is attached to another file";

  std::vector<uint8_t> data(8193, 0x5A);
  // Lengths of 8193 and 0 are both refused with 3 and nothing is queued: the device receives a
  // single block further down. The accepted triggers return 1.
  EXPECT_EQ(device->asyncTriggerOut(data.data(), 8193, 1), 3);
  EXPECT_EQ(device->asyncTriggerOut(data.data(), 0, 1), 3);
  // The last argument is the caller's own mark for the block. It comes back on collection, which
  // is how 7 and 9 are matched to their requests below.
  EXPECT_EQ(device->asyncTriggerOut(data.data(), 100, 7), 1);
  // Filled beyond the 16 bytes that will be asked for, so a write past them would show.
  std::vector<uint8_t> answer(64, 0xEE);
  // The device offers 200 bytes against a request for 16: the answer must end at byte 15 and leave
  // byte 16 at 0xEE.
  port->queueIn(std::vector<BYTE>(200, 0x33));
  EXPECT_EQ(device->asyncTriggerIn(answer.data(), 16, 9), 1);
  sleepMs(100);

  struct Done {
    uint64_t value;
    int32_t code;
    uint32_t length;
  };
  // Static so that the collecting lambda can reach it without a capture. It therefore outlives the
  // test and is cleared before use.
  static std::vector<Done> done;
  done.clear();
  const auto collect = [](uint64_t, uint64_t value, int32_t code, uint32_t length) {
    done.push_back({value, code, length});
  };
  // The finished OUT blocks are collected before the IN ones, which fixes the order in the list:
  // the OUT block first, then the IN block.
  EXPECT_TRUE(device->asyncCollectOut(collect, 0));
  EXPECT_TRUE(device->asyncCollectIn(collect, 0));
  ASSERT_EQ(done.size(), 2u) << log();
  EXPECT_EQ(done[0].value, 7u);
  EXPECT_EQ(done[0].code, 0);
  EXPECT_EQ(done[1].value, 9u);
  EXPECT_EQ(done[1].code, 0);
  ASSERT_EQ(port->received().size(), 1u);
  EXPECT_EQ(port->received()[0], std::vector<BYTE>(100, 0x5A));
  EXPECT_EQ(answer[15], 0x33);
  EXPECT_EQ(answer[16], 0xEE) << "no more than was asked";

  EXPECT_EQ(device->asyncClose(), 0);
  EXPECT_EQ(device->asyncState(), 2);
  EXPECT_EQ(device->asyncTriggerOut(data.data(), 10, 1), 2) << "closed";
  // Closing through the first link releases the port, so the open that failed above now succeeds
  // for the second.
  EXPECT_EQ(other->asyncOpen(event), 0) << "a closed port opens for any file";
  // The second link still has the port open with the event, so both links are closed before the
  // event is.
  other->close(true);
  device->close(true);
  CloseHandle(event);
}

// Each family of the catalogue: the configuration chosen for its rates is one that the device offers and
// tarvusb accepts, and a configuration equal to the current one is applied without a request.
class AsioStreamConfigSystemTest : public AsioDeviceLinkSystemTest,
                                   public ::testing::WithParamInterface<hardware::FamilyKey> {};

TEST_P(AsioStreamConfigSystemTest, TheChosenConfigurationIsOfferedAndApplied) {
  ASSERT_TRUE(plugFamily(GetParam())) << log();
  std::unique_ptr<VLWinDevice> device = openDevice();
  ASSERT_TRUE(device->openAsio()) << log();
  int chosen = 0;
  for (uint32_t rate : {44100u, 48000u, 96000u}) {
    SCOPED_TRACE(rate);
    bool changed = false;
    ChannelSettings config{};
    // Asking whether a rate is possible and choosing a configuration for it must agree, or a host
    // would be offered a rate that then fails.
    const bool can = device->canSampleRate(rate);
    const bool ok = device->chooseStreamConfig(rate, changed, config, kSettings);
    EXPECT_EQ(ok, can);
    // A family need not offer all three rates. Skipped ones are not counted, and the check after
    // the loop keeps a family that offers none of them from passing unnoticed.
    if (!ok) {
      continue;
    }
    ++chosen;
    EXPECT_EQ(config.mSampleRate, rate);
    EXPECT_LE(config.mInChannels, 32u);
    EXPECT_LE(config.mOutChannels, 32u);
    // Either direction may have no channels, but not both at once.
    EXPECT_GT(config.mInChannels + config.mOutChannels, 0u);
    DeviceSettings status{};
    ASSERT_TRUE(device->readStatusBlock(status));
    // The status is both input and output: it goes in as the device's present state and comes back
    // as the state after the change.
    EXPECT_TRUE(device->applyStreamConfig(config, kSettings, status)) << log();
    DeviceSettings reported{};
    ASSERT_TRUE(device->readStatusBlock(reported));
    // Compared as raw bytes with a fresh reading, so the whole record has to match and not just
    // the channel settings.
    EXPECT_EQ(std::memcmp(&reported, &status, sizeof(status)), 0) << "the status after the change comes back";
    // Tells the link what the device now runs, so that applying the same configuration again below
    // finds nothing to change.
    device->setStreamConfig(status.mChannels);
    EXPECT_EQ(status.mChannels.mSampleRate, rate);
    EXPECT_EQ(status.mChannels.mInChannels, config.mInChannels);
    EXPECT_EQ(status.mChannels.mOutChannels, config.mOutChannels);
    // The change may close the stream file on its way, so the link has to have it open again
    // before the host goes on.
    EXPECT_TRUE(device->isAsioOpen()) << "the stream file is open again";
    EXPECT_TRUE(device->applyStreamConfig(status.mChannels, kSettings, status)) << "nothing to change";
  }
  EXPECT_GT(chosen, 0) << "the family streams at one of the rates";
  // A rate that none of the families offers, so a check that accepted everything would fail here.
  EXPECT_FALSE(device->canSampleRate(12345));
}

// Each family becomes a test named after its device text. Test names must be neither empty nor
// repeated, so a family without such a text is given a fixed name, which works for one such family
// only.
INSTANTIATE_TEST_SUITE_P(Families, AsioStreamConfigSystemTest,
                         ::testing::Values(hardware::FamilyKey::classCompliant, hardware::FamilyKey::classCompliant2,
                                           hardware::FamilyKey::spanholt1, hardware::FamilyKey::spanholt2,
                                           hardware::FamilyKey::kastro, hardware::FamilyKey::bulkPlatform,
                                           hardware::FamilyKey::interruptStreaming, hardware::FamilyKey::zelm20,
                                           hardware::FamilyKey::zelm192),
                         [](const ::testing::TestParamInfo<hardware::FamilyKey>& info) {
                           return std::string(hardware::familyIdentity(info.param).device.empty()
                                                  ? "kastro"
                                                  : hardware::familyIdentity(info.param).device);
                         });

}  // namespace
}  // namespace systest
