// The MIDI child as its partner driver reaches it, through the stack the plug and play manager built: the
// configuration answered from tarvusb's model, MIDI through the forwarded transfers, a pending read aborted,
// and hostile URBs refused without a write past them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "hardware/QueuedSource.h"
#include "hardware/RecordingSink.h"
#include "testing/OriginatorIrp.h"
#include "usb/UrbBuild.h"
#include "usb/UsbIoctl.h"

namespace systest {
namespace {

// Each test starts from a fixture that plugs a device model with a recording sink on its MIDI OUT
// endpoint and a queued source on its MIDI IN endpoint, then keeps the first reported child. URBs
// enter at the top of that child's stack and are judged by their status, by what reached the sink
// and by what came back from the source. The exchange must select the configuration first, because
// its transfers use the pipe handles which that request returns. A derived fixture swaps only the
// model and runs the same exchange.
constexpr char kPartner[] = "tarvchildprobe";

// Makes a pipe handle out of a bare number, for requests whose handle no configuration returned.
USBD_PIPE_HANDLE handle(std::uintptr_t number) {
  return reinterpret_cast<USBD_PIPE_HANDLE>(number);
}

class TarvusbChildrenUsbTest : public SystemMachine {
 protected:
  // Order matters: the drivers are bound and the sink and source attached before plug, because
  // plugging already starts the device and its children. The MIDI child is taken at index 0, ahead
  // of the audio child.
  void SetUp() override {
    SystemMachine::SetUp();
    manager().installDriver(kPartner, TARVCHILDPROBE_IMAGE);
    bind(u"USB\\VID_1235&PID_8211");
    bind(u"MEDIA\\TARVIKAUDIOADAPTER", kPartner);
    bind(u"USB\\VID_1235&PID_8211&MI_03", kPartner);
    auto model = makeModel();
    model->attachSink(kMidiOut, mSink);
    model->attachSource(kMidiIn, mSource);
    mDevice = plug(model);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    mMidiChild = manager().childrenOf(mDevice).at(0);
    ASSERT_EQ(manager().state(mMidiChild), pnp::DeviceState::started) << log();
  }

  // Unplugging comes first so that the log check also covers what the removal writes.
  void TearDown() override {
    unplug();
    EXPECT_FALSE(machine::LogSink::instance().contains("I/O count still")) << log();
    SystemMachine::TearDown();
  }

  // Called from SetUp rather than a constructor, so a derived fixture's override takes effect.
  virtual std::shared_ptr<hardware::UsbDeviceModel> makeModel() { return audioAndMidiInterfaces(); }

  // The partner selects the MIDI interface through the child, writes a note to the device, reads one from it and
  // has a pending read aborted.
  void configureAndExchangeMidi();

  // Blocks until the request completes, so a read that is meant to stay pending needs its own
  // OriginatorIrp instead.
  NTSTATUS submit(PURB urb) {
    testkit::OriginatorIrp request(manager().topOf(mMidiChild), IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
    request.send();
    request.waitForCompletion();
    return request.status();
  }
  // Clears the whole URB first, which lets a caller reuse one that already completed. Reads accept
  // short transfers, since a 4-byte MIDI event arrives in a 64-byte buffer.
  static void bulk(URB& urb, USBD_PIPE_HANDLE pipe, void* buffer, ULONG bytes, bool in) {
    std::memset(&urb, 0, sizeof urb);
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe, buffer, nullptr, bytes,
                                           in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0, nullptr);
  }

  std::shared_ptr<hardware::RecordingSink> mSink = std::make_shared<hardware::RecordingSink>();
  std::shared_ptr<hardware::QueuedSource> mSource = std::make_shared<hardware::QueuedSource>();
  PDEVICE_OBJECT mDevice = nullptr;
  PDEVICE_OBJECT mMidiChild = nullptr;
};

// A device whose MIDI is a vendor-specific interface: its MIDI child carries that interface's number.
class TarvusbVendorMidiChildUsbTest : public TarvusbChildrenUsbTest {
 protected:
  std::shared_ptr<hardware::UsbDeviceModel> makeModel() override { return audioAndVendorMidiInterfaces(); }
};

TEST_F(TarvusbChildrenUsbTest, APartnerConfiguresTheChildAndExchangesMidiWithTheDevice) {
  configureAndExchangeMidi();
}

TEST_F(TarvusbVendorMidiChildUsbTest, AVendorMidiInterfaceGetsItsChildAndExchangesMidiWithTheDevice) {
  // The message is already in the log here because SetUp has plugged and started the device.
  EXPECT_TRUE(machine::LogSink::instance().contains("Found Vendor(MIDI) interface"));
  configureAndExchangeMidi();
}

void TarvusbChildrenUsbTest::configureAndExchangeMidi() {
  // Room for the request up to its interface record plus a record with two pipes; aligned because
  // the URB holds pointers.
  alignas(8) BYTE select[offsetof(_URB_SELECT_CONFIGURATION, Interface) + GET_USBD_INTERFACE_SIZE(2)] = {};
  auto* configure = reinterpret_cast<PURB>(select);
  // Only a non-null descriptor pointer matters for the request; a null one would ask to
  // unconfigure the device.
  BYTE descriptor[9] = {};
  UsbBuildSelectConfigurationRequest(configure, sizeof select,
                                     reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(descriptor));
  configure->UrbSelectConfiguration.Interface.Length = GET_USBD_INTERFACE_SIZE(2);
  configure->UrbSelectConfiguration.Interface.InterfaceNumber = 3;
  configure->UrbSelectConfiguration.Interface.NumberOfPipes = 2;
  ASSERT_EQ(submit(configure), STATUS_SUCCESS);
  // The pipe records are output: the completed request has filled in the addresses and handles
  // used below.
  const USBD_PIPE_INFORMATION* pipes = configure->UrbSelectConfiguration.Interface.Pipes;
  ASSERT_EQ(pipes[0].EndpointAddress, kMidiOut);
  ASSERT_EQ(pipes[1].EndpointAddress, kMidiIn);

  BYTE noteOn[4] = {0x09, 0x90, 0x3C, 0x64};
  URB write{};
  bulk(write, pipes[0].PipeHandle, noteOn, sizeof noteOn, false);
  ASSERT_EQ(submit(&write), STATUS_SUCCESS);
  ASSERT_EQ(mSink->packets().size(), 1u);
  EXPECT_EQ(mSink->packets()[0].data, std::vector<BYTE>(std::begin(noteOn), std::end(noteOn)));

  // Queued before the read is sent, so that submit finds data and does not wait forever.
  mSource->push({0x08, 0x80, 0x3C, 0x00});
  BYTE received[64] = {};
  URB read{};
  bulk(read, pipes[1].PipeHandle, received, sizeof received, true);
  ASSERT_EQ(submit(&read), STATUS_SUCCESS);
  // The completed read replaces the requested 64 with the 4 bytes received.
  EXPECT_EQ(read.UrbBulkOrInterruptTransfer.TransferBufferLength, 4u);
  EXPECT_EQ(received[1], 0x80);

  // Rebuilt because the last read left its length at 4. The source is now empty, so this read has
  // nothing to complete it.
  bulk(read, pipes[1].PipeHandle, received, sizeof received, true);
  testkit::OriginatorIrp pending(manager().topOf(mMidiChild), IOCTL_INTERNAL_USB_SUBMIT_URB, &read);
  pending.send();
  // The read must still be outstanding here, otherwise the abort below would prove nothing.
  ASSERT_FALSE(pending.waitFor(50 * testkit::kTicksPerMs));
  URB abort{};
  UsbBuildPipeRequest(&abort, URB_FUNCTION_ABORT_PIPE, pipes[1].PipeHandle);
  EXPECT_EQ(submit(&abort), STATUS_SUCCESS);
  // The read's URB and buffer are locals, so its completion is awaited before they go out of
  // scope.
  pending.waitForCompletion();
  EXPECT_EQ(pending.status(), STATUS_CANCELLED);
}

TEST_F(TarvusbChildrenUsbTest, HostileUrbsAreBoundedOrRefused) {
  struct Case {
    const char* name;
    USHORT length;
    ULONG pipes;
    NTSTATUS status;
  };
  // Length of a request whose interface record ends just before its first pipe entry.
  constexpr USHORT kHeaderOnly =
      offsetof(_URB_SELECT_CONFIGURATION, Interface) + offsetof(USBD_INTERFACE_INFORMATION, Pipes);
  const Case cases[] = {
      {"shorter than the interface record", kHeaderOnly - 1, 2, STATUS_INVALID_PARAMETER},
      {"no room for pipes", kHeaderOnly, 10, STATUS_SUCCESS},
      {"too many pipes", kHeaderOnly + sizeof(USBD_PIPE_INFORMATION), 1000, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 256 bytes after the claimed length keep the 0x5A pattern, so a write past the URB shows
    // up as a changed byte.
    std::vector<BYTE> bytes(c.length + 256, 0x5A);
    std::memset(bytes.data(), 0, c.length);
    auto* urb = reinterpret_cast<PURB>(bytes.data());
    BYTE descriptor[9] = {};
    UsbBuildSelectConfigurationRequest(urb, c.length, reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(descriptor));
    // One byte short of the record, the case leaves these fields unset.
    if (c.length >= kHeaderOnly) {
      // The record claims 65535 bytes, far beyond the URB, so only the URB's own length can bound
      // the pipe entries. In the last case that leaves room for one entry out of 1000 claimed.
      urb->UrbSelectConfiguration.Interface.Length = 0xFFFF;
      urb->UrbSelectConfiguration.Interface.InterfaceNumber = 3;
      urb->UrbSelectConfiguration.Interface.NumberOfPipes = c.pipes;
    }
    EXPECT_EQ(submit(urb), c.status);
    for (std::size_t i = c.length; i < bytes.size(); ++i) {
      ASSERT_EQ(bytes[i], 0x5A) << "written past the URB at " << i;
    }
  }

  BYTE data[4] = {};
  URB raw{};
  bulk(raw, handle(9), data, sizeof data, false);
  EXPECT_EQ(submit(&raw), STATUS_INVALID_PARAMETER) << "no real pipe behind the number";
  // Sized once and not grown afterwards, because each URB links to the next by its address in the
  // vector.
  std::vector<URB> chain(64);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    UsbBuildVendorRequest(&chain[i], URB_FUNCTION_CLASS_INTERFACE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0,
                          1, 0, 3, nullptr, nullptr, 0, i + 1 < chain.size() ? &chain[i + 1] : nullptr);
  }
  EXPECT_EQ(submit(chain.data()), STATUS_INVALID_PARAMETER);
  // Nothing was written to the device, so the refused bulk write did not get through either.
  EXPECT_TRUE(mSink->packets().empty());
}

}  // namespace
}  // namespace systest
