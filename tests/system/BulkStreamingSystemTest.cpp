// tarvusb streaming with a device of the bulk platform family in loopback: of two clients one writes a ramp into
// its output ring and the other silence; the device model records what the bulk OUT blocks carry and sends it
// back in its bulk IN blocks, and the first client reads it from the shared input ring, bit for bit. The output
// blocks also carry the ZV unit's control and MIDI bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "StreamClientsMachine.h"
#include "UserClient.h"
#include "frame/VlIoctlCodes.h"
#include "hardware/BulkStreams.h"
#include "hardware/DescriptorBuilder.h"
#include "hardware/DeviceDescriptors.h"
#include "hardware/FamilyKey.h"
#include "hardware/FamilyModel.h"
#include "nt/IoControl.h"
#include "records/MidiRegistrationRecord.h"
#include "testing/OriginatorIrp.h"
#include "win32/Errors.h"

namespace systest {
namespace {

constexpr ULONG kChannels = 16;
constexpr std::uint32_t kCheckedFrames = 2048;

class BulkStreamingSystemTest : public StreamClientsMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    mFamily = hardware::familyModel(hardware::FamilyKey::bulkPlatform);
    mStreams = hardware::BulkStreams::attach(mFamily);
    ASSERT_NE(mStreams, nullptr);
    mStreams->setLoopback(true);
    plugFamily();
  }

  std::shared_ptr<hardware::BulkStreams> mStreams;
};

TEST_F(BulkStreamingSystemTest, ARampGoesOutAndComesBackBitExact) {
  startClients();
  stream(600);
  ASSERT_TRUE(writing()) << "the client was never attached\n" << log();
  const std::vector<ULONG> received = mStreams->receivedSamples();
  ASSERT_GE(received.size(), std::size_t{kCheckedFrames} * kChannels) << log();
  const std::vector<std::int32_t> tail(received.end() - std::size_t{kCheckedFrames} * kChannels, received.end());
  EXPECT_TRUE(continuesTheRamp(tail, kChannels)) << "bulk OUT";

  ULONG channels = 0;
  const std::vector<std::int32_t> input = inputTail(kCheckedFrames, channels);
  ASSERT_EQ(channels, kChannels);
  EXPECT_TRUE(continuesTheRamp(input, kChannels)) << "bulk IN";
  for (const char* text : {"m_pcDevice->m_pcOutInterface\n", "m_pcDevice->m_pcOutInterface (alt)\n",
                           "m_pcDevice->m_pcOutPipeKeepAlive:", "IF:0 alt:1 epAddr:2 id:2 maxpacket:512\n"}) {
    EXPECT_NE(log().find(text), std::string::npos) << text;
  }

  const std::vector<BYTE> control = mStreams->receivedControlBytes();
  const std::vector<BYTE> midi = mStreams->receivedMidiBytes();
  ASSERT_FALSE(control.empty());
  ASSERT_FALSE(midi.empty());
  for (BYTE byte : control) {
    ASSERT_EQ(byte, 0xFF) << "no control byte queued: the unit's byte of a bulk device, with bits 3 and 4";
  }
  for (BYTE byte : midi) {
    ASSERT_EQ(byte, 0xFD) << "no MIDI byte queued";
  }
}

}  // namespace
}  // namespace systest

namespace systest {
namespace {

// A client that stops writing: once what it wrote ahead has gone out, the device gets silence, never the audio
// an output transfer carried before.
TEST_F(BulkStreamingSystemTest, AClientThatStopsWritingIsFollowedBySilence) {
  startClients();
  stream(400);
  ASSERT_TRUE(writing()) << log();
  const std::vector<ULONG> before = mStreams->receivedSamples();
  ASSERT_TRUE(std::any_of(before.begin(), before.end(), [](ULONG word) { return word != 0; })) << "the ramp went out";
  mStopped = true;
  stream(400);
  const std::vector<ULONG> received = mStreams->receivedSamples();
  ASSERT_GE(received.size(), std::size_t{kCheckedFrames} * kChannels);
  for (std::size_t at = received.size() - std::size_t{kCheckedFrames} * kChannels; at < received.size(); ++at) {
    ASSERT_EQ(received[at], 0u) << "sample " << at;
  }
}

}  // namespace
}  // namespace systest

namespace systest {
namespace {

// A stalled bulk IN transfer breaks the stream and hands it to the recovery; every transfer of the broken stream
// ends, the device stays started, and its removal leaves nothing behind.
TEST_F(BulkStreamingSystemTest, AStalledInputTransferBreaksTheStreamAndTheRecoveryRuns) {
  startClients();
  stream(300);
  ASSERT_TRUE(writing()) << log();
  mStreams->planIn(hardware::EndpointOutcome::stall);
  stream(300);
  EXPECT_NE(log().find("VLDevice::irqlOnStreamBroken from VLDevice::bulkInpEvent"), std::string::npos) << log();
  EXPECT_NE(log().find("EXIT m_cKernelDevice.dispatchHandleStreamBroken()"), std::string::npos);
  EXPECT_NE(log().find("VLDevice::stopAudioRequests countUsed:0"), std::string::npos);
  EXPECT_EQ(manager().state(mDevice), pnp::DeviceState::started);
}

}  // namespace
}  // namespace systest

namespace systest {
namespace {

constexpr char kMidiPartner[] = "tarvchildprobe";
constexpr UCHAR kMidiInterface = 3;

// The bulk platform device with, beside its audio and ZV interfaces, a MIDI streaming interface, so that tarvusb
// gives it a MIDI child. Its ZV unit uses the output interface, which has no OUT endpoint of the unit's own:
// MIDI then rides in byte 480 of the bulk output blocks, control bytes in byte 481.
hardware::FamilyModel bulkPlatformWithMidi() {
  hardware::FamilyShape shape = hardware::familyShape(hardware::FamilyKey::bulkPlatform);
  constexpr UCHAR kVendor = USB_DEVICE_CLASS_VENDOR_SPECIFIC;
  constexpr UCHAR kBulk = USB_ENDPOINT_TYPE_BULK;
  hardware::DescriptorBuilder builder;
  builder.interfaceDescriptor(0, 0, kVendor)
      .interfaceDescriptor(0, 1, kVendor)
      .endpoint(0x02, kBulk, 512, 0)
      .endpoint(0x03, USB_ENDPOINT_TYPE_ISOCHRONOUS, 4, 1)
      .interfaceDescriptor(1, 0, kVendor)
      .interfaceDescriptor(1, 1, kVendor)
      .endpoint(0x86, kBulk, 512, 0)
      .interfaceDescriptor(2, 0, kVendor)
      .endpoint(0x04, kBulk, 512, 0)
      .endpoint(0x85, kBulk, 512, 0)
      .interfaceDescriptor(kMidiInterface, 0, USB_DEVICE_CLASS_AUDIO, 3);
  const hardware::FamilyIdentity& identity = hardware::familyIdentity(hardware::FamilyKey::bulkPlatform);
  shape.descriptors = hardware::DeviceDescriptors::of(
      hardware::deviceDescriptor(identity.idVendor, identity.idProduct, identity.bcdDevice), {builder.bytes()});
  shape.descriptors.setString(1, u"VARNEL");
  shape.descriptors.setString(2, u"B2");
  shape.descriptors.setString(3, u"0001");
  return hardware::familyModel(hardware::FamilyKey::bulkPlatform, std::move(shape));
}

// Control bytes a client sends and MIDI bytes a MIDI client writes reach the device in the bulk output blocks.
class BulkZvBytesSystemTest : public StreamClientsMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    manager().installDriver(kMidiPartner, TARVCHILDPROBE_IMAGE);
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(hardware::FamilyKey::bulkPlatform);
    char id[48];
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X&MI_%02X", identity.idVendor, identity.idProduct,
                  kMidiInterface);
    bind(std::u16string(id, id + std::char_traits<char>::length(id)), kMidiPartner);
    mFamily = bulkPlatformWithMidi();
    mStreams = hardware::BulkStreams::attach(mFamily);
    ASSERT_NE(mStreams, nullptr);
    mStreams->setLoopback(true);
    plugFamily();
    for (PDEVICE_OBJECT child : manager().childrenOf(mDevice)) {
      if (manager().state(child) == pnp::DeviceState::started && mMidiChild == nullptr) {
        mMidiChild = child;
      }
    }
    ASSERT_NE(mMidiChild, nullptr) << log();
  }

  void TearDown() override {
    mControl.close();
    StreamClientsMachine::TearDown();
  }

  void registerMidiClient() {
    mRecord = MidiRegistrationRecord{};
    mRecord.mpSelf = &mRecord;
    mRecord.mpContext = this;
    mRecord.mVersion = kMidiInterfaceVersion;
    mRecord.mpNotify = [](void*, std::uint32_t, std::uint32_t) {};
    mRecord.mpPacketInput = [](void*, void*, std::uint32_t) {};
    testkit::OriginatorIrp request(manager().topOf(mMidiChild), IRP_MJ_INTERNAL_DEVICE_CONTROL);
    IoGetNextIrpStackLocation(request.irp())->Parameters.DeviceIoControl.IoControlCode = kMidiRegisterCode;
    request.irp()->UserBuffer = &mRecord;
    request.send();
    request.waitForCompletion();
    ASSERT_EQ(request.status(), STATUS_SUCCESS) << log();
    ASSERT_NE(mRecord.mpCall, nullptr);
  }

  std::shared_ptr<hardware::BulkStreams> mStreams;
  PDEVICE_OBJECT mMidiChild = nullptr;
  MidiRegistrationRecord mRecord{};
  UserClient mControl;
};

TEST_F(BulkZvBytesSystemTest, ControlAndMidiBytesReachTheDeviceInTheOutputBlocks) {
  registerMidiClient();
  startClients();
  stream(300);
  ASSERT_TRUE(writing()) << log();
  ASSERT_TRUE(mControl.open()) << log();

  UCHAR control[] = {0x40, 0x41, 0x42};
  EXPECT_EQ(mControl.send(VLIOCTL_SEND_CPORT, control, sizeof control).first, ERROR_SUCCESS) << log();
  UCHAR midi[] = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00};
  EXPECT_EQ(mRecord.mpCall(mRecord.mpKernelDevice, kMidiOpWritePort1, sizeof midi, midi), sizeof midi);
  stream(400);

  const std::vector<BYTE> controlBytes = mStreams->receivedControlBytes();
  ASSERT_FALSE(controlBytes.empty());
  EXPECT_EQ(controlBytes.front(), 0xFF) << "the unit's byte of a bulk device before anything is queued";
  const BYTE expected[] = {0x58, 0x59, 0x5A};
  const auto found = std::search(controlBytes.begin(), controlBytes.end(), std::begin(expected), std::end(expected));
  ASSERT_NE(found, controlBytes.end()) << "each queued byte in one block, with bits 3 and 4 set";
  EXPECT_TRUE(std::all_of(found + 3, controlBytes.end(), [](BYTE byte) { return byte == 0x5A; }))
      << "the last byte repeated from then on";
  EXPECT_TRUE(std::all_of(controlBytes.begin(), found, [](BYTE byte) { return byte == 0xFF; }));

  std::vector<BYTE> midiBytes = mStreams->receivedMidiBytes();
  std::erase(midiBytes, BYTE{0xFD});
  EXPECT_EQ(midiBytes, std::vector<BYTE>(std::begin(midi), std::end(midi))) << "in order, one byte a block";
}

}  // namespace
}  // namespace systest
