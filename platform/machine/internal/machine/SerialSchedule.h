// A serial schedule for the machine's threads, for replaying fault runs: while one is in force, one machine thread
// runs at a time, and whenever the running thread blocks, yields or ends, the next one is drawn from the runnable
// threads by a generator seeded with the schedule's seed. A run whose threads take their inputs only from the
// machine (virtual time, device models, fault plans seeded alike) then replays from its seed.
#pragma once

#include <cstdint>

namespace machine {

// Virtual time only. Begin it from a machine thread while no other machine thread is runnable (fatal otherwise);
// the caller keeps running. Host threads must not join the machine while it is in force.
class ScopedSerialSchedule {
 public:
  explicit ScopedSerialSchedule(std::uint64_t seed);
  // Lets every runnable thread run freely again.
  ~ScopedSerialSchedule();
  ScopedSerialSchedule(const ScopedSerialSchedule&) = delete;
  ScopedSerialSchedule& operator=(const ScopedSerialSchedule&) = delete;
};

}  // namespace machine
