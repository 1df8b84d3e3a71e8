// The asynchronous vendor port of a Spanholt device end to end: a client process maps its shared block through
// VLIOCTL_VENDOR_ASYNC_OPEN, queues write blocks and read requests in the two rings and collects the results,
// while the device model's vendor endpoints (interface 4) take and give the bytes on the simulated bus.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "AsyncPortClient.h"
#include "OpenFiles.h"
#include "SystemDevices.h"
#include "SystemMachine.h"
#include "frame/VlIoctlCodes.h"
#include "hardware/FamilyModel.h"
#include "hardware/VendorPortEndpoints.h"
#include "machine/LogSink.h"
#include "machine/Process.h"
#include "machine/Registry.h"
#include "records/AsyncPortShared.h"
#include "records/ChannelSettings.h"
#include "testing/MachineThreads.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Handles.h"

namespace systest {
namespace {

using Token = machine::Process::Token;

constexpr ULONG kOwnedByAnother = 0xC0000038;
constexpr ULONG kInvalidParameter = 0xC000000D;
constexpr ULONG kRing = AsyncRing::kBlocks;

class AsyncPortSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    mFamily = hardware::familyModel(hardware::FamilyKey::spanholt1);
    mPort = hardware::VendorPortEndpoints::attach(mFamily);
    ASSERT_NE(mPort, nullptr);
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(mFamily.key);
    bind(hardwareId(identity.idVendor, identity.idProduct));
    mDevice = plug(mFamily.device);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    mPath = tarvikInterfacePath();
    ASSERT_FALSE(mPath.empty());
    mProcess = machine::Process::create(Token::standardUser);
    mFile = open(mProcess);
  }

  void TearDown() override {
    mClients.clear();
    mFiles.closeAll();
    unplug();
    SystemMachine::TearDown();
  }

  HANDLE open(const std::shared_ptr<machine::Process>& process) { return mFiles.open(process, mPath); }
  void closeFile(const std::shared_ptr<machine::Process>& process, HANDLE handle) { mFiles.close(process, handle); }

  AsyncClient& client(const std::shared_ptr<machine::Process>& process, HANDLE file) {
    mClients.push_back(std::make_unique<AsyncClient>(process, file));
    return *mClients.back();
  }

  // Moves count blocks each way through the rings, scribbling garbage first when random is given. OUT block n
  // has length lengthOf(n); IN request n asks for 8192 bytes and the device answers lengthOf(n) bytes, except
  // that a block of hostile length (above 8192) is refused. Checks order and contents on both sides.
  void moveBlocks(AsyncClient& port, ULONG count, std::mt19937* random) {
    auto lengthOf = [](ULONG n) { return 1 + (n * 977) % 8192; };
    auto hostile = [random](ULONG n) { return random != nullptr && n % 7 == 3; };
    std::vector<Bytes> sentOut;
    ULONG outQueued = 0, inQueued = 0, outDone = 0, inDone = 0;
    for (int round = 0; round < 200 && (outDone < count || inDone < count); ++round) {
      if (random != nullptr) {
        port.scribble(*random);
      }
      while (outQueued < count) {
        const Bytes data = pattern(outQueued, lengthOf(outQueued));
        const ULONG length = hostile(outQueued) ? 0x80000000u + outQueued : lengthOf(outQueued);
        if (!port.submit(true, data, length)) {
          break;
        }
        if (!hostile(outQueued)) {
          sentOut.push_back(data);
        }
        ++outQueued;
      }
      while (inQueued < count) {
        const ULONG length = hostile(inQueued) ? 8193 : AsyncBlock::kDataBytes;
        if (!port.submit(false, {}, length)) {
          break;
        }
        if (!hostile(inQueued)) {
          mPort->queueIn(pattern(1000 + inQueued, lengthOf(inQueued)));
        }
        ++inQueued;
      }
      sleepMs(20);
      for (const Result& result : port.reap(true)) {
        EXPECT_EQ(result.state, hostile(outDone) ? ASYNC_STATUS_ERROR : ASYNC_STATUS_DONE) << "OUT block " << outDone;
        ++outDone;
      }
      for (const Result& result : port.reap(false)) {
        if (hostile(inDone)) {
          EXPECT_EQ(result.state, ASYNC_STATUS_ERROR) << "IN block " << inDone;
        } else {
          EXPECT_EQ(result.state, ASYNC_STATUS_DONE) << "IN block " << inDone;
          EXPECT_EQ(result.data, pattern(1000 + inDone, lengthOf(inDone))) << "IN block " << inDone;
        }
        ++inDone;
      }
    }
    EXPECT_EQ(outDone, count);
    EXPECT_EQ(inDone, count);
    EXPECT_EQ(mPort->received(), sentOut);
    EXPECT_EQ(mPort->inQueued(), 0u);
  }

  hardware::FamilyModel mFamily;
  std::shared_ptr<hardware::VendorPortEndpoints> mPort;
  PDEVICE_OBJECT mDevice = nullptr;
  std::u16string mPath;
  std::shared_ptr<machine::Process> mProcess;
  HANDLE mFile = nullptr;
  OpenFiles mFiles;
  std::vector<std::unique_ptr<AsyncClient>> mClients;
};

TEST_F(AsyncPortSystemTest, BlocksMoveInBothRingsInOrderAcrossTheWrap) {
  AsyncClient& port = client(mProcess, mFile);
  ASSERT_EQ(port.open(), 0u) << log();
  moveBlocks(port, 3 * kRing / 2, nullptr);
  EXPECT_TRUE(port.eventSet());
  EXPECT_EQ(port.notifyState(), AsyncPort_SM::kNotifyOpen);
}

// The driver's own indices, counts and state hold whatever the client writes into their mirrors, and block
// lengths above 8192 are refused without touching memory outside the block (the asan build watches).
TEST_F(AsyncPortSystemTest, GarbageInEverySharedWordNeitherLosesNorDoublesABlock) {
  AsyncClient& port = client(mProcess, mFile);
  ASSERT_EQ(port.open(), 0u) << log();
  std::mt19937 random(24);
  moveBlocks(port, 3 * kRing / 2, &random);
}

TEST_F(AsyncPortSystemTest, OpenRefusesBadBlocksAndAnotherFile) {
  AsyncClient& port = client(mProcess, mFile);
  const std::uint64_t beyondThisWidth = (std::uint64_t{1} << 44) ^ reinterpret_cast<std::uintptr_t>(port.shared());
  EXPECT_EQ(port.open(sizeof(AsyncPort_SM) - 1), kInvalidParameter);
  EXPECT_EQ(port.open(sizeof(AsyncPort_SM), 0), kInvalidParameter);
  EXPECT_EQ(port.open(sizeof(AsyncPort_SM), beyondThisWidth), kInvalidParameter);
  EXPECT_EQ(port.open(sizeof(AsyncPort_SM), reinterpret_cast<std::uintptr_t>(port.shared()) + 2), kInvalidParameter)
      << "a block off its alignment";
  testkit::runIn(mProcess, [&] { port.shared()->mEventHandle = 0; });
  EXPECT_EQ(port.open(), kInvalidParameter);
  testkit::runIn(mProcess, [&] { port.shared()->mEventHandle = reinterpret_cast<std::uintptr_t>(mFile); });
  EXPECT_EQ(port.open(), kInvalidParameter) << "a handle that is no event";
  testkit::runIn(mProcess, [&] { port.shared()->mEventHandle = reinterpret_cast<std::uintptr_t>(port.event()); });
  EXPECT_NE(port.trigger(true), static_cast<DWORD>(ERROR_SUCCESS)) << "a closed port";

  ASSERT_EQ(port.open(), 0u);
  EXPECT_EQ(port.trigger(true), static_cast<DWORD>(ERROR_SUCCESS)) << "nothing pending";
  EXPECT_EQ(port.open(), 0u) << "the same file again";
  HANDLE second = open(mProcess);
  EXPECT_EQ(port.open(sizeof(AsyncPort_SM), std::nullopt, second), kOwnedByAnother);
  EXPECT_NE(port.trigger(true, second), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_NE(port.trigger(false, second), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(port.close(second), kInvalidParameter);
  EXPECT_EQ(port.notifyState(), AsyncPort_SM::kNotifyOpen);

  EXPECT_EQ(port.close(), 0u);
  EXPECT_EQ(port.notifyState(), AsyncPort_SM::kNotifyClosed);
  EXPECT_TRUE(port.eventSet());
  EXPECT_EQ(port.open(sizeof(AsyncPort_SM), std::nullopt, second), 0u) << "closed ports open for any file";
  for (const char* text :
       {"...cAsyncPortConnectData.cSharedMemorySize._qw(2103347) != sizeof(AsyncPort_SM)(2103348)\n",
        "...cAsyncPortConnectData.cSharedMemoryPointer.ptr is NULL\n", "...lock exception 80000002\n",
        "...lock success\n", "...already opened\n", "...owned by another client\n", "...TRIGGER SYNC\n",
        "...RELEASE EVENT POINTER\n", "...UNLOCK MDL\n", "...mpSharedMemory :", "...CONVERT SYNC HANDLE : ",
        "...KeRetainObjectByHandle returned eventptr:", "VLIOCTL_VENDOR_ASYNC_OPEN pInputBuffer:"}) {
    EXPECT_TRUE(machine::LogSink::instance().contains(text)) << text;
  }
}

// Three blocks made ready before one trigger: two go out at once, the third waits for a free request block
// and goes out from a completion, without a second trigger.
TEST_F(AsyncPortSystemTest, ABlockWaitingForARequestBlockGoesOutFromACompletion) {
  AsyncClient& port = client(mProcess, mFile);
  ASSERT_EQ(port.open(), 0u);
  std::vector<Bytes> sent;
  for (ULONG n = 0; n < 3; ++n) {
    sent.push_back(pattern(n, 1000 + n));
    ASSERT_TRUE(port.stage(true, sent.back(), 1000 + n));
  }
  EXPECT_EQ(port.trigger(true), static_cast<DWORD>(ERROR_SUCCESS));
  sleepMs(20);
  EXPECT_TRUE(machine::LogSink::instance().contains("AsyncPort::dpcOut no free irp for ready\n")) << log();
  EXPECT_EQ(mPort->received(), sent);
  const std::vector<Result> out = port.reap(true);
  ASSERT_EQ(out.size(), 3u);
  for (const Result& result : out) {
    EXPECT_EQ(result.state, ASYNC_STATUS_DONE);
  }
}

// Reads waiting for the device and writes in flight when the owner's file closes: the reads end cancelled, the
// port closes with notify state 1 and the block is released, so the client may free it.
TEST_F(AsyncPortSystemTest, ClosingTheFileWithTransfersInFlightCancelsThem) {
  AsyncClient& port = client(mProcess, mFile);
  ASSERT_EQ(port.open(), 0u);
  for (ULONG n = 0; n < 4; ++n) {
    ASSERT_TRUE(port.submit(false, {}, 64));
    ASSERT_TRUE(port.submit(true, pattern(n, 4000), 4000));
  }
  sleepMs(2);
  EXPECT_EQ(port.blockState(false, 0), ASYNC_STATUS_TRANSMITTING);
  EXPECT_EQ(port.blockState(false, 1), ASYNC_STATUS_TRANSMITTING);
  closeFile(mProcess, mFile);
  EXPECT_EQ(port.blockState(false, 0), ASYNC_STATUS_CANCELLED);
  EXPECT_EQ(port.blockState(false, 1), ASYNC_STATUS_CANCELLED);
  EXPECT_EQ(port.blockState(false, 2), ASYNC_STATUS_READY) << "never taken";
  EXPECT_EQ(port.notifyState(), AsyncPort_SM::kNotifyClosed);
  EXPECT_TRUE(port.eventSet());
  EXPECT_TRUE(machine::LogSink::instance().contains("...UNLOCK MDL\n")) << log();
  testkit::runIn(mProcess, [&] { EXPECT_TRUE(mProcess->addressSpace().free(port.shared())); });
}

// The device leaves while reads wait and the port is open: the reads end, and the owner's close releases the
// block.
TEST_F(AsyncPortSystemTest, UnplugWhileReadsWaitEndsThemAndTheCloseReleasesTheBlock) {
  AsyncClient& port = client(mProcess, mFile);
  ASSERT_EQ(port.open(), 0u);
  ASSERT_TRUE(port.submit(false, {}, 64));
  ASSERT_TRUE(port.submit(false, {}, 64));
  ASSERT_TRUE(port.submit(true, pattern(3, 300), 300));
  sleepMs(2);
  EXPECT_EQ(port.blockState(false, 0), ASYNC_STATUS_TRANSMITTING);
  unplug();
  sleepMs(10);
  for (ULONG index = 0; index < 2; ++index) {
    const std::uint32_t state = port.blockState(false, index);
    EXPECT_TRUE(state == ASYNC_STATUS_CANCELLED || state == ASYNC_STATUS_ERROR) << index << ": " << state;
  }
  closeFile(mProcess, mFile);
  EXPECT_NE(port.notifyState(), AsyncPort_SM::kNotifyOpen);
  testkit::runIn(mProcess, [&] { EXPECT_TRUE(mProcess->addressSpace().free(port.shared())); });
}

// A channel change stops the port's transfers and tells its client why the port closed.
TEST_F(AsyncPortSystemTest, AChannelChangeEndsTheWaitingReads) {
  AsyncClient& port = client(mProcess, mFile);
  ASSERT_EQ(port.open(), 0u);
  ASSERT_TRUE(port.submit(false, {}, 64));
  sleepMs(2);
  ASSERT_EQ(port.blockState(false, 0), ASYNC_STATUS_TRANSMITTING);
  ChannelSettings settings{48000, 2, 2, 0, 24, 24};
  testkit::runIn(mProcess, [&] {
    DWORD returned = 0;
    EXPECT_TRUE(
        DeviceIoControl(mFile, VLIOCTL_SET_CHANNELS, nullptr, 0, &settings, sizeof settings, &returned, nullptr));
  });
  EXPECT_EQ(port.blockState(false, 0), ASYNC_STATUS_CANCELLED);
  EXPECT_EQ(port.notifyState(), AsyncPort_SM::kNotifyClosed) << "not streaming when the change came";
  EXPECT_TRUE(port.eventSet());
}

// A stalled write and a read the device does not answer end in error; the rings go on.
TEST_F(AsyncPortSystemTest, FailedTransfersEndInErrorAndTheRingsGoOn) {
  AsyncClient& port = client(mProcess, mFile);
  ASSERT_EQ(port.open(), 0u);
  mPort->queueIn(hardware::EndpointOutcome::notResponding);
  mPort->queueIn(pattern(7, 100));
  ASSERT_TRUE(port.submit(false, {}, 200));
  ASSERT_TRUE(port.submit(false, {}, 200));
  mPort->planOut(hardware::EndpointOutcome::notResponding);
  ASSERT_TRUE(port.submit(true, pattern(1, 10), 10));
  ASSERT_TRUE(port.submit(true, pattern(2, 20), 20));
  sleepMs(50);
  const std::vector<Result> in = port.reap(false);
  ASSERT_EQ(in.size(), 2u) << log();
  EXPECT_EQ(in[0].state, ASYNC_STATUS_ERROR);
  EXPECT_EQ(in[1].state, ASYNC_STATUS_DONE);
  EXPECT_EQ(in[1].data, pattern(7, 100));
  const std::vector<Result> out = port.reap(true);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].state, ASYNC_STATUS_ERROR);
  EXPECT_EQ(out[1].state, ASYNC_STATUS_DONE);
  EXPECT_EQ(mPort->received(), std::vector<Bytes>{pattern(2, 20)});
  EXPECT_TRUE(machine::LogSink::instance().contains("::...inAsyncCompletionRoutine error status:")) << log();
}

}  // namespace
}  // namespace systest
