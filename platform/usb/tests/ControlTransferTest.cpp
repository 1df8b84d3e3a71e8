/*
 * Sends control requests to a simulated device and checks the URB status, the IRP status, the byte
 * count and the buffer for each outcome. The device answers through a handler set by answerWith,
 * and a planned fault can replace, change or delay that answer. A transfer either completes inside
 * submit, which then returns the final status and leaves the Recorder uncalled, or pends and
 * reports to the Recorder later. Tests of pending transfers note the frame index before they
 * submit and compare the completion time with the start of a later frame.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "HostTestSupport.h"
#include "usb/UrbRules.h"
#include "usb/UsbdNtStatus.h"

namespace {

using hardware::ControlAnswer;
using usb::Fault;
using usbtest::HostTest;
using usbtest::kFrame;
using usbtest::matching;
using usbtest::Recorder;

// Bit 7 is the direction, device to host; bits 5 and 6 give the vendor type, and the recipient 0
// is the device.
constexpr UCHAR kVendorIn = 0xC0;
constexpr UCHAR kReadRequest = 0x49;
// Differs from the bytes the vendor requests here answer with, so an overwritten guard is noticed.
constexpr BYTE kGuard = 0xA5;

// The fixture is itself a HostTest, so tests reach submit, device and model directly. The vendor
// requests share one buffer: preparing a new one wipes what the last one received.
class ControlTransfer : public ::testing::Test, public HostTest {
 protected:
  // A vendor IN request for length bytes into mBuffer, whose bytes behind length stay the guard.
  URB vendorIn(ULONG length, ULONG flags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) {
    std::memset(mBuffer, kGuard, sizeof mBuffer);
    URB urb{};
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), flags, 0,
                          kReadRequest, 0x0102, 0x0304, mBuffer, nullptr, length, nullptr);
    // Returned as a copy. A pending transfer writes its status and length into the URB that was
    // submitted, so that URB must stay alive until the completion.
    return urb;
  }
  // The handler keeps its own copy of the answer and gives it to every matching request. Table
  // tests call this once per row and rely on the newest answer being the one in force.
  void answerWith(ControlAnswer answer) {
    model().onControl(matching(kVendorIn, kReadRequest), [answer](const hardware::ControlRequest&) { return answer; });
  }
  // With offset 0 this shows that nothing at all was written.
  bool guardIntactFrom(ULONG offset) const {
    for (ULONG at = offset; at < sizeof mBuffer; ++at) {
      if (mBuffer[at] != kGuard) {
        return false;
      }
    }
    return true;
  }

  BYTE mBuffer[32];
};

// One row of the test for transfers that finish inside submit. A set fault is planned on top of
// the answer, and transferred is the length the URB must report, which can differ from the bytes
// really stored.
struct ImmediateCase {
  const char* name;
  ControlAnswer answer;
  std::optional<Fault> fault;
  ULONG flags;
  USBD_STATUS urbStatus;
  NTSTATUS irpStatus;
  ULONG transferred;
};

const ULONG kInShortOk = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;

// The rows all ask for 4 bytes. A short answer by 3 leaves 4 - 3 = 1. Eight bytes from the device
// are cut at 4 and reported as an overrun. The overstated row reports 4 + 6 = 10 although the
// buffer is filled only up to 4.
const ImmediateCase kImmediateCases[] = {
    {"answered", ControlAnswer::bytes({1, 2, 3, 4}), std::nullopt, kInShortOk, USBD_STATUS_SUCCESS, STATUS_SUCCESS, 4},
    {"stalled by the device", ControlAnswer::stall(), std::nullopt, kInShortOk, USBD_STATUS_STALL_PID,
     STATUS_UNSUCCESSFUL, 0},
    {"stall planned", ControlAnswer::bytes({1, 2, 3, 4}), Fault::stall(), kInShortOk, USBD_STATUS_STALL_PID,
     STATUS_UNSUCCESSFUL, 0},
    {"not responding", ControlAnswer::notResponding(), std::nullopt, kInShortOk, USBD_STATUS_DEV_NOT_RESPONDING,
     STATUS_UNSUCCESSFUL, 0},
    {"device gone", ControlAnswer::bytes({1, 2, 3, 4}), Fault::deviceGone(), kInShortOk, USBD_STATUS_DEVICE_GONE,
     STATUS_DEVICE_NOT_CONNECTED, 0},
    {"transaction error", ControlAnswer::bytes({1, 2, 3, 4}), Fault::transferError(USBD_STATUS_XACT_ERROR), kInShortOk,
     USBD_STATUS_XACT_ERROR, STATUS_UNSUCCESSFUL, 0},
    {"short answer allowed", ControlAnswer::bytes({1, 2, 3, 4}), Fault::shortAnswer(3), kInShortOk, USBD_STATUS_SUCCESS,
     STATUS_SUCCESS, 1},
    {"short answer refused", ControlAnswer::bytes({1, 2}), std::nullopt, USBD_TRANSFER_DIRECTION_IN,
     USBD_STATUS_ERROR_SHORT_TRANSFER, STATUS_UNSUCCESSFUL, 2},
    {"long answer from the device", ControlAnswer::bytes({1, 2, 3, 4, 5, 6, 7, 8}), std::nullopt, kInShortOk,
     USBD_STATUS_BUFFER_OVERRUN, STATUS_UNSUCCESSFUL, 4},
    {"long answer planned", ControlAnswer::bytes({1, 2, 3, 4}), Fault::longAnswer(2), kInShortOk,
     USBD_STATUS_BUFFER_OVERRUN, STATUS_UNSUCCESSFUL, 4},
    {"length overstated by the stack", ControlAnswer::bytes({1, 2, 3, 4, 5, 6}), Fault::overstatedLength(6), kInShortOk,
     USBD_STATUS_SUCCESS, STATUS_SUCCESS, 10},
};

TEST_F(ControlTransfer, CompletesAtOnceWithTheStatusOfEachOutcome) {
  // The stack's own answer to stale pipe handles, which strict mode would stop.
  usb::detail::LenientUrbRules lenient;
  for (const ImmediateCase& c : kImmediateCases) {
    SCOPED_TRACE(c.name);
    answerWith(c.answer);
    // A planned fault is used up by the one request of its row, so it does not reach the next row.
    if (c.fault) {
      device().faults().onControl(matching(kVendorIn, kReadRequest), *c.fault);
    }
    URB urb = vendorIn(4, c.flags);
    Recorder recorder;
    EXPECT_EQ(submit(urb, recorder), c.irpStatus);
    EXPECT_EQ(urb.UrbHeader.Status, c.urbStatus);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, c.transferred);
    // This also holds for the long and the overstated answers: whatever length is reported,
    // nothing lands behind the 4 bytes asked for.
    EXPECT_TRUE(guardIntactFrom(4));
    // A transfer that finishes at once is reported by the return value alone.
    EXPECT_EQ(recorder.calls, 0);
  }
}

TEST_F(ControlTransfer, CarriesTheSetupAndTheAnswerOfTheDevice) {
  answerWith(ControlAnswer::bytes({9, 8, 7}));
  URB urb = vendorIn(3);
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_SUCCESS);
  EXPECT_EQ(mBuffer[0], 9);
  EXPECT_EQ(mBuffer[2], 7);
  const std::vector<hardware::ControlRecord> log = model().controlLog();
  // back() below needs at least one record, so an empty log has to end the test here.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().setup.bmRequestType, kVendorIn);
  EXPECT_EQ(log.back().setup.bRequest, kReadRequest);
  EXPECT_EQ(log.back().setup.wValue, 0x0102);
  EXPECT_EQ(log.back().setup.wIndex, 0x0304);
  // No length was given for the setup packet itself; it comes from the length of the transfer
  // buffer.
  EXPECT_EQ(log.back().setup.wLength, 3);
}

// No handler is set, so the descriptor comes from the device model's own answer to the standard
// request.
TEST_F(ControlTransfer, GetsTheDeviceDescriptor) {
  USB_DEVICE_DESCRIPTOR descriptor{};
  URB urb{};
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                               &descriptor, nullptr, sizeof descriptor, nullptr);
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_SUCCESS);
  EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, sizeof descriptor);
  EXPECT_EQ(descriptor.idVendor, 0xF123);
  EXPECT_EQ(descriptor.idProduct, 0x0042);
}

TEST_F(ControlTransfer, SendsTheDataOfAnOutRequest) {
  // 48000 as three bytes, lowest first: 0x00BB80.
  BYTE rate[3] = {0x80, 0xBB, 0x00};
  URB urb{};
  // Flags of 0 leave out the IN direction, so the bytes of rate travel to the device. The URB
  // function supplies the class type and the endpoint recipient that the log is checked for below.
  UsbBuildVendorRequest(&urb, URB_FUNCTION_CLASS_ENDPOINT, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0,
                        USB_AUDIO_SET_CUR, USB_AUDIO_SAMPLING_FREQ_CONTROL, 0x84, rate, nullptr, sizeof rate, nullptr);
  model().onControl(matching(USB_AUDIO_REQUEST_SET_ENDPOINT, USB_AUDIO_SET_CUR),
                    [](const hardware::ControlRequest&) { return ControlAnswer::ack(); });
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_SUCCESS);
  const hardware::ControlRecord record = model().controlLog().back();
  EXPECT_EQ(record.setup.bmRequestType, USB_AUDIO_REQUEST_SET_ENDPOINT);
  EXPECT_EQ(record.data, std::vector<BYTE>({0x80, 0xBB, 0x00}));
  EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, 3u);
}

TEST_F(ControlTransfer, PendsToTheNextFrameBoundaryAndCompletesAtDispatchLevelInTheSubmittersDriver) {
  answerWith(ControlAnswer::bytes({1, 2, 3, 4}));
  device().setControlCompletion(usb::ControlCompletion::pending);
  const nt::DriverId driver = nt::registerDriver("pending control", nullptr);
  // Moves on by a fraction of a frame as well, so that completion at a frame start can be told
  // from completion at the time of submission.
  sleepFrames(1, kFrame / 3);
  const LONG64 frame = controller().clock().frameIndexAt(machine::Clock::now());
  URB urb = vendorIn(4);
  Recorder recorder;
  {
    // The scope covers the submission only. The completion comes after it has ended, so
    // recorder.driver shows that the submitter was remembered with the transfer.
    nt::DriverScope scope(driver);
    ASSERT_EQ(submit(urb, recorder), STATUS_PENDING);
  }
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(10 * kFrame));
  // A pended transfer completes exactly at the start of the frame after the one it was submitted
  // in.
  EXPECT_EQ(recorder.at, controller().clock().frameStart(frame + 1));
  EXPECT_EQ(recorder.status, STATUS_SUCCESS);
  EXPECT_EQ(recorder.irql, DISPATCH_LEVEL);
  EXPECT_EQ(recorder.driver, driver);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, 4u);
}

// The IRP gets only the general failure code, while the URB keeps the stall. A driver that wants
// to know about the stall has to read the URB.
TEST_F(ControlTransfer, PendingStallKeepsTheUrbStatusApartFromTheRequestStatus) {
  answerWith(ControlAnswer::stall());
  device().setControlCompletion(usb::ControlCompletion::pending);
  URB urb = vendorIn(4);
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(10 * kFrame));
  EXPECT_EQ(recorder.status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_STALL_PID);
}

TEST_F(ControlTransfer, TimedOutNeverCompletesUntilCancelled) {
  answerWith(ControlAnswer::bytes({1, 2, 3, 4}));
  device().faults().onControl(matching(kVendorIn, kReadRequest), Fault::timeout());
  URB urb = vendorIn(4);
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_PENDING);
  // Three seconds pass without a completion, so the wait itself is expected to fail and the
  // transfer to stay on the device's list.
  EXPECT_FALSE(recorder.waitFor(3 * machine::kTicksPerSecond));
  EXPECT_EQ(device().pendingTransfers(), 1u);

  // Cancelling succeeds once. The second attempt finds nothing left to cancel, and the completion
  // must not run again, so calls stays at 1.
  EXPECT_TRUE(device().cancel(&urb));
  ASSERT_TRUE(recorder.waitFor(kFrame));
  EXPECT_EQ(recorder.status, STATUS_CANCELLED);
  EXPECT_EQ(recorder.irql, DISPATCH_LEVEL);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
  EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, 0u);
  EXPECT_TRUE(guardIntactFrom(0));
  EXPECT_FALSE(device().cancel(&urb));
  EXPECT_EQ(recorder.calls, 1);
}

// The device is left in its immediate mode, so it is the fault alone that makes the transfer pend.
// The five frames are added to the usual wait for the next boundary: frame + 1 + 5.
TEST_F(ControlTransfer, LateFaultCompletesThatManyFramesLater) {
  answerWith(ControlAnswer::bytes({1, 2, 3, 4}));
  device().faults().onControl(matching(kVendorIn, kReadRequest), Fault::late(5));
  const LONG64 frame = controller().clock().frameIndexAt(machine::Clock::now());
  URB urb = vendorIn(4);
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_PENDING);
  ASSERT_TRUE(recorder.waitFor(20 * kFrame));
  EXPECT_EQ(recorder.at, controller().clock().frameStart(frame + 1 + 5));
  EXPECT_EQ(recorder.status, STATUS_SUCCESS);
}

// One row of the test for faults that make a transfer pend while the device's own mode stays
// immediate.
struct PendingCase {
  const char* name;
  Fault fault;
  USBD_STATUS urbStatus;
  NTSTATUS irpStatus;
  ULONG transferred;
  LONG64 frames;  // after the frame of submission
};

// A delay of 0 still pends to the next boundary, frame 1, and a delay of 7 gives 1 + 7 = 8. Faults
// that would otherwise finish at once are switched over by pending(). The overstated row reports 4
// + 3 = 7.
const PendingCase kPendingCases[] = {
    {"answered", Fault::delayed(0), USBD_STATUS_SUCCESS, STATUS_SUCCESS, 4, 1},
    {"answered later", Fault::delayed(7), USBD_STATUS_SUCCESS, STATUS_SUCCESS, 4, 8},
    {"stall", Fault::stall().pending(), USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL, 0, 1},
    {"device gone", Fault::deviceGone().pending(), USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED, 0, 1},
    {"transaction error", Fault::transferError(USBD_STATUS_XACT_ERROR).pending(), USBD_STATUS_XACT_ERROR,
     STATUS_UNSUCCESSFUL, 0, 1},
    {"length overstated", Fault::overstatedLength(3).pending(), USBD_STATUS_SUCCESS, STATUS_SUCCESS, 7, 1},
};

TEST_F(ControlTransfer, APlannedAnswerPendsWhileTheDeviceOtherwiseAnswersAtOnce) {
  answerWith(ControlAnswer::bytes({1, 2, 3, 4}));
  for (const PendingCase& c : kPendingCases) {
    SCOPED_TRACE(c.name);
    device().faults().onControl(matching(kVendorIn, kReadRequest), c.fault);
    // Read again for each row, because the wait of the row before has moved the clock.
    const LONG64 frame = controller().clock().frameIndexAt(machine::Clock::now());
    URB urb = vendorIn(4);
    Recorder recorder;
    ASSERT_EQ(submit(urb, recorder), STATUS_PENDING);
    ASSERT_TRUE(recorder.waitFor(20 * kFrame));
    EXPECT_EQ(recorder.at, controller().clock().frameStart(frame + c.frames));
    EXPECT_EQ(recorder.status, c.irpStatus);
    EXPECT_EQ(urb.UrbHeader.Status, c.urbStatus);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, c.transferred);
    EXPECT_TRUE(guardIntactFrom(4));
  }
  // With no fault left the device is back to answering inside submit.
  URB plain = vendorIn(4);
  Recorder recorder;
  EXPECT_EQ(submit(plain, recorder), STATUS_SUCCESS) << "the planned answers are used up";
}

TEST_F(ControlTransfer, AnAnswerDelayedBeyondTheCallersWaitIsCancelledUnanswered) {
  answerWith(ControlAnswer::bytes({1, 2, 3, 4}));
  // 2500 frames of 1 ms are 2.5 seconds: longer than the wait of 2 seconds here, shorter than the
  // 3 seconds waited in the second half.
  device().faults().onControl(matching(kVendorIn, kReadRequest), Fault::delayed(2500));
  URB urb = vendorIn(4);
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_PENDING);
  EXPECT_FALSE(recorder.waitFor(2 * machine::kTicksPerSecond));
  EXPECT_TRUE(device().cancel(&urb));
  ASSERT_TRUE(recorder.waitFor(kFrame));
  EXPECT_EQ(recorder.status, STATUS_CANCELLED);
  EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, 0u);
  // A delayed request reaches the device only when its delay is over, so one cancelled before that
  // leaves no record.
  EXPECT_TRUE(model().controlLog().empty()) << "the device never saw it";

  // The same delay with a longer wait shows that the request was merely slow.
  device().faults().onControl(matching(kVendorIn, kReadRequest), Fault::delayed(2500));
  URB waited = vendorIn(4);
  Recorder answered;
  ASSERT_EQ(submit(waited, answered), STATUS_PENDING);
  EXPECT_TRUE(answered.waitFor(3 * machine::kTicksPerSecond));
  EXPECT_EQ(waited.UrbHeader.Status, USBD_STATUS_SUCCESS);
}

TEST_F(ControlTransfer, TheControlLogHoldsEveryRequestAlsoThoseAFaultAnswered) {
  // The stack's own answer to stale pipe handles, which strict mode would stop.
  usb::detail::LenientUrbRules lenient;
  answerWith(ControlAnswer::bytes({1, 2, 3, 4}));
  // Faults are taken in the order planned. The first request meets the stall, the second the
  // transaction error, the third the missing device, and the fourth has no fault left and gets the
  // plain answer. That makes three records for four requests.
  device().faults().onControl({}, Fault::stall());
  // No request code is given, so any will do, but wValue has to be the 0x0102 that vendorIn sends.
  device().faults().onControl(matching(kVendorIn, std::nullopt, 0x0102), Fault::transferError(USBD_STATUS_XACT_ERROR));
  device().faults().onControl({}, Fault::deviceGone());
  // Drops earlier records, so that the size checked below counts these four requests alone.
  model().clearControlLog();
  Recorder recorder;
  for (int at = 0; at < 4; ++at) {
    URB urb = vendorIn(4);
    submit(urb, recorder);
  }
  const std::vector<hardware::ControlRecord> log = model().controlLog();
  ASSERT_EQ(log.size(), 3u) << "the device that was gone saw nothing";
  EXPECT_EQ(log[0].outcome, hardware::ControlOutcome::stall);
  EXPECT_TRUE(log[0].faulted);
  // The device's log does not keep the exact bus error: a transaction error is noted as a device
  // that did not respond.
  EXPECT_EQ(log[1].outcome, hardware::ControlOutcome::notResponding);
  EXPECT_TRUE(log[1].faulted);
  EXPECT_EQ(log[2].outcome, hardware::ControlOutcome::ack);
  EXPECT_FALSE(log[2].faulted);
  for (const hardware::ControlRecord& record : log) {
    EXPECT_EQ(record.setup.bRequest, kReadRequest);
    EXPECT_EQ(record.setup.wIndex, 0x0304);
  }
}

TEST_F(ControlTransfer, AFaultHitsOnlyTheRequestsItMatchesAndOnlyAsOftenAsPlanned) {
  answerWith(ControlAnswer::bytes({1, 2, 3, 4}));
  // The stall is good for two requests, so the third gets the device's answer. The second fault
  // waits for a wValue of 0x7777, which vendorIn does not send, and would show up as a wrong
  // status if it hit.
  device().faults().onControl(matching(kVendorIn, kReadRequest, 0x0102), Fault::stall().hits(2));
  device().faults().onControl(matching(kVendorIn, kReadRequest, 0x7777), Fault::notResponding());
  Recorder recorder;
  for (const USBD_STATUS expected : {USBD_STATUS_STALL_PID, USBD_STATUS_STALL_PID, USBD_STATUS_SUCCESS}) {
    URB urb = vendorIn(4);
    submit(urb, recorder);
    EXPECT_EQ(urb.UrbHeader.Status, expected);
  }
}

TEST_F(ControlTransfer, ControlTransferUrbUsesItsSetupPacket) {
  URB urb{};
  auto& request = urb.UrbControlTransfer;
  request.Hdr.Length = sizeof(_URB_CONTROL_TRANSFER);
  request.Hdr.Function = URB_FUNCTION_CONTROL_TRANSFER;
  // The flag for the default pipe takes the place of a pipe handle, which this URB leaves null.
  request.TransferFlags = USBD_DEFAULT_PIPE_TRANSFER | USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
  // The setup packet is written by hand here: the stack has to send these eight bytes as they are.
  // It asks for 8 of the descriptor's 18 bytes, and the first byte received still names the full
  // 18.
  const USB_DEFAULT_PIPE_SETUP_PACKET setup{0x80, USB_REQUEST_GET_DESCRIPTOR,
                                            USB_DESCRIPTOR_MAKE_TYPE_AND_INDEX(USB_DEVICE_DESCRIPTOR_TYPE, 0), 0, 8};
  std::memcpy(request.SetupPacket, &setup, sizeof setup);
  request.TransferBuffer = mBuffer;
  request.TransferBufferLength = 8;
  Recorder recorder;
  ASSERT_EQ(submit(urb, recorder), STATUS_SUCCESS);
  EXPECT_EQ(request.TransferBufferLength, 8u);
  EXPECT_EQ(mBuffer[0], sizeof(USB_DEVICE_DESCRIPTOR));
  EXPECT_EQ(mBuffer[1], USB_DEVICE_DESCRIPTOR_TYPE);
}

TEST_F(ControlTransfer, MalformedRequestsAreRefused) {
  Recorder recorder;
  URB tooShort = vendorIn(4);
  // A length that covers the header alone is too short for the request the function code
  // announces.
  tooShort.UrbHeader.Length = sizeof(_URB_HEADER);
  EXPECT_EQ(submit(tooShort, recorder), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(tooShort.UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);

  URB noBuffer = vendorIn(4);
  // The length stays 4, so the request claims data without saying where it belongs.
  noBuffer.UrbControlVendorClassRequest.TransferBuffer = nullptr;
  EXPECT_EQ(submit(noBuffer, recorder), STATUS_INVALID_PARAMETER);

  URB unknown = vendorIn(4);
  unknown.UrbHeader.Function = 0x0055;
  EXPECT_EQ(submit(unknown, recorder), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(unknown.UrbHeader.Status, USBD_STATUS_INVALID_URB_FUNCTION);
  // Refused requests are answered by the return value and do not reach the Recorder.
  EXPECT_EQ(recorder.calls, 0);
}

TEST_F(ControlTransfer, ClearFeatureToEndpointClearsAHalt) {
  ASSERT_EQ(configure(), STATUS_SUCCESS);
  // The halt is set on the model directly, without a stalled transfer. The feature request names
  // the endpoint by its address, not by a pipe handle.
  model().haltEndpoint(usbtest::kBulkIn);
  URB urb{};
  UsbBuildFeatureRequest(&urb, URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT, USB_FEATURE_ENDPOINT_STALL, usbtest::kBulkIn,
                         nullptr);
  Recorder recorder;
  EXPECT_EQ(submit(urb, recorder), STATUS_SUCCESS);
  EXPECT_FALSE(model().isHalted(usbtest::kBulkIn));
}

}  // namespace
