// The isochronous streams on the simulated bus: what a driver's requests receive through the host controller.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "hardware/HeaderedPacket.h"
#include "hardware/IsoStreams.h"
#include "machine/Clock.h"
#include "machine/Event.h"
#include "machine/Wait.h"
#include "nt/Pool.h"
#include "usb/FaultPlan.h"
#include "usb/HostController.h"
#include "usb/UsbDevice.h"
#include "usb/UsbdConfigurationRequest.h"
#include "usb/UsbdDescriptorParser.h"

namespace {

using namespace hardware;
using Bytes = std::vector<BYTE>;

inline constexpr UCHAR kAudioOut = 0x01;
inline constexpr UCHAR kAudioIn = 0x82;
// Larger than the audio packets expected at this size, 36 bytes at most, so an IN packet's
// returned Length shows what the device sent and not the room it had.
inline constexpr ULONG kPacketRoom = 200;
inline constexpr machine::Ticks kFrame = machine::kTicksPerMillisecond;

// Receives one request's completion and wakes the waiting test. The callback carries this object's
// address, so the object must stay in place and outlive the request. The event is manual-reset and
// stays set, so a wait that begins after completion still succeeds.
struct Completion {
  machine::Event done{machine::Event::Reset::Manual, false};
  NTSTATUS status = STATUS_PENDING;
  machine::Ticks at = 0;

  usb::UrbCompletion callback() { return {&Completion::complete, this}; }
  bool waitFor(machine::Ticks relative) {
    return machine::wait(done, machine::Clock::deadlineAfter(relative)).status == machine::WaitStatus::Signalled;
  }
  static VOID complete(PVOID context, PURB, NTSTATUS status) {
    auto& self = *static_cast<Completion*>(context);
    // Status and time are stored before the event is set, so a woken test reads finished values.
    self.status = status;
    self.at = machine::Clock::now();
    self.done.set();
  }
};

// An isochronous request of packets packets, each with room bytes (IN) or bytes each (OUT).
class IsochRequest {
 public:
  // The URB ends in a variable number of packet descriptors, so its size depends on packets and it
  // lives in a byte vector. TransferBuffer points into mData, so a copy of this object would still
  // point at the first one's data.
  IsochRequest(USBD_PIPE_HANDLE pipe, bool in, ULONG packets, ULONG room, ULONG startFrame)
      : mStorage(GET_ISO_URB_SIZE(packets), 0), mData(packets * room, 0x11) {
    _URB_ISOCH_TRANSFER& transfer = request();
    transfer.Hdr.Length = static_cast<USHORT>(mStorage.size());
    transfer.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    transfer.PipeHandle = pipe;
    transfer.TransferFlags = in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
    transfer.TransferBuffer = mData.data();
    transfer.TransferBufferLength = packets * room;
    // A fixed start frame, instead of as-soon-as-possible scheduling, lets a test name the exact
    // bus frame each packet meets.
    transfer.StartFrame = startFrame;
    transfer.NumberOfPackets = packets;
    for (ULONG at = 0; at < packets; ++at) {
      // Packet slots are evenly spaced: with room 36, packet 3 begins at byte 108. IN lengths
      // start at 0 and are filled in by the transfer; OUT lengths say how much to send.
      transfer.IsoPacket[at].Offset = at * room;
      transfer.IsoPacket[at].Length = in ? 0 : room;
    }
  }

  URB& urb() { return *reinterpret_cast<PURB>(mStorage.data()); }
  _URB_ISOCH_TRANSFER& request() { return urb().UrbIsochronousTransfer; }
  const USBD_ISO_PACKET_DESCRIPTOR& packet(ULONG at) { return request().IsoPacket[at]; }
  Bytes bytes(ULONG at) {
    const BYTE* from = mData.data() + packet(at).Offset;
    return Bytes(from, from + packet(at).Length);
  }

 private:
  std::vector<BYTE> mStorage;
  Bytes mData;
};

// A family model plugged into a host controller of its speed, with the alternate settings (interface,
// alternate) of one configuration selected.
class BusStreamsTest : public ::testing::Test {
 protected:
  BusStreamsTest(FamilyKey key, UsbSpeed speed, SIZE_T configurationIndex,
                 std::vector<std::pair<UCHAR, UCHAR>> alternates)
      : family(familyModel(key)),
        streams(IsoStreams::attach(family)),
        controller(usb::HostController::Options{speed, 1000, 1}) {
    // The streams are set up before the model is plugged in, and the configuration is selected
    // last because that request goes through the plugged device.
    streams->setRate(44100);
    streams->setBusSpeed(speed);
    device = controller.port(0).plug(family.device);
    select(configurationIndex, alternates);
  }

  // Submits a select-configuration request, then notes each returned pipe handle under its
  // endpoint address. It is a void method of its own because gtest's ASSERT macros cannot be used
  // directly in a constructor.
  void select(SIZE_T configurationIndex, const std::vector<std::pair<UCHAR, UCHAR>>& alternates) {
    Bytes configuration = family.device->descriptors().configurations.at(configurationIndex);
    auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration.data());
    const auto held = static_cast<ULONG>(configuration.size());
    std::vector<USBD_INTERFACE_LIST_ENTRY> list;
    for (const auto& [number, alternate] : alternates) {
      list.push_back(
          {USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, number, alternate, -1, -1, -1, held), nullptr});
    }
    list.push_back({});
    PURB urb = USBD_CreateConfigurationRequestEx(descriptor, list.data(), held);
    ASSERT_NE(urb, nullptr);
    Completion unused;
    ASSERT_EQ(device->submit(urb, unused.callback()), STATUS_SUCCESS);
    usb::forEachInterfaceInformation(urb->UrbSelectConfiguration, [&](USBD_INTERFACE_INFORMATION& record) {
      for (ULONG at = 0; at < record.NumberOfPipes; ++at) {
        pipes[record.Pipes[at].EndpointAddress] = record.Pipes[at].PipeHandle;
      }
      return true;
    });
    // USBD_CreateConfigurationRequestEx allocated the request from pool and the caller has to free
    // it; the pipe handles have been copied out by now.
    ExFreePool(urb);
  }

  // Gives the frame number that lies the given count of frames after the present one. The tests
  // pass 4, which leaves time to submit a request before its first packet is due.
  ULONG frameIn(LONG64 frames) const {
    return controller.clock().frameNumber(controller.clock().frameIndexAt(machine::Clock::now()) + frames);
  }
  // Uses EXPECT because ASSERT cannot return from a function that yields a value. If the wait runs
  // out, the status returned is still STATUS_PENDING, so the caller's own check fails as well.
  NTSTATUS run(IsochRequest& request, Completion& completion) {
    EXPECT_EQ(device->submit(&request.urb(), completion.callback()), STATUS_PENDING);
    EXPECT_TRUE(completion.waitFor(40 * kFrame));
    return completion.status;
  }

  // Declared first so that virtual time is in force before the controller and streams are built
  // and until after they are destroyed.
  machine::ScopedClockMode virtualTime{machine::ClockMode::Virtual};
  FamilyModel family;
  std::shared_ptr<IsoStreams> streams;
  usb::HostController controller;
  std::shared_ptr<usb::UsbDevice> device;
  std::map<UCHAR, USBD_PIPE_HANDLE> pipes;
};

class IsoStreamsBusTest : public BusStreamsTest {
 protected:
  // Packed 24-bit samples rather than the alternates' 4-byte slots.
  IsoStreamsBusTest() : BusStreamsTest(FamilyKey::classCompliant2, UsbSpeed::high, 0, {{0, 0}, {1, 1}, {2, 1}}) {
    for (const UCHAR address : {kAudioOut, kAudioIn}) {
      streams->setFormat(address, {2, 3, SampleOrder::littleEndian});
    }
  }

  // Initialised after the base constructor has filled pipes and before this class's own
  // constructor body.
  USBD_PIPE_HANDLE inPipe = pipes[kAudioIn];
  USBD_PIPE_HANDLE outPipe = pipes[kAudioOut];
};

TEST_F(IsoStreamsBusTest, InputPacketsReceivedFollowTheDeviceClock) {
  const ULONG start = frameIn(4);
  IsochRequest request(inPipe, true, 16, kPacketRoom, start);
  Completion completion;
  EXPECT_EQ(run(request, completion), STATUS_SUCCESS);
  const DeviceClock clock = streams->clock();
  for (ULONG at = 0; at < 16; ++at) {
    EXPECT_EQ(request.packet(at).Status, USBD_STATUS_SUCCESS);
    // The clock counts slots in microframes, eight to a frame. 44100 / 8000 is 5.5125, so a packet
    // holds 5 or 6 frames, 30 or 36 bytes. Widening to ULONG64 first keeps the product from
    // overflowing.
    EXPECT_EQ(request.packet(at).Length, clock.framesIn(ULONG64{start} * 8 + at, 1) * 6) << at;
  }
  EXPECT_EQ(streams->totals(kAudioIn).packets, 16u);
}

TEST_F(IsoStreamsBusTest, OneSecondOfBackToBackRequestsCarriesWhatTheDeviceClockCounts) {
  constexpr ULONG kPackets = 1000;
  streams->setClockPpm(100);
  const ULONG start = frameIn(4);
  std::vector<std::unique_ptr<IsochRequest>> requests;
  std::vector<std::unique_ptr<Completion>> completions;
  for (ULONG at = 0; at < 8; ++at) {
    // 1000 microframes last 125 frames, so the requests begin 0, 125, 250 and so on up to 875
    // frames after start and fill one second without a gap. They are all submitted before the
    // first wait.
    requests.push_back(std::make_unique<IsochRequest>(inPipe, true, kPackets, kPacketRoom, start + at * kPackets / 8));
    completions.push_back(std::make_unique<Completion>());
    ASSERT_EQ(device->submit(&requests.back()->urb(), completions.back()->callback()), STATUS_PENDING);
  }
  ULONG64 frames = 0;
  for (ULONG at = 0; at < 8; ++at) {
    ASSERT_TRUE(completions[at]->waitFor(1100 * kFrame));
    EXPECT_EQ(completions[at]->status, STATUS_SUCCESS);
    for (ULONG packet = 0; packet < kPackets; ++packet) {
      frames += requests[at]->packet(packet).Length / 6;
    }
  }
  // A clock 100 ppm fast counts 44104.41 frames in a second; the tolerance of one allows for the
  // fraction.
  EXPECT_NEAR(static_cast<double>(frames), 44100 * 1.0001, 1.0);
}

TEST_F(IsoStreamsBusTest, OutputBytesAreRecordedAndLoopedBack) {
  streams->setLoopback(2);
  const ULONG start = frameIn(4);
  IsochRequest output(outPipe, false, 8, 36, start);
  for (ULONG at = 0; at < 8 * 36; ++at) {
    // The value wraps after 255, yet the eight packets still differ, beginning with 0, 36, 72 and
    // so on to 252, so a misplaced packet would show.
    static_cast<BYTE*>(output.request().TransferBuffer)[at] = static_cast<BYTE>(at);
  }
  Completion sent;
  EXPECT_EQ(run(output, sent), STATUS_SUCCESS);
  const std::vector<IsoPacketRecord> received = streams->packets(kAudioOut);
  ASSERT_EQ(received.size(), 8u);
  EXPECT_EQ(received[3].frame, start);
  EXPECT_EQ(received[3].microframe, 3);
  EXPECT_EQ(received[3].bytes, output.bytes(3));

  // The loopback delay is 2 frames. The output takes one frame, so frame start + 2 is still ahead
  // when this request is submitted.
  IsochRequest input(inPipe, true, 8, kPacketRoom, start + 2);
  Completion looped;
  EXPECT_EQ(run(input, looped), STATUS_SUCCESS);
  for (ULONG at = 0; at < 8; ++at) {
    EXPECT_EQ(input.bytes(at), output.bytes(at)) << at;
  }
}

TEST_F(IsoStreamsBusTest, ARequestWhosePacketsAllGoUnansweredFails) {
  const ULONG start = frameIn(4);
  streams->inject({kAudioIn, start, 0, IsoFaultKind::notResponding, 0, 8});
  IsochRequest request(inPipe, true, 8, kPacketRoom, start);
  Completion completion;
  EXPECT_EQ(run(request, completion), STATUS_UNSUCCESSFUL);
  for (ULONG at = 0; at < 8; ++at) {
    EXPECT_EQ(request.packet(at).Status, USBD_STATUS_DEV_NOT_RESPONDING);
    EXPECT_EQ(request.packet(at).Status, static_cast<USBD_STATUS>(0xC0000005));
  }
}

TEST_F(IsoStreamsBusTest, ADeviceThatDropsOffEndsItsRequestsAsNotConnected) {
  const ULONG start = frameIn(4);
  // One frame in is packet 8 of 40, so packet 0 has already succeeded when the device goes.
  streams->inject({kAudioIn, start + 1, 0, IsoFaultKind::leaveBus});
  IsochRequest request(inPipe, true, 40, kPacketRoom, start);
  Completion completion;
  EXPECT_EQ(run(request, completion), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(request.packet(0).Status, USBD_STATUS_SUCCESS);
  EXPECT_TRUE(family.device->isOffBus());
}

// The request statuses a streaming driver meets, planned on the bus for the endpoint's next request.
TEST_F(IsoStreamsBusTest, BusFaultsEndRequestsWithEachStatus) {
  struct Case {
    usb::Fault fault;
    NTSTATUS status;
    USBD_STATUS urbStatus;
  };
  // Each case gives the status passed to the completion, then the one left in the URB header. A
  // transfer error appears in the header as USBD_STATUS_ISOCH_REQUEST_FAILED, while the other
  // faults show their own code there.
  const Case cases[] = {
      {usb::Fault::deviceGone(), STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE},
      {usb::Fault::requestStatus(USBD_STATUS_INVALID_PARAMETER), STATUS_INVALID_PARAMETER,
       USBD_STATUS_INVALID_PARAMETER},
      {usb::Fault::transferError(USBD_STATUS_XACT_ERROR), STATUS_UNSUCCESSFUL, USBD_STATUS_ISOCH_REQUEST_FAILED},
      {usb::Fault::requestStatus(USBD_STATUS_CANCELED), STATUS_CANCELLED, USBD_STATUS_CANCELED},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(static_cast<ULONG>(item.status));
    device->faults().onEndpoint(kAudioIn, item.fault);
    IsochRequest request(inPipe, true, 8, kPacketRoom, frameIn(4));
    Completion completion;
    EXPECT_EQ(run(request, completion), item.status);
    EXPECT_EQ(request.request().Hdr.Status, item.urbStatus);
  }
  EXPECT_EQ(static_cast<ULONG>(STATUS_DEVICE_NOT_CONNECTED), 0xC000009Du);
  EXPECT_EQ(static_cast<ULONG>(STATUS_INVALID_PARAMETER), 0xC000000Du);
  EXPECT_EQ(static_cast<ULONG>(STATUS_UNSUCCESSFUL), 0xC0000001u);
  EXPECT_EQ(static_cast<ULONG>(STATUS_CANCELLED), 0xC0000120u);
  EXPECT_EQ(static_cast<ULONG>(USBD_STATUS_CANCELED), 0xC0010000u);
}

TEST_F(IsoStreamsBusTest, ALateRequestCompletesFramesAfterItsLastPacket) {
  const ULONG start = frameIn(4);
  const LONG64 startIndex = controller.clock().frameIndexAt(machine::Clock::now()) + 4;
  device->faults().onEndpoint(kAudioIn, usb::Fault::late(3));
  IsochRequest request(inPipe, true, 8, kPacketRoom, start);
  Completion completion;
  EXPECT_EQ(run(request, completion), STATUS_SUCCESS);
  // The eight packets fill one frame, so the last ends at startIndex + 1, and the fault adds 3
  // frames.
  EXPECT_EQ(completion.at, controller.clock().frameStart(startIndex + 1 + 3));
  EXPECT_EQ(request.packet(7).Length, streams->clock().framesIn(ULONG64{start} * 8 + 7, 1) * 6);
}

// The audio class 1 model at full speed: 2 channels of 16 bits on alternate 2, 3-byte feedback every frame.
class FullSpeedBusTest : public BusStreamsTest {
 protected:
  FullSpeedBusTest()
      : BusStreamsTest(FamilyKey::classCompliant, UsbSpeed::full, 0, {{0, 0}, {1, 2}, {2, 2}, {3, 0}, {4, 0}}) {
    streams->setFormat(0x82, {2, 2, SampleOrder::littleEndian});
  }
};

TEST_F(FullSpeedBusTest, FeedbackAndInputCountTheDeviceClockPerFrame) {
  streams->setClockPpm(-100);
  const ULONG start = frameIn(4);
  IsochRequest feedback(pipes.at(0x81), true, 5, 3, start);
  IsochRequest input(pipes.at(0x82), true, 10, 196, start);
  Completion fed;
  Completion received;
  ASSERT_EQ(device->submit(&feedback.urb(), fed.callback()), STATUS_PENDING);
  EXPECT_EQ(run(input, received), STATUS_SUCCESS);
  ASSERT_TRUE(fed.waitFor(40 * kFrame));
  EXPECT_EQ(fed.status, STATUS_SUCCESS);
  const DeviceClock clock = streams->clock();
  for (ULONG at = 0; at < 5; ++at) {
    const ULONG64 slot = ULONG64{start + at} * 8;
    // The first feedback byte counts the samples of this frame and the second those of the frame
    // before, which begins 8 slots earlier; the third is 0.
    EXPECT_EQ(feedback.bytes(at),
              (Bytes{static_cast<BYTE>(clock.framesIn(slot, 8)), static_cast<BYTE>(clock.framesIn(slot - 8, 8)), 0}));
  }
  ULONG total = 0;
  for (ULONG at = 0; at < 10; ++at) {
    const ULONG frames = input.packet(at).Length / 4;
    EXPECT_EQ(frames, clock.framesIn(ULONG64{start + at} * 8, 8));
    EXPECT_TRUE(frames == 44 || frames == 45);
    total += frames;
  }
  // Matching the difference of the running counts shows that rounding in single frames does not
  // build up into drift.
  EXPECT_EQ(total, clock.framesBefore(ULONG64{start + 10} * 8) - clock.framesBefore(ULONG64{start} * 8));
}

// The Spanholt first generation in its streaming configuration: headered input on interface 0.
class HeaderedBusTest : public BusStreamsTest {
 protected:
  HeaderedBusTest()
      : BusStreamsTest(FamilyKey::spanholt1, UsbSpeed::full, 1, {{0, 3}, {1, 3}, {2, 0}, {3, 0}, {4, 0}}) {}
};

TEST_F(HeaderedBusTest, HeaderedInputPacketsArriveWithTheirCount) {
  const ULONG start = frameIn(4);
  IsochRequest input(pipes.at(0x81), true, 10, 300, start);
  Completion received;
  EXPECT_EQ(run(input, received), STATUS_SUCCESS);
  for (ULONG at = 0; at < 10; ++at) {
    const Bytes packet = input.bytes(at);
    ASSERT_GE(packet.size(), kHeaderedInBytes);
    EXPECT_EQ(packet.size(), kHeaderedInBytes + packet[0] * 6u);
    // At 44.1 samples per frame, nine packets of 44 and one of 45 make 441. The running count
    // rounds down, going from 396 to 441 across frame 9, so the longer packet falls on frame
    // numbers ending in 9.
    EXPECT_EQ(packet[0], (start + at) % 10 == 9 ? 45 : 44);
  }
}

}  // namespace
