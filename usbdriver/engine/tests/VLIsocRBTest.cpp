// One isochronous request block: its sizes per speed, reuse of what it holds at every start, claims and their
// release, the read and write forms of its URB, hostile sizes, and its submission.
#include "engine/VLIsocRB.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "IsocTestSupport.h"
#include "nt/IrpFunctions.h"
#include "platform/Interlocked.h"
#include "testing/DeviceStack.h"
#include "usb/UsbIoctl.h"

namespace {

using isoctest::DriverPoolTest;
using isoctest::EndpointPtr;
using isoctest::isocIn;
using isoctest::isocOut;
using isoctest::logged;

// Stack count handed to `allocate` where no real device stack is involved. The tests compare it
// with the IRP's StackCount and pass kStack + 1 to ask for a larger IRP.
constexpr CCHAR kStack = 3;

class VLIsocRBTest : public DriverPoolTest {};

// Packets a block holds per speed: 5 for full speed, 40 for high speed, which is five frames of
// eight microframes.
struct SpeedCase {
  UCHAR highSpeed;
  ULONG capacity;
};

TEST_F(VLIsocRBTest, AllocationSizesTheBlockForTheSpeed) {
  for (const SpeedCase& speed : {SpeedCase{0, 5}, SpeedCase{1, 40}}) {
    // Each round's block goes out of scope at the end of the round, so the zero block count after
    // the loop shows that the destructor gives everything back without a call to `free`.
    VLIsocRB block;
    block.allocate(speed.highSpeed, kStack);
    ASSERT_TRUE(block.isAllocated());
    EXPECT_EQ(block.capacity(), speed.capacity);
    EXPECT_EQ(block.urbSize(), GET_ISO_URB_SIZE(speed.capacity));
    // Every packet gets a 1024-byte slot whatever the endpoint's size is, so the buffers are 5 *
    // 1024 = 5120 and 40 * 1024 = 40960 bytes.
    EXPECT_EQ(block.dataBufferSize(), speed.capacity * 1024);
    EXPECT_EQ(block.getIrp()->StackCount, kStack);
    EXPECT_EQ(block.packets(), block.getUrb()->UrbIsochronousTransfer.IsoPacket);
    EXPECT_EQ(block.useCount(), 0);
    EXPECT_EQ(block.isIdle(), 1);
    // The per-microframe flag follows this argument and not the allocated speed: the full-speed
    // block reports 1 here as well.
    EXPECT_TRUE(block.initForStream(1));
    EXPECT_EQ(block.isPerMicroframe(), 1);
  }
  EXPECT_EQ(usage().blocks, 0u);
}

// Every device start allocates again: what still fits is kept, the rest is replaced, and nothing leaks.
TEST_F(VLIsocRBTest, RepeatedStartsKeepWhatFitsAndLeakNothing) {
  VLIsocRB block;
  block.allocate(1, kStack);
  // The baseline is taken after a high-speed allocation, the larger of the two, so every later
  // start in the loop fits into what is already held and the pointers must stay the same.
  const nt::PoolUsage first = usage();
  const PIRP irp = block.getIrp();
  const PURB urb = block.getUrb();
  const UCHAR* buffer = block.dataBuffer();
  for (int start = 0; start < 20; ++start) {
    // Even rounds ask for full speed and odd ones for high speed. Round 19 is the last, so the
    // block ends as it began, and equal byte counts are a fair comparison.
    block.allocate(start % 2 == 0 ? 0 : 1, kStack);
    ASSERT_TRUE(block.isAllocated());
  }
  EXPECT_EQ(block.getIrp(), irp);
  EXPECT_EQ(block.getUrb(), urb);
  EXPECT_EQ(block.dataBuffer(), buffer);
  EXPECT_EQ(usage().blocks, first.blocks);
  EXPECT_EQ(usage().bytes, first.bytes);

  // One more stack location doesn't fit the IRP at hand, so it is replaced. The number of pool
  // blocks must not grow, which shows that the old IRP was freed. Bytes are not compared because
  // the new IRP is larger.
  block.allocate(1, kStack + 1);
  EXPECT_EQ(block.getIrp()->StackCount, kStack + 1);
  EXPECT_EQ(usage().blocks, first.blocks);
  block.free();
  EXPECT_FALSE(block.isAllocated());
  EXPECT_EQ(usage().blocks, 0u);
}

TEST_F(VLIsocRBTest, ABlockThatCouldNotAllocateIsNeverClaimed) {
  EndpointPtr pipe = isocIn(192);
  VLIsocRB block;
  // The endpoint is made before the failures are armed, so that nothing it allocates can use one
  // up. The later call with 0 disarms what may be left of the count.
  nt::failNextPoolAllocations(3);
  block.allocate(0, kStack);
  nt::failNextPoolAllocations(0);
  EXPECT_FALSE(block.isAllocated());
  EXPECT_FALSE(block.initForStream(0));
  EXPECT_TRUE(logged("VLIsocRB::initForStream -  not initialized\n"));
  EXPECT_FALSE(block.claim(7));
  // The read form claims the block itself, so it has to fail for the same reason as the plain
  // claim above, and without leaving a count behind.
  EXPECT_FALSE(block.prepareIsocRead(7, 5, pipe.get()));
  EXPECT_EQ(block.useCount(), 0);
}

TEST_F(VLIsocRBTest, AClaimIsExclusiveAndReleaseStopsAtZero) {
  VLIsocRB block;
  block.allocate(0, kStack);
  // Values left over from an earlier use. The claim has to set idle back to 1 and the processed
  // packets back to 0, which would go unnoticed on a fresh block.
  block.setIdle(0);
  block.setProcessedPackets(3);
  ASSERT_TRUE(block.claim(100));
  EXPECT_EQ(block.startFrame(), 100u);
  EXPECT_EQ(block.isIdle(), 1);
  EXPECT_EQ(block.processedPackets(), 0u);
  // A losing claim must not write its frame number: the block still belongs to the request for
  // frame 100.
  EXPECT_FALSE(block.claim(200));
  EXPECT_EQ(block.startFrame(), 100u);
  EXPECT_EQ(block.useCount(), 1);
  EXPECT_FALSE(block.reset());
  // Two releases for one claim. The count must stop at zero, so that the next claim finds the
  // block free and brings the count to exactly 1.
  block.unuse();
  block.unuse();
  EXPECT_EQ(block.useCount(), 0);
  EXPECT_TRUE(block.claim(300));
  EXPECT_EQ(block.useCount(), 1);
}

// A start while a request is still in flight leaves that block whole: its IRP is not freed under the stack.
TEST_F(VLIsocRBTest, AStartLeavesABlockInFlightAsItIs) {
  VLIsocRB block;
  block.allocate(0, kStack);
  const PIRP irp = block.getIrp();
  ASSERT_TRUE(block.claim(1));
  // Both arguments would call for a change, 40 packets instead of 5 and a larger IRP, yet neither
  // is applied while the claim is held.
  block.allocate(1, kStack + 1);
  EXPECT_EQ(block.getIrp(), irp);
  EXPECT_EQ(block.capacity(), 5u);
  EXPECT_EQ(block.useCount(), 1);
  EXPECT_TRUE(logged("VLIsocRB::allocate - block in use, kept\n"));
  block.unuse();
}

// Two threads claim and release one block as fast as they can: never both hold it, and the count never drifts.
TEST_F(VLIsocRBTest, RacingClaimsNeverShareTheBlock) {
  VLIsocRB block;
  block.allocate(0, kStack);
  std::atomic<int> holders{0};
  std::atomic<int> shared{0};
  std::atomic<int> claims{0};
  auto racer = [&] {
    for (int round = 0; round < 20000; ++round) {
      if (block.claim(static_cast<ULONG>(round))) {
        // `fetch_add` returns the count before the addition, so anything but 0 means that the
        // other thread is inside at the same moment.
        shared += holders.fetch_add(1) != 0 ? 1 : 0;
        ++claims;
        // The holder count has to drop before the block is released. The other way round, the
        // second thread could claim in between, still see a holder and be counted as sharing
        // wrongly.
        holders.fetch_sub(1);
        block.unuse();
      }
    }
  };
  std::thread first(racer);
  std::thread second(racer);
  first.join();
  second.join();
  EXPECT_EQ(shared.load(), 0);
  // A lost claim is skipped, not retried, so the number of claims varies from run to run. At least
  // one is needed for the other checks to mean anything.
  EXPECT_GT(claims.load(), 0);
  EXPECT_EQ(block.useCount(), 0);
}

// The raw size is coded as in a USB endpoint descriptor: bits 0 to 10 hold the bytes per
// transaction and bits 11 and 12 the additional transactions. 0x0800 | 256 gives 2 * 256 = 512,
// and 0x1000 | 341 gives 3 * 341 = 1023.
struct ReadCase {
  UCHAR highSpeed;
  USHORT rawPacketSize;
  ULONG packetsAsked;
  ULONG packets;
  ULONG packetSize;
};

TEST_F(VLIsocRBTest, TheReadFormCoversThePacketsWithinCapacity) {
  const ReadCase cases[] = {
      {0, 192, 5, 5, 192},
      {0, 192, 40, 5, 192},            // more packets than a full-speed block holds
      {1, 0x0800 | 256, 41, 40, 512},  // two transactions per microframe
      {1, 1024, 8, 8, 1024},
      {0, 0x1000 | 341, 3, 3, 1023},
  };
  for (const ReadCase& read : cases) {
    SCOPED_TRACE(read.rawPacketSize);
    EndpointPtr pipe = isocIn(read.rawPacketSize);
    VLIsocRB block;
    block.allocate(read.highSpeed, kStack);
    ASSERT_TRUE(block.prepareIsocRead(0x1234, read.packetsAsked, pipe.get()));
    const _URB_ISOCH_TRANSFER& request = block.getUrb()->UrbIsochronousTransfer;
    // The length covers the packet records in use, not those allocated: the last case sends 3
    // records from a block that has room for 5.
    EXPECT_EQ(request.Hdr.Length, GET_ISO_URB_SIZE(read.packets));
    EXPECT_EQ(request.Hdr.Function, URB_FUNCTION_ISOCH_TRANSFER);
    EXPECT_EQ(request.PipeHandle, pipe->pipeHandle());
    EXPECT_EQ(request.TransferFlags, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    EXPECT_EQ(request.TransferBuffer, block.dataBuffer());
    EXPECT_EQ(request.TransferBufferLength, read.packets * read.packetSize);
    EXPECT_LE(request.TransferBufferLength, block.dataBufferSize());
    EXPECT_EQ(request.TransferBufferMDL, nullptr);
    EXPECT_EQ(request.UrbLink, nullptr);
    EXPECT_EQ(request.StartFrame, 0x1234u);
    EXPECT_EQ(request.NumberOfPackets, read.packets);
    for (ULONG at = 0; at < read.packets; ++at) {
      // Packets lie one packet size apart and not one 1024-byte slot apart, so with 192 bytes the
      // offsets are 0, 192, 384, 576 and 768.
      EXPECT_EQ(request.IsoPacket[at].Offset, at * read.packetSize);
      EXPECT_EQ(request.IsoPacket[at].Length, read.packetSize);
      EXPECT_EQ(request.IsoPacket[at].Status, USBD_STATUS_SUCCESS);
    }
    EXPECT_EQ(block.useCount(), 1);
    EXPECT_EQ(block.startFrame(), 0x1234u);
  }
}

// A packet beyond the block's 1024-byte slot would let the controller write past the buffer: no read is prepared.
TEST_F(VLIsocRBTest, APacketAboveTheSlotIsRefusedForReads) {
  // Decoded sizes are 1025, 2047, 2 * 1024 = 2048 and 3 * 400 = 1200. The last two have a low part
  // within 1024, so the check must use the product.
  for (USHORT raw : {USHORT{1025}, USHORT{0x7FF}, USHORT{0x0800 | 1024}, USHORT{0x1000 | 400}}) {
    SCOPED_TRACE(raw);
    EndpointPtr pipe = isocIn(raw);
    VLIsocRB block;
    block.allocate(1, kStack);
    EXPECT_FALSE(block.prepareIsocRead(1, 8, pipe.get()));
    // The refusal must not leave the block claimed, or no later request could use it.
    EXPECT_EQ(block.useCount(), 0);
  }
  EndpointPtr noHandle = isocIn(192);
  noHandle->setPipeHandle(nullptr);
  VLIsocRB block;
  block.allocate(1, kStack);
  EXPECT_FALSE(block.prepareIsocRead(1, 8, noHandle.get()));
  EXPECT_FALSE(block.prepareIsocRead(1, 8, nullptr));
  // Zero packets are refused too. The temporary endpoint lives until the end of this full
  // expression, long enough for the call.
  EXPECT_FALSE(block.prepareIsocRead(1, 0, isocIn(192).get()));
  EXPECT_EQ(block.useCount(), 0);
}

TEST_F(VLIsocRBTest, TheWriteFormLaysPacketsBackToBack) {
  EndpointPtr pipe = isocOut(192);
  VLIsocRB block;
  block.allocate(0, kStack);
  const ULONG lengths[] = {4, 8, 0, 16};
  // Unlike the read form, the write form does not claim: the caller must hold the block already.
  EXPECT_FALSE(block.prepareIsocWrite(9, 4, lengths, pipe.get()));  // not claimed
  ASSERT_TRUE(block.claim(9));
  ASSERT_TRUE(block.prepareIsocWrite(9, 4, lengths, pipe.get()));
  const _URB_ISOCH_TRANSFER& request = block.getUrb()->UrbIsochronousTransfer;
  EXPECT_EQ(request.Hdr.Length, GET_ISO_URB_SIZE(4));
  EXPECT_EQ(request.Hdr.Function, URB_FUNCTION_ISOCH_TRANSFER);
  EXPECT_EQ(request.TransferFlags, USBD_TRANSFER_DIRECTION_OUT);
  EXPECT_EQ(request.TransferBufferLength, 28u);
  EXPECT_EQ(request.StartFrame, 9u);
  EXPECT_EQ(request.NumberOfPackets, 4u);
  // Offsets are the running sum of the lengths before each packet. The empty packet at index 2
  // takes no room, so it shares offset 12 with the one after it, and the total is 4 + 8 + 0 + 16 =
  // 28.
  const ULONG offsets[] = {0, 4, 12, 12};
  for (ULONG at = 0; at < 4; ++at) {
    EXPECT_EQ(request.IsoPacket[at].Offset, offsets[at]);
    EXPECT_EQ(request.IsoPacket[at].Length, lengths[at]);
    EXPECT_EQ(request.IsoPacket[at].Status, USBD_STATUS_SUCCESS);
  }
}

// The keep-alive's 40 packets in a full-speed block: the URB's packet records hold 5, and only 5 are filled.
TEST_F(VLIsocRBTest, WritePacketsOverCapacityAreCutToIt) {
  EndpointPtr pipe = isocOut(4);
  VLIsocRB block;
  block.allocate(0, kStack);
  const std::vector<ULONG> lengths(40, 4);
  ASSERT_TRUE(block.claim(1));
  ASSERT_TRUE(block.prepareIsocWrite(1, 40, lengths.data(), pipe.get()));
  const _URB_ISOCH_TRANSFER& request = block.getUrb()->UrbIsochronousTransfer;
  EXPECT_EQ(request.NumberOfPackets, 5u);
  // The buffer length is summed after the cut: 5 * 4 = 20, not 40 * 4 = 160.
  EXPECT_EQ(request.TransferBufferLength, 20u);
  EXPECT_EQ(request.Hdr.Length, GET_ISO_URB_SIZE(5));
  EXPECT_LE(request.Hdr.Length, block.urbSize());
}

TEST_F(VLIsocRBTest, WriteLengthsBeyondTheBufferAreRefused) {
  EndpointPtr pipe = isocOut(1024);
  VLIsocRB block;
  block.allocate(0, kStack);
  ASSERT_TRUE(block.claim(1));
  // The first set fills the 5120 bytes exactly and the second is one byte over. In the third,
  // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a check of the final sum alone would let it through.
  const ULONG fits[] = {1024, 1024, 1024, 1024, 1024};
  const ULONG beyond[] = {1024, 1024, 1024, 1024, 1025};
  const ULONG wraps[] = {0xFFFFFFFF, 2, 0, 0, 0};
  ASSERT_TRUE(block.prepareIsocWrite(1, 5, fits, pipe.get()));
  EXPECT_FALSE(block.prepareIsocWrite(2, 5, beyond, pipe.get()));
  EXPECT_FALSE(block.prepareIsocWrite(2, 5, wraps, pipe.get()));
  // Both refused calls asked for frame 2. The URB still describes the accepted request for frame
  // 1, so a refusal happens before anything is written to it.
  EXPECT_EQ(block.getUrb()->UrbIsochronousTransfer.StartFrame, 1u);
  EXPECT_EQ(block.getUrb()->UrbIsochronousTransfer.TransferBufferLength, 5u * 1024);
}

// A lower device that completes every URB request at once with a status, and records what it got.
struct ImmediateLower {
  explicit ImmediateLower(NTSTATUS answer) {
    // The handler keeps a pointer to this object, so the object must stay where it is for as long
    // as the stack can receive requests. The fields hold the latest request only.
    stack.setHandler(0, [this, answer](PDEVICE_OBJECT, PIRP irp) {
      PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
      major = location->MajorFunction;
      code = location->Parameters.DeviceIoControl.IoControlCode;
      urb = static_cast<PURB>(location->Parameters.Others.Argument1);
      return testkit::complete(irp, answer);
    });
  }
  testkit::DeviceStack stack{1};
  UCHAR major = 0;
  ULONG code = 0;
  PURB urb = nullptr;
};

// Stands in for the device that owns the requests. The completion routine gets the block as its
// context and finds its way back here through the block's owner.
struct Completions {
  static NTSTATUS routine(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* block = static_cast<VLIsocRB*>(context);
    auto* self = static_cast<Completions*>(static_cast<void*>(block->owner()));
    self->status = irp->IoStatus.Status;
    self->calls += 1;
    InterlockedDecrement(&self->outstanding);
    // The release comes last. Once the count is zero another sender may claim the block, so the
    // owner has been read and the outstanding count lowered by then.
    block->unuse();
    // Stops the I/O manager from going on with the IRP, which belongs to the block and is used
    // again for the next request.
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  // The pointer is just carried through the block and cast back in the routine; there is no real
  // device behind it.
  VLKernelDevice* owner() { return static_cast<VLKernelDevice*>(static_cast<void*>(this)); }

  NTSTATUS status = STATUS_SUCCESS;
  int calls = 0;
  volatile LONG outstanding = 0;
};

// A submission the stack fails at once is released by its completion routine alone: once, and the block is free
// for the next sender.
TEST_F(VLIsocRBTest, AFailedSubmissionIsReleasedOnceByItsCompletion) {
  ImmediateLower lower(STATUS_UNSUCCESSFUL);
  EndpointPtr pipe = isocIn(192);
  VLIsocRB block;
  block.allocate(0, static_cast<CCHAR>(lower.stack.top()->StackSize + 1));
  Completions completions;
  EXPECT_FALSE(block.send(lower.stack.top(), completions.owner(), Completions::routine, &completions.outstanding));
  EXPECT_EQ(completions.calls, 0);  // not claimed: nothing sent

  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(block.prepareIsocRead(50, 5, pipe.get()));
    // False comes back although the completion routine has already run and released the claim. A
    // caller that released again on false could take the claim away from the next sender.
    EXPECT_FALSE(block.send(lower.stack.top(), completions.owner(), Completions::routine, &completions.outstanding));
    EXPECT_EQ(completions.calls, round + 1);
    EXPECT_EQ(completions.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(completions.outstanding, 0);
    EXPECT_EQ(block.useCount(), 0);
  }
  EXPECT_EQ(lower.major, IRP_MJ_INTERNAL_DEVICE_CONTROL);
  EXPECT_EQ(lower.code, IOCTL_INTERNAL_USB_SUBMIT_URB);
  EXPECT_EQ(lower.urb, block.getUrb());
  EXPECT_EQ(block.owner(), completions.owner());
}

TEST_F(VLIsocRBTest, ABlockWithoutIrpIsNotSentAndItsClaimIsReleased) {
  ImmediateLower lower(STATUS_SUCCESS);
  VLIsocRB block;
  // One failure hits the first allocation, so the block has a URB and a buffer but no IRP. It can
  // still be claimed in this state, and the gap shows only in `send`.
  nt::failNextPoolAllocations(1);  // the IRP
  block.allocate(0, static_cast<CCHAR>(lower.stack.top()->StackSize + 1));
  nt::failNextPoolAllocations(0);
  ASSERT_EQ(block.getIrp(), nullptr);
  Completions completions;
  ASSERT_TRUE(block.claim(1));
  EXPECT_FALSE(block.send(lower.stack.top(), completions.owner(), Completions::routine, &completions.outstanding));
  EXPECT_EQ(completions.calls, 0);
  EXPECT_EQ(completions.outstanding, 0);
  EXPECT_EQ(lower.urb, nullptr);
  // No completion routine runs when there is no IRP to send, so `send` has to give the claim back
  // itself.
  EXPECT_EQ(block.useCount(), 0);
}

}  // namespace
