/*
 * Runs bulk and interrupt transfers against a simulated device and checks when they complete, with
 * which status and how many bytes. Sources supply the data of IN endpoints and sinks take that of
 * OUT endpoints; the fixture attaches a queue and a recorder and selects the configuration before
 * a test starts. Submitted transfers pend, and the host asks the endpoint in later frames until a
 * short packet, a full buffer, a fault, a cancel or an abort ends them. Planned faults step in
 * between endpoint and host, and a stall keeps the pipe halted until it is reset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "HostTestSupport.h"
#include "usb/UrbRules.h"

namespace {

using hardware::EndpointOutcome;
using usb::Fault;
using usbtest::HostTest;
using usbtest::kBulkIn;
using usbtest::kBulkOut;
using usbtest::kFrame;
using usbtest::kInterruptIn;
using usbtest::Recorder;

// None of the sources here produces this byte, so a guard that is still there was not written.
constexpr BYTE kGuard = 0xA5;
constexpr ULONG kReadShortOk = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;

// Naks every transaction and notes the frame of each.
class FrameLog : public hardware::EndpointSource {
 public:
  hardware::EndpointResult produce(const hardware::EndpointTransaction& transaction, std::span<BYTE>) override {
    std::lock_guard lock(mLock);
    mFrames.push_back(transaction.frame);
    // A nak moves no data and leaves the transfer pending, so the host comes back at the next
    // interval.
    return hardware::EndpointResult::nak();
  }
  // Hands out a copy made under the lock, so a test can look at it while polling goes on.
  std::vector<ULONG> frames() const {
    std::lock_guard lock(mLock);
    return mFrames;
  }

 private:
  mutable std::mutex mLock;
  std::vector<ULONG> mFrames;
};

// Fixture with a configured device. It is itself a HostTest, and it runs at high speed unless a
// derived fixture passes another speed.
class DataTransfer : public ::testing::Test, public HostTest {
 protected:
  explicit DataTransfer(hardware::UsbSpeed speed = hardware::UsbSpeed::high) : HostTest(speed) {
    model().attachSource(kBulkIn, mSource);
    model().attachSink(kBulkOut, mSink);
    // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(configure(), STATUS_SUCCESS);
    std::memset(mBuffer, kGuard, sizeof mBuffer);
  }

  // A transfer of length bytes of mBuffer on the pipe of address.
  URB transfer(UCHAR address, ULONG length, ULONG flags) {
    // The pipe handle is looked up in the current selection, so the configuration must have been
    // selected before.
    URB urb{};
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), selection().pipe(address),
                                           mBuffer, nullptr, length, flags, nullptr);
    return urb;
  }
  // Clears a halt on both sides. The Recorder lives only for this call, so the reset has to finish
  // inside submit, and its status is the one returned.
  NTSTATUS resetPipe(UCHAR address) {
    URB urb{};
    UsbBuildPipeRequest(&urb, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, selection().pipe(address));
    Recorder unused;
    return submit(urb, unused);
  }
  // Counts untouched guard bytes instead of stopping at the first lost one, so a failure shows how
  // many were overwritten. With nothing written behind offset, the count is 64 - offset.
  ULONG guardsFrom(ULONG offset) const {
    ULONG count = 0;
    for (ULONG at = offset; at < sizeof mBuffer; ++at) {
      count += mBuffer[at] == kGuard ? 1 : 0;
    }
    return count;
  }
  LONG64 frameNow() const { return mController->clock().frameIndexAt(machine::Clock::now()); }

  // Shared with the model, so a test can still push data or read packets after they have been
  // attached.
  std::shared_ptr<hardware::QueuedSource> mSource = std::make_shared<hardware::QueuedSource>();
  std::shared_ptr<hardware::RecordingSink> mSink = std::make_shared<hardware::RecordingSink>();
  BYTE mBuffer[64];
};

// Ten bytes are less than a full packet, so the transfer ends there although 64 were asked for,
// and 64 - 10 = 54 guards remain.
TEST_F(DataTransfer, BulkInIsEndedByAShortPacket) {
  mSource->push(std::vector<BYTE>(10, 0x3C));
  const LONG64 frame = frameNow();
  URB urb = transfer(kBulkIn, 64, kReadShortOk);
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(5 * kFrame));
  EXPECT_EQ(recorder.at, controller().clock().frameStart(frame + 1));
  EXPECT_EQ(recorder.status, STATUS_SUCCESS);
  EXPECT_EQ(recorder.irql, DISPATCH_LEVEL);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 10u);
  EXPECT_EQ(mBuffer[9], 0x3C);
  EXPECT_EQ(guardsFrom(10), 54u);
}

// The data still arrives and is counted; without the flag only the verdict changes, from success
// to a short transfer error.
TEST_F(DataTransfer, AShortPacketWithoutShortTransferOkIsAnError) {
  mSource->push(std::vector<BYTE>(10, 0x3C));
  URB urb = transfer(kBulkIn, 64, USBD_TRANSFER_DIRECTION_IN);
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(5 * kFrame));
  EXPECT_EQ(recorder.status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_ERROR_SHORT_TRANSFER);
  EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 10u);
}

TEST_F(DataTransfer, BulkInWaitsUntilTheDeviceProduces) {
  URB urb = transfer(kBulkIn, 64, kReadShortOk);
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_PENDING);
  EXPECT_FALSE(recorder.waitFor(20 * kFrame));
  // Moves to a point inside a frame, so the data is pushed between two boundaries. The host picks
  // it up at the next one.
  sleepFrames(1, kFrame / 2);
  mSource->push({1, 2, 3});
  const LONG64 frame = frameNow();
  ASSERT_TRUE(recorder.waitFor(5 * kFrame));
  EXPECT_EQ(recorder.at, controller().clock().frameStart(frame + 1));
  EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 3u);
}

// The 12 bytes are split by the buffers: 8 fill the first transfer, and the 4 left over go to the
// second. Running out of room is no overrun here, and 64 - 8 = 56 guards stay.
TEST_F(DataTransfer, AChunkLongerThanTheBufferFillsItAndAnswersTheNextTransfer) {
  mSource->push(std::vector<BYTE>(12, 0x11));
  Recorder first;
  URB full = transfer(kBulkIn, 8, kReadShortOk);
  ASSERT_EQ(submit(full, first), STATUS_PENDING);
  ASSERT_TRUE(first.waitFor(5 * kFrame));
  EXPECT_EQ(full.UrbHeader.Status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(full.UrbBulkOrInterruptTransfer.TransferBufferLength, 8u);
  EXPECT_EQ(guardsFrom(8), 56u);
  Recorder second;
  URB rest = transfer(kBulkIn, 8, kReadShortOk);
  ASSERT_EQ(submit(rest, second), STATUS_PENDING);
  ASSERT_TRUE(second.waitFor(5 * kFrame));
  EXPECT_EQ(rest.UrbBulkOrInterruptTransfer.TransferBufferLength, 4u);
}

// Gives up to `total` bytes in answers of the size asked (a zero-length packet once they are out), noting each size.
class PacketSource : public hardware::EndpointSource {
 public:
  explicit PacketSource(SIZE_T total) : mLeft(total) {}
  hardware::EndpointResult produce(const hardware::EndpointTransaction&, std::span<BYTE> buffer) override {
    std::lock_guard lock(mLock);
    // The size of the buffer is the size the host asks for in this packet, which is what the test
    // compares.
    mAsked.push_back(buffer.size());
    const SIZE_T bytes = std::min(mLeft, buffer.size());
    std::memset(buffer.data(), 0x6B, bytes);
    mLeft -= bytes;
    return hardware::EndpointResult::done(bytes);
  }
  std::vector<SIZE_T> asked() const {
    std::lock_guard lock(mLock);
    return mAsked;
  }

 private:
  mutable std::mutex mLock;
  SIZE_T mLeft;
  std::vector<SIZE_T> mAsked;
};

TEST_F(DataTransfer, BulkInAsksForMaximumSizePacketsUntilAShortOneOrAFullBuffer) {
  struct Case {
    SIZE_T produced;
    ULONG length;
    std::vector<SIZE_T> asked;
    ULONG received;
  };
  // Full packets have 512 bytes. For 1300 bytes the host asks for 512 a third time, as it cannot
  // know that just 276 will come. When the buffer is the limit, it asks for 1300 - 1024 = 276, so
  // the answer cannot exceed the room left.
  const Case cases[] = {
      {1300, 2048, {512, 512, 512}, 1300},  // the third packet is short
      {1024, 2048, {512, 512, 512}, 1024},  // a zero-length packet ends it
      {4096, 1300, {512, 512, 276}, 1300},  // the buffer is full; the last packet asks for the room left
  };
  for (const Case& c : cases) {
    // A new source for each row starts with an empty list of sizes.
    auto source = std::make_shared<PacketSource>(c.produced);
    model().attachSource(kBulkIn, source);
    std::vector<BYTE> buffer(c.length, kGuard);
    URB urb{};
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), selection().pipe(kBulkIn),
                                           buffer.data(), nullptr, c.length, kReadShortOk, nullptr);
    Recorder recorder;
    ASSERT_EQ(submit(urb, recorder), STATUS_PENDING);
    ASSERT_TRUE(recorder.waitFor(5 * kFrame));
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_SUCCESS) << c.produced;
    EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, c.received) << c.produced;
    EXPECT_EQ(source->asked(), c.asked) << c.produced;
  }
}

// Answers full packets and pulls the device off the bus inside its second one.
class LeavingSource : public hardware::EndpointSource {
 public:
  explicit LeavingSource(hardware::UsbDeviceModel& model) : mModel(model) {}
  hardware::EndpointResult produce(const hardware::EndpointTransaction&, std::span<BYTE> buffer) override {
    // The first packet is answered normally, so the test can tell bytes received before the device
    // left from those after.
    if (++mPackets == 2) {
      mModel.leaveBus(std::nullopt);
    }
    // The second packet is also filled and reported as done; the test expects the host to drop it
    // because the device has left meanwhile.
    std::memset(buffer.data(), 0x2D, buffer.size());
    return hardware::EndpointResult::done(buffer.size());
  }

 private:
  hardware::UsbDeviceModel& mModel;
  int mPackets = 0;
};

TEST_F(DataTransfer, ADeviceThatLeavesMidTransactionEndsItUnansweredAndIsRemovedFromItsPort) {
  model().attachSource(kBulkIn, std::make_shared<LeavingSource>(model()));
  std::vector<BYTE> buffer(2048, kGuard);
  URB bulk{};
  UsbBuildInterruptOrBulkTransferRequest(&bulk, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), selection().pipe(kBulkIn),
                                         buffer.data(), nullptr, 2048, kReadShortOk, nullptr);
  // Nothing is attached to supply this endpoint, so the transfer is still waiting when the device
  // leaves.
  URB interrupt = transfer(kInterruptIn, 8, kReadShortOk);
  Recorder bulkDone;
  Recorder interruptDone;
  ASSERT_EQ(submit(interrupt, interruptDone), STATUS_PENDING);
  ASSERT_EQ(submit(bulk, bulkDone), STATUS_PENDING);
  ASSERT_TRUE(bulkDone.waitFor(5 * kFrame));
  ASSERT_TRUE(interruptDone.waitFor(5 * kFrame));
  // The transfer caught in the middle of a transaction sees a device that stopped responding and
  // keeps its first packet. The one merely waiting is ended by the removal and gets the status of
  // a device that is gone.
  EXPECT_EQ(bulk.UrbHeader.Status, USBD_STATUS_DEV_NOT_RESPONDING);
  EXPECT_EQ(bulk.UrbBulkOrInterruptTransfer.TransferBufferLength, 512u) << "the first packet was answered";
  EXPECT_EQ(interrupt.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  EXPECT_EQ(controller().port(0).status(), 0u);
  EXPECT_TRUE(device().isGone());
}

TEST_F(DataTransfer, BulkOutDeliversItsBytesToTheDevice) {
  // Every byte has a different value, so lost or swapped bytes would show.
  for (BYTE at = 0; at < 40; ++at) {
    mBuffer[at] = at;
  }
  URB urb = transfer(kBulkOut, 40, USBD_TRANSFER_DIRECTION_OUT);
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(5 * kFrame));
  EXPECT_EQ(recorder.status, STATUS_SUCCESS);
  EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 40u);
  const std::vector<hardware::RecordingSink::Packet> packets = mSink->packets();
  // 40 bytes fit into one packet, so the sink must not see them in pieces.
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].data, std::vector<BYTE>(mBuffer, mBuffer + 40));
  EXPECT_EQ(packets[0].transaction.address, kBulkOut);
}

// One row of the bulk IN fault test; halts tells whether the endpoint must be halted afterwards.
struct EndpointFaultCase {
  const char* name;
  Fault fault;
  USBD_STATUS urbStatus;
  NTSTATUS irpStatus;
  ULONG transferred;
  bool halts;
};

// The source holds 10 bytes and the transfer asks for 16. A short answer by 4 leaves 10 - 4 = 6,
// and a long answer is cut at 16 and reported as an overrun. Of these faults only the stall halts
// the endpoint.
const EndpointFaultCase kInFaults[] = {
    {"stall", Fault::stall(), USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL, 0, true},
    {"not responding", Fault::notResponding(), USBD_STATUS_DEV_NOT_RESPONDING, STATUS_UNSUCCESSFUL, 0, false},
    {"device gone", Fault::deviceGone(), USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED, 0, false},
    {"transaction error", Fault::transferError(USBD_STATUS_XACT_ERROR), USBD_STATUS_XACT_ERROR, STATUS_UNSUCCESSFUL, 0,
     false},
    {"short answer", Fault::shortAnswer(4), USBD_STATUS_SUCCESS, STATUS_SUCCESS, 6, false},
    {"long answer", Fault::longAnswer(8), USBD_STATUS_BUFFER_OVERRUN, STATUS_UNSUCCESSFUL, 16, false},
};

TEST_F(DataTransfer, EndpointFaultsEndABulkInTransferWithTheirStatus) {
  for (const EndpointFaultCase& c : kInFaults) {
    SCOPED_TRACE(c.name);
    std::memset(mBuffer, kGuard, sizeof mBuffer);
    // A new queue for each row, since a fault can end the transfer with the chunk still unread,
    // and the next row would then find too much data.
    const auto source = std::make_shared<hardware::QueuedSource>();
    source->push(std::vector<BYTE>(10, 0x3C));
    model().attachSource(kBulkIn, source);
    device().faults().onEndpoint(kBulkIn, c.fault);
    URB urb = transfer(kBulkIn, 16, kReadShortOk);
    Recorder recorder;
    ASSERT_EQ(submit(urb, recorder), STATUS_PENDING);
    ASSERT_TRUE(recorder.waitFor(5 * kFrame));
    EXPECT_EQ(recorder.status, c.irpStatus);
    EXPECT_EQ(urb.UrbHeader.Status, c.urbStatus);
    EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, c.transferred);
    EXPECT_EQ(guardsFrom(16), sizeof mBuffer - 16);
    EXPECT_EQ(model().isHalted(kBulkIn), c.halts);
    // Clears the halt of the stall row, which would otherwise stall the rows behind it.
    resetPipe(kBulkIn);
  }
}

TEST_F(DataTransfer, AStalledPipeStaysHaltedUntilItIsReset) {
  // The plan covers one transaction. The second transfer therefore stalls because of the halt and
  // not because of the plan, and the third succeeds once the pipe is reset.
  mSink->plan(EndpointOutcome::stall);
  Recorder first;
  URB stalled = transfer(kBulkOut, 8, USBD_TRANSFER_DIRECTION_OUT);
  ASSERT_EQ(submit(stalled, first), STATUS_PENDING);
  ASSERT_TRUE(first.waitFor(5 * kFrame));
  EXPECT_EQ(stalled.UrbHeader.Status, USBD_STATUS_STALL_PID);
  EXPECT_TRUE(model().isHalted(kBulkOut));

  Recorder second;
  URB again = transfer(kBulkOut, 8, USBD_TRANSFER_DIRECTION_OUT);
  ASSERT_EQ(submit(again, second), STATUS_PENDING);
  ASSERT_TRUE(second.waitFor(5 * kFrame));
  EXPECT_EQ(again.UrbHeader.Status, USBD_STATUS_STALL_PID);

  EXPECT_EQ(resetPipe(kBulkOut), STATUS_SUCCESS);
  EXPECT_FALSE(model().isHalted(kBulkOut));
  Recorder third;
  URB cleared = transfer(kBulkOut, 8, USBD_TRANSFER_DIRECTION_OUT);
  ASSERT_EQ(submit(cleared, third), STATUS_PENDING);
  ASSERT_TRUE(third.waitFor(5 * kFrame));
  EXPECT_EQ(cleared.UrbHeader.Status, USBD_STATUS_SUCCESS);
}

TEST_F(DataTransfer, AbortPipeCancelsThePipesTransfersBeforeItCompletes) {
  std::vector<const Recorder*> order;
  std::mutex orderLock;
  Recorder reads[2], other, abort;
  // The four Recorders share one list and its lock, so the list shows in which order the
  // completions ran.
  for (Recorder* recorder : {&reads[0], &reads[1], &other, &abort}) {
    recorder->order = &order;
    recorder->orderLock = &orderLock;
  }
  BYTE second[16];
  URB first = transfer(kBulkIn, 16, kReadShortOk);
  URB next = first;
  // The copied URB names the same pipe, but needs a buffer of its own while both reads are
  // pending.
  next.UrbBulkOrInterruptTransfer.TransferBuffer = second;
  URB interrupt = transfer(kInterruptIn, 16, kReadShortOk);
  ASSERT_EQ(submit(first, reads[0]), STATUS_PENDING);
  ASSERT_EQ(submit(next, reads[1]), STATUS_PENDING);
  ASSERT_EQ(submit(interrupt, other), STATUS_PENDING);
  // The queue is empty, so both reads are still pending when the abort comes.
  EXPECT_FALSE(reads[0].waitFor(10 * kFrame));

  URB urb{};
  UsbBuildPipeRequest(&urb, URB_FUNCTION_ABORT_PIPE, selection().pipe(kBulkIn));
  // The abort pends because it has transfers to cancel first. On an idle pipe, as at the end of
  // this test, it completes inside submit.
  ASSERT_EQ(submit(urb, abort), STATUS_PENDING);
  ASSERT_TRUE(abort.waitFor(kFrame));
  EXPECT_EQ(abort.status, STATUS_SUCCESS);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_SUCCESS);
  for (const Recorder& read : reads) {
    EXPECT_EQ(read.status, STATUS_CANCELLED);
  }
  EXPECT_EQ(first.UrbHeader.Status, USBD_STATUS_CANCELED);
  EXPECT_EQ(first.UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
  // The reads end in the order they were submitted, and the abort comes last. A driver may rely on
  // this: once the abort has completed, no transfer of that pipe is outstanding.
  EXPECT_EQ(order, (std::vector<const Recorder*>{&reads[0], &reads[1], &abort}));
  EXPECT_EQ(other.calls, 0);
  // The interrupt transfer belongs to another pipe and is left alone by the abort.
  EXPECT_EQ(device().pendingTransfers(), 1u);
  // Ends the last transfer while its URB, buffer and Recorder still exist.
  EXPECT_TRUE(device().cancel(&interrupt));
  ASSERT_TRUE(other.waitFor(kFrame));

  URB idle{};
  UsbBuildPipeRequest(&idle, URB_FUNCTION_ABORT_PIPE, selection().pipe(kBulkIn));
  Recorder unused;
  EXPECT_EQ(submit(idle, unused), STATUS_SUCCESS);
}

TEST_F(DataTransfer, ATimedOutTransferEndsOnlyByAbort) {
  mSource->push({1, 2, 3});
  device().faults().onEndpoint(kBulkIn, Fault::timeout());
  URB urb = transfer(kBulkIn, 16, kReadShortOk);
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_PENDING);
  EXPECT_FALSE(recorder.waitFor(2 * machine::kTicksPerSecond));
  // The chunk is still queued: the device had data, but the fault kept it from being fetched.
  EXPECT_EQ(mSource->pending(), 1u);
  URB abort{};
  UsbBuildPipeRequest(&abort, URB_FUNCTION_ABORT_PIPE, selection().pipe(kBulkIn));
  Recorder aborted;
  ASSERT_EQ(submit(abort, aborted), STATUS_PENDING);
  ASSERT_TRUE(aborted.waitFor(kFrame));
  // Checked without waiting, because the abort completes only after the transfers it cancels.
  EXPECT_EQ(recorder.calls, 1);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
}

TEST_F(DataTransfer, ALateFaultDelaysTheCompletionByItsFrames) {
  mSource->push({1, 2, 3});
  device().faults().onEndpoint(kBulkIn, Fault::late(7));
  const LONG64 frame = frameNow();
  URB urb = transfer(kBulkIn, 16, kReadShortOk);
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(20 * kFrame));
  // The usual completion at the next boundary plus the seven frames of the fault.
  EXPECT_EQ(recorder.at, controller().clock().frameStart(frame + 1 + 7));
  EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 3u);
}

TEST_F(DataTransfer, RefusesTransfersOnUnknownOrWrongPipes) {
  // The stack's own answer to stale pipe handles, which strict mode would stop.
  usb::detail::LenientUrbRules lenient;
  Recorder recorder;
  URB unknown = transfer(kBulkIn, 16, kReadShortOk);
  // An endpoint address is not a pipe handle, even though it names the same endpoint.
  unknown.UrbBulkOrInterruptTransfer.PipeHandle = reinterpret_cast<PVOID>(kBulkIn);
  EXPECT_EQ(submit(unknown, recorder), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(unknown.UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);

  // This handle is a real one, but its pipe is isochronous and the URB is for bulk or interrupt.
  // The status therefore blames the parameter and not the handle.
  URB isochronous = transfer(usbtest::kIsochIn, 16, kReadShortOk);
  EXPECT_EQ(submit(isochronous, recorder), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(isochronous.UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);

  URB noBuffer = transfer(kBulkIn, 16, kReadShortOk);
  noBuffer.UrbBulkOrInterruptTransfer.TransferBuffer = nullptr;
  EXPECT_EQ(submit(noBuffer, recorder), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(recorder.calls, 0);
}

// The speed has to go through the constructor, because the base class already selects the
// configuration there.
class FullSpeedDataTransfer : public DataTransfer {
 protected:
  FullSpeedDataTransfer() : DataTransfer(hardware::UsbSpeed::full) {}
};

TEST_F(FullSpeedDataTransfer, AnInterruptEndpointIsPolledOncePerInterval) {
  const auto log = std::make_shared<FrameLog>();
  model().attachSource(kInterruptIn, log);
  URB urb = transfer(kInterruptIn, 16, kReadShortOk);
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_PENDING);
  EXPECT_FALSE(recorder.waitFor(22 * kFrame));
  const std::vector<ULONG> frames = log->frames();
  // Six polls four frames apart span 5 * 4 = 20 frames, which fits into the 22 waited; a seventh
  // would need 24.
  ASSERT_EQ(frames.size(), 6u);
  for (size_t at = 1; at < frames.size(); ++at) {
    EXPECT_EQ(frames[at] - frames[at - 1], 4u);
  }
  // The source never delivers, so the transfer has to be cancelled before its URB and Recorder go
  // out of scope.
  EXPECT_TRUE(device().cancel(&urb));
  ASSERT_TRUE(recorder.waitFor(kFrame));
}

}  // namespace
