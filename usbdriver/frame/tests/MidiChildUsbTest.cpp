// The MIDI child as its client sees it: a USB MIDI function whose configuration-level requests are answered from
// the device model, whose transfers reach the real endpoints through the pipe map, and whose requests are held
// and cancelled around a reconfiguration of the device.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ChildRequests.h"
#include "FamilyStackFixture.h"
#include "engine/KernelDeviceLink.h"
#include "engine/UsbConfiguration.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"
#include "frame/MidiSubDevice.h"
#include "hardware/QueuedSource.h"
#include "hardware/RecordingSink.h"
#include "nt/KeWait.h"
#include "nt/Pnp.h"
#include "testing/SystemThread.h"
#include "usb/UrbBuild.h"
#include "usb/UsbIoctl.h"

namespace frametest {
namespace {

using hardware::EndpointUse;
using hardware::FamilyKey;

// Makes a handle from a small number, as the child hands them to its client: the tests below
// expect 1 for the configuration, 2 for the interface and 3 + index for the pipe of the endpoint
// at that index. Such a number is no pointer and must not be dereferenced.
USBD_PIPE_HANDLE handle(std::uintptr_t number) {
  return reinterpret_cast<USBD_PIPE_HANDLE>(number);
}

// A select-configuration or select-interface URB with room for pipes pipe records, and guard bytes after it.
struct SelectUrb {
  // The pipe count claimed and the room for pipe records are set apart, so that a test can claim
  // more pipes than fit: with pipes 2 and roomFor 1, NumberOfPipes says 2 while both Length fields
  // cover a single record.
  explicit SelectUrb(USHORT function, ULONG pipes, ULONG roomFor) {
    const std::size_t offset = function == URB_FUNCTION_SELECT_CONFIGURATION
                                   ? offsetof(_URB_SELECT_CONFIGURATION, Interface)
                                   : offsetof(_URB_SELECT_INTERFACE, Interface);
    const std::size_t length = offset + GET_USBD_INTERFACE_SIZE(roomFor);
    // The whole buffer gets the guard pattern first, then the URB part is cleared, which leaves
    // 0xA5 in just the kGuard bytes after the URB.
    bytes.assign(length + kGuard, 0xA5);
    std::memset(bytes.data(), 0, length);
    // The function has to be set before information() is called, since that method picks the union
    // member by it.
    urb()->UrbHeader.Function = function;
    urb()->UrbHeader.Length = static_cast<USHORT>(length);
    information().Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(roomFor));
    information().NumberOfPipes = pipes;
    // The local variable hides the member of the same name; guardIntact() starts its scan at the
    // member.
    this->length = length;
  }
  // Points into the vector, so bytes must keep its size while a URB from here is in use.
  PURB urb() { return reinterpret_cast<PURB>(bytes.data()); }
  USBD_INTERFACE_INFORMATION& information() {
    return urb()->UrbHeader.Function == URB_FUNCTION_SELECT_CONFIGURATION ? urb()->UrbSelectConfiguration.Interface
                                                                          : urb()->UrbSelectInterface.Interface;
  }
  // True while no byte after the URB has changed. A write of 0xA5 itself would go unnoticed.
  bool guardIntact() const {
    for (std::size_t i = length; i < bytes.size(); ++i) {
      if (bytes[i] != 0xA5) {
        return false;
      }
    }
    return true;
  }

  // Longer than one pipe record, so a record written just past the URB falls inside the buffer and
  // is detected instead of damaging the heap.
  static constexpr std::size_t kGuard = 64;
  alignas(8) std::vector<BYTE> bytes;
  std::size_t length = 0;
};

// Starts the class-compliant family and its MIDI child, then puts a sink behind the real MIDI
// output endpoint and a source behind the input. Tests send requests to the child's device object
// and look at the sink and source to see what reached the device.
class MidiChildUsbTest : public FamilyStackTest {
 protected:
  void SetUp() override {
    startFamily(FamilyKey::classCompliant);
    mChild = kernelDevice().midiChild();
    ASSERT_NE(mChild, nullptr);
    // The child has a device object of its own and needs its own start, after the start of the
    // parent that provides it.
    ASSERT_EQ(sendChildPnp(mChild->deviceObject(), IRP_MN_START_DEVICE), STATUS_SUCCESS);
    mInterface = kernelDevice().midiInterface();
    ASSERT_NE(mInterface, nullptr);
    // An endpoint's position in the interface gives its handle: the first is kMidiFirstPipeEntry,
    // the second one more. Were there several endpoints of one direction, the last would be kept.
    for (LONG index = 0; index < mInterface->endpointCount(); ++index) {
      const UsbEndpoint* endpoint = mInterface->endpointAt(index);
      (endpoint->isIn() ? mInHandle : mOutHandle) = handle(VLKernelDevice::kMidiFirstPipeEntry + index);
    }
    mSink = std::make_shared<hardware::RecordingSink>();
    mSource = std::make_shared<hardware::QueuedSource>();
    // Attached by the address of the real endpoint, not by the child's handle, so data seen here
    // has passed the translation of the handle.
    family().device->attachSink(family().role(EndpointUse::midiOut)->address, mSink);
    family().device->attachSource(family().role(EndpointUse::midiIn)->address, mSource);
  }

  // An internal request of code with argument to the child, waited for.
  NTSTATUS send(ULONG code, void* argument) {
    // The request is waited for before the return, so callers may pass URBs and buffers from their
    // stack. A read without data would block here; tests that need a pending read use
    // OriginatorIrp themselves.
    testkit::OriginatorIrp request(mChild->deviceObject(), code, argument);
    request.send();
    request.waitForCompletion();
    return request.status();
  }
  NTSTATUS submit(PURB urb) { return send(IOCTL_INTERNAL_USB_SUBMIT_URB, urb); }
  static void bulk(URB& urb, USBD_PIPE_HANDLE pipe, void* buffer, ULONG bytes, bool in) {
    // Clears what an earlier submission left. The child replaces the pipe handle in the URB, so a
    // URB has to be built again before it is reused with the child's handle.
    std::memset(&urb, 0, sizeof urb);
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe, buffer, nullptr, bytes,
                                           in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0, nullptr);
  }
  // Joins the packets in the order recorded since SetUp, so comparisons don't depend on how the
  // data was split into packets.
  std::vector<BYTE> sentOut() const {
    std::vector<BYTE> all;
    for (const auto& packet : mSink->packets()) {
      all.insert(all.end(), packet.data.begin(), packet.data.end());
    }
    return all;
  }

  MidiSubDevice* mChild = nullptr;
  UsbInterface* mInterface = nullptr;
  USBD_PIPE_HANDLE mInHandle = nullptr;
  USBD_PIPE_HANDLE mOutHandle = nullptr;
  std::shared_ptr<hardware::RecordingSink> mSink;
  std::shared_ptr<hardware::QueuedSource> mSource;
};

TEST_F(MidiChildUsbTest, SelectConfigurationIsAnsweredFromTheModelWithinTheUrb) {
  // pipes is the count the URB claims, roomFor the records it has space for, and answered the
  // upper limit of records checked afterwards.
  struct Case {
    const char* name;
    ULONG pipes;
    ULONG roomFor;
    ULONG answered;
  };
  const Case cases[] = {
      {"twelve pipes asked", 12, 12, 10},
      {"room for one pipe only", 2, 1, 1},
  };
  // Request type 0x00 with request 9 is the standard SET_CONFIGURATION; an unchanged count at the
  // end shows that the selection stayed within the child.
  const std::size_t controlsBefore = requestCount(0x00, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectUrb select(URB_FUNCTION_SELECT_CONFIGURATION, c.pipes, c.roomFor);
    // The descriptor holds nothing but zeros, so the answer can't come from it. It must not be
    // null, because a null descriptor in this URB asks for the unconfigured state.
    std::vector<BYTE> descriptor(9, 0);
    select.urb()->UrbSelectConfiguration.ConfigurationDescriptor =
        reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(descriptor.data());
    select.information().InterfaceNumber = mInterface->interfaceNumber();
    ASSERT_EQ(submit(select.urb()), STATUS_SUCCESS);
    EXPECT_EQ(select.urb()->UrbSelectConfiguration.ConfigurationHandle, handle(1));
    EXPECT_EQ(select.information().InterfaceHandle, handle(2));
    EXPECT_EQ(select.information().Class, mInterface->interfaceClass());
    // The count returned is limited to 10 but not to the room: 12 asked gives 10, while 2 asked
    // with room for one still gives 2. The records are what must stay within the length, as the
    // guard check shows.
    EXPECT_EQ(select.information().NumberOfPipes, std::min(c.pipes, 10u));
    // Reads no further than the records that fit and the endpoints that exist; in the second case
    // a record at index 1 would lie in the guard bytes.
    for (ULONG index = 0; index < std::min<ULONG>(c.answered, mInterface->endpointCount()); ++index) {
      const UsbEndpoint* endpoint = mInterface->endpointAt(static_cast<LONG>(index));
      EXPECT_EQ(select.information().Pipes[index].PipeHandle, handle(3 + index));
      EXPECT_EQ(select.information().Pipes[index].EndpointAddress, endpoint->address());
      // The low two bits of the endpoint attributes are the transfer type, with the same values as
      // USBD_PIPE_TYPE.
      EXPECT_EQ(select.information().Pipes[index].PipeType, endpoint->attributes() & 3);
    }
    EXPECT_TRUE(select.guardIntact()) << "nothing written past the URB";
  }
  EXPECT_EQ(requestCount(0x00, 9), controlsBefore) << "the real device is not configured again";
}

TEST_F(MidiChildUsbTest, SelectInterfaceAnswersMidiStreamingAndRefusesAudioStreaming) {
  UsbInterface* audio = kernelDevice().device()->outInterface();
  ASSERT_NE(audio, nullptr);
  SelectUrb streaming(URB_FUNCTION_SELECT_INTERFACE, 4, 4);
  streaming.information().InterfaceNumber = audio->interfaceNumber();
  EXPECT_EQ(submit(streaming.urb()), STATUS_NOINTERFACE);

  const auto endpoints = static_cast<ULONG>(mInterface->endpointCount());
  // One pipe too few, but room for all of them, so the refusal comes from the count and not from a
  // short URB.
  SelectUrb fewer(URB_FUNCTION_SELECT_INTERFACE, endpoints - 1, endpoints);
  fewer.information().InterfaceNumber = mInterface->interfaceNumber();
  EXPECT_EQ(submit(fewer.urb()), STATUS_INVALID_PARAMETER);

  // Asking for more than there are is accepted and the count is cut to the real one: with two
  // endpoints, 4 asked gives 2.
  SelectUrb midi(URB_FUNCTION_SELECT_INTERFACE, endpoints + 2, endpoints + 2);
  midi.information().InterfaceNumber = mInterface->interfaceNumber();
  ASSERT_EQ(submit(midi.urb()), STATUS_SUCCESS);
  EXPECT_EQ(midi.information().NumberOfPipes, endpoints);
  EXPECT_EQ(midi.information().InterfaceHandle, handle(2));
  EXPECT_EQ(midi.information().Pipes[0].PipeHandle, handle(3));
  EXPECT_EQ(midi.information().Pipes[0].PipeType, UsbdPipeTypeBulk);
}

TEST_F(MidiChildUsbTest, TheConfigurationDescriptorHoldsTheMidiInterfaceOrComesFromTheDevice) {
  // The 9 bytes of the configuration descriptor header, followed by the raw bytes of the MIDI
  // interface.
  const ULONG total = 9 + mInterface->rawLength();
  struct Case {
    const char* name;
    ULONG buffer;
    ULONG transferred;
    bool local;
  };
  // The 9-byte header is the border: a shorter buffer is served by the device, a longer one by the
  // child, which copies the smaller of the buffer size and total.
  const Case cases[] = {
      {"8 bytes: from the device", 8, 8, false},
      {"the header only", 9, 9, true},
      {"the whole descriptor", total + 16, total, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler shows where writing stopped: in the last case the byte at index total must still
    // be 0xEE.
    std::vector<BYTE> buffer(c.buffer, 0xEE);
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0,
                                 buffer.data(), nullptr, c.buffer, nullptr);
    ASSERT_EQ(submit(&urb), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, c.transferred);
    EXPECT_EQ(buffer[1], USB_CONFIGURATION_DESCRIPTOR_TYPE);
    // The total length is little-endian in bytes 2 and 3. It names the full size even if just the
    // header was copied, so a client can size its second request from it.
    const ULONG answeredTotal = buffer[2] | (ULONG{buffer[3]} << 8);
    if (!c.local) {
      EXPECT_GT(answeredTotal, total) << "the device's own descriptor holds all its interfaces";
      continue;
    }
    EXPECT_EQ(answeredTotal, total);
    EXPECT_EQ(buffer[4], 1u) << "one interface";
    if (c.transferred == total) {
      EXPECT_EQ(std::memcmp(buffer.data() + 9, mInterface->rawData(), mInterface->rawLength()), 0);
      EXPECT_EQ(buffer[total], 0xEE);
    } else {
      // The last header byte, the maximum power, is taken over from the device's own configuration
      // descriptor.
      EXPECT_EQ(buffer[9 - 1], kernelDevice().device()->getConfigDescriptor(0)->maxPower());
    }
  }
}

TEST_F(MidiChildUsbTest, RequestsAnsweredWithoutTheDevice) {
  ULONG port = 0;
  EXPECT_EQ(send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port), STATUS_SUCCESS);
  EXPECT_EQ(port, USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
  EXPECT_EQ(send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(send(IOCTL_INTERNAL_USB_RESET_PORT, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(send(IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(submit(nullptr), STATUS_INVALID_PARAMETER);

  URB reset{};
  UsbBuildPipeRequest(&reset, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, mInHandle);
  // USBD_STATUS_SUCCESS is zero, as is a cleared URB; starting from an error proves that the child
  // wrote the status.
  reset.UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
  EXPECT_EQ(submit(&reset), STATUS_SUCCESS);
  EXPECT_EQ(reset.UrbHeader.Status, USBD_STATUS_SUCCESS);
  URB frame{};
  UsbBuildGetCurrentFrameNumberRequest(&frame);
  EXPECT_EQ(submit(&frame), STATUS_INVALID_PARAMETER);
}

TEST_F(MidiChildUsbTest, TransfersReachTheRealEndpointsThroughThePipeMap) {
  BYTE out[4] = {0x09, 0x90, 0x3C, 0x7F};
  URB write{};
  bulk(write, mOutHandle, out, sizeof out, false);
  ASSERT_EQ(submit(&write), STATUS_SUCCESS);
  EXPECT_EQ(sentOut(), std::vector<BYTE>(std::begin(out), std::end(out)));
  EXPECT_NE(write.UrbBulkOrInterruptTransfer.PipeHandle, mOutHandle) << "sent on the real handle";

  // Queued before the read is sent, so the read finds data and the blocking submit() returns. It
  // ends with 4 of 64 bytes, which the short-transfer flag set in bulk() allows.
  mSource->push({0x08, 0x80, 0x3C, 0x00});
  BYTE in[64] = {};
  URB read{};
  bulk(read, mInHandle, in, sizeof in, true);
  ASSERT_EQ(submit(&read), STATUS_SUCCESS);
  EXPECT_EQ(read.UrbBulkOrInterruptTransfer.TransferBufferLength, 4u);
  EXPECT_EQ(in[1], 0x80);
}

TEST_F(MidiChildUsbTest, HandlesWithoutARealPipeAndLongLinkChainsAreRefused) {
  BYTE data[4] = {};
  URB unmapped{};
  bulk(unmapped, handle(20), data, sizeof data, false);
  EXPECT_EQ(submit(&unmapped), STATUS_INVALID_PARAMETER);
  URB none{};
  bulk(none, handle(0), data, sizeof data, false);
  EXPECT_EQ(submit(&none), STATUS_INVALID_PARAMETER);
  URB beyondTheMap{};
  bulk(beyondTheMap, handle(0x40), data, sizeof data, false);
  EXPECT_EQ(submit(&beyondTheMap), STATUS_INVALID_PARAMETER) << "not a pipe of the configuration";

  // A chain of n URBs has n - 1 links, so kMaxUrbLinks + 2 URBs make one link more than the limit.
  // The vector gets its full size at once because the URBs point at each other. Vendor requests
  // carry no pipe handle, so the map plays no part in this refusal.
  std::vector<URB> chain(VLKernelDevice::kMaxUrbLinks + 2);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    UsbBuildVendorRequest(&chain[i], URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0, 1,
                          0, 0, nullptr, nullptr, 0, i + 1 < chain.size() ? &chain[i + 1] : nullptr);
  }
  EXPECT_EQ(submit(chain.data()), STATUS_INVALID_PARAMETER);
  // Checked before the accepted write below, so that the size compared at the end belongs to that
  // write alone.
  EXPECT_TRUE(sentOut().empty());

  // A real handle, as the pipe information of the call function gives it, goes down as it is.
  const UsbEndpoint* out = mInterface->findEndpointByAddress(family().role(EndpointUse::midiOut)->address);
  ASSERT_NE(out, nullptr);
  URB real{};
  bulk(real, out->pipeHandle(), data, sizeof data, false);
  EXPECT_EQ(submit(&real), STATUS_SUCCESS);
  EXPECT_EQ(sentOut().size(), sizeof data);
}

TEST_F(MidiChildUsbTest, AnAbortEndsThePendingReadOfItsPipe) {
  BYTE in[64] = {};
  URB read{};
  bulk(read, mInHandle, in, sizeof in, true);
  // Sent without submit(), which would wait for an end that comes only with the abort. The URB and
  // buffer are declared before the request and outlive it.
  testkit::OriginatorIrp pending(mChild->deviceObject(), IOCTL_INTERNAL_USB_SUBMIT_URB, &read);
  pending.send();
  EXPECT_FALSE(pending.waitFor(50 * testkit::kTicksPerMs)) << "no data: the read waits";
  URB abort{};
  UsbBuildPipeRequest(&abort, URB_FUNCTION_ABORT_PIPE, mInHandle);
  EXPECT_EQ(submit(&abort), STATUS_SUCCESS);
  pending.waitForCompletion();
  EXPECT_EQ(pending.status(), STATUS_CANCELLED);
}

TEST_F(MidiChildUsbTest, RequestsAreHeldAndCancelledAroundAReconfiguration) {
  BYTE in[64] = {};
  URB read{};
  bulk(read, mInHandle, in, sizeof in, true);
  testkit::OriginatorIrp pending(mChild->deviceObject(), IOCTL_INTERNAL_USB_SUBMIT_URB, &read);
  pending.send();
  ASSERT_FALSE(pending.waitFor(20 * testkit::kTicksPerMs));

  // Hold and deconfiguration happen under one lock, with the hold first, so that the read is
  // cancelled and no new transfer goes down while the pipes disappear.
  locked([](VLKernelDevice& kernel, VLDevice& device) {
    kernel.holdMidiUrbs();
    device.kernelDevice()->deconfigureDevice();
  });
  // Ends the test if the read is still pending, as its status means nothing before completion.
  ASSERT_TRUE(pending.completed()) << "the hold cancels what was sent";
  EXPECT_EQ(pending.status(), STATUS_CANCELLED);

  BYTE out[4] = {0x09, 0x90, 0x40, 0x40};
  URB write{};
  bulk(write, mOutHandle, out, sizeof out, false);
  // Taken outside the lock: the write waits inside the child for at least a second before it is
  // given back as busy.
  const machine::Ticks before = machine::Clock::now();
  EXPECT_EQ(submit(&write), STATUS_DEVICE_BUSY);
  EXPECT_GE(machine::Clock::now() - before, 1000 * testkit::kTicksPerMs) << "one wait for the hold to end";

  // With the hold gone the same write gets a different answer: it is refused for its handle, not
  // as busy, as the device is still unconfigured.
  locked([](VLKernelDevice& kernel, VLDevice&) { kernel.releaseMidiUrbs(); });
  bulk(write, mOutHandle, out, sizeof out, false);
  EXPECT_EQ(submit(&write), STATUS_INVALID_PARAMETER) << "no map while unconfigured";

  // The release comes after the configuration, so that requests let through find the new pipe map.
  // A failing ASSERT leaves just the lambda, and the hold then stays in force for the write below.
  locked([](VLKernelDevice& kernel, VLDevice&) {
    kernel.holdMidiUrbs();
    ASSERT_EQ(kernel.configureDevice(false), STATUS_SUCCESS);
    kernel.releaseMidiUrbs();
  });
  // The client's old handle works again, since it is a number in the map and not the real pipe
  // handle, which belongs to one configuration.
  bulk(write, mOutHandle, out, sizeof out, false);
  EXPECT_EQ(submit(&write), STATUS_SUCCESS) << log();
  // Equality with a single message also shows that the two refused writes did not reach the
  // endpoint.
  EXPECT_EQ(sentOut(), std::vector<BYTE>(std::begin(out), std::end(out)));
}

// A stop of the device cancels what the MIDI child's client has sent at its start, before the half second the
// stop waits and the deconfiguration after it; the stop itself goes through.
TEST_F(MidiChildUsbTest, AStopCancelsThePendingRequestsFirst) {
  BYTE in[64] = {};
  URB read{};
  bulk(read, mInHandle, in, sizeof in, true);
  testkit::OriginatorIrp pending(mChild->deviceObject(), IOCTL_INTERNAL_USB_SUBMIT_URB, &read);
  pending.send();
  ASSERT_FALSE(pending.waitFor(20 * testkit::kTicksPerMs)) << "no data: the read waits";
  machine::Ticks endedAt = 0;
  // The stop blocks this thread through its own wait, so the moment the read ends has to be taken
  // on another one; measured after sendPnp() it would include that wait.
  testkit::SystemThread watcher([&] {
    pending.waitForCompletion();
    endedAt = machine::Clock::now();
  });
  const machine::Ticks stoppedAt = machine::Clock::now();
  EXPECT_EQ(sendPnp(IRP_MN_STOP_DEVICE), STATUS_SUCCESS) << log();
  // Must come before endedAt is read and before the locals captured by reference go out of scope.
  // The stop is checked with EXPECT, so a failure there still reaches the join.
  watcher.join();
  EXPECT_EQ(pending.status(), STATUS_CANCELLED);
  EXPECT_LT(endedAt - stoppedAt, 500 * testkit::kTicksPerMs) << "cancelled before the settle wait";
  EXPECT_FALSE(kernelDevice().isStarted());
}

}  // namespace
}  // namespace frametest

