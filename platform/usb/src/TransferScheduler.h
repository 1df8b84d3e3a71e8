// Internal: the pending transfers of one host controller and the bus thread that services them. The bus
// thread wakes at the frame boundaries that some transfer asks for (one deadline, armed only while a
// transfer waits for a time) and whenever transfers are ended; it delivers every completion at
// DISPATCH_LEVEL in the driver context of the transfer's submitter, in the order the transfers came.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "Transfer.h"
#include "machine/Deadline.h"
#include "machine/Event.h"
#include "machine/Thread.h"

namespace usb::detail {

class TransferScheduler {
 public:
  explicit TransferScheduler(const BusClock& clock);
  // Stops the bus thread once every transfer has been delivered; end them all first.
  ~TransferScheduler();
  TransferScheduler(const TransferScheduler&) = delete;
  TransferScheduler& operator=(const TransferScheduler&) = delete;

  void add(std::unique_ptr<Transfer> transfer);
  // Ends the pending transfer of urb with status; false when urb is not pending here.
  bool end(PURB urb, USBD_STATUS status);
  // Ends every pending transfer that matches with status. When it ended any and after is given, it takes
  // *after, which is delivered after them. Returns the number of transfers ended.
  ULONG endAll(const std::function<bool(const Transfer&)>& matches, USBD_STATUS status,
               std::unique_ptr<Transfer>* after = nullptr);
  ULONG pendingCount(const std::function<bool(const Transfer&)>& matches) const;

 private:
  struct Entry {
    std::unique_ptr<Transfer> transfer;
    std::optional<USBD_STATUS> ending;
    bool inService = false;
  };

  class FrameDeadline final : public machine::Deadline {
   public:
    explicit FrameDeadline(machine::Event& wake) : mWake(wake) {}

   private:
    void expire(const machine::DispatcherLock& held) override { mWake.set(held); }
    machine::Event& mWake;
  };

  // Lock held: tells the transfer's submitter that it pends, and adds it.
  void admit(std::unique_ptr<Transfer> transfer);
  std::uint32_t run();
  // Services and delivers what is due now.
  void pass();
  // Lock held: arms the deadline for the earliest service, or wakes the bus thread when one is due now.
  void rearm(machine::Ticks now);
  static void deliver(Transfer& transfer);

  const BusClock& mClock;
  mutable std::mutex mLock;
  std::list<Entry> mPending;
  bool mStopping = false;
  machine::Event mWake{machine::Event::Reset::Automatic, false};
  FrameDeadline mDeadline{mWake};
  std::shared_ptr<machine::Thread> mThread;
};

}  // namespace usb::detail
