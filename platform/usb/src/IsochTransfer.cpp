/*
 * Schedules an isochronous URB on the bus clock and moves its packets to or from the device model
 * frame by frame. plan() checks the request, picks the first slot, marks the packets that come too
 * late and reserves the pipe's slots; the bus thread then reaches exchange() through
 * Transfer::service() until a status comes back. Results are written into the URB in place. Its
 * TransferBufferLength must stay the buffer's size while packets are still to move, because it
 * bounds the last IN packet.
 */
#include "IsochTransfer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "usb/UsbDevice.h"

namespace usb::detail {

namespace {

// What a long answer carries beyond the bytes the device model gave.
inline constexpr BYTE kBabble = 0xEE;

// Length is compared with the head first, so that the unsigned subtraction cannot wrap. The
// division rounds down: 30 bytes after the head hold two 12-byte records, so a request for three
// fails.
bool holdsPackets(const _URB_ISOCH_TRANSFER& request) {
  constexpr SIZE_T head = offsetof(_URB_ISOCH_TRANSFER, IsoPacket);
  const ULONG packets = request.NumberOfPackets;
  return request.Hdr.Length >= head && packets > 0 && packets <= IsochTransfer::kMostPackets &&
         (request.Hdr.Length - head) / sizeof(USBD_ISO_PACKET_DESCRIPTOR) >= packets;
}

// IN packets lie in ascending order inside the buffer; OUT packets each lie whole inside it.
bool packetsLieInside(const _URB_ISOCH_TRANSFER& request, bool in) {
  // 64 bits keep a large Offset from wrapping past the check: 0xFFFFFFF0 plus 0x20 gives
  // 0x100000010, not 0x10.
  const ULONG64 length = request.TransferBufferLength;
  for (ULONG at = 0; at < request.NumberOfPackets; ++at) {
    const USBD_ISO_PACKET_DESCRIPTOR& packet = request.IsoPacket[at];
    // An IN packet ends where the next one begins, and its Length is not read. Offsets 0, 512, 256
    // fail at the second packet; equal offsets pass and leave no room.
    const ULONG64 end = in ? (at + 1 < request.NumberOfPackets ? request.IsoPacket[at + 1].Offset : length)
                           : ULONG64{packet.Offset} + packet.Length;
    if (packet.Offset > end || end > length) {
      return false;
    }
  }
  return true;
}

// Marks every packet from first on with status; IN packets then hold nothing.
void markPackets(_URB_ISOCH_TRANSFER& request, ULONG first, ULONG last, USBD_STATUS status, bool in) {
  for (ULONG at = first; at < last; ++at) {
    request.IsoPacket[at].Status = status;
    if (in) {
      request.IsoPacket[at].Length = 0;
    }
  }
}

// Writes a refusal into the URB; the pipe's nextSlot stays as it was, so a refused request takes
// no bus time.
USBD_STATUS refuseAll(_URB_ISOCH_TRANSFER& request, USBD_STATUS packetStatus, bool in) {
  markPackets(request, 0, request.NumberOfPackets, packetStatus, in);
  request.ErrorCount = request.NumberOfPackets;
  request.TransferBufferLength = 0;
  return packetStatus == USBD_STATUS_ISO_NOT_ACCESSED_LATE ? USBD_STATUS_ISOCH_REQUEST_FAILED
                                                           : USBD_STATUS_BAD_START_FRAME;
}

}  // namespace

std::variant<std::unique_ptr<IsochTransfer>, USBD_STATUS> IsochTransfer::plan(
    std::shared_ptr<UsbDevice> device, PURB urb, UrbCompletion completion, const std::optional<Fault>& fault,
    std::shared_ptr<Pipe> pipe, const BusClock& clock, machine::Ticks now) {
  _URB_ISOCH_TRANSFER& request = urb->UrbIsochronousTransfer;
  const bool in = pipe->isIn();
  if (pipe->type() != UsbdPipeTypeIsochronous || !holdsPackets(request) ||
      (request.TransferBufferLength > 0 && request.TransferBuffer == nullptr) || !packetsLieInside(request, in)) {
    return USBD_STATUS_INVALID_PARAMETER;
  }
  const bool highSpeed = device->isHighSpeed();
  // At high speed bInterval is an exponent: 1 gives 1 microframe, 3 gives 4, and 4 or more gives
  // 8. The clamp keeps the shift within 0 to 15 for any descriptor byte.
  const LONG64 slotLength =
      highSpeed ? std::min<LONG64>(LONG64{1} << (std::clamp<UCHAR>(pipe->endpoint.bInterval, 1, 16) - 1), 8) : 8;
  const LONG64 current = clock.frameIndexAt(now);
  const LONG64 lateBefore = current * 8 + (highSpeed ? clock.microframeAt(now) : 0);
  LONG64 first;
  if ((request.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) != 0) {
    // A new pipe's nextSlot is the lowest LONG64, so its first transfer takes the next frame: slot
    // 808 while frame 100 is in progress.
    first = pipe->nextSlot >= lateBefore ? pipe->nextSlot : (current + 1) * 8;
    request.StartFrame = clock.frameNumber(first >> 3);
  } else {
    // The cast turns a StartFrame behind the current frame into a negative distance: 98 against
    // 100 gives -2, not a huge ULONG.
    const auto distance = static_cast<LONG>(request.StartFrame - clock.frameNumber(current));
    if (distance > kStartFrameRange || distance < -kStartFrameRange) {
      return refuseAll(request, USBD_STATUS_NOT_ACCESSED, in);
    }
    first = (current + distance) * 8;
  }
  const LONG64 lateSlots = std::max<LONG64>(lateBefore - first, 0);
  // Rounds up, since a packet is late once its slot begins before lateBefore. With first 792,
  // lateBefore 803 and slot length 8, (11 + 7) / 8 gives two late packets, at 792 and 800.
  const auto late =
      static_cast<ULONG>(std::min<LONG64>((lateSlots + slotLength - 1) / slotLength, request.NumberOfPackets));
  if (late == request.NumberOfPackets) {
    return refuseAll(request, USBD_STATUS_ISO_NOT_ACCESSED_LATE, in);
  }
  markPackets(request, 0, late, USBD_STATUS_ISO_NOT_ACCESSED_LATE, in);
  // Late packets keep their slots in this sum, so the next ASAP transfer follows the last packet:
  // 792 plus 8 packets of 8 gives 856.
  pipe->nextSlot = first + request.NumberOfPackets * slotLength;
  return std::unique_ptr<IsochTransfer>(
      new IsochTransfer(std::move(device), urb, completion, fault, std::move(pipe), clock, first, slotLength, late));
}

// The first service is due when the frame of the first on-time packet has ended: slot 808 lies in
// frame 101, so it is the start of frame 102. plan() has already marked the late packets, hence
// mNext and mErrors both start at their count.
IsochTransfer::IsochTransfer(std::shared_ptr<UsbDevice> device, PURB urb, UrbCompletion completion,
                             const std::optional<Fault>& fault, std::shared_ptr<Pipe> pipe, const BusClock& clock,
                             LONG64 firstSlot, LONG64 slotLength, ULONG firstOnTime)
    : Transfer(std::move(device), urb, completion, fault,
               clock.frameStart(((firstSlot + firstOnTime * slotLength) >> 3) + 1)),
      mPipe(std::move(pipe)),
      mFault(fault),
      mRequest(urb->UrbIsochronousTransfer),
      mFirstSlot(firstSlot),
      mSlotLength(slotLength),
      mNext(firstOnTime),
      mErrors(firstOnTime) {}

std::optional<USBD_STATUS> IsochTransfer::exchange(const BusTime& time) {
  if (mFault && (mFault->kind == FaultKind::deviceGone || mFault->kind == FaultKind::requestStatus)) {
    const USBD_STATUS status = mFault->kind == FaultKind::deviceGone ? USBD_STATUS_DEVICE_GONE : mFault->status;
    abandon(status);
    return status;
  }
  for (; mNext < mRequest.NumberOfPackets && (slotOf(mNext) >> 3) < time.frame; ++mNext) {
    exchangePacket(time, mNext);
  }
  if (mNext < mRequest.NumberOfPackets) {
    serviceAt(time.clock.frameStart((slotOf(mNext) >> 3) + 1));
    return std::nullopt;
  }
  return finish();
}

void IsochTransfer::exchangePacket(const BusTime& time, ULONG at) {
  USBD_ISO_PACKET_DESCRIPTOR& packet = mRequest.IsoPacket[at];
  const LONG64 slot = slotOf(at);
  const hardware::EndpointTransaction transaction{mPipe->address(), time.clock.frameNumber(slot >> 3),
                                                  device().isHighSpeed() ? static_cast<UCHAR>(slot & 7) : UCHAR{0}};
  USBD_STATUS status;
  // A missed frame goes before any fault, and in both cases the device is not asked. OUT packets
  // keep the Length the driver gave.
  if (time.misses(slot >> 3, mPipe->address())) {
    status = USBD_STATUS_ISO_NOT_ACCESSED_LATE;
    packet.Length = mPipe->isIn() ? 0 : packet.Length;
  } else if (mFault && mFault->failsAtOnce()) {
    status = mFault->failureStatus();
    packet.Length = mPipe->isIn() ? 0 : packet.Length;
  } else if (mPipe->isIn()) {
    const ULONG end =
        at + 1 < mRequest.NumberOfPackets ? mRequest.IsoPacket[at + 1].Offset : mRequest.TransferBufferLength;
    // A descriptor without a packet size gives 0, which here means no limit but the next offset.
    // The subtraction relies on the order that plan() checked.
    const ULONG perInterval = mPipe->bytesPerInterval();
    const ULONG room = perInterval > 0 ? std::min(end - packet.Offset, perInterval) : end - packet.Offset;
    status = receive(transaction, packet, room);
  } else {
    status = send(transaction, packet);
  }
  packet.Status = status;
  mErrors += USBD_ERROR(status) ? 1 : 0;
}

USBD_STATUS IsochTransfer::receive(const hardware::EndpointTransaction& transaction, USBD_ISO_PACKET_DESCRIPTOR& packet,
                                   ULONG room) {
  BYTE* const data = static_cast<BYTE*>(mRequest.TransferBuffer) + packet.Offset;
  const hardware::EndpointResult result = device().model().transferIn(transaction, {data, room});
  packet.Length = 0;
  switch (result.outcome) {
    case hardware::EndpointOutcome::nak:
      return USBD_STATUS_SUCCESS;
    case hardware::EndpointOutcome::stall:
      return USBD_STATUS_STALL_PID;
    case hardware::EndpointOutcome::notResponding:
      return USBD_STATUS_DEV_NOT_RESPONDING;
    case hardware::EndpointOutcome::done:
      break;
  }
  ULONG received = static_cast<ULONG>(std::min<SIZE_T>(result.bytes, room));
  // With room for 200 bytes and 150 received, 50 filler bytes follow; all 200 count as moved
  // although the packet is an error.
  if (mFault && mFault->kind == FaultKind::longAnswer) {
    std::memset(data + received, kBabble, room - received);
    packet.Length = room;
    mMoved += room;
    return USBD_STATUS_BUFFER_OVERRUN;
  }
  if (mFault && mFault->kind == FaultKind::shortAnswer) {
    // Taking the smaller value keeps the ULONG from wrapping: 20 bytes with an amount of 64 leave
    // 0.
    received -= std::min(received, mFault->amount);
  }
  packet.Length = received;
  mMoved += received;
  return USBD_STATUS_SUCCESS;
}

USBD_STATUS IsochTransfer::send(const hardware::EndpointTransaction& transaction,
                                const USBD_ISO_PACKET_DESCRIPTOR& packet) {
  const BYTE* const data = static_cast<const BYTE*>(mRequest.TransferBuffer) + packet.Offset;
  switch (device().model().transferOut(transaction, {data, packet.Length}).outcome) {
    case hardware::EndpointOutcome::stall:
      return USBD_STATUS_STALL_PID;
    case hardware::EndpointOutcome::notResponding:
      return USBD_STATUS_DEV_NOT_RESPONDING;
    // Isochronous transactions have no handshake, so a NAK counts as sent.
    case hardware::EndpointOutcome::nak:
    case hardware::EndpointOutcome::done:
      break;
  }
  mMoved += packet.Length;
  return USBD_STATUS_SUCCESS;
}

std::optional<USBD_STATUS> IsochTransfer::finish() {
  mRequest.ErrorCount = mErrors;
  mRequest.TransferBufferLength = mMoved;
  // A driver has to read the packet records even on success: 8 packets with 2 late and 1 stalled
  // give ErrorCount 3 and USBD_STATUS_SUCCESS.
  return mErrors == mRequest.NumberOfPackets ? USBD_STATUS_ISOCH_REQUEST_FAILED : USBD_STATUS_SUCCESS;
}

// Packets already exchanged keep their records. With mNext at 5 of 8 and one earlier error,
// ErrorCount becomes 4.
void IsochTransfer::abandon(USBD_STATUS status) {
  markPackets(mRequest, mNext, mRequest.NumberOfPackets, status, mPipe->isIn());
  mErrors += mRequest.NumberOfPackets - mNext;
  mNext = mRequest.NumberOfPackets;
  mRequest.ErrorCount = mErrors;
  mRequest.TransferBufferLength = mMoved;
}

}  // namespace usb::detail
