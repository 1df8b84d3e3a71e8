// The sampling frequency in both audio class forms and the family exceptions, the pipe aborts, the frame number,
// the descriptor probe, the port operations and the MIDI IRP pool, over the simulated USB stack.
#include <gtest/gtest.h>

#include <cstring>

#include "UsbStackFixture.h"
#include "devices/DeviceCapabilities.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "engine/UsbEndpoint.h"
#include "engine/VLDevice.h"
#include "frame/KeDispatchLock.h"
#include "kernel/ByteReader.h"
#include "machine/Clock.h"
#include "nt/KeTime.h"
#include "usb/UrbRules.h"
#include "usb/UsbDevice.h"
#include "usb/UsbIoctl.h"

namespace frametest {
namespace {

constexpr USHORT kPlainVendor = 0x1235;
constexpr USHORT kPlainProduct = 0x8211;
constexpr UCHAR kEndpoint = 0x81;
// The request type combines direction, type and recipient: 0x22 is host to device, class (0x20),
// endpoint (2). 0x21 names the interface instead, and 0xA2 sets bit 7 for a read.
constexpr UCHAR kClassOutToEndpoint = 0x22;
constexpr UCHAR kClassOutToInterface = 0x21;
constexpr UCHAR kClassInToEndpoint = 0xA2;
constexpr UCHAR kSetCur = 0x01;
constexpr UCHAR kGetCur = 0x81;

// A streaming endpoint with a pipe handle, released at the end of the scope.
class TestPipe {
 public:
  // Parses a hand-made endpoint descriptor, so no configured device has to supply the pipe. The
  // handle is made up from the address, 0x5081 for 0x81; the stack never gave it out, which the
  // abort test relies on.
  explicit TestPipe(UCHAR address) {
    const UCHAR bytes[7] = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, address, 0x05, 0xC0, 0x00, 1};
    ByteReader reader(bytes, sizeof bytes);
    mEndpoint = new UsbEndpoint(nullptr);
    EXPECT_TRUE(mEndpoint->parse(reader));
    mEndpoint->setPipeHandle(reinterpret_cast<HANDLE>(0x5000 | address));
  }
  ~TestPipe() { mEndpoint->destroyAndDelete(1); }
  TestPipe(const TestPipe&) = delete;
  TestPipe& operator=(const TestPipe&) = delete;
  UsbEndpoint* get() const { return mEndpoint; }

 private:
  UsbEndpoint* mEndpoint;
};

// Passes a pipe of its own straight to the rate calls. setRate and getRate take the dispatch lock
// themselves and free it on return, so the checks after them run unlocked.
class DeviceOperationsTest : public UsbStackTest {
 protected:
  // Takes only the vendor and product from the table entry. The started device can remain the
  // plain one, so a family's exception is reached by identity alone.
  bool setRate(KnownDevice device, ULONG rate) {
    const DeviceEntry& entry = entryOf(device);
    return setRate(entry.idVendor(), entry.idProduct, rate);
  }
  // The clock source id chooses the request form: 0 addresses the endpoint, a non-zero id such as
  // 41 addresses the clock source through the interface.
  bool setRate(USHORT vendor, USHORT product, ULONG rate, ULONG clockSourceId = 0) {
    DeviceCapabilities capabilities(vendor, product, 0x0100);
    capabilities.mClockSourceId = clockSourceId;
    KeDispatchLock lock(&kernelDevice(), "DeviceOperationsTest");
    return kernelDevice().setSampleFrequency(mPipe.get(), nullptr, nullptr, rate, capabilities);
  }
  // A result of 0 means the rate could not be read, as for a pipe without a handle.
  ULONG getRate(ULONG clockSourceId = 0) {
    DeviceCapabilities capabilities(kPlainVendor, kPlainProduct, 0x0100);
    capabilities.mClockSourceId = clockSourceId;
    KeDispatchLock lock(&kernelDevice(), "DeviceOperationsTest");
    return kernelDevice().getSampleFrequency(nullptr, mPipe.get(), nullptr, capabilities);
  }

  TestPipe mPipe{kEndpoint};
};

TEST_F(DeviceOperationsTest, EndpointRateIsAClassRequestToTheEndpoint) {
  startDevice(kPlainVendor, kPlainProduct);
  EXPECT_TRUE(setRate(kPlainVendor, kPlainProduct, 96000));
  EXPECT_EQ(table().endpointRate(kEndpoint), 96000u);
  const auto sent = requestsOf(kClassOutToEndpoint, kSetCur);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].setup.wValue, 0x0100);
  EXPECT_EQ(sent[0].setup.wIndex, kEndpoint);
  // Three bytes, low byte first: 96000 is 0x017700 and travels as 00 77 01.
  EXPECT_EQ(sent[0].data, (std::vector<BYTE>{0x00, 0x77, 0x01}));
  EXPECT_EQ(getRate(), 96000u);
  EXPECT_EQ(requestsOf(kClassInToEndpoint, kGetCur).size(), 1u);
}

TEST_F(DeviceOperationsTest, ClockSourceRateIsAClassRequestToTheInterface) {
  startDevice(kPlainVendor, kPlainProduct);
  EXPECT_TRUE(setRate(kPlainVendor, kPlainProduct, 88200, 41));
  EXPECT_EQ(table().clockRate(41), 88200u);
  const auto sent = requestsOf(kClassOutToInterface, kSetCur);
  ASSERT_EQ(sent.size(), 1u);
  // The clock source id sits in the high byte above interface 0, so 41 gives 0x2900. The rate
  // takes four bytes in this form, not three.
  EXPECT_EQ(sent[0].setup.wIndex, 41 << 8);
  EXPECT_EQ(sent[0].data.size(), 4u);
  EXPECT_TRUE(logged("calling set frequency with clock source id\n"));
  EXPECT_TRUE(logged("...set frequency returns:00000000\n"));
  EXPECT_EQ(getRate(41), 88200u);
  EXPECT_TRUE(logged("calling xmos get frequency\n"));
  EXPECT_TRUE(logged("deviceRequest returned 00000000 freq:88200\n"));
}

struct OddAnswerCase {
  std::vector<BYTE> answer;
  ULONG rate;
};

class OddFrequencyAnswers : public DeviceOperationsTest, public ::testing::WithParamInterface<OddAnswerCase> {};

// Two bytes can't hold a rate above 65535. 96000 is 0x17700, so 00 77 alone would read 30464;
// 88200 is 0x15888, so 88 58 would read 22664. Both must come back as the full rate, while 44100
// is 0xAC44, fits, and is read as it stands.
TEST_P(OddFrequencyAnswers, TwoByteAnswersReadAsTheirRates) {
  startDevice(kPlainVendor, kPlainProduct);
  const std::vector<BYTE> answer = GetParam().answer;
  model().onControl(matching(kClassInToEndpoint, kGetCur),
                    [answer](const hardware::ControlRequest&) { return hardware::ControlAnswer::bytes(answer); });
  EXPECT_EQ(getRate(), GetParam().rate);
}

INSTANTIATE_TEST_SUITE_P(Table, OddFrequencyAnswers,
                         ::testing::Values(OddAnswerCase{{0x00, 0x77}, 96000}, OddAnswerCase{{0x88, 0x58}, 88200},
                                           OddAnswerCase{{0x44, 0xAC}, 44100}));

// Identity and rate decide the outcome before anything reaches the bus. X16 and X17 report success
// although no request goes out, and a Spanholt device's refusal of 44100 is just as silent.
TEST_F(DeviceOperationsTest, FamilyExceptionsSendNothing) {
  startDevice(kPlainVendor, kPlainProduct);
  // X16 and X17 take no rate request; Spanholt devices take 48000 only.
  EXPECT_TRUE(setRate(DeviceKeys::X16, 44100));
  EXPECT_TRUE(setRate(DeviceKeys::X17, 44100));
  EXPECT_TRUE(setRate(ListOnlyDevices::VostrelSpanholt1A, 48000));
  EXPECT_FALSE(setRate(ListOnlyDevices::VostrelSpanholt2A, 44100));
  EXPECT_TRUE(model().controlLog().empty());
}

TEST_F(DeviceOperationsTest, RefusedRateIsRepeatedOnlyForTheListedDevices) {
  startDevice(kPlainVendor, kPlainProduct, only48k());
  EXPECT_FALSE(setRate(kPlainVendor, kPlainProduct, 96000));
  // One rate request that keeps failing is sent six times: the first attempt and five retries.
  EXPECT_EQ(requestsOf(kClassOutToEndpoint, kSetCur).size(), 6u);
  model().clearControlLog();
  // X22: 302 requests of 6 attempts each.
  EXPECT_FALSE(setRate(DeviceKeys::X22, 96000));
  EXPECT_EQ(requestsOf(kClassOutToEndpoint, kSetCur).size(), 302u * 6u);
}

// Each attempt is held for 100 ms, so a request of six takes about 600 ms and all 302 would need
// some three minutes. The 2000 ms limit ends them after about four requests.
TEST_F(DeviceOperationsTest, RepeatsStopOnceTheirTimeIsSpent) {
  startDevice(kPlainVendor, kPlainProduct, only48k());
  usbDevice().faults().onControl(matching(kClassOutToEndpoint, std::nullopt), usb::Fault::delayed(100).always());
  const ULONGLONG started = KeQueryInterruptTime();
  EXPECT_FALSE(setRate(DeviceKeys::X22, 96000));
  // Interrupt time counts units of 100 ns, so 10000 of them make a millisecond.
  const ULONGLONG elapsedMs = (KeQueryInterruptTime() - started) / 10000;
  const std::size_t requests = requestsOf(kClassOutToEndpoint, kSetCur).size() / 6;
  EXPECT_GT(requests, 1u);
  EXPECT_LT(requests, 10u) << elapsedMs << " ms";
  EXPECT_GE(elapsedMs, 2000u);
  // A request begun just before the limit may still run to its end: six attempts, at 110 ms each
  // to leave room for overhead.
  EXPECT_LT(elapsedMs, 2000u + 6u * 110u);
}

TEST_F(DeviceOperationsTest, PipeWithoutHandleIsRefused) {
  startDevice(kPlainVendor, kPlainProduct);
  mPipe.get()->setPipeHandle(nullptr);
  EXPECT_FALSE(setRate(kPlainVendor, kPlainProduct, 48000));
  EXPECT_EQ(getRate(), 0u);
  EXPECT_TRUE(model().controlLog().empty());
}

TEST_F(DeviceOperationsTest, DescriptorProbeReadsTheDeviceDescriptor) {
  startDevice(kPlainVendor, kPlainProduct);
  UCHAR descriptor[18] = {};
  KeDispatchLock lock(&kernelDevice(), "DeviceOperationsTest");
  ASSERT_EQ(kernelDevice().readDeviceDescriptor(descriptor), STATUS_SUCCESS);
  EXPECT_EQ(descriptor[0], 18);
  EXPECT_EQ(descriptor[8] | descriptor[9] << 8, kPlainVendor);
  usbDevice().faults().onControl(matching(std::nullopt, USB_REQUEST_GET_DESCRIPTOR),
                                 usb::Fault::transferError(USBD_STATUS_XACT_ERROR));
  // A transaction error is an I/O device error.
  EXPECT_EQ(kernelDevice().readDeviceDescriptor(descriptor), STATUS_IO_DEVICE_ERROR);
  EXPECT_TRUE(logged("...get device descriptor returned C0000185\n"));
}

TEST_F(DeviceOperationsTest, AbortPipesSendsNothingOnceThePipesAreGone) {
  startDevice(kPlainVendor, kPlainProduct);
  KeDispatchLock lock(&kernelDevice(), "DeviceOperationsTest");
  // A handle the stack never gave fails its abort: the first pipe's failure is the answer, though the last
  // pipe (bulk OUT) is absent. The test plants that handle, so the stack answers it instead of stopping.
  usb::detail::LenientUrbRules lenient;
  // TestPipe still releases this endpoint at the end of the scope, so onUnconfigure has to take it
  // from the device before that.
  TestPipe feedback(0x82);
  kernelDevice().device()->setPipe(VLDevice::StreamPipe::feedback, feedback.get());
  EXPECT_EQ(kernelDevice().abortPipes(), STATUS_INVALID_PARAMETER);
  kernelDevice().device()->onUnconfigure();
  EXPECT_EQ(kernelDevice().abortPipes(), STATUS_SUCCESS);
}

TEST_F(DeviceOperationsTest, PipeTransferSizes) {
  startDevice(kPlainVendor, kPlainProduct);
  EXPECT_TRUE(kernelDevice().setPipeTransferSize(mPipe.get(), 300));
  EXPECT_EQ(mPipe.get()->transferSize(), 300u);
  EXPECT_TRUE(kernelDevice().setPipeTransferSize(nullptr, 300));
  // The earlier 300 makes the 0 a real change: selecting an alternate setting resets the pipe's
  // size, here without a request to the device.
  kernelDevice().selectAlternateSetting(false, nullptr, mPipe.get());
  EXPECT_EQ(mPipe.get()->transferSize(), 0u);
  EXPECT_TRUE(model().controlLog().empty());
}

// Plays the bus driver's frame query. The context points at the test's own variable, so changing
// that changes the answer, and 0 makes the query fail.
NTSTATUS queryBusTime(PVOID context, ULONG* frame) {
  *frame = *static_cast<ULONG*>(context);
  return *frame == 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

TEST_F(DeviceOperationsTest, CurrentFrameComesFromTheBusInterface) {
  startDevice(kPlainVendor, kPlainProduct);
  ULONG frame = 1234;
  USB_BUS_INTERFACE_USBDI_V0 busInterface{};
  busInterface.BusContext = &frame;
  busInterface.QueryBusTime = queryBusTime;
  kernelDevice().setBusInterface(busInterface);
  EXPECT_EQ(kernelDevice().getCurrentFrame(), 1234u);
  frame = 0;
  // A failed query has no frame to give, so the caller gets all ones and the device is marked as
  // failed.
  EXPECT_EQ(kernelDevice().getCurrentFrame(), 0xFFFFFFFFu);
  EXPECT_TRUE(kernelDevice().device()->hasHardwareFailure());
}

TEST_F(DeviceOperationsTest, PortStatusAndReset) {
  startDevice(kPlainVendor, kPlainProduct);
  KeDispatchLock lock(&kernelDevice(), "DeviceOperationsTest");
  ULONG status = 0xFF;
  ASSERT_EQ(kernelDevice().getPortStatus(status), STATUS_SUCCESS);
  EXPECT_EQ(status, USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
  EXPECT_EQ(kernelDevice().resetPort(), STATUS_SUCCESS);
  port().disable();
  ASSERT_EQ(kernelDevice().getPortStatus(status), STATUS_SUCCESS);
  EXPECT_EQ(status, USBD_PORT_CONNECTED);
  // A disabled port is not reset.
  kernelDevice().resetPortAndReconfigure();
  // A reset would enable the port again, so a status still without that bit shows that none took
  // place.
  ASSERT_EQ(kernelDevice().getPortStatus(status), STATUS_SUCCESS);
  EXPECT_EQ(status, USBD_PORT_CONNECTED);
}

TEST_F(DeviceOperationsTest, MidiIrpPoolFillsOnlyWhenEmpty) {
  startDevice(kPlainVendor, kPlainProduct);
  EXPECT_EQ(kernelDevice().initMidiIrpPool(4), STATUS_SUCCESS);
  EXPECT_EQ(kernelDevice().midiIrpCount(), 4u);
  EXPECT_EQ(kernelDevice().initMidiIrpPool(2), STATUS_INVALID_DEVICE_STATE);
  kernelDevice().cancelMidiIrps();
  kernelDevice().freeMidiIrpPool();
  EXPECT_EQ(kernelDevice().midiIrpCount(), 0u);
  // Too large a count is refused with the same status as a filled pool. The next call succeeds, so
  // the refusal left the pool empty.
  EXPECT_EQ(kernelDevice().initMidiIrpPool(VLKernelDevice::kMidiIrpPoolCapacity + 1), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(kernelDevice().initMidiIrpPool(2), STATUS_SUCCESS);
  kernelDevice().freeMidiIrpPool();
}

// A device that needs a high-speed port, on a full-speed one: the start succeeds with the failure recorded, and
// there is no audio child outside driver setup.
class FullSpeedPortTest : public UsbStackTest {
 protected:
  // The speed belongs to the simulated host controller and is fixed here, before a device is
  // started on it.
  FullSpeedPortTest() : UsbStackTest(usb::HostController::Options{hardware::UsbSpeed::full}) {}
};

TEST_F(FullSpeedPortTest, AHighSpeedOnlyDeviceStartsWithoutAnAudioChild) {
  const DeviceEntry& entry = entryOf(DeviceLabels::TQ481);
  startDevice(entry.idVendor(), entry.idProduct);
  EXPECT_TRUE(kernelDevice().isStarted());
  // The device object must exist even though the device can't be used for audio, since it carries
  // the recorded failure.
  ASSERT_NE(kernelDevice().device(), nullptr);
  EXPECT_TRUE(kernelDevice().device()->hasHardwareFailure());
  EXPECT_EQ(kernelDevice().audioChild(0), nullptr);
}

}  // namespace
}  // namespace frametest
