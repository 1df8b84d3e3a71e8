// The machine's own speed: event hand-off between machine threads against plain condition-variable pairs, and
// simulated seconds per wall second of two virtual-time loads: an isochronous IN stream on a high-speed bus, and
// sixteen producer/consumer pairs waking every 125 us, against plain condition variables making the same thread
// switches. Each prints its ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "HostTestSupport.h"
#include "machine/Clock.h"
#include "machine/Event.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"

namespace {

using Wall = std::chrono::steady_clock;

// The host's steady clock goes on measuring real time while the machine clock runs in virtual
// time.
double secondsSince(Wall::time_point start) {
  return std::chrono::duration<double>(Wall::now() - start).count();
}

// The body returns the thread's unsigned exit code, which is why the thread lambdas below end in
// return 0u.
std::shared_ptr<machine::Thread> startThread(machine::Thread::Body body) {
  return machine::Thread::start(machine::Process::defaultProcess(), std::move(body));
}

// Waits for the threads one after another, so the total wait is that of the slowest, whatever the
// order. There is no deadline: a thread that never returns hangs the benchmark.
void join(const std::vector<std::shared_ptr<machine::Thread>>& threads) {
  for (const auto& thread : threads) {
    machine::wait(*thread, machine::kNoDeadline);
  }
}

constexpr int kPairs = 8;
constexpr int kRoundTrips = 20000;

// Ping-pong through two automatic-reset machine events per pair.
double machineHandOffSeconds() {
  // With automatic reset a successful wait also clears the event, so each round needs a fresh set
  // from the other side.
  struct Pair {
    machine::Event ping{machine::Event::Reset::Automatic, false};
    machine::Event pong{machine::Event::Reset::Automatic, false};
  };
  // Sized once and never grown, because the threads hold references to its elements. The join
  // before the return keeps the pairs alive for as long as a thread uses them.
  std::vector<Pair> pairs(kPairs);
  std::vector<std::shared_ptr<machine::Thread>> threads;
  // The clock starts before the threads are created and stops after the join, so thread start and
  // exit count in both variants.
  const Wall::time_point start = Wall::now();
  for (Pair& pair : pairs) {
    threads.push_back(startThread([&pair] {
      for (int at = 0; at < kRoundTrips; ++at) {
        // If the partner is not waiting yet, the event stays signalled until it does. Strict
        // alternation allows one outstanding signal per event, so two sets cannot merge into one
        // and lose a round.
        pair.ping.set();
        machine::wait(pair.pong, machine::kNoDeadline);
      }
      return 0u;
    }));
    threads.push_back(startThread([&pair] {
      for (int at = 0; at < kRoundTrips; ++at) {
        machine::wait(pair.ping, machine::kNoDeadline);
        pair.pong.set();
      }
      return 0u;
    }));
  }
  join(threads);
  return secondsSince(start);
}

// The same ping-pong through a mutex, a condition variable and two flags per pair.
double conditionVariableHandOffSeconds() {
  struct Pair {
    std::mutex lock;
    std::condition_variable changed;
    bool ping = false;
    bool pong = false;
  };
  std::vector<Pair> pairs(kPairs);
  std::vector<std::thread> threads;
  const Wall::time_point start = Wall::now();
  for (Pair& pair : pairs) {
    threads.emplace_back([&pair] {
      for (int at = 0; at < kRoundTrips; ++at) {
        std::unique_lock lock(pair.lock);
        pair.ping = true;
        pair.changed.notify_all();
        // The partner cannot take the lock until this wait releases it, so notifying before
        // waiting loses nothing. The flag also guards against spurious wake-ups, and clearing it
        // afterwards plays the part of the event's automatic reset.
        pair.changed.wait(lock, [&] { return pair.pong; });
        pair.pong = false;
      }
    });
    threads.emplace_back([&pair] {
      for (int at = 0; at < kRoundTrips; ++at) {
        std::unique_lock lock(pair.lock);
        pair.changed.wait(lock, [&] { return pair.ping; });
        pair.ping = false;
        pair.pong = true;
        pair.changed.notify_all();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  return secondsSince(start);
}

void BM_EventHandOffEightPairs(benchmark::State& state) {
  double machineTotal = 0;
  double baselineTotal = 0;
  for (auto _ : state) {
    const double machineSeconds = machineHandOffSeconds();
    // Both variants run in each iteration, so a change in the host's load tends to touch both.
    // Only the machine's time is reported as the iteration time; a ratio above 1 means that the
    // machine is slower.
    baselineTotal += conditionVariableHandOffSeconds();
    machineTotal += machineSeconds;
    state.SetIterationTime(machineSeconds);
  }
  state.counters["ratio_to_condvar"] = machineTotal / baselineTotal;
  // A round trip is two hand-offs, so an iteration makes 2 * 8 * 20000 = 320000 of them.
  state.counters["handoffs_per_s"] =
      2.0 * kPairs * kRoundTrips * static_cast<double>(state.iterations()) / machineTotal;
}
BENCHMARK(BM_EventHandOffEightPairs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Answers every IN packet with the bytes asked for.
class FullSource final : public hardware::EndpointSource {
 public:
  hardware::EndpointResult produce(const hardware::EndpointTransaction&, std::span<BYTE> buffer) override {
    std::memset(buffer.data(), 0x5A, buffer.size());
    return hardware::EndpointResult::done(buffer.size());
  }
};

constexpr ULONG kPacketsPerUrb = 8;  // one per microframe: 1 ms
// With two requests, one is still queued while the streaming thread handles the completion of the
// other.
constexpr int kUrbsInFlight = 2;

struct IsochUrb {
  // A URB declares room for a single packet descriptor. The macro adds the space for the others,
  // which is why the request lives in a byte vector and not in a URB member.
  std::vector<BYTE> storage = std::vector<BYTE>(GET_ISO_URB_SIZE(kPacketsPerUrb), 0);
  std::vector<BYTE> data = std::vector<BYTE>(kPacketsPerUrb * usbtest::kIsochPacket, 0);
  machine::Event completed{machine::Event::Reset::Automatic, false};

  URB& urb() { return *reinterpret_cast<PURB>(storage.data()); }
  void prepare(USBD_PIPE_HANDLE pipe) {
    // A completed request carries results in its status and length fields, so everything is
    // cleared and filled in again before each submission.
    std::fill(storage.begin(), storage.end(), 0);
    auto& request = urb().UrbIsochronousTransfer;
    request.Hdr.Length = static_cast<USHORT>(storage.size());
    request.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    request.PipeHandle = pipe;
    // The ASAP flag leaves the choice of the start frame to the bus driver, so no StartFrame is
    // computed here.
    request.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
    request.TransferBuffer = data.data();
    request.TransferBufferLength = static_cast<ULONG>(data.size());
    request.NumberOfPackets = kPacketsPerUrb;
    for (ULONG at = 0; at < kPacketsPerUrb; ++at) {
      // The packets lie back to back: packet 3 starts at 3 * kIsochPacket, and the eight fill the
      // data buffer exactly.
      request.IsoPacket[at].Offset = at * usbtest::kIsochPacket;
    }
  }
  // Only signals the event. Resubmission is left to the streaming thread, so no new request is
  // submitted from within a completion.
  static VOID complete(PVOID context, PURB, NTSTATUS) { static_cast<IsochUrb*>(context)->completed.set(); }
};

class IsochStream : public usbtest::HostTest {
 public:
  IsochStream() : HostTest(hardware::UsbSpeed::high) {
    model().attachSource(usbtest::kIsochIn, std::make_shared<FullSource>());
    configure(1);
  }

  // Streams for simulated seconds from a machine thread that resubmits each URB on its completion's event.
  double run(double simulated) {
    const USBD_PIPE_HANDLE pipe = selection().pipe(usbtest::kIsochIn);
    const machine::Ticks end =
        machine::Clock::now() + static_cast<machine::Ticks>(simulated * machine::kTicksPerSecond);
    auto streamer = startThread([this, pipe, end] {
      // The address of each element is handed out as URB and as completion context, so the vector
      // must neither grow nor be destroyed while a request is in flight.
      std::vector<IsochUrb> urbs(kUrbsInFlight);
      std::vector<machine::Waitable*> events;
      for (IsochUrb& urb : urbs) {
        urb.prepare(pipe);
        device().submit(&urb.urb(), {&IsochUrb::complete, &urb});
        events.push_back(&urb.completed);
      }
      int inFlight = kUrbsInFlight;
      while (inFlight > 0) {
        // The index of the wait result selects from both events and urbs, so the two must stay in
        // the same order.
        const machine::WaitResult done = machine::wait(events, machine::WaitType::Any, machine::kNoDeadline);
        IsochUrb& urb = urbs[done.index];
        // After the end time a completed request is not submitted again, but the loop runs on
        // until the other has completed too. Leaving earlier would let a completion reach a
        // destroyed IsochUrb.
        if (machine::Clock::now() >= end) {
          --inFlight;
          // The finished slot gets an event that nothing sets. Erasing it would shift the later
          // events and break the match with urbs.
          events[done.index] = &mNever;
          continue;
        }
        urb.prepare(pipe);
        device().submit(&urb.urb(), {&IsochUrb::complete, &urb});
      }
      return 0u;
    });
    // The streaming thread uses this object, so run must not return before it ends.
    machine::wait(*streamer, machine::kNoDeadline);
    return simulated;
  }

 private:
  machine::Event mNever{machine::Event::Reset::Manual, false};
};

// The median of five runs, as the machine is shared and its load changes from one run to the next.
void BM_IsochInEveryMicroframe(benchmark::State& state) {
  constexpr double kSimulated = 2.0;
  IsochStream stream;
  std::vector<double> rates;
  for (auto _ : state) {
    const Wall::time_point start = Wall::now();
    stream.run(kSimulated);
    const double seconds = secondsSince(start);
    rates.push_back(kSimulated / seconds);
    state.SetIterationTime(seconds);
  }
  std::sort(rates.begin(), rates.end());
  // With five sorted rates, index 2 is the median. The empty case covers a run whose loop body was
  // never entered.
  state.counters["simulated_s_per_wall_s"] = rates.empty() ? 0 : rates[rates.size() / 2];
}
BENCHMARK(BM_IsochInEveryMicroframe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr int kPairsTicking = 16;
constexpr int kPeriodsTicking = 8000;  // one simulated second of 125 us periods

// Each producer sleeps until its next period and then sets its consumer's event; virtual time moves once all wait.
double machinePeriodsSeconds() {
  // 125 us are 1250 ticks of 100 ns, so the 8000 periods span 10,000,000 ticks.
  constexpr machine::Ticks kPeriod = 1250;
  std::vector<std::unique_ptr<machine::Event>> events;
  std::vector<std::shared_ptr<machine::Thread>> threads;
  // Each deadline is computed from this one origin and not from the previous wake-up, so delays do
  // not add up and all the producers share the same deadlines.
  const machine::Ticks origin = machine::Clock::now();
  const Wall::time_point start = Wall::now();
  for (int pair = 0; pair < kPairsTicking; ++pair) {
    // The vector grows while earlier threads already run, so each event has its own allocation and
    // their references stay valid.
    machine::Event& event =
        *events.emplace_back(std::make_unique<machine::Event>(machine::Event::Reset::Automatic, false));
    threads.push_back(startThread([&event, origin] {
      for (int period = 1; period <= kPeriodsTicking; ++period) {
        machine::sleepUntil(origin + period * kPeriod);
        event.set();
      }
      return 0u;
    }));
    threads.push_back(startThread([&event] {
      for (int period = 1; period <= kPeriodsTicking; ++period) {
        // The consumer needs one signal per period. If a second set came before the first was
        // consumed, the two would merge and the last wait would never end.
        machine::wait(event, machine::kNoDeadline);
      }
      return 0u;
    }));
  }
  join(threads);
  return secondsSince(start);
}

// The same thread switches with plain condition variables: the last consumer done with a period starts the next
// one by waking each producer in turn, as the machine clock wakes the sleepers whose deadline it reaches.
double conditionVariablePeriodsSeconds() {
  // Counts the raises instead of keeping a flag, so a raise that comes before the wait is not lost
  // and several raises do not merge.
  struct Waker {
    std::mutex lock;
    std::condition_variable changed;
    int value = 0;
    void raise() {
      std::lock_guard hold(lock);
      ++value;
      changed.notify_one();
    }
    // The value is never taken back: a thread waiting for period 3 passes once three raises have
    // been made, however early they came.
    void awaitAtLeast(int wanted) {
      std::unique_lock hold(lock);
      changed.wait(hold, [&] { return value >= wanted; });
    }
  };
  std::vector<Waker> producers(kPairsTicking);
  std::vector<Waker> consumers(kPairsTicking);
  std::atomic<int> consumed{0};
  std::vector<std::thread> threads;
  const Wall::time_point start = Wall::now();
  for (int pair = 0; pair < kPairsTicking; ++pair) {
    threads.emplace_back([&, pair] {
      for (int period = 1; period <= kPeriodsTicking; ++period) {
        producers[pair].awaitAtLeast(period);
        consumers[pair].raise();
      }
    });
    threads.emplace_back([&, pair] {
      for (int period = 1; period <= kPeriodsTicking; ++period) {
        consumers[pair].awaitAtLeast(period);
        // The count runs on across periods: the sixteenth consumer of period 1 sees 16, that of
        // period 2 sees 32. Exactly one thread matches per period, as no producer enters the next
        // one before these raises. The final total of 128000 fits an int.
        if (consumed.fetch_add(1) + 1 == kPairsTicking * period) {
          for (Waker& producer : producers) {
            producer.raise();
          }
        }
      }
    });
  }
  // Starts period 1. Without this first raise every producer and consumer would sleep forever.
  for (Waker& producer : producers) {
    producer.raise();
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  return secondsSince(start);
}

void BM_SixteenPairsEvery125us(benchmark::State& state) {
  // In virtual time a run takes as long as its thread switches do, not the second of real time
  // that its sleeps add up to. The mode holds until the end of the benchmark; the baseline uses no
  // machine clock.
  machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
  double machineTotal = 0;
  double baselineTotal = 0;
  for (auto _ : state) {
    const double machineSeconds = machinePeriodsSeconds();
    baselineTotal += conditionVariablePeriodsSeconds();
    machineTotal += machineSeconds;
    state.SetIterationTime(machineSeconds);
  }
  // Each iteration simulates one second, so the iteration count is also the number of simulated
  // seconds.
  state.counters["simulated_s_per_wall_s"] = static_cast<double>(state.iterations()) / machineTotal;
  state.counters["ratio_to_condvar"] = machineTotal / baselineTotal;
}
BENCHMARK(BM_SixteenPairsEvery125us)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
