/*
 * Checks how a port of the host controller treats the device in it: what becomes of pending
 * transfers, status bits, handles and listener events when the device is unplugged, reset, cycled,
 * disabled or drops off the bus by itself. Most tests share a fixture that selects a configuration
 * and records port events; they provoke a change, move the clock past a deadline and compare the
 * event log with the state of the port. Two more build their own controller, since they need a
 * chosen speed or a model prepared before it is plugged in.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "hardware/DeviceControlTable.h"
#include "usb/UrbRules.h"
#include "usb/UsbIoctl.h"

namespace {

using usb::Fault;
using usbtest::HostTest;
using usbtest::kBulkIn;
using usbtest::kFrame;
using usbtest::kIsochIn;
using usbtest::Recorder;

// Notes the port events in order.
class EventLog : public usb::PortListener {
 public:
  void onArrival(usb::UsbPort&, const std::shared_ptr<usb::UsbDevice>& device) override {
    mEvents.push_back("arrival");
    mDevices.push_back(device);
  }
  void onRemoval(usb::UsbPort&, const std::shared_ptr<usb::UsbDevice>& device) override {
    // Reading isGone() inside the callback pins the order: the device must already be marked as
    // gone when the listener hears of its removal. Otherwise the longer text lands in the log and
    // the comparisons with "removal" fail.
    mEvents.push_back(device->isGone() ? "removal" : "removal of a device still there");
    mDevices.push_back(device);
  }

  std::vector<std::string> mEvents;
  // Shared ownership keeps a removed device alive, so a later one cannot reuse its address while a
  // test compares pointers.
  std::vector<std::shared_ptr<usb::UsbDevice>> mDevices;
};

class UsbPort : public ::testing::Test, public HostTest {
 protected:
  UsbPort() {
    // The device is already in the port at this point, so its first arrival is not logged and the
    // tests start with an empty log.
    controller().port(0).setListener(&mEvents);
    EXPECT_EQ(configure(1), STATUS_SUCCESS);
  }
  // mEvents is destroyed before the HostTest base, so the port has to drop its pointer first; an
  // event during the rest of the teardown would otherwise reach a dead object.
  ~UsbPort() override { controller().port(0).setListener(nullptr); }

  // Builds a 16-byte read on the bulk IN pipe of the fixture's selection. The buffer must hold 16
  // bytes and outlive the transfer; fewer bytes from the device still count as success.
  URB bulkRead(BYTE* buffer) {
    URB urb{};
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), selection().pipe(kBulkIn),
                                           buffer, nullptr, 16, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                                           nullptr);
    return urb;
  }

  EventLog mEvents;
};

TEST_F(UsbPort, SurpriseRemovalCompletesPendingTransfersWithDeviceGone) {
  BYTE buffer[16];
  URB read = bulkRead(buffer);
  // An isochronous URB ends in an array with one entry per packet, so 24 packets need more room
  // than a plain URB has.
  std::vector<BYTE> isochStorage(GET_ISO_URB_SIZE(24), 0);
  std::vector<BYTE> isochData(24 * usbtest::kIsochPacket);
  URB& isoch = *reinterpret_cast<PURB>(isochStorage.data());
  auto& request = isoch.UrbIsochronousTransfer;
  request.Hdr.Length = static_cast<USHORT>(isochStorage.size());
  request.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  request.PipeHandle = selection().pipe(kIsochIn);
  request.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
  request.TransferBuffer = isochData.data();
  request.TransferBufferLength = static_cast<ULONG>(isochData.size());
  request.StartFrame = controller().currentFrame() + 3;
  request.NumberOfPackets = 24;
  for (ULONG at = 0; at < 24; ++at) {
    request.IsoPacket[at].Offset = at * usbtest::kIsochPacket;
  }
  // The timeout fault leaves this request unanswered, so it is still pending at the unplug. 0xC0
  // means a vendor request to the device with data coming in, as the URB below asks for.
  device().faults().onControl(usbtest::matching(0xC0, 0x01), Fault::timeout());
  BYTE answer[4];
  URB control{};
  UsbBuildVendorRequest(&control, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        USBD_TRANSFER_DIRECTION_IN, 0, 0x01, 0, 0, answer, nullptr, sizeof answer, nullptr);

  Recorder readDone, isochDone, controlDone;
  ASSERT_EQ(submit(read, readDone), STATUS_PENDING);
  ASSERT_EQ(submit(isoch, isochDone), STATUS_PENDING);
  ASSERT_EQ(submit(control, controlDone), STATUS_PENDING);
  // The stream begins at frame +3, so its first frame is over by now and its second is not. The
  // extra half frame keeps the unplug away from a frame boundary.
  sleepFrames(4, kFrame / 2);

  controller().port(0).unplug();
  for (Recorder* recorder : {&readDone, &isochDone, &controlDone}) {
    ASSERT_TRUE(recorder->waitFor(kFrame));
    EXPECT_EQ(recorder->status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(recorder->irql, DISPATCH_LEVEL);
  }
  EXPECT_EQ(read.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  EXPECT_EQ(isoch.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  // Eight packets make one frame at high speed, so packets 0 to 7 are done and 8 to 23 are not: 24
  // - 8 = 16 errors. Finished packets keep their own status although the URB as a whole reports
  // the loss.
  EXPECT_EQ(request.IsoPacket[0].Status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(request.IsoPacket[8].Status, USBD_STATUS_DEVICE_GONE);
  EXPECT_EQ(request.ErrorCount, 16u);
  EXPECT_EQ(control.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);

  EXPECT_EQ(controller().port(0).status(), 0u);
  EXPECT_EQ(controller().port(0).device(), nullptr);
  EXPECT_EQ(mEvents.mEvents, std::vector<std::string>{"removal"});
  URB late = bulkRead(buffer);
  Recorder lateDone;
  // A refused submit reports through its return value and the URB status only. The completion is
  // not called, so a caller must not wait for it.
  EXPECT_EQ(submit(late, lateDone), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(late.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  EXPECT_EQ(lateDone.calls, 0);
  EXPECT_EQ(controller().port(0).reset(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(controller().port(0).cycle(), STATUS_DEVICE_NOT_CONNECTED);
}

TEST_F(UsbPort, APluggedDeviceIsConnectedAndEnabled) {
  EXPECT_EQ(controller().port(0).status(), USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
  EXPECT_EQ(controller().port(0).device().get(), &device());
}

TEST_F(UsbPort, ResetKeepsTheConfigurationAndItsHandles) {
  BYTE buffer[16];
  URB pending = bulkRead(buffer);
  Recorder cancelled;
  ASSERT_EQ(submit(pending, cancelled), STATUS_PENDING);
  // Emptied after configure() has sent its requests, so the log read below holds just what the
  // reset sends.
  model().clearControlLog();

  EXPECT_EQ(controller().port(0).reset(), STATUS_SUCCESS);
  ASSERT_TRUE(cancelled.waitFor(kFrame));
  // Cancelled, not gone: the device object survives a reset and can be used again.
  EXPECT_EQ(pending.UrbHeader.Status, USBD_STATUS_CANCELED);
  EXPECT_EQ(model().configurationValue(), 1);
  EXPECT_EQ(model().alternateSetting(1), 1);
  // The order matters: SET_CONFIGURATION puts every interface back to alternate setting 0, so
  // SET_INTERFACE must follow to restore setting 1 of interface 1.
  const std::vector<hardware::ControlRecord> log = model().controlLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].setup.bRequest, USB_REQUEST_SET_CONFIGURATION);
  EXPECT_EQ(log[1].setup.bRequest, USB_REQUEST_SET_INTERFACE);
  EXPECT_TRUE(mEvents.mEvents.empty());

  const auto source = std::make_shared<hardware::QueuedSource>();
  source->push({7, 7});
  model().attachSource(kBulkIn, source);
  // Uses the pipe handle from before the reset, with no new select request in between.
  URB after = bulkRead(buffer);
  Recorder done;
  ASSERT_EQ(submit(after, done), STATUS_PENDING);
  ASSERT_TRUE(done.waitFor(5 * kFrame));
  EXPECT_EQ(after.UrbHeader.Status, USBD_STATUS_SUCCESS);
}

TEST_F(UsbPort, CycleIsASurpriseRemovalFollowedByANewArrivalAfterTheReturnDelay) {
  constexpr machine::Ticks kReturn = 20 * kFrame;
  controller().port(0).setCycleReturnDelay(kReturn);
  const std::shared_ptr<usb::UsbDevice> old = controller().port(0).device();
  const machine::Ticks start = machine::Clock::now();
  EXPECT_EQ(controller().port(0).cycle(), STATUS_SUCCESS);
  EXPECT_EQ(mEvents.mEvents, (std::vector<std::string>{"removal"}));
  EXPECT_TRUE(old->isGone());
  EXPECT_EQ(controller().port(0).status(), 0u);
  // One tick before and one tick after bracket the deadline: the port is still empty at 20 *
  // kFrame - 1 and filled by 20 * kFrame + 1.
  machine::sleepUntil(start + kReturn - 1);
  EXPECT_EQ(controller().port(0).device(), nullptr);
  machine::sleepUntil(start + kReturn + 1);
  EXPECT_EQ(mEvents.mEvents, (std::vector<std::string>{"removal", "arrival"}));
  ASSERT_EQ(mEvents.mDevices.size(), 2u);
  EXPECT_EQ(mEvents.mDevices[0], old);
  const std::shared_ptr<usb::UsbDevice> fresh = controller().port(0).device();
  EXPECT_EQ(mEvents.mDevices[1], fresh);
  // A new device object stands for the same model. It arrives unconfigured, so a configuration has
  // to be selected again before it has pipes.
  EXPECT_NE(fresh, old);
  EXPECT_FALSE(fresh->isGone());
  EXPECT_EQ(&fresh->model(), &model());
  EXPECT_EQ(model().configurationValue(), 0);
  EXPECT_EQ(controller().port(0).status(), USBD_PORT_ENABLED | USBD_PORT_CONNECTED);

  BYTE buffer[16];
  URB stale = bulkRead(buffer);
  Recorder recorder;
  usb::detail::LenientUrbRules lenient;  // the stack's own answer, which strict mode would stop
  // Goes to the new device directly, so the refusal concerns the stale pipe handle; a device that
  // is gone answers STATUS_DEVICE_NOT_CONNECTED instead.
  EXPECT_EQ(fresh->submit(&stale, recorder.completion()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(stale.UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
}

TEST_F(UsbPort, ADeviceThatDropsOffTheBusLeavesAndComesBackAfterTheDelayItGives) {
  BYTE buffer[16];
  URB pending = bulkRead(buffer);
  Recorder gone;
  ASSERT_EQ(submit(pending, gone), STATUS_PENDING);
  const std::shared_ptr<usb::UsbDevice> old = controller().port(0).device();
  const machine::Ticks start = machine::Clock::now();
  model().leaveBus(500);
  EXPECT_TRUE(model().isOffBus());
  machine::sleepUntil(start + 1);
  EXPECT_EQ(gone.calls, 1);
  EXPECT_EQ(pending.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  EXPECT_EQ(mEvents.mEvents, (std::vector<std::string>{"removal"}));
  EXPECT_EQ(controller().port(0).status(), 0u);
  // The delay is given in milliseconds and a frame lasts one, hence 500 * kFrame ticks.
  machine::sleepUntil(start + 500 * kFrame - 1);
  EXPECT_EQ(controller().port(0).device(), nullptr);
  machine::sleepUntil(start + 500 * kFrame + 1);
  EXPECT_EQ(mEvents.mEvents, (std::vector<std::string>{"removal", "arrival"}));
  EXPECT_NE(controller().port(0).device(), old);
  EXPECT_FALSE(model().isOffBus());
}

TEST_F(UsbPort, AResetRequestCompletesThenTheDeviceLeavesAndComesBackAfterItsResetTime) {
  hardware::DeviceControlSettings settings;
  settings.resetReturnMs = 300;
  const auto table = hardware::DeviceControlTable::install(model(), settings);
  const machine::Ticks start = machine::Clock::now();
  URB reset{};
  UsbBuildVendorRequest(&reset, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        USBD_SHORT_TRANSFER_OK, 0, 'R', 0, 0, nullptr, nullptr, 0, nullptr);
  Recorder recorder;
  // Succeeds at once instead of staying pending, so the request is answered before the removal
  // that it causes.
  EXPECT_EQ(submit(reset, recorder), STATUS_SUCCESS);
  EXPECT_EQ(reset.UrbHeader.Status, USBD_STATUS_SUCCESS);
  machine::sleepUntil(start + 1);
  EXPECT_EQ(mEvents.mEvents, (std::vector<std::string>{"removal"}));
  machine::sleepUntil(start + 300 * kFrame + 1);
  EXPECT_EQ(mEvents.mEvents, (std::vector<std::string>{"removal", "arrival"}));
  EXPECT_EQ(table->resets(), 1u);
}

TEST_F(UsbPort, ADeviceThatDropsOffForGoodOrIsUnpluggedMeanwhileDoesNotComeBack) {
  model().leaveBus(std::nullopt);
  machine::sleepUntil(machine::Clock::now() + 10 * machine::kTicksPerSecond);
  EXPECT_EQ(mEvents.mEvents, (std::vector<std::string>{"removal"}));

  controller().port(0).plug(mModel);
  model().leaveBus(100);
  machine::sleepUntil(machine::Clock::now() + kFrame);
  // The device has already left the port, so this unplug logs no second removal, but it calls off
  // the return due after 100 ms. The second of waiting that follows would show the arrival if it
  // still came.
  controller().port(0).unplug();
  machine::sleepUntil(machine::Clock::now() + machine::kTicksPerSecond);
  EXPECT_EQ(mEvents.mEvents, (std::vector<std::string>{"removal", "arrival", "removal"}));
  EXPECT_EQ(controller().port(0).device(), nullptr);
}

TEST_F(UsbPort, ADisabledPortStaysConnectedUntilItIsReset) {
  controller().port(0).disable();
  EXPECT_EQ(controller().port(0).status(), USBD_PORT_CONNECTED);
  EXPECT_EQ(controller().port(0).reset(), STATUS_SUCCESS);
  EXPECT_EQ(controller().port(0).status(), USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
}

TEST(UsbPortSpeed, TheDeviceRunsAtTheSlowerOfBusAndDevice) {
  // Declared first and so destroyed last: the controllers live and end under virtual time.
  machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
  struct Case {
    hardware::UsbSpeed bus;
    hardware::UsbSpeed device;
    bool highSpeed;
  };
  const Case cases[] = {{hardware::UsbSpeed::high, hardware::UsbSpeed::high, true},
                        {hardware::UsbSpeed::high, hardware::UsbSpeed::full, false},
                        {hardware::UsbSpeed::full, hardware::UsbSpeed::high, false}};
  for (const Case& c : cases) {
    usb::HostController controller(usb::HostController::Options{c.bus, 0, 1});
    const auto device = controller.port(0).plug(usbtest::makeModel(c.device));
    EXPECT_EQ(device->isHighSpeed(), c.highSpeed);
  }
}

TEST(UsbPortPlug, APlugResetsTheDevice) {
  machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
  usb::HostController controller;
  const auto model = usbtest::makeModel();
  // Configures the bare model before a port knows it, so the 0 read at the end shows the effect of
  // the plug.
  model->control({{0x00, USB_REQUEST_SET_CONFIGURATION, 1, 0, 0}, {}});
  ASSERT_EQ(model->configurationValue(), 1);
  controller.port(0).plug(model);
  EXPECT_EQ(model->configurationValue(), 0);
}

}  // namespace
