/*
 * Moves the data of one bulk or interrupt transfer over as many polls as the device needs.
 * exchange hands each poll to receive or send; a status from them ends the transfer, while an
 * empty result books the next poll at a frame start. mMoved carries the progress between polls.
 * The URB's TransferBufferLength is the requested length at first and the moved length at the end,
 * which is why mLength keeps the request.
 */
#include "DataTransfer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "usb/UsbDevice.h"

namespace usb::detail {

namespace {

// What a long answer carries beyond the bytes the device model gave.
inline constexpr BYTE kBabble = 0xEE;

// What ends a transaction the device did not complete: a stall or no answer; none for a NAK (tried again later).
std::optional<USBD_STATUS> endingStatus(hardware::EndpointOutcome outcome) {
  switch (outcome) {
    case hardware::EndpointOutcome::stall:
      return USBD_STATUS_STALL_PID;
    case hardware::EndpointOutcome::notResponding:
      return USBD_STATUS_DEV_NOT_RESPONDING;
    default:
      return std::nullopt;
  }
}

}  // namespace

// First service is the start of the next frame, even when now is exactly a frame start. mBuffer
// and mLength are read through mRequest, so it has to stay declared before them.
DataTransfer::DataTransfer(std::shared_ptr<UsbDevice> device, PURB urb, UrbCompletion completion,
                           const std::optional<Fault>& fault, std::shared_ptr<Pipe> pipe, const BusClock& clock,
                           machine::Ticks now)
    : Transfer(std::move(device), urb, completion, fault, clock.frameStart(clock.frameIndexAt(now) + 1)),
      mPipe(std::move(pipe)),
      mFault(fault),
      mRequest(urb->UrbBulkOrInterruptTransfer),
      mBuffer(static_cast<BYTE*>(mRequest.TransferBuffer)),
      mLength(mRequest.TransferBufferLength) {}

std::optional<USBD_STATUS> DataTransfer::exchange(const BusTime& time) {
  if (mFault && mFault->failsAtOnce()) {
    // A stall also halts the endpoint in the model, so it is more than this transfer's status.
    if (mFault->kind == FaultKind::stall) {
      device().model().haltEndpoint(mPipe->address());
    }
    mRequest.TransferBufferLength = 0;
    return mFault->failureStatus();
  }
  const hardware::EndpointTransaction transaction{
      mPipe->address(), time.clock.frameNumber(time.frame),
      device().isHighSpeed() ? time.clock.microframeAt(time.now) : UCHAR{0}};
  const std::optional<USBD_STATUS> status = mPipe->isIn() ? receive(transaction) : send(transaction);
  if (status) {
    mRequest.TransferBufferLength = mMoved;
  } else {
    serviceAt(time.clock.frameStart(time.frame + pollFrames()));
  }
  return status;
}

std::optional<USBD_STATUS> DataTransfer::receive(const hardware::EndpointTransaction& transaction) {
  const ULONG packetSize = mPipe->maxPacketSize();
  // Marks where this poll began, so that a short-answer fault takes back bytes of this poll and
  // none from earlier ones.
  const ULONG before = mMoved;
  for (;;) {
    const ULONG room = mLength - mMoved;
    // A maximum packet size of 0 asks for the whole room at once, and the loop then ends after one
    // round.
    const ULONG asked = packetSize == 0 ? room : std::min(room, packetSize);
    const hardware::EndpointResult result = device().model().transferIn(transaction, {mBuffer + mMoved, asked});
    // On a NAK mMoved keeps the packets already received, and the next poll continues behind them.
    if (result.outcome != hardware::EndpointOutcome::done) {
      return endingStatus(result.outcome);
    }
    const ULONG received = static_cast<ULONG>(std::min<SIZE_T>(result.bytes, asked));
    // Strikes at the first completed packet: 100 bytes received into 512 leave 412 bytes of filler
    // and an overrun.
    if (mFault && mFault->kind == FaultKind::longAnswer) {
      std::memset(mBuffer + mMoved + received, kBabble, room - received);
      mMoved = mLength;
      return USBD_STATUS_BUFFER_OVERRUN;
    }
    mMoved += received;
    // With 64-byte packets and room for 130, answers of 64 and 10 end the transfer at 74; an empty
    // packet ends it too.
    if (received < asked || mMoved == mLength || packetSize == 0) {
      break;
    }
  }
  if (mFault && mFault->kind == FaultKind::shortAnswer) {
    mMoved -= std::min(mMoved - before, mFault->amount);
  }
  const bool shortOk = (mRequest.TransferFlags & USBD_SHORT_TRANSFER_OK) != 0;
  return mMoved < mLength && !shortOk ? USBD_STATUS_ERROR_SHORT_TRANSFER : USBD_STATUS_SUCCESS;
}

std::optional<USBD_STATUS> DataTransfer::send(const hardware::EndpointTransaction& transaction) {
  const ULONG rest = mLength - mMoved;
  const hardware::EndpointResult result = device().model().transferOut(transaction, {mBuffer + mMoved, rest});
  if (result.outcome != hardware::EndpointOutcome::done) {
    return endingStatus(result.outcome);
  }
  mMoved += static_cast<ULONG>(std::min<SIZE_T>(result.bytes, rest));
  // A partial OUT is no error: the empty result makes exchange offer the rest at the next poll.
  return mMoved == mLength ? std::optional<USBD_STATUS>(USBD_STATUS_SUCCESS) : std::nullopt;
}

LONG64 DataTransfer::pollFrames() const {
  if (mPipe->type() != UsbdPipeTypeInterrupt) {
    return 1;
  }
  const UCHAR interval = mPipe->endpoint.bInterval;
  if (!device().isHighSpeed()) {
    return std::max<LONG64>(interval, 1);
  }
  // The clamp keeps the shift within 0 to 15. Interval 4 gives 8 microframes, one frame; interval
  // 7 gives 64, eight frames.
  const LONG64 microframes = LONG64{1} << (std::clamp<UCHAR>(interval, 1, 16) - 1);
  return std::max<LONG64>(microframes / 8, 1);
}

// Bytes moved by earlier polls still count, unlike in an abandoned control transfer.
void DataTransfer::abandon(USBD_STATUS) {
  mRequest.TransferBufferLength = mMoved;
}

}  // namespace usb::detail
