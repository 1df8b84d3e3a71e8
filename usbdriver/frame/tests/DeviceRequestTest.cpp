// deviceRequest over the simulated USB stack: attempts, the halted control pipe, the device that left, answers
// longer than the buffer, the client request header and the device reset.
#include <gtest/gtest.h>

#include "UsbStackFixture.h"
#include "engine/VLDevice.h"
#include "frame/KeDispatchLock.h"
#include "frame/UsbCallSync.h"
#include "frame/VendorOrClassRequest.h"
#include "machine/Clock.h"
#include "nt/Irql.h"
#include "usb/UrbBuild.h"
#include "usb/UsbDevice.h"

namespace frametest {
namespace {

constexpr USHORT kPlainVendor = 0x1235;
constexpr USHORT kPlainProduct = 0x8211;
// B2, a member of the Trellis base family.
constexpr USHORT kTrellisVendor = 0xF001;
constexpr USHORT kTrellisProduct = 0x1001;
constexpr UCHAR kVendorOutToDevice = 0x40;
constexpr UCHAR kVendorInToDevice = 0xC0;
constexpr UCHAR kRequest = 0x33;

// Matches request 0x33 whatever its type bits, so planted answers and faults leave other requests,
// such as CLEAR_FEATURE, alone.
const hardware::ControlMatch kOurRequest = matching(std::nullopt, kRequest);

class DeviceRequestTest : public UsbStackTest {
 protected:
  // Sends two bytes under the dispatch lock. mLength goes in as 2 and comes back as the length
  // transferred, 0 after a failed attempt, so tests can check it once the call returns.
  NTSTATUS vendorOut(ULONG retries, bool allowInFailure = false) {
    KeDispatchLock lock(&kernelDevice(), "DeviceRequestTest");
    UCHAR data[2] = {1, 2};
    mLength = sizeof data;
    return kernelDevice().deviceRequest(control::kHostToDevice, control::kVendor, control::kToDevice, kRequest, 0, 0,
                                        data, mLength, false, retries, allowInFailure);
  }
  std::size_t attempts() const { return requestsOf(kVendorOutToDevice, kRequest).size(); }

  ULONG mLength = 0;
};

// The retry count is clamped to the range 1 to 5, and the first attempt comes on top: 0 and 1 give
// 2 attempts, 3 gives 4, 5 and 9 give 6.
struct RetryCase {
  ULONG retries;
  std::size_t attempts;
};

class DeviceRequestRetries : public DeviceRequestTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(DeviceRequestRetries, PendingFailuresAreRetriedUpToTheClampedCount) {
  startDevice(kPlainVendor, kPlainProduct);
  usbDevice().setControlCompletion(usb::ControlCompletion::pending);
  model().onControl(kOurRequest, [](const hardware::ControlRequest&) { return hardware::ControlAnswer::stall(); });
  EXPECT_EQ(vendorOut(GetParam().retries), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(attempts(), GetParam().attempts);
  EXPECT_EQ(logCount("   deviceRequest Callresult:"), GetParam().attempts);
  // A stall (USBD_STATUS_STALL_PID) is no halt of the control pipe: nothing is cleared.
  EXPECT_TRUE(requestsOf(0x00, USB_REQUEST_CLEAR_FEATURE).empty());
  EXPECT_EQ(mLength, 0u);
}

// The retry count becomes part of the test's name, so each case needs a different one.
INSTANTIATE_TEST_SUITE_P(Table, DeviceRequestRetries,
                         ::testing::Values(RetryCase{0, 2}, RetryCase{1, 2}, RetryCase{3, 4}, RetryCase{5, 6},
                                           RetryCase{9, 6}),
                         [](const auto& info) { return "Retries" + std::to_string(info.param.retries); });

// Five retries are allowed, but the first success ends the loop, and the length still shows both
// bytes sent.
TEST_F(DeviceRequestTest, APendingSuccessEndsAfterOneAttempt) {
  startDevice(kPlainVendor, kPlainProduct);
  usbDevice().setControlCompletion(usb::ControlCompletion::pending);
  model().onControl(kOurRequest, [](const hardware::ControlRequest&) { return hardware::ControlAnswer::ack(); });
  EXPECT_EQ(vendorOut(5), STATUS_SUCCESS);
  EXPECT_EQ(attempts(), 1u);
  EXPECT_EQ(mLength, 2u);
}

// A halt is treated apart from a stall: one attempt although five retries are allowed, and the
// USBD status itself is returned. The clearing request carries wValue 0 for the endpoint halt
// feature and wIndex 0 for the default control endpoint.
TEST_F(DeviceRequestTest, HaltedPipeIsClearedOnceAndTheRequestFails) {
  startDevice(kPlainVendor, kPlainProduct);
  usbDevice().setControlCompletion(usb::ControlCompletion::pending);
  usbDevice().faults().onControl(kOurRequest, usb::Fault::transferError(USBD_STATUS_HALTED).always().pending());
  EXPECT_EQ(vendorOut(5), static_cast<NTSTATUS>(USBD_STATUS_HALTED));
  EXPECT_EQ(logCount("   deviceRequest Callresult:"), 1u);
  EXPECT_EQ(attempts(), 1u);
  const auto clears = requestsOf(0x00, USB_REQUEST_CLEAR_FEATURE);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].setup.wValue, 0);
  EXPECT_EQ(clears[0].setup.wIndex, 0);
  EXPECT_EQ(mLength, 0u);
}

// The order of the three calls matters. The first finds the device gone, ends after one attempt
// and records the failure. The second is turned away by that record, so the log count remains 1.
// The third passes allowInFailure, gets past the record and raises the count to 2.
TEST_F(DeviceRequestTest, DeviceGoneEndsTheAttemptsAndLaterRequestsStayUnsent) {
  startDevice(kPlainVendor, kPlainProduct);
  usbDevice().setControlCompletion(usb::ControlCompletion::pending);
  usbDevice().faults().onControl(kOurRequest, usb::Fault::deviceGone().always().pending());
  EXPECT_EQ(vendorOut(5), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(logCount("   deviceRequest Callresult:"), 1u);
  EXPECT_TRUE(kernelDevice().device()->hasHardwareFailure());
  EXPECT_EQ(kernelDevice().device()->hardwareFailureStatus(), STATUS_DEVICE_NOT_CONNECTED);

  // Refused before its first attempt; only a request allowed in failure is still sent.
  EXPECT_EQ(vendorOut(5), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(logCount("   deviceRequest Callresult:"), 1u);
  EXPECT_EQ(vendorOut(5, true), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(logCount("   deviceRequest Callresult:"), 2u);
}

// One retry makes two attempts, each cancelled after 2000 ms. The total must therefore be at least
// 4000 ms, and below the 5000 ms that two answers at 2500 ms would take.
TEST_F(DeviceRequestTest, AnswerLaterThanTwoSecondsIsCancelled) {
  startDevice(kPlainVendor, kPlainProduct);
  usbDevice().faults().onControl(kOurRequest, usb::Fault::delayed(2500).always());
  const machine::Ticks started = machine::Clock::now();
  EXPECT_EQ(vendorOut(1), STATUS_CANCELLED);
  EXPECT_EQ(logCount("   deviceRequest Callresult:C0000120"), 2u);
  const machine::Ticks elapsed = machine::Clock::now() - started;
  EXPECT_GE(elapsed, 2 * 2000 * testkit::kTicksPerMs);
  EXPECT_LT(elapsed, 2 * 2500 * testkit::kTicksPerMs);
  EXPECT_EQ(mLength, 0u);
}

TEST_F(DeviceRequestTest, OverstatedAnswerIsCutToTheBuffer) {
  startDevice(kPlainVendor, kPlainProduct);
  model().onControl(kOurRequest, [](const hardware::ControlRequest&) {
    return hardware::ControlAnswer::bytes({7, 7, 7, 7});
  });
  usbDevice().faults().onControl(kOurRequest, usb::Fault::overstatedLength(12));
  KeDispatchLock lock(&kernelDevice(), "DeviceRequestTest");
  // The stack reports 17 bytes, the 5 asked for plus 12, while the device supplies 4. The length
  // must be cut to 5, and the sixth byte, 0xAB, lies past the stated length to reveal a write
  // beyond it.
  UCHAR buffer[6] = {0, 0, 0, 0, 0, 0xAB};
  ULONG length = 5;
  EXPECT_EQ(kernelDevice().deviceRequest(control::kDeviceToHost, control::kVendor, control::kToDevice, kRequest, 0, 0,
                                         buffer, length, false, 1, false),
            STATUS_SUCCESS);
  EXPECT_EQ(length, 5u);
  EXPECT_TRUE(logged("ALERT: pUrb->UrbControlVendorClassRequest.TransferBufferLength(17) > uLength(5)\n"));
  EXPECT_EQ(buffer[5], 0xAB);
}

TEST_F(DeviceRequestTest, StandardTypesAndUnknownRecipientsAreRefusedUnsent) {
  startDevice(kPlainVendor, kPlainProduct);
  KeDispatchLock lock(&kernelDevice(), "DeviceRequestTest");
  // Type 0 is the standard type, 96 (0x60) has both type bits set, and recipient 4 is one past the
  // last known one. Each is refused before sending, so the control log stays empty.
  for (const auto& [type, recipient] : {std::pair<UCHAR, UCHAR>{0, 0}, {96, 0}, {control::kClass, 4}}) {
    ULONG length = 0;
    EXPECT_EQ(kernelDevice().deviceRequest(0, type, recipient, kRequest, 0, 0, nullptr, length, false, 1, false),
              STATUS_INVALID_PARAMETER);
  }
  EXPECT_TRUE(model().controlLog().empty());
}

// Needs no device, as the choice depends on type and recipient alone. A pair without a URB
// function gives a result that tests false.
TEST(ControlRequestFunction, TypeAndRecipientPickTheUrbFunction) {
  EXPECT_EQ(control::urbFunctionFor(control::kClass, control::kToDevice), URB_FUNCTION_CLASS_DEVICE);
  EXPECT_EQ(control::urbFunctionFor(control::kClass, control::kToInterface), URB_FUNCTION_CLASS_INTERFACE);
  EXPECT_EQ(control::urbFunctionFor(control::kClass, control::kToEndpoint), URB_FUNCTION_CLASS_ENDPOINT);
  EXPECT_EQ(control::urbFunctionFor(control::kClass, control::kToOther), URB_FUNCTION_CLASS_OTHER);
  EXPECT_EQ(control::urbFunctionFor(control::kVendor, control::kToDevice), URB_FUNCTION_VENDOR_DEVICE);
  EXPECT_EQ(control::urbFunctionFor(control::kVendor, control::kToInterface), URB_FUNCTION_VENDOR_INTERFACE);
  EXPECT_EQ(control::urbFunctionFor(control::kVendor, control::kToEndpoint), URB_FUNCTION_VENDOR_ENDPOINT);
  EXPECT_EQ(control::urbFunctionFor(control::kVendor, control::kToOther), URB_FUNCTION_VENDOR_OTHER);
  EXPECT_FALSE(control::urbFunctionFor(0, control::kToDevice));
  EXPECT_FALSE(control::urbFunctionFor(control::kVendor, 4));
}

// The client passes header and data in one block, and length covers both. The data size comes from
// that block, 4 bytes after the header, and not from the 0xFFFF in the header's last field. On
// return length counts only the data received, 2 bytes.
TEST_F(DeviceRequestTest, ClientHeaderMapsOntoTheRequest) {
  startDevice(kPlainVendor, kPlainProduct);
  model().onControl(kOurRequest, [](const hardware::ControlRequest&) {
    return hardware::ControlAnswer::bytes({9, 8});
  });
  KeDispatchLock lock(&kernelDevice(), "DeviceRequestTest");
  struct {
    VENDOR_OR_CLASS_REQUEST header;
    UCHAR data[4];
  } request{{kVendorInToDevice | 2, kRequest, 0x1234, 0x0056, 0xFFFF}, {}};
  ULONG length = sizeof request;
  EXPECT_EQ(kernelDevice().vendorOrClassRequest(&request.header, length), STATUS_SUCCESS);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(request.data[0], 9);
  const auto sent = requestsOf(kVendorInToDevice | 2, kRequest);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].setup.wValue, 0x1234);
  EXPECT_EQ(sent[0].setup.wIndex, 0x0056);
  EXPECT_EQ(sent[0].setup.wLength, 4);

  // One byte short of a whole header, so the call refuses without a request.
  ULONG shortLength = sizeof(VENDOR_OR_CLASS_REQUEST) - 1;
  EXPECT_EQ(kernelDevice().vendorOrClassRequest(&request.header, shortLength), STATUS_INVALID_PARAMETER);
  request.header.bmRequestType = 0x80;  // standard
  // The first call left 2 in length, so it is set again; otherwise the size, and not the standard
  // type, could cause the refusal.
  length = sizeof request;
  EXPECT_EQ(kernelDevice().vendorOrClassRequest(&request.header, length), STATUS_INVALID_PARAMETER);
}

TEST_F(DeviceRequestTest, ResetRequestToATrellisDeviceIsLogged) {
  startDevice(kTrellisVendor, kTrellisProduct);
  ASSERT_TRUE(kernelDevice().device()->isTrellisCompatible());
  KeDispatchLock lock(&kernelDevice(), "DeviceRequestTest");
  ULONG length = 0;
  EXPECT_EQ(kernelDevice().deviceRequest(control::kHostToDevice, control::kVendor, control::kToDevice, 'R', 0, 0,
                                         nullptr, length, true, 5, false),
            STATUS_SUCCESS);
  EXPECT_TRUE(logged("RESET REQUEST TO DEVICE - from ASIO\n"));
  // Five retries are allowed, yet exactly one reset may reach the device.
  EXPECT_EQ(table().resets(), 1u);
  // Given up before the wait, so the test doesn't hold the lock while the device is being removed.
  lock.unlock();
  // The device answers by leaving the bus; its removal follows.
  waitForDeviceToLeave();
}

// The stalled request returns the same status as on a plain device, but here it also marks the
// device as failed.
TEST_F(DeviceRequestTest, FailureOnATrellisBaseDeviceIsAHardwareFailure) {
  startDevice(kTrellisVendor, kTrellisProduct);
  model().onControl(kOurRequest, [](const hardware::ControlRequest&) { return hardware::ControlAnswer::stall(); });
  EXPECT_EQ(vendorOut(1), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(kernelDevice().device()->hasHardwareFailure());
}

// An answer after 1500 ms is taken: the second wait of 1000 ms still sees the request complete.
TEST_F(DeviceRequestTest, AnswerAfterOneAndAHalfSecondsIsTaken) {
  startDevice(kPlainVendor, kPlainProduct);
  model().onControl(kOurRequest, [](const hardware::ControlRequest&) { return hardware::ControlAnswer::ack(); });
  usbDevice().faults().onControl(kOurRequest, usb::Fault::delayed(1500).always());
  const machine::Ticks started = machine::Clock::now();
  EXPECT_EQ(vendorOut(1), STATUS_SUCCESS);
  const machine::Ticks elapsed = machine::Clock::now() - started;
  EXPECT_GE(elapsed, 1500 * testkit::kTicksPerMs);
  // Staying below 2000 ms shows that the first attempt never reached its limit, so the answer is
  // its own and not a retry's.
  EXPECT_LT(elapsed, 2000 * testkit::kTicksPerMs);
  EXPECT_EQ(attempts(), 1u);
}

// Above PASSIVE_LEVEL a request block is refused and nothing is sent.
TEST_F(DeviceRequestTest, ASynchronousRequestAtDispatchLevelIsRefused) {
  startDevice(kPlainVendor, kPlainProduct);
  // The block is built by hand and given to usbCallSync directly, which keeps deviceRequest's
  // retries out of the result.
  URB urb{};
  UCHAR data[2] = {1, 2};
  UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0, kRequest,
                        0, 0, data, nullptr, sizeof data, nullptr);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  const NTSTATUS status = usbCallSync(&urb, kernelDevice().lowerDriver());
  // The level is restored before the checks, so that gtest and the log lookup don't run at
  // DISPATCH_LEVEL.
  KeLowerIrql(old);
  EXPECT_EQ(status, static_cast<NTSTATUS>(0xC0000148));
  EXPECT_EQ(attempts(), 0u);
}

}  // namespace
}  // namespace frametest
