// Internal: the machine thread of one port that takes a device off the bus and plugs it in again at its return
// time, at PASSIVE_LEVEL, so that the hub's listeners never hear of it on the bus thread. Started at first use.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "machine/Clock.h"
#include "machine/Event.h"
#include "machine/Thread.h"

namespace usb::detail {

class PortReturn {
 public:
  using Step = std::function<void()>;

  PortReturn() = default;
  // Forgets a planned return and ends the thread.
  ~PortReturn();
  PortReturn(const PortReturn&) = delete;
  PortReturn& operator=(const PortReturn&) = delete;

  // Any thread, any IRQL: the thread runs leave (when given) at once, then arrive at time at; a plan made
  // earlier and not yet run is replaced.
  void plan(Step leave, machine::Ticks at, Step arrive);
  // Forgets the planned arrival; one already running goes on.
  void cancel();

 private:
  std::uint32_t run();

  std::mutex mLock;
  Step mLeave;
  Step mArrive;
  machine::Ticks mAt = machine::kNoDeadline;
  bool mStopping = false;
  machine::Event mWake{machine::Event::Reset::Automatic, false};
  std::shared_ptr<machine::Thread> mThread;
};

}  // namespace usb::detail
