// MIDI through the ZV pipes of a loaded tarvusb, as the DirectMusic adapter uses them: a device of the maker's
// Zelm 2.0 platform whose MIDI interface carries the pipe pair, a client registered on the MIDI child, and a
// stream client whose stream start starts the unit. Bytes written through the call function reach the OUT
// endpoint in order, in single-port packets; bytes the device sends reach the client's packet callback.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ClientEvents.h"
#include "StreamClientRequests.h"
#include "SystemDevices.h"
#include "SystemMachine.h"
#include "ZvMidiDevice.h"
#include "engine/ClientStreamSM.h"
#include "hardware/DescriptorBuilder.h"
#include "hardware/DeviceControlTable.h"
#include "hardware/FamilyKey.h"
#include "hardware/StreamingEndpoint.h"
#include "hardware/VendorPortEndpoints.h"
#include "machine/Process.h"
#include "nt/DeviceInstances.h"
#include "nt/IoControl.h"
#include "records/MidiRegistrationRecord.h"
#include "testing/MachineThreads.h"
#include "testing/OriginatorIrp.h"
#include "testing/SoleOwner.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"
#include "win32/Threads.h"

namespace systest {
namespace {

using Bytes = std::vector<BYTE>;
using machine::Process;

// Installed from TARVCHILDPROBE_IMAGE and bound to the MIDI child's hardware id; installDriver and
// bind must be given the same name.
constexpr char kPartner[] = "tarvchildprobe";

// What the registered MIDI client received through its packet callback.
struct MidiClient {
  // Guards received and packets, since the packet callback may append while the test polls
  // bytes().
  std::mutex lock;
  Bytes received;
  int packets = 0;

  // Takes notifications and drops them; the tests judge only the packet data.
  static void onNotify(void*, std::uint32_t, std::uint32_t) {}
  // The context is the pointer registered as mpContext. The bytes are copied out before returning,
  // so the buffer need not outlive the call, and they are joined end to end, so received keeps
  // their order but not the packet borders.
  static void onPackets(void* context, void* buffer, std::uint32_t bytes) {
    auto& client = *static_cast<MidiClient*>(context);
    std::lock_guard<std::mutex> guard(client.lock);
    const auto* data = static_cast<const BYTE*>(buffer);
    client.received.insert(client.received.end(), data, data + bytes);
    ++client.packets;
  }
  // Returns a copy made under the lock, so a caller can compare it while further packets arrive.
  Bytes bytes() {
    std::lock_guard<std::mutex> guard(lock);
    return received;
  }
};

// Plugs the device with drivers bound to it and to its MIDI child. Each test then calls
// registerMidiClient and startStreaming itself, and looks at mPipes for what the device got and at
// mClient for what it sent.
class ZvMidiSystemTest : public SystemMachine {
 protected:
  // Both bindings are made before plug, so that the device and then its child find their drivers
  // as they appear. Each ASSERT guards the step after it: childrenOf needs a started device,
  // children[0] needs the two children, and the path needs the one interface.
  void SetUp() override {
    SystemMachine::SetUp();
    manager().installDriver(kPartner, TARVCHILDPROBE_IMAGE);
    bind(zvHardwareId());
    bind(zvHardwareId("&MIDI_03"), kPartner);
    mPipes = std::make_shared<hardware::VendorPortEndpoints>();
    mModel = zvMidiDevice(mPipes);
    mDevice = plug(mModel);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    const std::vector<PDEVICE_OBJECT> children = manager().childrenOf(mDevice);
    ASSERT_EQ(children.size(), 2u) << log();
    mMidiChild = children[0];
    ASSERT_EQ(manager().state(mMidiChild), pnp::DeviceState::started) << log();
    const std::vector<std::u16string> interfaces = nt::enabledDeviceInterfaces(kTarvikInterfaceClass);
    ASSERT_EQ(interfaces.size(), 1u);
    mPath = u"\\\\?\\" + interfaces.front().substr(4);
  }

  // Undoes the set-up from the client inwards: stream handle, device, client process, machine. The
  // handle is closed inside mStream because it belongs to that process. The checks let this run
  // after a SetUp or a test that stopped half way.
  void TearDown() override {
    if (mStreamHandle != INVALID_HANDLE_VALUE) {
      testkit::runIn(mStream, [&] { CloseHandle(mStreamHandle); });
    }
    if (physicalDevice() != nullptr) {
      unplug();
    }
    // The process is let go only when mStream is its last owner, so nothing still refers to it
    // when the base class tears the machine down.
    testkit::awaitSoleOwner(mStream, "the stream client's process");
    mStream.reset();
    SystemMachine::TearDown();
  }

  // Sends the registration to the top of the MIDI child's stack as an internal device control,
  // with the record as UserBuffer. On success mpCall must be set, as the test writes and queries
  // through it.
  void registerMidiClient() {
    mRecord = MidiRegistrationRecord{};
    // The record holds its own address, so it has to stay where it is; it is a member of the
    // fixture and not a local of this method.
    mRecord.mpSelf = &mRecord;
    mRecord.mpContext = &mClient;
    mRecord.mpNotify = MidiClient::onNotify;
    mRecord.mVersion = kMidiInterfaceVersion;
    mRecord.mpPacketInput = MidiClient::onPackets;
    testkit::OriginatorIrp request(manager().topOf(mMidiChild), IRP_MJ_INTERNAL_DEVICE_CONTROL);
    // The next stack location is the one the called driver will see, so the control code goes
    // there before the request is sent.
    IoGetNextIrpStackLocation(request.irp())->Parameters.DeviceIoControl.IoControlCode = kMidiRegisterCode;
    request.irp()->UserBuffer = &mRecord;
    request.send();
    request.waitForCompletion();
    ASSERT_EQ(request.status(), STATUS_SUCCESS);
    ASSERT_NE(mRecord.mpCall, nullptr);
  }

  // A stream client in a process of its own attaches, which starts streaming and with it the ZV unit.
  void startStreaming() {
    // The handle, the block and the event are made inside the client's process, where they are
    // valid. The attach request is raised last, once the driver has been given the block and the
    // event.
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
  }

  // Waits in machine time until done holds, at most limitMs.
  bool waitFor(const std::function<bool()>& done, int limitMs = 2000) {
    for (int ms = 0; ms < limitMs; ++ms) {
      if (done()) {
        return true;
      }
      LARGE_INTEGER interval;
      // A negative interval is relative and counts units of 100 ns: -10000 is 1 ms, so limitMs
      // rounds make up the limit.
      interval.QuadPart = -10000;
      KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    // Looks once more, since done may have come true during the last sleep.
    return done();
  }

  // Joins the OUT packets in the order received, with their filler bytes still in.
  Bytes sentBytes() const {
    Bytes joined;
    for (const Bytes& packet : mPipes->received()) {
      joined.insert(joined.end(), packet.begin(), packet.end());
    }
    return joined;
  }

  std::shared_ptr<hardware::UsbDeviceModel> mModel;
  std::shared_ptr<hardware::VendorPortEndpoints> mPipes;
  PDEVICE_OBJECT mDevice = nullptr;
  PDEVICE_OBJECT mMidiChild = nullptr;
  std::u16string mPath;
  std::shared_ptr<Process> mStream = Process::create();
  // Valid only in mStream's process; INVALID_HANDLE_VALUE tells TearDown that there is nothing to
  // close.
  HANDLE mStreamHandle = INVALID_HANDLE_VALUE;
  MidiRegistrationRecord mRecord{};
  MidiClient mClient;
};

TEST_F(ZvMidiSystemTest, MidiBytesTravelBothWaysInOrder) {
  registerMidiClient();
  startStreaming();
  // The ZV unit moves MIDI only while the device streams, so the writes wait for the log to show
  // that it has started.
  ASSERT_TRUE(waitFor([&] { return machine::LogSink::instance().contains("ZV::streamingStarted"); })) << log();

  Bytes out;
  // The values 0 to 99 are all different from the filler 0xFD, so the filler can be erased later
  // without losing data, and any swap or loss shows.
  for (int i = 0; i < 100; ++i) {
    out.push_back(static_cast<BYTE>(i));
  }
  // Two writes of 70 and 30 bytes, the second starting at offset 70, check that order holds across
  // calls; each call must answer the full count it was given.
  EXPECT_EQ(mRecord.mpCall(mRecord.mpKernelDevice, kMidiOpWritePort1, 70, out.data()), 70u);
  EXPECT_EQ(mRecord.mpCall(mRecord.mpKernelDevice, kMidiOpWritePort1, 30, out.data() + 70), 30u);
  // The free space returning to 16384 shows that the driver has taken the written bytes out of its
  // buffer.
  ASSERT_TRUE(waitFor([&] { return mRecord.mpCall(mRecord.mpKernelDevice, kMidiOpFreeSpace, 0, nullptr) == 16384u; }))
      << log();
  ASSERT_TRUE(waitFor([&] { return sentBytes().size() >= 100; })) << log();
  for (const Bytes& packet : mPipes->received()) {
    EXPECT_LE(packet.size(), kZvMidiPacket);
    EXPECT_EQ(packet.size() % 4, 0u);
  }
  Bytes sent = sentBytes();
  std::erase(sent, BYTE{0xFD});
  EXPECT_EQ(sent, out) << "in order, each packet filled up with 0xFD";

  mPipes->queueIn(Bytes{0x90, 0x3C, 0x7F});
  mPipes->queueIn(Bytes{0x80, 0x3C, 0x00, 0xF8});
  // 3 and 4 bytes were queued, so 7 are awaited; how they are split between callbacks is left
  // open.
  ASSERT_TRUE(waitFor([&] { return mClient.bytes().size() >= 7; })) << log();
  EXPECT_EQ(mClient.bytes(), (Bytes{0x90, 0x3C, 0x7F, 0x80, 0x3C, 0x00, 0xF8}));
}

}  // namespace
}  // namespace systest
