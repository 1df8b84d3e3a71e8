/*
 * Drives a hub port the way a client driver does, with IRPs sent to the PDO of the plugged device.
 * The tests cover URB submission and cancellation, port status, reset and cycle requests, removal
 * and arrival, and the bus interface handed out through a PnP query. The fixture joins the
 * simulated host with the hub port and a log of its events. Transfers need configure() first,
 * because the pipe handles come from the selection it fills. Time is virtual, so waits can be
 * checked to the tick.
 */
#include "usb/HubPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "nt/IoControl.h"
#include "nt/IrpCancel.h"
#include "nt/KeEvent.h"
#include "nt/KeWait.h"
#include "testing/OriginatorIrp.h"
#include "usb/UsbBusInterface.h"
#include "usb/UsbIoctl.h"

namespace {

using testkit::OriginatorIrp;
using usb::Fault;
using usbtest::HostTest;
using usbtest::kBulkIn;
using usbtest::kFrame;
using usbtest::Recorder;

// Keeps arrivals and removals in the order they are told, each with its PDO, so a test can compare
// the whole history at once.
class EventLog : public usb::HubListener {
 public:
  void onArrival(PDEVICE_OBJECT physicalDevice) override { mEvents.push_back({"arrival", physicalDevice}); }
  void onRemoval(PDEVICE_OBJECT physicalDevice) override { mEvents.push_back({"removal", physicalDevice}); }

  struct Event {
    std::string what;
    PDEVICE_OBJECT physicalDevice;
    bool operator==(const Event&) const = default;
  };
  std::vector<Event> mEvents;
};

class HubPort : public ::testing::Test, public HostTest {
 protected:
  // The HostTest base has already plugged the device, so the PDO exists here. mEvents must stay
  // declared before mHub, which takes its address, and mHub before mPdo, which is read from it.
  HubPort() : mHub(controller().port(0), &mEvents), mPdo(mHub.physicalDevice()) {}

  // The bulk-IN read of 16 bytes into mBuffer.
  URB bulkRead() {
    URB urb{};
    // The pipe handle is null until configure() has run, so tests call that first. The URB points
    // at the fixture's mBuffer, which means two reads from here share one buffer.
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), selection().pipe(kBulkIn),
                                           mBuffer, nullptr, sizeof mBuffer,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    return urb;
  }
  NTSTATUS queryInterface(USHORT version, USHORT size, USB_BUS_INTERFACE_USBDI_V1& answer,
                          const GUID& type = USB_BUS_INTERFACE_USBDI_GUID) {
    OriginatorIrp query(mPdo, IRP_MJ_PNP);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(query.irp());
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    // The stack location holds only pointers to type and answer, so both must live until the query
    // has completed.
    next->Parameters.QueryInterface.InterfaceType = &type;
    next->Parameters.QueryInterface.Size = size;
    next->Parameters.QueryInterface.Version = version;
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&answer);
    next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    query.send();
    return query.status();
  }

  EventLog mEvents;
  usb::HubPort mHub;
  PDEVICE_OBJECT mPdo;
  BYTE mBuffer[16];
};

// The device stalls the request. The caller sees a general failure in the IRP, while the exact USB
// reason is found only in the URB header.
TEST_F(HubPort, SubmitUrbKeepsTheUrbStatusApartFromTheIrpStatus) {
  model().onControl(usbtest::matching(0xC0, 0x49),
                    [](const hardware::ControlRequest&) { return hardware::ControlAnswer::stall(); });
  URB urb{};
  UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, 0x49, 0, 0, mBuffer, nullptr, 1,
                        nullptr);
  OriginatorIrp irp(mPdo, IOCTL_INTERNAL_USB_SUBMIT_URB, &urb);
  EXPECT_EQ(irp.send(), STATUS_UNSUCCESSFUL);
  // A wait of zero ticks succeeds only if the IRP was completed inside send(), which is also why
  // it was not marked pending.
  ASSERT_TRUE(irp.waitFor(0));
  EXPECT_EQ(irp.status(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_STALL_PID);
  EXPECT_FALSE(irp.pendingReturned());
}

TEST_F(HubPort, SelectsTheConfigurationThroughTheIrp) {
  usbtest::RequestUrb urb = usbtest::selectConfigurationRequest(mConfiguration, 1);
  OriginatorIrp irp(mPdo, IOCTL_INTERNAL_USB_SUBMIT_URB, urb.get());
  EXPECT_EQ(irp.send(), STATUS_SUCCESS);
  EXPECT_NE(urb->UrbSelectConfiguration.ConfigurationHandle, nullptr);
  EXPECT_EQ(model().configurationValue(), 1);
}

// With an empty source the read stays pending for five frames and finishes only once data is
// pushed.
TEST_F(HubPort, APendingTransferCompletesItsIrpAtDispatchLevel) {
  ASSERT_EQ(configure(), STATUS_SUCCESS);
  const auto source = std::make_shared<hardware::QueuedSource>();
  model().attachSource(kBulkIn, source);
  URB urb = bulkRead();
  OriginatorIrp irp(mPdo, IOCTL_INTERNAL_USB_SUBMIT_URB, &urb);
  ASSERT_EQ(irp.send(), STATUS_PENDING);
  EXPECT_FALSE(irp.waitFor(5 * kFrame));
  source->push({1, 2, 3, 4, 5});
  ASSERT_TRUE(irp.waitFor(5 * kFrame));
  EXPECT_EQ(irp.status(), STATUS_SUCCESS);
  EXPECT_EQ(irp.irql(), DISPATCH_LEVEL);
  EXPECT_TRUE(irp.pendingReturned());
  // The URB asked for 16 bytes and allowed a short transfer, so the length is rewritten to the 5
  // bytes that arrived.
  EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 5u);
}

TEST_F(HubPort, CancellingAPendingTransferIrpCancelsItsUrb) {
  ASSERT_EQ(configure(), STATUS_SUCCESS);
  URB urb = bulkRead();
  OriginatorIrp irp(mPdo, IOCTL_INTERNAL_USB_SUBMIT_URB, &urb);
  ASSERT_EQ(irp.send(), STATUS_PENDING);
  // True means a cancel routine was set, so the pending IRP really was cancellable at this point.
  EXPECT_TRUE(IoCancelIrp(irp.irp()));
  ASSERT_TRUE(irp.waitFor(kFrame));
  EXPECT_EQ(irp.status(), STATUS_CANCELLED);
  EXPECT_EQ(irp.irql(), DISPATCH_LEVEL);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
  // The device must forget the transfer too, or it could later complete a URB whose owner has
  // gone.
  EXPECT_EQ(device().pendingTransfers(), 0u);
}

TEST_F(HubPort, AnIrpCancelledBeforeItPendsEndsAtOnce) {
  ASSERT_EQ(configure(), STATUS_SUCCESS);
  URB urb = bulkRead();
  OriginatorIrp irp(mPdo, IOCTL_INTERNAL_USB_SUBMIT_URB, &urb);
  // No driver holds the IRP yet, so there is no cancel routine to call and the result is false.
  // The cancel flag stays set, and the port has to notice it when the IRP is sent.
  EXPECT_FALSE(IoCancelIrp(irp.irp()));
  // Even so the IRP takes the pending path: send() reports pending and the cancelled status
  // arrives through completion.
  ASSERT_EQ(irp.send(), STATUS_PENDING);
  ASSERT_TRUE(irp.waitFor(kFrame));
  EXPECT_EQ(irp.status(), STATUS_CANCELLED);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
}

// The injected timeout leaves the request unanswered, so it ends only when the caller cancels it.
// This is the usual driver pattern of a timed wait followed by IoCancelIrp and a final wait.
TEST_F(HubPort, ATimedOutControlRequestIsCancelledAfterTheCallersWaits) {
  device().faults().onControl(usbtest::matching(0xC0, 0x49), Fault::timeout());
  URB urb{};
  UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, 0x49, 0, 0, mBuffer, nullptr, 1,
                        nullptr);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK status{};
  const PIRP irp =
      IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, mPdo, nullptr, 0, nullptr, 0, TRUE, &event, &status);
  ASSERT_NE(irp, nullptr);
  // An internal URB submission carries its URB in Argument1 of the next stack location, which the
  // build call does not fill in.
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &urb;
  ASSERT_EQ(IoCallDriver(mPdo, irp), STATUS_PENDING);
  LARGE_INTEGER second{};
  // A negative value is a relative timeout, here one second from the start of each wait.
  second.QuadPart = -machine::kTicksPerSecond;
  const machine::Ticks start = machine::Clock::now();
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &second), STATUS_TIMEOUT);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &second), STATUS_TIMEOUT);
  // Exact equality holds because the clock is virtual and moves by just the two timeouts.
  EXPECT_EQ(machine::Clock::now() - start, 2 * machine::kTicksPerSecond);
  EXPECT_TRUE(IoCancelIrp(irp));
  // Waits without a limit, since the event, the status block and the URB are on this stack and
  // must outlive the IRP. The I/O manager frees the IRP on completion, so it is not touched
  // afterwards.
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(status.Status, STATUS_CANCELLED);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
}

TEST_F(HubPort, AnswersThePortStatus) {
  // Starts with a value no answer here produces, so an untouched result would show.
  ULONG status = 0xFFFF;
  OriginatorIrp irp(mPdo, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &status);
  EXPECT_EQ(irp.send(), STATUS_SUCCESS);
  EXPECT_EQ(status, USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
  OriginatorIrp withoutAnswer(mPdo, IOCTL_INTERNAL_USB_GET_PORT_STATUS, nullptr);
  EXPECT_EQ(withoutAnswer.send(), STATUS_INVALID_PARAMETER);

  // Disabling clears only the enabled bit; the device remains connected, and the reset below
  // brings the bit back.
  controller().port(0).disable();
  OriginatorIrp disabled(mPdo, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &status);
  EXPECT_EQ(disabled.send(), STATUS_SUCCESS);
  EXPECT_EQ(status, USBD_PORT_CONNECTED);
  OriginatorIrp reset(mPdo, IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
  EXPECT_EQ(reset.send(), STATUS_SUCCESS);
  OriginatorIrp enabled(mPdo, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &status);
  EXPECT_EQ(enabled.send(), STATUS_SUCCESS);
  EXPECT_EQ(status, USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
}

// A reset is not a removal: the device keeps configuration 1 and its PDO, and the listener hears
// nothing.
TEST_F(HubPort, ResetPortKeepsTheConfiguration) {
  ASSERT_EQ(configure(), STATUS_SUCCESS);
  OriginatorIrp irp(mPdo, IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
  EXPECT_EQ(irp.send(), STATUS_SUCCESS);
  EXPECT_EQ(model().configurationValue(), 1);
  EXPECT_EQ(mHub.physicalDevice(), mPdo);
  EXPECT_TRUE(mEvents.mEvents.empty());
}

// Follows one cycle from both sides: the old PDO loses its device and its pending read, and after
// the return delay a different PDO arrives for the same port.
TEST_F(HubPort, CyclePortIsASurpriseRemovalFollowedByANewArrival) {
  ASSERT_EQ(configure(), STATUS_SUCCESS);
  URB pending = bulkRead();
  OriginatorIrp read(mPdo, IOCTL_INTERNAL_USB_SUBMIT_URB, &pending);
  ASSERT_EQ(read.send(), STATUS_PENDING);
  {
    OriginatorIrp cycle(mPdo, IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr);
    EXPECT_EQ(cycle.send(), STATUS_SUCCESS);
  }
  ASSERT_TRUE(read.waitFor(kFrame));
  EXPECT_EQ(read.status(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(pending.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  // Only the removal has been told so far; the port stays empty until the return delay has passed.
  EXPECT_EQ(mEvents.mEvents, (std::vector<EventLog::Event>{{"removal", mPdo}}));
  EXPECT_EQ(mHub.physicalDevice(), nullptr);
  // One tick past the delay, so the return is already due when the test thread wakes.
  machine::sleepUntil(machine::Clock::now() + usb::UsbPort::kDefaultCycleReturn + 1);

  const PDEVICE_OBJECT fresh = mHub.physicalDevice();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, mPdo);
  EXPECT_EQ(mEvents.mEvents, (std::vector<EventLog::Event>{{"removal", mPdo}, {"arrival", fresh}}));

  // The old PDO still accepts IRPs. Transfers and another cycle fail as not connected, but a
  // status query succeeds and reports 0, neither connected nor enabled.
  URB late = bulkRead();
  OriginatorIrp afterwards(mPdo, IOCTL_INTERNAL_USB_SUBMIT_URB, &late);
  EXPECT_EQ(afterwards.send(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(late.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  ULONG status = 0xFFFF;
  OriginatorIrp portStatus(mPdo, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &status);
  EXPECT_EQ(portStatus.send(), STATUS_SUCCESS);
  EXPECT_EQ(status, 0u);
  OriginatorIrp again(mPdo, IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr);
  EXPECT_EQ(again.send(), STATUS_DEVICE_NOT_CONNECTED);

  ULONG freshStatus = 0;
  // The new PDO reports the live port, so the two PDOs do not share their state.
  OriginatorIrp freshPort(fresh, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &freshStatus);
  EXPECT_EQ(freshPort.send(), STATUS_SUCCESS);
  EXPECT_EQ(freshStatus, USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
}

// The removal names the PDO that left, although the hub no longer offers it as the current one. It
// goes on answering status queries until collectRemoved().
TEST_F(HubPort, SurpriseRemovalIsToldWithThePdoWhichStaysUntilCollected) {
  controller().port(0).unplug();
  EXPECT_EQ(mEvents.mEvents, (std::vector<EventLog::Event>{{"removal", mPdo}}));
  EXPECT_EQ(mHub.physicalDevice(), nullptr);
  ULONG status = 0xFFFF;
  OriginatorIrp portStatus(mPdo, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &status);
  EXPECT_EQ(portStatus.send(), STATUS_SUCCESS);
  EXPECT_EQ(status, 0u);
  // From here on mPdo is not used again; the new arrival is compared with the hub's current PDO
  // instead.
  mHub.collectRemoved(mPdo);
  controller().port(0).plug(mModel);
  ASSERT_EQ(mEvents.mEvents.size(), 2u);
  EXPECT_EQ(mEvents.mEvents[1].what, "arrival");
  EXPECT_EQ(mEvents.mEvents[1].physicalDevice, mHub.physicalDevice());
}

// A PDO whose arrival is still on its way to the plug and play manager when its device leaves again stays until
// it is collected itself, not when another removed PDO is.
TEST_F(HubPort, CollectingOneRemovedPdoLeavesTheOthers) {
  controller().port(0).unplug();
  controller().port(0).plug(mModel);
  const PDEVICE_OBJECT second = mHub.physicalDevice();
  ASSERT_NE(second, nullptr);
  // Now two removed PDOs wait at once, and collecting the first must not take the second with it.
  controller().port(0).unplug();
  mHub.collectRemoved(mPdo);
  ULONG status = 0xFFFF;
  OriginatorIrp portStatus(second, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &status);
  EXPECT_EQ(portStatus.send(), STATUS_SUCCESS) << "the second PDO is still there";
  EXPECT_EQ(status, 0u);
  mHub.collectRemoved(second);
}

TEST_F(HubPort, HandsOutTheUsbdiBusInterfaceInBothVersions) {
  // Moves time on by 42 frames so that the frame comparison below is not made at the controller's
  // starting frame.
  machine::Clock::advance(42 * kFrame);
  for (const USHORT version : {USB_BUSIF_USBDI_VERSION_0, USB_BUSIF_USBDI_VERSION_1}) {
    SCOPED_TRACE(version);
    // Zeroed for each version, so a member the port leaves alone reads as null.
    USB_BUS_INTERFACE_USBDI_V1 bus{};
    const USHORT size =
        version == USB_BUSIF_USBDI_VERSION_0 ? sizeof(USB_BUS_INTERFACE_USBDI_V0) : sizeof(USB_BUS_INTERFACE_USBDI_V1);
    ASSERT_EQ(queryInterface(version, size, bus), STATUS_SUCCESS);
    EXPECT_EQ(bus.Size, size);
    EXPECT_EQ(bus.Version, version);
    EXPECT_NE(bus.BusContext, nullptr);
    ASSERT_NE(bus.QueryBusTime, nullptr);
    ULONG frame = 0;
    EXPECT_EQ(bus.QueryBusTime(bus.BusContext, &frame), STATUS_SUCCESS);
    EXPECT_EQ(frame, controller().currentFrame());
    ASSERT_NE(bus.GetUSBDIVersion, nullptr);
    USBD_VERSION_INFORMATION information{};
    ULONG capabilities = 0xFFFF;
    bus.GetUSBDIVersion(bus.BusContext, &information, &capabilities);
    EXPECT_EQ(information.Supported_USB_Version, 0x0200u);
    EXPECT_NE(information.USBDI_Version, 0u);
    EXPECT_EQ(bus.SubmitIsoOutUrb, nullptr);
    // IsDeviceHighSpeed exists only in the version 1 layout. A version 0 caller may supply the
    // smaller structure, so the port must not write that far.
    if (version == USB_BUSIF_USBDI_VERSION_1) {
      ASSERT_NE(bus.IsDeviceHighSpeed, nullptr);
      EXPECT_TRUE(bus.IsDeviceHighSpeed(bus.BusContext));
    } else {
      EXPECT_EQ(bus.IsDeviceHighSpeed, nullptr);
    }
    // A successful query takes one reference for the caller, who gives it back with
    // InterfaceDereference. The count must be 0 again before the next version is asked for.
    EXPECT_EQ(mHub.interfaceReferences(), 1);
    bus.InterfaceDereference(bus.BusContext);
    EXPECT_EQ(mHub.interfaceReferences(), 0);
  }
}

TEST_F(HubPort, RefusesOtherInterfaces) {
  USB_BUS_INTERFACE_USBDI_V1 bus{};
  const GUID other{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  // Three refusals, each for one reason: an unknown GUID, an unknown version 2, and version 1 with
  // the size of the smaller version 0 structure.
  EXPECT_EQ(queryInterface(0, sizeof(USB_BUS_INTERFACE_USBDI_V0), bus, other), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(queryInterface(2, sizeof bus, bus), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(queryInterface(1, sizeof(USB_BUS_INTERFACE_USBDI_V0), bus), STATUS_NOT_SUPPORTED);
  // A refused query leaves the answer untouched and takes no reference, so the caller has nothing
  // to release.
  EXPECT_EQ(bus.BusContext, nullptr);
  EXPECT_EQ(mHub.interfaceReferences(), 0);
}

// Only the controller is set to full speed here; the device model is still built for high speed.
// No listener is given, as these tests look at no events.
class FullSpeedHubPort : public ::testing::Test, public HostTest {
 protected:
  FullSpeedHubPort() : HostTest(hardware::UsbSpeed::full), mHub(controller().port(0)) {}
  usb::HubPort mHub;
};

TEST_F(FullSpeedHubPort, ReportsADeviceThatIsNotHighSpeed) {
  USB_BUS_INTERFACE_USBDI_V1 bus{};
  OriginatorIrp query(mHub.physicalDevice(), IRP_MJ_PNP);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(query.irp());
  next->MinorFunction = IRP_MN_QUERY_INTERFACE;
  next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
  next->Parameters.QueryInterface.Size = sizeof bus;
  next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
  next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&bus);
  EXPECT_EQ(query.send(), STATUS_SUCCESS);
  // The answer has to follow the speed of the connection, not what the model could do on a faster
  // port.
  EXPECT_FALSE(bus.IsDeviceHighSpeed(bus.BusContext));
  // Gives back the reference taken by the query while the hub port still exists.
  bus.InterfaceDereference(bus.BusContext);
}

}  // namespace
