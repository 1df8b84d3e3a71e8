// The asynchronous vendor port over a lower device that holds its transfers and refuses to cancel them: a stop
// above PASSIVE_LEVEL changes nothing, a stop that times out keeps the client's block locked, and term waits for
// the transfer still in flight before it releases the block and the request blocks.
#include "engine/AsyncPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ClientEvent.h"
#include "DescriptorBytes.h"
#include "IsocTestSupport.h"
#include "engine/UsbConfiguration.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "kernel/ByteReader.h"
#include "machine/Process.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "testing/DeviceStack.h"
#include "testing/MachineThreads.h"
#include "usb/Urb.h"

namespace {

// What stopRead answers at DISPATCH_LEVEL.
constexpr NTSTATUS kInvalidLevel = static_cast<NTSTATUS>(0xC0000182);

// The driver and the client change these words from different threads, so the tests access them
// atomically as well.
std::atomic_ref<std::uint32_t> word(std::uint32_t& value) {
  return std::atomic_ref<std::uint32_t>(value);
}

// Gives the driver's deferred work time to run before a test looks at its effects.
void sleepMs(LONGLONG ms) {
  LARGE_INTEGER interval = testkit::relativeMs(ms);
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

class AsyncPortTest : public isoctest::DriverPoolTest {
 protected:
  void SetUp() override {
    DriverPoolTest::SetUp();
    // Transfers stay pending until a test completes them. No cancel routine is set, so cancelling
    // an IRP marks it but does not end it, which is what makes a stop time out.
    mStack.setHandler(0, [this](PDEVICE_OBJECT, PIRP irp) {
      IoMarkIrpPending(irp);
      mHeld.push_back(irp);
      return STATUS_PENDING;
    });
    // One vendor interface, number 4, with a bulk OUT endpoint 0x04 and a bulk IN endpoint 0x84 of
    // 64 bytes. The lookup by kInterfaceNumber below depends on that number.
    const auto bytes = DescriptorBytes()
                           .configuration(1)
                           .interface(4, 0, 2, 255, 0)
                           .endpoint(0x04, 0x02, 64, 0)
                           .endpoint(0x84, 0x02, 64, 0)
                           .bytes();
    ByteReader reader(bytes.data(), static_cast<ULONG>(bytes.size()));
    mConfiguration = new UsbConfiguration;
    ASSERT_TRUE(mConfiguration->parse(reader, DeviceIdentity{}));
    UsbInterface* vendor = mConfiguration->findInterface(AsyncPort::kInterfaceNumber);
    ASSERT_NE(vendor, nullptr);
    for (LONG at = 0; at < vendor->endpointCount(); ++at) {
      // Made-up handles that are not null, 0x4000 and 0x4001, as if the configuration had been
      // selected.
      vendor->endpointAt(at)->setPipeHandle(reinterpret_cast<HANDLE>(0x4000 + at));
    }
    mPort = std::make_unique<AsyncPort>();
    mPort->setup(true, mConfiguration);
    mPort->allocateRBs(static_cast<CCHAR>(mStack.top()->StackSize + 1), 0, mStack.top());
    // Both the block's address and the event handle belong to the client's process, so they are
    // created while running in it.
    testkit::runIn(mProcess, [&] {
      mShared = static_cast<AsyncPort_SM*>(mProcess->addressSpace().allocate(sizeof(AsyncPort_SM)));
      mEvent = enginetest::createClientEvent();
      mShared->mEventHandle = reinterpret_cast<std::uintptr_t>(mEvent);
    });
  }

  // The port goes before the configuration it was set up with, and the event is closed in the
  // process that owns its handle.
  void TearDown() override {
    mPort.reset();
    mConfiguration->destroyAndDelete(1);
    testkit::runIn(mProcess, [&] { enginetest::closeClientEvent(mEvent); });
    DriverPoolTest::TearDown();
  }

  // Runs body in the client's thread, in the driver, as a request would.
  void inClient(const std::function<void()>& body) {
    testkit::runIn(mProcess, [&] {
      nt::DriverScope scope(mDriver);
      body();
    });
  }

  ULONG open(PFILE_OBJECT file) {
    // The status starts as 0xFFFFFFFF, so an open that writes none does not pass for a success.
    cAsyncPortConnectData record{sizeof(AsyncPort_SM), reinterpret_cast<std::uintptr_t>(mShared), 0xFFFFFFFF};
    inClient([&] { mPort->ioctlOpen(&record, file); });
    return record.mStatus;
  }

  // Reads one word of the shared block from within the client's process, where its address is
  // valid.
  std::uint32_t shared(std::uint32_t AsyncPort_SM::*field) {
    std::uint32_t value = 0;
    testkit::runIn(mProcess, [&] { value = word(mShared->*field).load(); });
    return value;
  }

  std::uint32_t inState(ULONG index) {
    std::uint32_t value = 0;
    testkit::runIn(mProcess, [&] { value = word(mShared->mIn.mBlocks[index].mStatus).load(); });
    return value;
  }

  testkit::DeviceStack mStack{1};
  // IRPs the lower device holds, in order of arrival. A test takes one out before completing it if
  // the completion may send another.
  std::vector<PIRP> mHeld;
  UsbConfiguration* mConfiguration = nullptr;
  std::unique_ptr<AsyncPort> mPort;
  std::shared_ptr<machine::Process> mProcess = machine::Process::create();
  AsyncPort_SM* mShared = nullptr;
  HANDLE mEvent = nullptr;
  // Two file objects stand for two clients, to tell the port's owner from another opener.
  FILE_OBJECT mFile{};
  FILE_OBJECT mOtherFile{};
};

TEST_F(AsyncPortTest, AStopThatTimesOutKeepsTheBlockUntilTermHasWaitedForTheTransfer) {
  ASSERT_EQ(open(&mFile), 0u);
  testkit::runIn(mProcess, [&] {
    // The client's side of the protocol: the length first, then READY, then the pending count. The
    // driver may take a block once it is READY, so its length has to be there by then.
    mShared->mIn.mBlocks[0].mLength = 64;
    word(mShared->mIn.mBlocks[0].mStatus).store(ASYNC_STATUS_READY);
    word(mShared->mIn.mIndexWords[AsyncPort_SM::kInPending]).fetch_add(1);
  });
  NTSTATUS triggered = STATUS_UNSUCCESSFUL;
  inClient([&] { triggered = mPort->onTriggerIn(&mFile); });
  EXPECT_EQ(triggered, STATUS_SUCCESS);
  sleepMs(1);
  ASSERT_EQ(mHeld.size(), 1u);
  EXPECT_EQ(inState(0), ASYNC_STATUS_TRANSMITTING);

  KIRQL old = PASSIVE_LEVEL;
  // A stop has to wait for transfers, which is not allowed at DISPATCH_LEVEL; it must be refused
  // before the port or the block has changed.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  const NTSTATUS raised = mPort->stopRead(1);
  KeLowerIrql(old);
  EXPECT_EQ(raised, kInvalidLevel);
  EXPECT_TRUE(mPort->isOpen()) << "refused before any change";
  EXPECT_EQ(shared(&AsyncPort_SM::mNotify), AsyncPort_SM::kNotifyOpen);

  // The held transfer makes the wait run out: 258 is 0x102, STATUS_TIMEOUT. The stop still answers
  // success and closes the port for the client, but the block's pages stay locked.
  EXPECT_EQ(mPort->stopRead(0), STATUS_SUCCESS);
  EXPECT_TRUE(isoctest::logged("AsyncPort::stopRead...wait status is :258\n"));
  EXPECT_FALSE(mPort->isOpen());
  EXPECT_EQ(shared(&AsyncPort_SM::mNotify), AsyncPort_SM::kNotifyClosed);
  EXPECT_GT(mProcess->addressSpace().lockedPages(), 0u) << "a transfer may still write into the block";
  // Another client is turned away while the old block is still in use by the transfer.
  EXPECT_EQ(open(&mOtherFile), static_cast<ULONG>(STATUS_INVALID_DEVICE_STATE));

  std::atomic<bool> ended{false};
  // term blocks until the IRP is completed, and only this thread completes it, so term needs a
  // thread of its own.
  auto term = testkit::startMachineThread([&] {
    nt::DriverScope scope(mDriver);
    mPort->term();
    ended = true;
    return 0u;
  });
  sleepMs(50);
  EXPECT_FALSE(ended.load()) << "term waits for the transfer";
  EXPECT_GT(mProcess->addressSpace().lockedPages(), 0u);
  // Ends the last transfer, which lets term go on; the join makes sure it has finished before the
  // lock count is read.
  testkit::complete(mHeld.front(), STATUS_CANCELLED);
  testkit::join(*term);
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(mProcess->addressSpace().lockedPages(), 0u);
  EXPECT_EQ(inState(0), ASYNC_STATUS_CANCELLED);
}

// Once the last transfer of a timed-out stop has ended, the next open releases the old block and opens.
TEST_F(AsyncPortTest, AnOpenAfterTheLateTransferEndedReleasesTheOldBlock) {
  ASSERT_EQ(open(&mFile), 0u);
  testkit::runIn(mProcess, [&] {
    mShared->mIn.mBlocks[0].mLength = 100;
    word(mShared->mIn.mBlocks[0].mStatus).store(ASYNC_STATUS_READY);
    word(mShared->mIn.mIndexWords[AsyncPort_SM::kInPending]).fetch_add(1);
  });
  inClient([&] { mPort->onTriggerIn(&mFile); });
  sleepMs(1);
  ASSERT_EQ(mHeld.size(), 1u);
  // The argument picks the notification: 1 leaves kNotifyClosedByChange, where 0 in the test above
  // left kNotifyClosed.
  EXPECT_EQ(mPort->stopRead(1), STATUS_SUCCESS);
  EXPECT_EQ(shared(&AsyncPort_SM::mNotify), AsyncPort_SM::kNotifyClosedByChange);
  // A USB request carries its URB in Argument1 of the stack location. The test writes the length
  // there as the bus driver would, so the block asked for 100 bytes and reports 60.
  auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(mHeld.front())->Parameters.Others.Argument1);
  urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 60;
  testkit::complete(mHeld.front(), STATUS_SUCCESS);
  EXPECT_EQ(inState(0), ASYNC_STATUS_CANCELLED) << "the stop cancelled it; its bytes still arrive";
  testkit::runIn(mProcess, [&] { EXPECT_EQ(mShared->mIn.mBlocks[0].mLength, 60u); });
  EXPECT_EQ(open(&mOtherFile), 0u);
  EXPECT_EQ(mPort->owner(), &mOtherFile);
  EXPECT_EQ(shared(&AsyncPort_SM::mNotify), AsyncPort_SM::kNotifyOpen);
}

// Three ready OUT blocks and two request blocks: the third waits for a free request block and goes out as soon
// as the first transfer has completed, not only at the next trigger or completion.
TEST_F(AsyncPortTest, AReadyBlockLeftForWantOfARequestBlockGoesOutWhenOneIsFree) {
  ASSERT_EQ(open(&mFile), 0u);
  testkit::runIn(mProcess, [&] {
    // All three blocks are made READY before the count rises by 3 and the single trigger follows,
    // so one run of the driver finds more blocks than it has request blocks.
    for (ULONG index = 0; index < 3; ++index) {
      mShared->mOut.mBlocks[index].mLength = 16;
      word(mShared->mOut.mBlocks[index].mStatus).store(ASYNC_STATUS_READY);
    }
    word(mShared->mOut.mIndexWords[AsyncPort_SM::kOutPending]).fetch_add(3);
  });
  inClient([&] { mPort->onTriggerOut(&mFile); });
  sleepMs(1);
  ASSERT_EQ(mHeld.size(), 2u) << "two request blocks";
  EXPECT_TRUE(isoctest::logged("AsyncPort::dpcOut no free irp for ready\n"));
  PIRP first = mHeld.front();
  // Taken out before the completion, which may add the third block's IRP to the list.
  mHeld.erase(mHeld.begin());
  KIRQL old = PASSIVE_LEVEL;
  // USB completions commonly arrive at DISPATCH_LEVEL, so the freed request block has to be put to
  // use from there.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  testkit::complete(first, STATUS_SUCCESS);
  KeLowerIrql(old);
  sleepMs(1);
  // Two were held, one completed and one was newly sent, which makes two again.
  EXPECT_EQ(mHeld.size(), 2u) << "the third block went out with the freed request block";
  testkit::runIn(mProcess, [&] {
    EXPECT_EQ(word(mShared->mOut.mBlocks[0].mStatus).load(), ASYNC_STATUS_DONE);
    EXPECT_EQ(word(mShared->mOut.mBlocks[2].mStatus).load(), ASYNC_STATUS_TRANSMITTING);
  });
  // A completion may send what is still ready: complete until nothing is held.
  while (!mHeld.empty()) {
    PIRP irp = mHeld.back();
    // Removed first, because the completion may push a new IRP onto the list.
    mHeld.pop_back();
    testkit::complete(irp, STATUS_CANCELLED);
  }
}

}  // namespace
