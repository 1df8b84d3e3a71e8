// tarvmidi end to end on a device of the maker's Zelm 2.0 platform: the plug and play manager loads tarvusb on the
// device and tarvmidi on its MIDI child, the system MIDI service opens tarvmidi's pins, and an audio stream client
// runs beside it, since the device's ZV unit moves MIDI only while the device streams. The device model records
// the OUT transfers (single-port bytes filled up with 0xFD) and answers IN transfers with USB-MIDI event packets.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ClientEvents.h"
#include "StreamClientRequests.h"
#include "SystemDevices.h"
#include "SystemMachine.h"
#include "ZvMidiDevice.h"
#include "engine/ClientStreamSM.h"
#include "ks/MidiService.h"
#include "machine/Process.h"
#include "nt/DeviceInstances.h"
#include "nt/IoControl.h"
#include "testing/MachineThreads.h"
#include "testing/SoleOwner.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"
#include "win32/Threads.h"

namespace systest {
namespace {

using Bytes = std::vector<BYTE>;
using machine::Process;

constexpr char kTarvmidi[] = "tarvmidi";
constexpr USHORT kMidiPacket = kZvMidiPacket;
constexpr ULONG kRenderPin = kZvRenderPin;
constexpr ULONG kCapturePin = kZvCapturePin;
constexpr BYTE kFiller = kZvMidiFiller;

class MidiZvSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    manager().installDriver(kTarvmidi, TARVMIDI_IMAGE);
    bind(zvHardwareId());
    bind(zvHardwareId("&MIDI_03"), kTarvmidi);
    mPipes = std::make_shared<hardware::VendorPortEndpoints>();
    std::shared_ptr<hardware::UsbDeviceModel> model = zvMidiDevice(mPipes);
    plug(model);
    ASSERT_TRUE(manager().isLoaded(kTarvmidi)) << log();
    const std::vector<std::u16string> interfaces = nt::enabledDeviceInterfaces(kTarvikInterfaceClass);
    ASSERT_EQ(interfaces.size(), 1u);
    mPath = u"\\\\?\\" + interfaces.front().substr(4);
    ASSERT_TRUE(mService.open(u"TARVIKMIDI")) << log();
  }

  void TearDown() override {
    mPins.clear();
    mService.close();
    if (mStreamHandle != INVALID_HANDLE_VALUE) {
      testkit::runIn(mStream, [&] { CloseHandle(mStreamHandle); });
    }
    if (physicalDevice() != nullptr) {
      unplug();
    }
    manager().waitForIdle();
    testkit::awaitSoleOwner(mStream, "the stream client's process");
    mStream.reset();
    EXPECT_FALSE(manager().isLoaded(kTarvmidi)) << log();
    SystemMachine::TearDown();
  }

  ks::MidiServicePin* openRunning(ULONG pin) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    std::unique_ptr<ks::MidiServicePin> opened = mService.openPin(pin, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    if (opened == nullptr) {
      return nullptr;
    }
    EXPECT_EQ(opened->setState(KSSTATE_RUN), STATUS_SUCCESS);
    mPins.push_back(std::move(opened));
    return mPins.back().get();
  }

  // An audio stream client in a process of its own attaches; the stream start starts the device's ZV unit.
  void startAudioStream() {
    testkit::runIn(mStream, [&] {
      const std::u16string path = mPath + u"\\IO_ASIO";
      mStreamHandle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(mStreamHandle, INVALID_HANDLE_VALUE);
      auto* block = static_cast<ClientStreamSM*>(Process::current().addressSpace().allocate(sizeof(ClientStreamSM)));
      block->mTriggerFrames = 256;
      block->mReadCursor = -1;
      ASSERT_TRUE(transmitStreamInfo(mStreamHandle, block));
      EXPECT_TRUE(registerAudioThread(mStreamHandle, createClientEvent()));
      block->mAttachRequest = 1;
    });
    ASSERT_TRUE(waitFor([] { return machine::LogSink::instance().contains("ZV::streamingStarted"); })) << log();
  }

  // Waits in machine time until done holds, at most limitMs.
  static bool waitFor(const std::function<bool()>& done, int limitMs = 4000) {
    for (int ms = 0; ms < limitMs; ms += 5) {
      if (done()) {
        return true;
      }
      sleepMs(5);
    }
    return done();
  }

  // The MIDI bytes the device received: every OUT transfer with its filler removed, in order.
  Bytes deviceReceived() const {
    Bytes joined;
    for (const Bytes& transfer : mPipes->received()) {
      EXPECT_LE(transfer.size(), kMidiPacket);
      EXPECT_EQ(transfer.size() % 4, 0u) << "single-port transfers are filled up to whole words";
      for (const BYTE byte : transfer) {
        if (byte != kFiller) {
          joined.push_back(byte);
        }
      }
    }
    return joined;
  }

  static std::vector<Bytes> eventBytes(const std::vector<ks::MidiServicePin::Received>& events) {
    std::vector<Bytes> bytes;
    for (const ks::MidiServicePin::Received& event : events) {
      bytes.push_back(event.bytes);
    }
    return bytes;
  }

  std::shared_ptr<hardware::VendorPortEndpoints> mPipes;
  std::u16string mPath;
  std::shared_ptr<Process> mStream = Process::create();
  HANDLE mStreamHandle = INVALID_HANDLE_VALUE;
  ks::MidiService mService;
  std::vector<std::unique_ptr<ks::MidiServicePin>> mPins;
};

TEST_F(MidiZvSystemTest, NotesRunningStatusAndSysexTravelBothWaysInOrder) {
  ks::MidiServicePin* render = openRunning(kRenderPin);
  ks::MidiServicePin* capture = openRunning(kCapturePin);
  ASSERT_NE(render, nullptr);
  ASSERT_NE(capture, nullptr);
  startAudioStream();

  const std::vector<Bytes> sent = {
      {0x90, 0x3C, 0x7F},
      {0x93, 0x3C, 0x7F, 0x3E, 0x7F},  // running status
      {0xF0, 0x7E, 0x00, 0x06, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x7F, 0xF7},
      {0xC5, 0x10},
      {0x80, 0x3C, 0x00},
  };
  Bytes expectedOut;
  for (const Bytes& message : sent) {
    ASSERT_EQ(render->send(message.data(), static_cast<ULONG>(message.size())), STATUS_SUCCESS);
    expectedOut.insert(expectedOut.end(), message.begin(), message.end());
  }
  ASSERT_TRUE(waitFor([&] { return deviceReceived().size() >= expectedOut.size(); })) << log();
  EXPECT_EQ(deviceReceived(), expectedOut) << "bit-exact and in order";

  // USB-MIDI event packets (cable 0): a note and running status sent as single bytes in one transfer, then a
  // SysEx message across four packets and a note in the next.
  mPipes->queueIn(Bytes{0x09, 0x90, 0x3C, 0x7F,                                                  //
                        0x0F, 0x91, 0x00, 0x00, 0x0F, 0x40, 0x00, 0x00, 0x0F, 0x7F, 0x00, 0x00,  //
                        0x0F, 0x41, 0x00, 0x00, 0x0F, 0x01, 0x00, 0x00});
  mPipes->queueIn(Bytes{0x04, 0xF0, 0x41, 0x10, 0x04, 0x42, 0x12, 0x40, 0x04, 0x00, 0x7F, 0x00,  //
                        0x06, 0x41, 0xF7, 0x00, 0x08, 0x80, 0x3C, 0x00});
  const std::vector<Bytes> expectedIn = {
      {0x90, 0x3C, 0x7F}, {0x91, 0x40, 0x7F}, {0x91, 0x41, 0x01}, {0xF0},
      {0x41, 0x10, 0x42}, {0x12, 0x40, 0x00}, {0x7F, 0x00, 0x41}, {0xF7},
      {0x80, 0x3C, 0x00},
  };
  ASSERT_TRUE(waitFor([&] { return capture->received().size() >= expectedIn.size(); })) << log();
  const std::vector<ks::MidiServicePin::Received> received = capture->take();
  EXPECT_EQ(eventBytes(received), expectedIn);
  EXPECT_TRUE(capture->received().empty()) << "taken";
  EXPECT_EQ(received[1].channelGroup, 1u);
  for (std::size_t i = 1; i < received.size(); ++i) {
    EXPECT_GE(received[i].time, received[i - 1].time) << "time-stamped in arrival order";
  }
  EXPECT_EQ(capture->dropped(), 0u);
}

// A service that names the adapter opens that adapter's filter of the name, and no other device's.
TEST_F(MidiZvSystemTest, TheServiceOpensOnlyTheFilterOfTheAdapterNamed) {
  PDEVICE_OBJECT adapter = nullptr;
  for (const PDEVICE_OBJECT child : manager().childrenOf(physicalDevice())) {
    adapter = manager().serviceOf(child) == kTarvmidi ? manager().topOf(child) : adapter;
  }
  ASSERT_NE(adapter, nullptr);
  EXPECT_FALSE(mService.open(u"TARVIKMIDI", manager().topOf(physicalDevice()))) << "tarvusb's device has none";
  EXPECT_TRUE(mService.open(u"TARVIKMIDI", adapter));
  EXPECT_NE(mService.description(), nullptr);
}

// Two render pins written from two threads at once: every message reaches the device whole, each writer's in
// its order.
TEST_F(MidiZvSystemTest, AThousandMessagesFromTwoWritersArriveWithoutLoss) {
  constexpr int kPerWriter = 500;
  ks::MidiServicePin* first = openRunning(kRenderPin);
  ks::MidiServicePin* second = openRunning(kRenderPin);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  startAudioStream();

  auto writer = [](ks::MidiServicePin* pin, BYTE channel) {
    return testkit::startMachineThread([pin, channel] {
      std::uint32_t failed = 0;
      for (int i = 0; i < kPerWriter; ++i) {
        const BYTE message[] = {static_cast<BYTE>(0x90 | channel), static_cast<BYTE>(i & 0x7F),
                                static_cast<BYTE>(i >> 7)};
        failed += pin->send(message, 3) != STATUS_SUCCESS ? 1 : 0;
      }
      return failed;
    });
  };
  const std::shared_ptr<machine::Thread> a = writer(first, 0);
  const std::shared_ptr<machine::Thread> b = writer(second, 1);
  testkit::join(*a);
  testkit::join(*b);
  EXPECT_EQ(a->exitCode(), 0u);
  EXPECT_EQ(b->exitCode(), 0u);

  ASSERT_TRUE(waitFor([&] { return deviceReceived().size() >= 2 * kPerWriter * 3; }, 20000)) << log();
  const Bytes received = deviceReceived();
  ASSERT_EQ(received.size(), 2u * kPerWriter * 3);
  int next[2] = {0, 0};
  for (std::size_t at = 0; at + 3 <= received.size(); at += 3) {
    ASSERT_EQ(received[at] & 0xF0, 0x90) << "messages are never torn, at byte " << at;
    const int channel = received[at] & 0x0F;
    ASSERT_LT(channel, 2);
    EXPECT_EQ(received[at + 1] | received[at + 2] << 7, next[channel]) << "writer " << channel;
    ++next[channel];
  }
  EXPECT_EQ(next[0], kPerWriter);
  EXPECT_EQ(next[1], kPerWriter);
  mPins.clear();
  EXPECT_EQ(mService.outstandingEvents(), 0u);
}

// The device goes while both directions run with traffic on their way: the streams end cleanly and every event
// goes back to the service's allocator.
TEST_F(MidiZvSystemTest, RemovalWhileStreamsRunWithTraffic) {
  ks::MidiServicePin* render = openRunning(kRenderPin);
  ks::MidiServicePin* capture = openRunning(kCapturePin);
  ASSERT_NE(render, nullptr);
  ASSERT_NE(capture, nullptr);
  startAudioStream();
  const BYTE note[] = {0x90, 0x3C, 0x7F};
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(render->send(note, 3), STATUS_SUCCESS);
    mPipes->queueIn(Bytes{0x09, 0x90, 0x3C, 0x7F});
  }
  sleepMs(20);
  unplug();
  sleepMs(50);
  EXPECT_EQ(render->send(note, 3), STATUS_SUCCESS) << "taken and given back unsent";
  mPins.clear();
  EXPECT_EQ(mService.outstandingEvents(), 0u);
}

}  // namespace
}  // namespace systest
