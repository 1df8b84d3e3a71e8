// Internal: a bulk or interrupt transfer. Every poll exchanges with the device: IN asks for packets of the
// endpoint's maximum packet size (the last one smaller when the room left is), until a short packet or a full
// buffer ends the transfer (ending short is an error without USBD_SHORT_TRANSFER_OK); OUT offers the rest until
// the device took it all. A NAK, also after some packets, waits for the next poll:
// every frame for bulk, every interval for interrupt endpoints (bInterval frames at full speed,
// 2^(bInterval-1) microframes, at least one frame, at high speed).
#pragma once

#include "Pipe.h"
#include "Transfer.h"
#include "hardware/EndpointSource.h"

namespace usb::detail {

class DataTransfer final : public Transfer {
 public:
  // urb: a checked BULK_OR_INTERRUPT_TRANSFER on pipe.
  DataTransfer(std::shared_ptr<UsbDevice> device, PURB urb, UrbCompletion completion, const std::optional<Fault>& fault,
               std::shared_ptr<Pipe> pipe, const BusClock& clock, machine::Ticks now);

  const Pipe* pipe() const override { return mPipe.get(); }

 private:
  std::optional<USBD_STATUS> exchange(const BusTime& time) override;
  void abandon(USBD_STATUS status) override;
  std::optional<USBD_STATUS> receive(const hardware::EndpointTransaction& transaction);
  std::optional<USBD_STATUS> send(const hardware::EndpointTransaction& transaction);
  LONG64 pollFrames() const;

  const std::shared_ptr<Pipe> mPipe;
  const std::optional<Fault> mFault;
  _URB_BULK_OR_INTERRUPT_TRANSFER& mRequest;
  BYTE* const mBuffer;
  const ULONG mLength;
  ULONG mMoved = 0;
};

}  // namespace usb::detail
