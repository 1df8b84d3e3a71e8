/*
 * Exercises isochronous transfers end to end: which frame each packet lands in, when the request
 * completes, and what the packet, URB and IRP statuses report. The fixture attaches a pattern
 * source to the IN endpoint and a recording sink to the OUT endpoint, then selects the
 * configuration. A test reads the current frame index, builds a request relative to it, submits it
 * and waits on a Recorder. Expected times follow one rule: a request ends at the start of the
 * frame after its last packet's frame, unless a fault holds it longer. Refused requests are
 * answered by the submit call itself and leave the Recorder uncalled.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "HostTestSupport.h"

namespace {

using usb::Fault;
using usbtest::HostTest;
using usbtest::kFrame;
using usbtest::kIsochIn;
using usbtest::kIsochOut;
using usbtest::kIsochPacket;
using usbtest::Recorder;

// Fills the whole data buffer, not just its tail, so bytes that no packet wrote still read 0xA5.
// Only the last 64 bytes are compared later.
constexpr BYTE kGuard = 0xA5;

// Answers every IN packet with size bytes (at most the room) of the frame number's low byte, and notes where
// each transaction happened on the bus.
class PatternSource : public hardware::EndpointSource {
 public:
  explicit PatternSource(SIZE_T size) : mSize(size) {}

  hardware::EndpointResult produce(const hardware::EndpointTransaction& transaction, std::span<BYTE> buffer) override {
    // Guards the list against transactions() copying it while a transaction is being appended.
    std::lock_guard lock(mLock);
    mTransactions.push_back(transaction);
    const SIZE_T bytes = std::min(mSize, buffer.size());
    std::memset(buffer.data(), static_cast<BYTE>(transaction.frame), bytes);
    // Reports mSize even when the copy was cut to the room. A source of 100 bytes given a 60-byte
    // buffer writes 60 and reports 100, so the caller learns that the endpoint had more to say.
    return hardware::EndpointResult::done(mSize);
  }
  // Returns a copy taken under the lock, so a test can index the result without holding mLock.
  std::vector<hardware::EndpointTransaction> transactions() const {
    std::lock_guard lock(mLock);
    return mTransactions;
  }

 private:
  const SIZE_T mSize;
  mutable std::mutex mLock;
  std::vector<hardware::EndpointTransaction> mTransactions;
};

// An isochronous request of packets packets of packetBytes each, in its own storage.
class IsochRequest {
 public:
  // Lays the packets end to end and leaves 64 guard bytes behind them. Three packets of 96 bytes
  // get offsets 0, 96 and 192, a TransferBufferLength of 288 and a data vector of 352 bytes.
  // TransferBuffer points into mData, so a copied IsochRequest would still aim at the original's
  // bytes; hand requests on by reference.
  IsochRequest(USBD_PIPE_HANDLE pipe, ULONG packets, ULONG packetBytes, ULONG flags, ULONG startFrame)
      : mStorage(GET_ISO_URB_SIZE(packets), 0), mData(packets * packetBytes + 64, kGuard) {
    auto& request = urb().UrbIsochronousTransfer;
    // The length covers the URB with its packet descriptors, so it ties the request to the packet
    // count given here. A test that raises NumberOfPackets afterwards contradicts this length.
    request.Hdr.Length = static_cast<USHORT>(mStorage.size());
    request.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    request.PipeHandle = pipe;
    request.TransferFlags = flags;
    request.TransferBuffer = mData.data();
    request.TransferBufferLength = packets * packetBytes;
    request.StartFrame = startFrame;
    request.NumberOfPackets = packets;
    for (ULONG at = 0; at < packets; ++at) {
      request.IsoPacket[at].Offset = at * packetBytes;
      request.IsoPacket[at].Length = packetBytes;
    }
  }

  URB& urb() { return *reinterpret_cast<PURB>(mStorage.data()); }
  _URB_ISOCH_TRANSFER& request() { return urb().UrbIsochronousTransfer; }
  USBD_ISO_PACKET_DESCRIPTOR& packet(ULONG at) { return request().IsoPacket[at]; }
  std::vector<BYTE>& data() { return mData; }
  // Checks two things: that the 64 bytes after the packets still hold the guard value, and that
  // TransferBufferLength, which the stack rewrites on completion, does not claim more than the
  // packets' room.
  bool guardIntact() const {
    const ULONG length = reinterpret_cast<const URB*>(mStorage.data())->UrbIsochronousTransfer.TransferBufferLength;
    for (size_t at = mData.size() - 64; at < mData.size(); ++at) {
      if (mData[at] != kGuard) {
        return false;
      }
    }
    return length <= mData.size() - 64;
  }

 private:
  std::vector<BYTE> mStorage;
  std::vector<BYTE> mData;
};

// Derived fixtures choose speed and interval through the constructor. The endpoints are attached
// before the configuration is selected, and mSource and mSink already exist then because their
// default initializers run ahead of the constructor body. A failed selection is recorded with
// EXPECT, since gtest's ASSERT macros cannot be used in a constructor.
class IsochTransfer : public ::testing::Test, public HostTest {
 protected:
  explicit IsochTransfer(hardware::UsbSpeed speed = hardware::UsbSpeed::full, UCHAR interval = 1)
      : HostTest(speed, 1000, interval) {
    model().attachSource(kIsochIn, mSource);
    model().attachSink(kIsochOut, mSink);
    EXPECT_EQ(configure(1), STATUS_SUCCESS);
  }

  // Tests do their arithmetic on this signed 64-bit index and convert at the edges: frameNumber()
  // gives the ULONG that a URB or transaction carries, and frameStart() gives the tick to compare
  // with a Recorder's time.
  LONG64 frameNow() const { return mController->clock().frameIndexAt(machine::Clock::now()); }
  ULONG frameNumber(LONG64 index) const { return mController->clock().frameNumber(index); }
  machine::Ticks frameStart(LONG64 index) const { return mController->clock().frameStart(index); }
  // Leaves USBD_START_ISO_TRANSFER_ASAP out of the flags, so startFrame counts. A test that wants
  // the next free frame must add that flag itself.
  IsochRequest read(ULONG packets, ULONG startFrame, ULONG packetBytes = kIsochPacket) {
    return IsochRequest(selection().pipe(kIsochIn), packets, packetBytes,
                        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, startFrame);
  }

  // Answers 100 bytes per packet, which is where the expected packet lengths of 100 and the totals
  // such as 8 * 100 come from.
  std::shared_ptr<PatternSource> mSource = std::make_shared<PatternSource>(100);
  std::shared_ptr<hardware::RecordingSink> mSink = std::make_shared<hardware::RecordingSink>();
};

// Eight packets from frame now + 4 occupy now + 4 to now + 11, so completion is due at the start
// of now + 12.
TEST_F(IsochTransfer, CompletesAtTheEndOfItsLastFrameWithEachPacketInItsFrame) {
  const LONG64 now = frameNow();
  IsochRequest request = read(8, frameNumber(now + 4));
  Recorder recorder;
  ASSERT_EQ(submit(request.urb(), recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(20 * kFrame));
  EXPECT_EQ(recorder.at, frameStart(now + 4 + 8));
  EXPECT_EQ(recorder.status, STATUS_SUCCESS);
  EXPECT_EQ(recorder.irql, DISPATCH_LEVEL);
  EXPECT_EQ(request.request().Hdr.Status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(request.request().ErrorCount, 0u);
  // On completion the field holds the bytes received, 8 * 100 = 800, and no longer the room of 8 *
  // kIsochPacket that was submitted.
  EXPECT_EQ(request.request().TransferBufferLength, 8u * 100);
  const std::vector<hardware::EndpointTransaction> transactions = mSource->transactions();
  ASSERT_EQ(transactions.size(), 8u);
  for (ULONG at = 0; at < 8; ++at) {
    EXPECT_EQ(transactions[at].frame, frameNumber(now + 4 + at));
    EXPECT_EQ(transactions[at].microframe, 0);
    EXPECT_EQ(request.packet(at).Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(request.packet(at).Length, 100u);
    // Short packets are not packed together: each one's data stays at its own offset, a multiple
    // of kIsochPacket, even though only 100 bytes arrived. The byte there is the low byte of the
    // frame number, which ties the data to its frame.
    EXPECT_EQ(request.data()[at * kIsochPacket], static_cast<BYTE>(frameNumber(now + 4 + at)));
  }
  EXPECT_TRUE(request.guardIntact());
}

// Frames now - 3 to now - 1 have all passed, so no packet can be scheduled. The request fails
// inside submit, with every packet marked late, nothing asked of the source and no completion
// call.
TEST_F(IsochTransfer, AStartFrameAlreadyPastIsAnsweredLate) {
  const LONG64 now = frameNow();
  IsochRequest request = read(3, frameNumber(now - 3));
  Recorder recorder;
  EXPECT_EQ(submit(request.urb(), recorder), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(request.request().Hdr.Status, USBD_STATUS_ISOCH_REQUEST_FAILED);
  EXPECT_EQ(request.request().ErrorCount, 3u);
  for (ULONG at = 0; at < 3; ++at) {
    EXPECT_EQ(request.packet(at).Status, USBD_STATUS_ISO_NOT_ACCESSED_LATE);
    EXPECT_EQ(request.packet(at).Length, 0u);
  }
  EXPECT_TRUE(mSource->transactions().empty());
  EXPECT_EQ(recorder.calls, 0);
}

// Five packets from now - 2 span frames now - 2 to now + 2. The first two are late, while the one
// for the current frame is still accepted, and the request ends at now + 3. Some late packets do
// not fail the request: it succeeds with an ErrorCount of 2 and 3 * 100 bytes.
TEST_F(IsochTransfer, PacketsWhoseFramesPassedAreLateAndTheRestAreScheduled) {
  const LONG64 now = frameNow();
  IsochRequest request = read(5, frameNumber(now - 2));
  Recorder recorder;
  ASSERT_EQ(submit(request.urb(), recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(20 * kFrame));
  EXPECT_EQ(recorder.at, frameStart(now + 3));
  EXPECT_EQ(recorder.status, STATUS_SUCCESS);
  EXPECT_EQ(request.request().ErrorCount, 2u);
  const USBD_STATUS expected[] = {USBD_STATUS_ISO_NOT_ACCESSED_LATE, USBD_STATUS_ISO_NOT_ACCESSED_LATE,
                                  USBD_STATUS_SUCCESS, USBD_STATUS_SUCCESS, USBD_STATUS_SUCCESS};
  for (ULONG at = 0; at < 5; ++at) {
    EXPECT_EQ(request.packet(at).Status, expected[at]);
  }
  EXPECT_EQ(request.request().TransferBufferLength, 3u * 100);
}

// USBD allows a start frame within 1024 frames of the current one, so 1025 in either direction is
// refused. The packets read NOT_ACCESSED rather than late, even for the start in the past, which
// sets this apart from a start that is merely missed.
TEST_F(IsochTransfer, AStartFrameOutOfRangeIsABadStartFrame) {
  const LONG64 now = frameNow();
  for (const LONG64 start : {now + 1025, now - 1025}) {
    IsochRequest request = read(2, frameNumber(start));
    Recorder recorder;
    EXPECT_EQ(submit(request.urb(), recorder), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(request.request().Hdr.Status, USBD_STATUS_BAD_START_FRAME);
    EXPECT_EQ(request.packet(0).Status, USBD_STATUS_NOT_ACCESSED);
    EXPECT_EQ(request.request().ErrorCount, 2u);
  }
}

// With the ASAP flag the given start of 0 is ignored and the stack writes the chosen frame back to
// StartFrame. The first request takes now + 1 to now + 4, and the second, submitted while the
// first is pending, continues without a gap at now + 5 and ends at now + 9.
TEST_F(IsochTransfer, AsapTransfersFollowEachOther) {
  const LONG64 now = frameNow();
  IsochRequest first = read(4, 0);
  IsochRequest second = read(4, 0);
  first.request().TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
  second.request().TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
  Recorder one, two;
  ASSERT_EQ(submit(first.urb(), one), STATUS_PENDING);
  ASSERT_EQ(submit(second.urb(), two), STATUS_PENDING);
  EXPECT_EQ(first.request().StartFrame, frameNumber(now + 1));
  EXPECT_EQ(second.request().StartFrame, frameNumber(now + 5));
  ASSERT_TRUE(two.waitFor(20 * kFrame));
  EXPECT_EQ(one.at, frameStart(now + 5));
  EXPECT_EQ(two.at, frameStart(now + 9));
}

TEST_F(IsochTransfer, OutPacketsReachTheDeviceInTheirFrames) {
  const LONG64 now = frameNow();
  IsochRequest request(selection().pipe(kIsochOut), 3, 96, USBD_TRANSFER_DIRECTION_OUT, frameNumber(now + 2));
  for (ULONG at = 0; at < 3; ++at) {
    // Each packet gets its own fill, 0x10, 0x11 and 0x12, so data sent in the wrong frame or from
    // the wrong offset shows up in the comparison below.
    std::memset(request.data().data() + at * 96, 0x10 + at, 96);
  }
  Recorder recorder;
  ASSERT_EQ(submit(request.urb(), recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(20 * kFrame));
  EXPECT_EQ(recorder.at, frameStart(now + 5));
  const std::vector<hardware::RecordingSink::Packet> packets = mSink->packets();
  ASSERT_EQ(packets.size(), 3u);
  for (ULONG at = 0; at < 3; ++at) {
    EXPECT_EQ(packets[at].transaction.frame, frameNumber(now + 2 + at));
    EXPECT_EQ(packets[at].data, std::vector<BYTE>(96, static_cast<BYTE>(0x10 + at)));
    EXPECT_EQ(request.packet(at).Length, 96u);
  }
  EXPECT_EQ(request.request().TransferBufferLength, 3u * 96);
}

// The source offers 50 bytes more than kIsochPacket while each packet has room for 60. The
// reported length must stop at 60, and since the packets lie back to back, an overrun by the last
// one would land in the guard bytes.
TEST_F(IsochTransfer, AnInPacketNeverTakesMoreThanItsRoom) {
  mSource = std::make_shared<PatternSource>(kIsochPacket + 50);
  model().attachSource(kIsochIn, mSource);
  const LONG64 now = frameNow();
  IsochRequest request = read(4, frameNumber(now + 1), 60);
  Recorder recorder;
  ASSERT_EQ(submit(request.urb(), recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(20 * kFrame));
  for (ULONG at = 0; at < 4; ++at) {
    EXPECT_EQ(request.packet(at).Length, 60u);
  }
  EXPECT_TRUE(request.guardIntact());
}

// The outcome of one fault at its three levels: the packet descriptors, the URB header and the IRP
// status. Both packets of the request are expected to show the same packetStatus and packetLength.
struct PacketFaultCase {
  const char* name;
  Fault fault;
  USBD_STATUS packetStatus;
  ULONG packetLength;
  USBD_STATUS urbStatus;
  NTSTATUS irpStatus;
};

// When every packet fails, the URB reports ISOCH_REQUEST_FAILED, except for a lost device, which
// keeps its own status at all three levels. The short answer takes 30 bytes off the source's 100,
// leaving 70, and is no error. The long answer is an overrun, yet still reports a length of
// kIsochPacket.
const PacketFaultCase kPacketFaults[] = {
    {"not responding", Fault::notResponding(), USBD_STATUS_DEV_NOT_RESPONDING, 0, USBD_STATUS_ISOCH_REQUEST_FAILED,
     STATUS_UNSUCCESSFUL},
    {"transaction error", Fault::transferError(USBD_STATUS_XACT_ERROR), USBD_STATUS_XACT_ERROR, 0,
     USBD_STATUS_ISOCH_REQUEST_FAILED, STATUS_UNSUCCESSFUL},
    {"short answer", Fault::shortAnswer(30), USBD_STATUS_SUCCESS, 70, USBD_STATUS_SUCCESS, STATUS_SUCCESS},
    {"long answer", Fault::longAnswer(1), USBD_STATUS_BUFFER_OVERRUN, kIsochPacket, USBD_STATUS_ISOCH_REQUEST_FAILED,
     STATUS_UNSUCCESSFUL},
    {"device gone", Fault::deviceGone(), USBD_STATUS_DEVICE_GONE, 0, USBD_STATUS_DEVICE_GONE,
     STATUS_DEVICE_NOT_CONNECTED},
};

TEST_F(IsochTransfer, EndpointFaultsMarkThePackets) {
  for (const PacketFaultCase& c : kPacketFaults) {
    SCOPED_TRACE(c.name);
    device().faults().onEndpoint(kIsochIn, c.fault);
    // The frame is read anew in each round because waiting for the previous case moved time on; a
    // start computed once before the loop would be in the past by the second case.
    IsochRequest request = read(2, frameNumber(frameNow() + 1));
    Recorder recorder;
    ASSERT_EQ(submit(request.urb(), recorder), STATUS_PENDING);
    ASSERT_TRUE(recorder.waitFor(20 * kFrame));
    EXPECT_EQ(recorder.status, c.irpStatus);
    EXPECT_EQ(request.request().Hdr.Status, c.urbStatus);
    for (ULONG at = 0; at < 2; ++at) {
      EXPECT_EQ(request.packet(at).Status, c.packetStatus);
      EXPECT_EQ(request.packet(at).Length, c.packetLength);
    }
    EXPECT_TRUE(request.guardIntact());
  }
}

// Two packets from now + 1 would complete at the start of now + 3. The fault adds three frames,
// which gives now + 6.
TEST_F(IsochTransfer, ALateFaultCompletesFramesAfterTheLastFrame) {
  device().faults().onEndpoint(kIsochIn, Fault::late(3));
  const LONG64 now = frameNow();
  IsochRequest request = read(2, frameNumber(now + 1));
  Recorder recorder;
  ASSERT_EQ(submit(request.urb(), recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(20 * kFrame));
  EXPECT_EQ(recorder.at, frameStart(now + 3 + 3));
  EXPECT_EQ(controller().currentFrame(), frameNumber(now + 6));
}

// The bus misses frames now + 2 and now + 3, which belong to packets 1 and 2. They end late with
// length 0 but do not shift the others or the completion time, and the request still succeeds.
TEST_F(IsochTransfer, FramesTheBusMissesCompleteLateWithoutReachingTheDevice) {
  const LONG64 now = frameNow();
  controller().missFrames(frameNumber(now + 2), 2, kIsochIn);
  IsochRequest request = read(5, frameNumber(now + 1));
  Recorder recorder;
  ASSERT_EQ(submit(request.urb(), recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(20 * kFrame));
  EXPECT_EQ(recorder.at, frameStart(now + 6));
  EXPECT_EQ(recorder.status, STATUS_SUCCESS);
  EXPECT_EQ(request.request().Hdr.Status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(request.request().ErrorCount, 2u);
  const USBD_STATUS expected[] = {USBD_STATUS_SUCCESS, USBD_STATUS_ISO_NOT_ACCESSED_LATE,
                                  USBD_STATUS_ISO_NOT_ACCESSED_LATE, USBD_STATUS_SUCCESS, USBD_STATUS_SUCCESS};
  for (ULONG at = 0; at < 5; ++at) {
    EXPECT_EQ(request.packet(at).Status, expected[at]) << "packet " << at;
    EXPECT_EQ(request.packet(at).Length, expected[at] == USBD_STATUS_SUCCESS ? 100u : 0u) << "packet " << at;
  }
  EXPECT_EQ(request.request().TransferBufferLength, 3u * 100);
  const std::vector<hardware::EndpointTransaction> transactions = mSource->transactions();
  ASSERT_EQ(transactions.size(), 3u);
  // The source saw only frames now + 1, now + 4 and now + 5, so its second transaction comes after
  // the gap.
  EXPECT_EQ(transactions[1].frame, frameNumber(now + 4));
}

// The misses cover exactly the three frames this request uses, but are set for the OUT endpoint.
// They must be matched by endpoint as well as by frame, so the IN request sees no error.
TEST_F(IsochTransfer, MissedFramesOfAnotherEndpointLeaveThisOneAlone) {
  const LONG64 now = frameNow();
  controller().missFrames(frameNumber(now + 1), 3, kIsochOut);
  IsochRequest request = read(3, frameNumber(now + 1));
  Recorder recorder;
  ASSERT_EQ(submit(request.urb(), recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(20 * kFrame));
  EXPECT_EQ(request.request().ErrorCount, 0u);
  EXPECT_EQ(mSource->transactions().size(), 3u);
}

// A bus completes a pipe's isochronous transfers in their order: a later one that finished waits for the one a
// fault holds past its frame.
TEST_F(IsochTransfer, ATransferHeldPastItsFrameKeepsThePipesOrder) {
  device().faults().onEndpoint(kIsochIn, Fault::late(4));
  const LONG64 now = frameNow();
  IsochRequest first = read(1, frameNumber(now + 1));
  IsochRequest second = read(1, frameNumber(now + 2));
  std::vector<const Recorder*> order;
  std::mutex orderLock;
  Recorder firstDone;
  Recorder secondDone;
  // Both recorders append to one shared list under one lock. The two completions fall on the same
  // tick, so their times alone could not show which came first.
  firstDone.order = secondDone.order = &order;
  firstDone.orderLock = secondDone.orderLock = &orderLock;
  ASSERT_EQ(submit(first.urb(), firstDone), STATUS_PENDING);
  ASSERT_EQ(submit(second.urb(), secondDone), STATUS_PENDING);
  ASSERT_TRUE(secondDone.waitFor(20 * kFrame));
  ASSERT_EQ(firstDone.calls, 1);
  // The first transfer would end at now + 2 and is held four frames longer, until now + 6. The
  // second finishes its own frame by now + 3, but has to wait and completes at the same tick as
  // the first.
  EXPECT_EQ(firstDone.at, frameStart(now + 2 + 4));
  EXPECT_EQ(secondDone.at, firstDone.at);
  EXPECT_EQ(order, (std::vector<const Recorder*>{&firstDone, &secondDone}));
  EXPECT_EQ(second.packet(0).Status, USBD_STATUS_SUCCESS);
}

// The cancel comes halfway through frame now + 3. Packets 0 and 1, in now + 1 and now + 2, are
// done and keep their success. Packet 2 is in the frame still running and counts as not reached,
// so packets 2 to 5 give an ErrorCount of 4.
TEST_F(IsochTransfer, ACancelledTransferMarksThePacketsItDidNotReach) {
  const LONG64 now = frameNow();
  IsochRequest request = read(6, frameNumber(now + 1));
  Recorder recorder;
  ASSERT_EQ(submit(request.urb(), recorder), STATUS_PENDING);
  sleepFrames(3, kFrame / 2);
  ASSERT_TRUE(device().cancel(&request.urb()));
  ASSERT_TRUE(recorder.waitFor(kFrame));
  EXPECT_EQ(recorder.status, STATUS_CANCELLED);
  EXPECT_EQ(request.request().ErrorCount, 4u);
  EXPECT_EQ(request.packet(1).Status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(request.packet(2).Status, USBD_STATUS_CANCELED);
  EXPECT_EQ(request.packet(2).Length, 0u);
}

// Malformed requests are refused inside submit, so one Recorder can serve all the cases and must
// end with no calls.
TEST_F(IsochTransfer, RefusesPacketsOutsideTheRequestOrTheBuffer) {
  Recorder recorder;
  {
    SCOPED_TRACE("an OUT packet past the buffer");
    IsochRequest request(selection().pipe(kIsochOut), 2, 96, USBD_TRANSFER_DIRECTION_OUT, frameNumber(frameNow() + 1));
    // Packet 1 starts at 96 and now ends at 193, one byte past the TransferBufferLength of 192.
    // The vector behind it is larger, so it is the declared length that decides.
    request.packet(1).Length = 97;
    EXPECT_EQ(submit(request.urb(), recorder), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(request.request().Hdr.Status, USBD_STATUS_INVALID_PARAMETER);
  }
  {
    SCOPED_TRACE("IN packets out of order");
    IsochRequest request = read(2, frameNumber(frameNow() + 1));
    // Packet 1 now starts at 0, before packet 0 at 10. Offsets must rise from packet to packet.
    request.packet(1).Offset = 0;
    request.packet(0).Offset = 10;
    EXPECT_EQ(submit(request.urb(), recorder), STATUS_INVALID_PARAMETER);
  }
  {
    SCOPED_TRACE("more packets than the request holds");
    IsochRequest request = read(2, frameNumber(frameNow() + 1));
    // The header length was computed for two descriptors, so a count of 40 does not fit the URB's
    // own size.
    request.request().NumberOfPackets = 40;
    EXPECT_EQ(submit(request.urb(), recorder), STATUS_INVALID_PARAMETER);
  }
  EXPECT_EQ(recorder.calls, 0);
}

class HighSpeedIsochTransfer : public IsochTransfer {
 protected:
  HighSpeedIsochTransfer() : IsochTransfer(hardware::UsbSpeed::high, 1) {}
};

// Eight microframes make a frame, so 16 packets fill now + 2 and now + 3 and end at now + 4.
// Packet 11, for example, belongs to frame now + 3, microframe 3.
TEST_F(HighSpeedIsochTransfer, CarriesOnePacketPerMicroframe) {
  const LONG64 now = frameNow();
  IsochRequest request = read(16, frameNumber(now + 2));
  Recorder recorder;
  ASSERT_EQ(submit(request.urb(), recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(20 * kFrame));
  EXPECT_EQ(recorder.at, frameStart(now + 4));
  const std::vector<hardware::EndpointTransaction> transactions = mSource->transactions();
  ASSERT_EQ(transactions.size(), 16u);
  for (ULONG at = 0; at < 16; ++at) {
    EXPECT_EQ(transactions[at].frame, frameNumber(now + 2 + at / 8));
    EXPECT_EQ(transactions[at].microframe, at % 8);
  }
}

TEST_F(HighSpeedIsochTransfer, MicroframesThatPassedInTheCurrentFrameAreLate) {
  // Stops one tick into microframe 3, so that microframes 0 to 2 have passed and the fourth has
  // begun. The frame index is read after this sleep, because the request has to start in the frame
  // that is already running.
  sleepFrames(1, 3 * usb::BusClock::kMicroframeTicks + 1);
  const LONG64 now = frameNow();
  ASSERT_EQ(controller().currentMicroframe(), 3);
  IsochRequest request = read(8, frameNumber(now));
  Recorder recorder;
  ASSERT_EQ(submit(request.urb(), recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(20 * kFrame));
  EXPECT_EQ(recorder.at, frameStart(now + 1));
  // With one packet per microframe, packet numbers equal microframe numbers here. Packets 0 to 2
  // are late, while packet 3 still goes out in the microframe that has already begun.
  EXPECT_EQ(request.request().ErrorCount, 3u);
  EXPECT_EQ(request.packet(2).Status, USBD_STATUS_ISO_NOT_ACCESSED_LATE);
  EXPECT_EQ(request.packet(3).Status, USBD_STATUS_SUCCESS);
}

// At high speed an isochronous interval of n means a period of 2^(n-1) microframes, so 4 gives 8
// microframes, or one packet per frame.
class HighSpeedEveryFrame : public IsochTransfer {
 protected:
  HighSpeedEveryFrame() : IsochTransfer(hardware::UsbSpeed::high, 4) {}
};

// The three packets take now + 1 to now + 3, each in microframe 0, and the request ends at now +
// 4. At one packet per microframe they would all have fitted into the first frame.
TEST_F(HighSpeedEveryFrame, AnIntervalOfEightMicroframesCarriesOnePacketPerFrame) {
  const LONG64 now = frameNow();
  IsochRequest request = read(3, frameNumber(now + 1));
  Recorder recorder;
  ASSERT_EQ(submit(request.urb(), recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(20 * kFrame));
  EXPECT_EQ(recorder.at, frameStart(now + 4));
  const std::vector<hardware::EndpointTransaction> transactions = mSource->transactions();
  ASSERT_EQ(transactions.size(), 3u);
  EXPECT_EQ(transactions[2].frame, frameNumber(now + 3));
  EXPECT_EQ(transactions[2].microframe, 0);
}

}  // namespace
