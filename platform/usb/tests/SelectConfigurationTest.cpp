/*
 * Checks how the stack answers select-configuration and select-interface requests: the handles,
 * pipe details and class codes it writes back, and what becomes of pipes that a later selection
 * replaces. Some tests go through the configure() helper and read selection(), while others submit
 * the URB themselves to inspect or damage its records. The device model is consulted alongside the
 * URB, so the stack's answer and the device's state have to agree. Handles go stale after a
 * reselection or an unconfigure, and the tests of stale handles switch to the lenient URB rules
 * before using one.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "HostTestSupport.h"
#include "usb/UrbRules.h"

namespace {

using usbtest::HostTest;
using usbtest::kBulkIn;
using usbtest::kBulkOut;
using usbtest::kFrame;
using usbtest::kInterruptIn;
using usbtest::kIsochIn;
using usbtest::kIsochOut;
using usbtest::Recorder;

class SelectConfiguration : public ::testing::Test, public HostTest {
 protected:
  // Always addresses interface 1, whose alternate setting 1 has two pipes; other settings get a
  // record without pipes. The answer stays in the caller's storage for reading afterwards, and a
  // further call with the same storage overwrites it, so finish with references into it first. The
  // Recorder lives only for this call, which therefore relies on the request completing inside
  // submit.
  NTSTATUS selectInterface(UCHAR alternate, USBD_CONFIGURATION_HANDLE configuration, std::vector<BYTE>& storage) {
    const ULONG pipes = alternate == 1 ? 2 : 0;
    storage.assign(GET_SELECT_INTERFACE_REQUEST_SIZE(pipes), 0);
    auto* urb = reinterpret_cast<PURB>(storage.data());
    UsbBuildSelectInterfaceRequest(urb, static_cast<USHORT>(storage.size()), configuration, 1, alternate);
    urb->UrbSelectInterface.Interface.NumberOfPipes = pipes;
    Recorder unused;
    return submit(*urb, unused);
  }
  // Asks for 16 bytes, so buffer must hold at least that many. When the result is STATUS_PENDING,
  // the URB, buffer and recorder must stay alive until the completion.
  NTSTATUS readBulk(URB& urb, BYTE* buffer, Recorder& recorder, USBD_PIPE_HANDLE pipe) {
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe, buffer, nullptr, 16,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    return submit(urb, recorder);
  }
};

// Rejects null and small integers, so an index or a count left in place of a handle does not pass.
bool isHandle(PVOID handle) {
  return reinterpret_cast<ULONG_PTR>(handle) > 31;
}

TEST_F(SelectConfiguration, AnswersConfigurationInterfaceAndPipeHandles) {
  ASSERT_EQ(configure(1), STATUS_SUCCESS);
  const usbtest::Selection& chosen = selection();
  // Collects every handle so that its size can prove them distinct: one configuration, two
  // interfaces and five pipes must give 8, and any value used twice would make the set smaller.
  std::set<PVOID> handles{chosen.configuration};
  EXPECT_TRUE(isHandle(chosen.configuration));
  ASSERT_EQ(chosen.interfaces.size(), 2u);
  for (const USBD_INTERFACE_HANDLE handle : chosen.interfaces) {
    EXPECT_TRUE(isHandle(handle));
    handles.insert(handle);
  }
  struct Expected {
    UCHAR address;
    USBD_PIPE_TYPE type;
    USHORT maximumPacketSize;
    UCHAR interval;
  };
  // Compared by position, so the pipes have to come back in this order, those of the first
  // interface ahead of the streaming ones.
  const Expected expected[] = {{kBulkIn, UsbdPipeTypeBulk, 512, 0},
                               {kBulkOut, UsbdPipeTypeBulk, 512, 0},
                               {kInterruptIn, UsbdPipeTypeInterrupt, 64, 4},
                               {kIsochIn, UsbdPipeTypeIsochronous, usbtest::kIsochPacket, 1},
                               {kIsochOut, UsbdPipeTypeIsochronous, usbtest::kIsochPacket, 1}};
  ASSERT_EQ(chosen.pipes.size(), std::size(expected));
  for (size_t at = 0; at < std::size(expected); ++at) {
    const USBD_PIPE_INFORMATION& pipe = chosen.pipes[at];
    EXPECT_EQ(pipe.EndpointAddress, expected[at].address);
    EXPECT_EQ(pipe.PipeType, expected[at].type);
    EXPECT_EQ(pipe.MaximumPacketSize, expected[at].maximumPacketSize);
    EXPECT_EQ(pipe.Interval, expected[at].interval);
    EXPECT_EQ(pipe.MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
    EXPECT_TRUE(isHandle(pipe.PipeHandle));
    handles.insert(pipe.PipeHandle);
  }
  EXPECT_EQ(handles.size(), 1 + 2 + std::size(expected));
  EXPECT_EQ(model().configurationValue(), 1);
  EXPECT_EQ(model().alternateSetting(1), 1);
}

// Submits the request directly instead of through configure(), because the class codes are read
// back from the interface records inside the URB. The list is flat: class and subclass of the
// first record, then those of the second.
TEST_F(SelectConfiguration, AnswersTheInterfaceClassOfEachRecord) {
  usbtest::RequestUrb urb = usbtest::selectConfigurationRequest(mConfiguration, 1);
  Recorder unused;
  ASSERT_EQ(submit(*urb, unused), STATUS_SUCCESS);
  std::vector<UCHAR> classes;
  usb::forEachInterfaceInformation(urb->UrbSelectConfiguration, [&](USBD_INTERFACE_INFORMATION& record) {
    classes.push_back(record.Class);
    classes.push_back(record.SubClass);
    return true;
  });
  EXPECT_EQ(classes, std::vector<UCHAR>({USB_DEVICE_CLASS_VENDOR_SPECIFIC, 0, USB_DEVICE_CLASS_AUDIO,
                                         USB_AUDIO_SUBCLASS_AUDIOSTREAMING}));
}

TEST_F(SelectConfiguration, SelectInterfaceReplacesThePipesOfThatInterface) {
  // The stack's own answer to stale pipe handles, which strict mode would stop.
  usb::detail::LenientUrbRules lenient;
  ASSERT_EQ(configure(1), STATUS_SUCCESS);
  // Saved before the interface changes, since this is the handle that must stop working.
  const USBD_PIPE_HANDLE oldIsochIn = selection().pipe(kIsochIn);
  std::vector<BYTE> storage;
  ASSERT_EQ(selectInterface(0, selection().configuration, storage), STATUS_SUCCESS);
  const auto& empty = reinterpret_cast<PURB>(storage.data())->UrbSelectInterface.Interface;
  EXPECT_EQ(empty.NumberOfPipes, 0u);
  EXPECT_TRUE(isHandle(empty.InterfaceHandle));
  EXPECT_EQ(model().alternateSetting(1), 0);

  ASSERT_EQ(selectInterface(1, selection().configuration, storage), STATUS_SUCCESS);
  const auto& streaming = reinterpret_cast<PURB>(storage.data())->UrbSelectInterface.Interface;
  ASSERT_EQ(streaming.NumberOfPipes, 2u);
  EXPECT_EQ(streaming.Pipes[0].EndpointAddress, kIsochIn);
  // Returning to alternate setting 1 brings back the same endpoint under a new handle; the old one
  // does not come back to life.
  EXPECT_NE(streaming.Pipes[0].PipeHandle, oldIsochIn);
  EXPECT_EQ(model().alternateSetting(1), 1);

  URB urb{};
  BYTE buffer[16];
  Recorder recorder;
  // A bulk request suffices to test the isochronous handle, because the expected error concerns
  // the handle itself and not the kind of transfer.
  EXPECT_EQ(readBulk(urb, buffer, recorder, oldIsochIn), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
}

TEST_F(SelectConfiguration, NullDescriptorUnconfiguresAndDropsTheHandles) {
  // The stack's own answer to stale pipe handles, which strict mode would stop.
  usb::detail::LenientUrbRules lenient;
  ASSERT_EQ(configure(1), STATUS_SUCCESS);
  URB urb{};
  // A null configuration descriptor asks for the unconfigured state, which the model then reports
  // as configuration value 0.
  UsbBuildSelectConfigurationRequest(&urb, sizeof(_URB_SELECT_CONFIGURATION), nullptr);
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_SUCCESS);
  EXPECT_EQ(model().configurationValue(), 0);
  URB read{};
  BYTE buffer[16];
  // The unconfigure was submitted directly and not through configure(), so selection() still names
  // the pipe that has just been dropped.
  EXPECT_EQ(readBulk(read, buffer, recorder, selection().pipe(kBulkIn)), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(read.UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
}

// No source is attached to the bulk endpoint, so the read stays pending until the second selection
// takes its pipe away. It must then complete as cancelled within a frame, since the URB and buffer
// live on this test's stack.
TEST_F(SelectConfiguration, ReselectionCancelsTheTransfersOfTheOldPipes) {
  ASSERT_EQ(configure(1), STATUS_SUCCESS);
  URB read{};
  BYTE buffer[16];
  Recorder recorder;
  ASSERT_EQ(readBulk(read, buffer, recorder, selection().pipe(kBulkIn)), STATUS_PENDING);
  ASSERT_EQ(configure(0), STATUS_SUCCESS);
  ASSERT_TRUE(recorder.waitFor(kFrame));
  EXPECT_EQ(recorder.status, STATUS_CANCELLED);
  EXPECT_EQ(read.UrbHeader.Status, USBD_STATUS_CANCELED);
}

TEST_F(SelectConfiguration, RefusesRecordsTheDeviceCannotAnswer) {
  Recorder recorder;
  {
    SCOPED_TRACE("an alternate setting the interface lacks");
    usbtest::RequestUrb urb = usbtest::selectConfigurationRequest(mConfiguration, 1);
    // Interface records vary in size with their pipe count, so the second is found by adding the
    // first one's Length to its address, not by array indexing.
    auto* second = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(
        reinterpret_cast<BYTE*>(&urb->UrbSelectConfiguration.Interface) + urb->UrbSelectConfiguration.Interface.Length);
    second->AlternateSetting = 7;
    EXPECT_EQ(submit(*urb, recorder), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_INTERFACE_NOT_FOUND);
    EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationHandle, nullptr);
  }
  {
    SCOPED_TRACE("a record without room for every pipe");
    usbtest::RequestUrb urb = usbtest::selectConfigurationRequest(mConfiguration, 1);
    USBD_INTERFACE_INFORMATION& first = urb->UrbSelectConfiguration.Interface;
    // The count and Length are lowered together, so the record agrees with itself and is refused
    // only because the interface has more than two pipes.
    first.NumberOfPipes = 2;
    first.Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(2));
    EXPECT_EQ(submit(*urb, recorder), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_BUFFER_TOO_SMALL);
  }
  {
    SCOPED_TRACE("a configuration the device does not have");
    std::vector<BYTE> other = mConfiguration;
    // Byte 5 of a USB configuration descriptor is bConfigurationValue, so the copy asks for
    // configuration 9 and is otherwise unchanged.
    other[5] = 9;
    usbtest::RequestUrb urb = usbtest::selectConfigurationRequest(other, 1);
    EXPECT_EQ(submit(*urb, recorder), STATUS_INVALID_PARAMETER);
  }
  {
    SCOPED_TRACE("a select-interface of another configuration handle");
    // A valid configuration is in place first, so the refusal below comes from the handle and not
    // from the device being unconfigured.
    ASSERT_EQ(configure(1), STATUS_SUCCESS);
    std::vector<BYTE> storage;
    EXPECT_EQ(selectInterface(0, reinterpret_cast<PVOID>(0x1234), storage), STATUS_INVALID_PARAMETER);
  }
  EXPECT_EQ(recorder.calls, 0);
}

// The stalled SET_CONFIGURATION must leave no trace: no configuration handle and value 0 on the
// device. The second configure() succeeds without the fault being removed, so the fault is
// expected to hit one request only.
TEST_F(SelectConfiguration, AStalledSetConfigurationFailsTheSelection) {
  device().faults().onControl(usbtest::matching(0x00, USB_REQUEST_SET_CONFIGURATION), usb::Fault::stall());
  EXPECT_EQ(configure(1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(selection().configuration, nullptr);
  EXPECT_EQ(model().configurationValue(), 0);
  EXPECT_EQ(configure(1), STATUS_SUCCESS);
}

}  // namespace
