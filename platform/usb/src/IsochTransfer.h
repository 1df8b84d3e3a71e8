// Internal: an isochronous transfer. Packet i lies in the microframe slot start + i x slot length, where a
// slot is a frame at full speed and min(2^(bInterval-1), 8) microframes at high speed. The packets of a
// frame are exchanged with the device at the frame's end, and the transfer completes at the end of the
// frame of its last packet.
//
// Start frames and lateness (the frame in progress is not late; at high speed neither is the microframe):
//   - StartFrame more than 1024 frames from the current frame, either way: refused at once with
//     USBD_STATUS_BAD_START_FRAME, every packet USBD_STATUS_NOT_ACCESSED;
//   - packets whose slot has passed: USBD_STATUS_ISO_NOT_ACCESSED_LATE, length 0; when that is every
//     packet the request fails at once with USBD_STATUS_ISOCH_REQUEST_FAILED;
//   - USBD_START_ISO_TRANSFER_ASAP: the transfer follows the pipe's last one, or starts with the next frame
//     when that one has passed; StartFrame receives the frame chosen.
// On completion ErrorCount counts the packets with an error status; the transfer succeeds unless every
// packet failed (USBD_STATUS_ISOCH_REQUEST_FAILED). IN packets receive at most the room up to the next
// packet's offset and at most the pipe's bytes per interval; a NAK is an empty packet.
#pragma once

#include <variant>

#include "Pipe.h"
#include "Transfer.h"
#include "hardware/EndpointSource.h"

namespace usb::detail {

class IsochTransfer final : public Transfer {
 public:
  static constexpr LONG kStartFrameRange = 1024;
  static constexpr ULONG kMostPackets = 1024;

  // Checks urb (an ISOCH_TRANSFER on pipe) against the bus time now. A USBD status when it is refused or
  // late as a whole (its packet records then say so), else the scheduled transfer. Takes the pipe's next
  // slot: call it with the device's lock held.
  static std::variant<std::unique_ptr<IsochTransfer>, USBD_STATUS> plan(std::shared_ptr<UsbDevice> device, PURB urb,
                                                                        UrbCompletion completion,
                                                                        const std::optional<Fault>& fault,
                                                                        std::shared_ptr<Pipe> pipe,
                                                                        const BusClock& clock, machine::Ticks now);

  const Pipe* pipe() const override { return mPipe.get(); }

 private:
  IsochTransfer(std::shared_ptr<UsbDevice> device, PURB urb, UrbCompletion completion,
                const std::optional<Fault>& fault, std::shared_ptr<Pipe> pipe, const BusClock& clock, LONG64 firstSlot,
                LONG64 slotLength, ULONG firstOnTime);

  std::optional<USBD_STATUS> exchange(const BusTime& time) override;
  void abandon(USBD_STATUS status) override;
  LONG64 slotOf(ULONG packet) const { return mFirstSlot + packet * mSlotLength; }
  void exchangePacket(const BusTime& time, ULONG packet);
  USBD_STATUS receive(const hardware::EndpointTransaction& transaction, USBD_ISO_PACKET_DESCRIPTOR& packet, ULONG room);
  USBD_STATUS send(const hardware::EndpointTransaction& transaction, const USBD_ISO_PACKET_DESCRIPTOR& packet);
  std::optional<USBD_STATUS> finish();

  const std::shared_ptr<Pipe> mPipe;
  const std::optional<Fault> mFault;
  _URB_ISOCH_TRANSFER& mRequest;
  const LONG64 mFirstSlot;
  const LONG64 mSlotLength;
  ULONG mNext;  // the first packet not yet exchanged
  ULONG mErrors;
  ULONG mMoved = 0;
};

}  // namespace usb::detail
