// Stream clients of the loaded tarvusb: clients in processes of their own open "\IO_ASIO", send their attach and
// detach records with output blocks in their own memory, register their audio threads and are attached and
// signalled by the periods of the real-time service (driven here through the probe build of the driver).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ClientEvents.h"
#include "ProbeEntry.h"
#include "StreamClientRequests.h"
#include "SystemDevices.h"
#include "SystemMachine.h"
#include "engine/ClientStreamSM.h"
#include "engine/StreamInfoStruct.h"
#include "frame/ClientRecords.h"
#include "machine/LogSink.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "nt/IoControl.h"
#include "nt/IoSystemCalls.h"
#include "testing/MachineThreads.h"
#include "testing/SoleOwner.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Handles.h"
#include "win32/Threads.h"

namespace systest {
namespace {

using machine::Process;

constexpr char kProbe[] = "tarvusbprobe";

constexpr ULONG code(ULONG function) {
  return CTL_CODE(0x22, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}
constexpr ULONG kGenericRequest = code(4);
constexpr ULONG kTransmitStreamInfo = code(12);
constexpr ULONG kSetClientPid = code(44);
constexpr ULONG kCountOtherClientsWithPid = code(45);
constexpr ULONG kCountClients = code(46);
constexpr ULONG kRegisterAudioClient = code(57);

using ProbeStreamPeriod = NTSTATUS (*)(PDEVICE_OBJECT functionDevice, ULONG frames);

// A stream client: its process, its "\IO_ASIO" handle, its output block and its audio event.
struct StreamClient {
  std::shared_ptr<Process> process = Process::create();
  HANDLE handle = INVALID_HANDLE_VALUE;
  ClientStreamSM* block = nullptr;
  HANDLE event = nullptr;
};

class ClientStreamsSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    manager().installDriver(kProbe, TARVUSB_PROBE_IMAGE);
    bind(u"USB\\VID_1235&PID_8211", kProbe);
    mDevice = plug(audioInterface());
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    mPath = tarvikInterfacePath();
    ASSERT_FALSE(mPath.empty());
  }

  void TearDown() override {
    for (StreamClient* client : {&mFirst, &mSecond}) {
      if (client->handle != INVALID_HANDLE_VALUE) {
        testkit::runIn(client->process, [&] { EXPECT_TRUE(CloseHandle(client->handle)); });
      }
    }
    if (physicalDevice() != nullptr) {
      unplug();
    }
    for (StreamClient* client : {&mFirst, &mSecond}) {
      endProcess(client->process);
    }
    SystemMachine::TearDown();
  }

  HANDLE openIn(const std::shared_ptr<Process>& process, const std::u16string& name) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    testkit::runIn(process, [&] {
      const std::u16string path = mPath + name;
      handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    });
    return handle;
  }

  // A request with its record in the output buffer (and, when input is set, in the input buffer too).
  static BOOL request(const std::shared_ptr<Process>& process, HANDLE handle, ULONG ioControl, void* record,
                      DWORD bytes, bool input = false, DWORD* returned = nullptr) {
    BOOL result = FALSE;
    testkit::runIn(process, [&] {
      DWORD answered = 0;
      result = DeviceIoControl(handle, ioControl, input ? record : nullptr, input ? bytes : 0, record, bytes, &answered,
                               nullptr);
      if (returned != nullptr) {
        *returned = answered;
      }
    });
    return result;
  }

  static ULONG countOf(const std::shared_ptr<Process>& process, HANDLE handle, ULONG ioControl) {
    ULONG count = 0xFFFFFFFF;
    EXPECT_TRUE(request(process, handle, ioControl, &count, sizeof count));
    return count;
  }

  // Opens "\IO_ASIO", allocates the block in the client's memory and prepares it as the ASIO driver does.
  void startClient(StreamClient& client, std::uint32_t triggerFrames) {
    client.handle = openIn(client.process, u"\\IO_ASIO");
    ASSERT_NE(client.handle, INVALID_HANDLE_VALUE) << log();
    testkit::runIn(client.process, [&] {
      client.block = static_cast<ClientStreamSM*>(Process::current().addressSpace().allocate(sizeof(ClientStreamSM)));
      client.block->mTriggerFrames = triggerFrames;
      client.block->mReadCursor = -1;
      client.block->mAttachRequest = 0;
      client.event = createClientEvent();
    });
    std::uint32_t pid = 999;
    EXPECT_TRUE(request(client.process, client.handle, kSetClientPid, &pid, sizeof pid));
  }

  // The attach record, then the audio thread's registration, then the attach request, in the client's order.
  void attachClient(StreamClient& client, bool askForAttach = true) {
    transmit(client, 1, client.block);
    testkit::runIn(client.process, [&] {
      EXPECT_TRUE(registerAudioThread(client.handle, client.event));
      if (askForAttach) {
        client.block->mAttachRequest = 1;
      }
    });
  }

  void transmit(StreamClient& client, std::uint32_t run, const void* block) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block));
    StreamInfoStruct record{run, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(address >> 32)};
    EXPECT_TRUE(request(client.process, client.handle, kTransmitStreamInfo, &record, sizeof record)) << log();
  }

  std::int32_t cursorOf(StreamClient& client) {
    std::int32_t cursor = 0;
    testkit::runIn(client.process, [&] { cursor = *static_cast<volatile std::int32_t*>(&client.block->mReadCursor); });
    return cursor;
  }

  bool wasSignalled(StreamClient& client) {
    bool signalled = false;
    testkit::runIn(client.process, [&] { signalled = takeClientEvent(client.event); });
    return signalled;
  }

  // One period of the service with frames more input.
  void period(ULONG frames) {
    const auto call = probeEntry<ProbeStreamPeriod>("tarvusbProbeStreamPeriod");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call(manager().topOf(mDevice), frames), STATUS_SUCCESS);
  }

  static void endProcess(std::shared_ptr<Process>& process) {
    testkit::awaitSoleOwner(process, "the process");
    process.reset();
  }

  PDEVICE_OBJECT mDevice = nullptr;
  std::u16string mPath;
  StreamClient mFirst;
  StreamClient mSecond;
};

TEST_F(ClientStreamsSystemTest, TwoClientsAttachAtPeriodBoundariesAndAreSignalledByTheirLag) {
  startClient(mFirst, 256);
  startClient(mSecond, 512);
  EXPECT_EQ(countOf(mFirst.process, mFirst.handle, kCountClients), 2u);
  EXPECT_EQ(countOf(mFirst.process, mFirst.handle, kCountOtherClientsWithPid), 0u) << "each its own process";

  attachClient(mFirst);
  attachClient(mSecond, false);
  EXPECT_EQ(cursorOf(mFirst), -1);
  testkit::runIn(mFirst.process, [&] {
    EXPECT_EQ(mFirst.block->mRing.nChannels, 2u);
    EXPECT_NE(mFirst.block->mRing.mRingFrames, 0u);
  });

  period(256);
  const std::int32_t firstAttach = cursorOf(mFirst);
  EXPECT_NE(firstAttach, -1);
  EXPECT_EQ(cursorOf(mSecond), -1) << "no attach request yet";
  testkit::runIn(mSecond.process, [&] { mSecond.block->mAttachRequest = 1; });
  period(256);
  EXPECT_EQ(cursorOf(mSecond), firstAttach + 256);
  EXPECT_TRUE(wasSignalled(mFirst)) << "256 frames unread";
  EXPECT_FALSE(wasSignalled(mSecond));

  period(512);
  EXPECT_TRUE(wasSignalled(mFirst)) << "a lagging client is signalled again";
  EXPECT_TRUE(wasSignalled(mSecond));

  transmit(mFirst, 0, nullptr);
  period(64);
  EXPECT_FALSE(wasSignalled(mFirst)) << "detached";
  EXPECT_TRUE(wasSignalled(mSecond));
  EXPECT_EQ(countOf(mSecond.process, mSecond.handle, kCountClients), 2u) << "detached files stay open";
  EXPECT_EQ(mFirst.process->addressSpace().lockedPages(), 0u);
}

// Requests on the wrong kind of file or with a buffer of the wrong length are refused and change nothing.
TEST_F(ClientStreamsSystemTest, RequestsOnTheWrongFileOrWithTheWrongLengthAreRefused) {
  startClient(mFirst, 256);
  HANDLE generic = openIn(mFirst.process, u"");
  ASSERT_NE(generic, INVALID_HANDLE_VALUE);
  struct Case {
    const char* name;
    HANDLE handle;
    ULONG code;
    DWORD bytes;
    bool input;
    DWORD error = ERROR_INVALID_PARAMETER;
  };
  const Case cases[] = {
      {"attach record on a generic file", generic, kTransmitStreamInfo, sizeof(StreamInfoStruct), false},
      {"short attach record", mFirst.handle, kTransmitStreamInfo, 8, false},
      {"long client count", mFirst.handle, kCountClients, 8, false},
      {"short registration", mFirst.handle, kRegisterAudioClient, 12, false},
      {"generic request on a stream file", mFirst.handle, kGenericRequest, sizeof(VnIOCTL), true, ERROR_INVALID_HANDLE},
      {"unknown code", mFirst.handle, code(6), 4, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::uint8_t buffer[32] = {1};
    DWORD error = ERROR_SUCCESS;
    testkit::runIn(mFirst.process, [&] {
      DWORD bytes = 0;
      EXPECT_FALSE(DeviceIoControl(test.handle, test.code, test.input ? buffer : nullptr, test.input ? test.bytes : 0,
                                   buffer, test.bytes, &bytes, nullptr));
      error = GetLastError();
    });
    EXPECT_EQ(error, test.error);
  }
  EXPECT_TRUE(machine::LogSink::instance().contains("VLKernelDevice::onGenericRequest - !pKeFile\n"));
  EXPECT_EQ(countOf(mFirst.process, mFirst.handle, kCountClients), 1u);
  testkit::runIn(mFirst.process, [&] { EXPECT_TRUE(CloseHandle(generic)); });
}

// The first client rewrites its ring's geometry, positions and counts while periods run: the second client keeps
// its signals, and nothing faults.
TEST_F(ClientStreamsSystemTest, AClientRewritingItsBlockLeavesTheOtherClientUnaffected) {
  startClient(mFirst, 256);
  startClient(mSecond, 256);
  attachClient(mFirst);
  attachClient(mSecond);
  period(0);
  std::atomic<bool> done{false};
  auto rewriter = machine::Thread::start(mFirst.process, [&]() -> std::uint32_t {
    std::uint32_t garbage = 0x2545F491;
    while (!done) {
      AudioSM& ring = mFirst.block->mRing;
      for (std::uint32_t* word : {&ring.nChannels, &ring.mRingFrames, &ring.mChannelBytes, &ring.mExtraBytes,
                                  &ring.mExtraRingOffset, &ring.mWritePosition, &mFirst.block->mTriggerFrames}) {
        garbage = garbage * 1664525u + 1013904223u;
        *static_cast<volatile std::uint32_t*>(word) = garbage;
      }
      mFirst.block->mReadCursor = static_cast<std::int32_t>(garbage);
    }
    return 0;
  });
  for (int round = 0; round < 50; ++round) {
    period(256);
    EXPECT_TRUE(wasSignalled(mSecond));
    testkit::runIn(mSecond.process, [&] { mSecond.block->mReadCursor += 256; });
  }
  done = true;
  testkit::join(*rewriter);
  rewriter.reset();
}

// While the device cannot take requests (a removal pending), a stream file's detach is carried out and its
// attach refused; once the removal is cancelled the attach goes through again.
TEST_F(ClientStreamsSystemTest, AStreamAttachIsRefusedAndItsDetachDoneWhileTheDeviceCannotTakeRequests) {
  startClient(mFirst, 256);
  transmit(mFirst, 1, mFirst.block);
  ASSERT_EQ(sendPnp(mDevice, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
  transmit(mFirst, 0, nullptr);
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(mFirst.block));
  StreamInfoStruct attach{1, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(address >> 32)};
  EXPECT_FALSE(request(mFirst.process, mFirst.handle, kTransmitStreamInfo, &attach, sizeof attach));
  ASSERT_EQ(sendPnp(mDevice, IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
  transmit(mFirst, 1, mFirst.block);
  transmit(mFirst, 0, nullptr);
}

// A mapping request for the wrong size is refused and leaves the caller's result at 0.
TEST_F(ClientStreamsSystemTest, ARefusedMappingLeavesTheResultZero) {
  startClient(mFirst, 256);
  HANDLE generic = openIn(mFirst.process, u"");
  ASSERT_NE(generic, INVALID_HANDLE_VALUE);
  VnIOCTL record{24, VnIOCTL::kMapSharedPart, VnIOCTL::kMemoryTypeShared, 1577036, 0xAAAAAAAA, 0xBBBBBBBB};
  DWORD bytes = 0;
  EXPECT_FALSE(request(mFirst.process, generic, kGenericRequest, &record, sizeof record, true, &bytes));
  EXPECT_EQ(record.mResultLow, 0u);
  EXPECT_EQ(record.mResultHigh, 0u);
  EXPECT_EQ(mFirst.process->addressSpace().viewCount(), 0u);
  testkit::runIn(mFirst.process, [&] { EXPECT_TRUE(CloseHandle(generic)); });
}

// A view of the shared block that a close in another process left behind is unmapped in its own process when the
// device goes; the stream block a client still has attached is unlocked; nothing is left over.
TEST_F(ClientStreamsSystemTest, ARemovalUnmapsAViewLeftByACloseInAnotherProcessInItsOwner) {
  startClient(mFirst, 256);
  attachClient(mFirst);
  HANDLE generic = openIn(mFirst.process, u"");
  ASSERT_NE(generic, INVALID_HANDLE_VALUE);
  VnIOCTL record{24, VnIOCTL::kMapSharedPart, VnIOCTL::kMemoryTypeShared, 1577040, 0, 0};
  DWORD bytes = 0;
  ASSERT_TRUE(request(mFirst.process, generic, kGenericRequest, &record, sizeof record, true, &bytes)) << log();
  EXPECT_EQ(bytes, sizeof record);
  EXPECT_NE(record.mResultLow | record.mResultHigh, 0u);
  EXPECT_EQ(mFirst.process->addressSpace().viewCount(), 1u);
  EXPECT_GT(mFirst.process->addressSpace().lockedPages(), 0u);

  HANDLE duplicate =
      mSecond.process->handles().insert(nt::objectForNewHandle(mFirst.process->handles().lookup(generic)));
  testkit::runIn(mFirst.process, [&] { EXPECT_TRUE(CloseHandle(generic)); });
  testkit::runIn(mSecond.process, [&] { EXPECT_TRUE(CloseHandle(duplicate)); });
  EXPECT_EQ(mFirst.process->addressSpace().viewCount(), 1u) << "left behind by the close in the other process";

  unplug();
  EXPECT_EQ(mFirst.process->addressSpace().viewCount(), 0u);
  EXPECT_EQ(mFirst.process->addressSpace().lockedPages(), 0u);
  EXPECT_EQ(log().find("was left"), std::string::npos);
}

}  // namespace
}  // namespace systest
