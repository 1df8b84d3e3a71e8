// Internal: the pending transfers of one host controller and the bus thread that services them. The bus
// thread wakes at the frame boundaries that some transfer asks for (its wait has a time-out only while a
// transfer waits for a time) and whenever transfers are added earlier than that or ended; it delivers every completion
// at DISPATCH_LEVEL in the driver context of the transfer's submitter, in the order the transfers came (the transfers
// of one isochronous pipe in that order even when a fault holds one past its frame).
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Transfer.h"
#include "machine/Event.h"
#include "machine/PiMutex.h"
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
  // The bus misses the isochronous schedule of those frames (fault injection); ranges that have passed are dropped.
  void missFrames(MissedFrames frames);

 private:
  struct Entry {
    std::unique_ptr<Transfer> transfer;
    std::optional<USBD_STATUS> ending;
    bool inService = false;
    bool finished = false;  // holds its result; delivered once no earlier transfer of its pipe is pending
  };

  // Lock held: tells the transfer's submitter that it pends, and adds it.
  void admit(std::unique_ptr<Transfer> transfer);
  std::uint32_t run();
  struct Due {
    Entry* entry;
    bool ending;
    bool finished;
  };

  // Services and delivers what is due now.
  void pass();
  // Services the due transfers that go on, frame by frame from the earliest one due up to the frame in progress.
  void serviceInFrameOrder(std::vector<Due>& due, machine::Ticks now, std::span<const MissedFrames> missed);
  // Lock held: the earliest service the pending transfers need (now for those being ended).
  machine::Ticks earliestService(machine::Ticks now) const;
  // Lock held: wakes the bus thread when a transfer needs service before the time it sleeps until.
  void rearm(machine::Ticks now);
  static void deliver(Transfer& transfer);

  const BusClock& mClock;
  mutable machine::PiMutex mLock;
  std::list<Entry> mPending;
  std::vector<MissedFrames> mMissed;
  bool mStopping = false;
  machine::Event mWake{machine::Event::Reset::Automatic, false};
  machine::Ticks mSleepsUntil = machine::kNoDeadline;
  std::shared_ptr<machine::Thread> mThread;
};

}  // namespace usb::detail
