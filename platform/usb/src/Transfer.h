// Internal: one URB that the host controller holds until it completes. The bus thread services it at the
// times it asks for; a transfer that met a late fault keeps its result until its delayed completion.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "machine/Clock.h"
#include "nt/DriverContext.h"
#include "usb/BusClock.h"
#include "usb/UrbCompletion.h"
#include "usb/UsbFault.h"

namespace usb {
class UsbDevice;
}

namespace usb::detail {

struct Pipe;

// Frames [from, until) whose isochronous schedule the bus misses, for one endpoint or all.
struct MissedFrames {
  LONG64 from;
  LONG64 until;
  std::optional<UCHAR> address;
};

// The moment of a service: a frame boundary (or later, when the bus thread runs behind).
struct BusTime {
  const BusClock& clock;
  machine::Ticks now;
  LONG64 frame;  // index of the frame in progress at now; every frame before it has ended
  std::span<const MissedFrames> missed = {};

  bool misses(LONG64 frameIndex, UCHAR address) const {
    for (const MissedFrames& range : missed) {
      if (frameIndex >= range.from && frameIndex < range.until && (!range.address || *range.address == address)) {
        return true;
      }
    }
    return false;
  }
};

class Transfer {
 public:
  // firstService: when the bus first looks at the transfer; a timeout fault makes it never.
  Transfer(std::shared_ptr<UsbDevice> device, PURB urb, UrbCompletion completion, const std::optional<Fault>& fault,
           machine::Ticks firstService);
  virtual ~Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  PURB urb() const { return mUrb; }
  const UrbCompletion& completion() const { return mCompletion; }
  nt::DriverId driver() const { return mDriver; }
  const UsbDevice* owner() const { return mDevice.get(); }
  // The pipe of a bulk, interrupt or isochronous transfer; null for the default pipe.
  virtual const Pipe* pipe() const { return nullptr; }
  machine::Ticks nextService() const { return mNext; }

  // Bus thread, no lock held: does what is due by now. True when the URB holds its result.
  bool service(const BusTime& time);
  // Bus thread: the transfer ends with status before it finished (cancel, abort, removal). A transfer that
  // already holds a result for a late completion keeps that result.
  void end(USBD_STATUS status);

 protected:
  // Moves what is due by time.now; the URB status when the transfer is finished, none while it goes on
  // (it then calls serviceAt for its next service).
  virtual std::optional<USBD_STATUS> exchange(const BusTime& time) = 0;
  // Leaves the URB's lengths and packet records as they stand for a transfer ended unfinished.
  virtual void abandon(USBD_STATUS status) = 0;
  void serviceAt(machine::Ticks time) { mNext = time; }
  UsbDevice& device() const { return *mDevice; }

 private:
  const std::shared_ptr<UsbDevice> mDevice;
  const PURB mUrb;
  const UrbCompletion mCompletion;
  const nt::DriverId mDriver;
  const ULONG mLateFrames;
  machine::Ticks mNext;
  std::optional<USBD_STATUS> mHeld;
};

}  // namespace usb::detail
