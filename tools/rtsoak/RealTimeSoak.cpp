/*
 * Streams one machine through an ASIO host once per requested buffer size and turns each host
 * report into a BufferRun. runSoak requests host precedence, starts the machine, installs the
 * driver, then keeps a CpuLoad alive across the loop of streamOnce calls, so the runs share one
 * machine and one load. Since the machine outlives a run, its counts are cleared through the
 * host's settled callback and copied through its stopping callback. A failed start leaves a single
 * failed run in the result and nothing streams.
 */
#include "RealTimeSoak.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "AsioLoopbackHost.h"
#include "machine/HostPrecedence.h"

namespace rtsoak {

namespace {

// Busy host threads at normal scheduling; none of them takes part in the machine.
class CpuLoad {
 public:
  explicit CpuLoad(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      mThreads.emplace_back([this] {
        std::uint64_t spins = 0;
        while (!mStop.load(std::memory_order_relaxed)) {
          ++spins;
        }
        // Each thread adds its count once, after the stop, so the spinning loop writes no shared
        // memory.
        mSpins.fetch_add(spins);
      });
    }
  }
  // The threads hold this and would terminate the program if destroyed while joinable, so they are
  // stopped and joined here.
  ~CpuLoad() {
    mStop.store(true);
    for (std::thread& thread : mThreads) {
      thread.join();
    }
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

 private:
  std::atomic<bool> mStop{false};
  std::atomic<std::uint64_t> mSpins{0};
  std::vector<std::thread> mThreads;
};

// Minutes must be above 0 so that at least one slot exists. At 48000 Hz a minute is 2,880,000
// frames, so a loss starting at frame 3,000,000 counts in slot 1.
void countByMinute(BufferRun& run, const asiodemo::HostReport& report, double minutes) {
  const auto perMinute = static_cast<std::uint64_t>(report.rate * 60);
  run.dropoutsPerMinute.assign(static_cast<std::size_t>(std::ceil(minutes)), 0);
  for (const std::int64_t start : report.runStarts) {
    // A loss past the requested time goes into the last slot.
    const auto minute =
        std::min<std::size_t>(static_cast<std::size_t>(start) / perMinute, run.dropoutsPerMinute.size() - 1);
    ++run.dropoutsPerMinute[minute];
  }
  run.dropouts = report.runStarts.size();
}

BufferRun streamOnce(demo::DemoMachine& machine, const SoakSettings& settings, std::int32_t buffer,
                     const std::function<void(const std::string&)>& progress) {
  BufferRun run;
  run.buffer = buffer;
  asiodemo::HostOptions host;
  host.settled = [&machine] { machine.clearCounts(); };
  host.stopping = [&machine, &run] { run.device = machine.counts(); };
  host.rate = settings.rate;
  host.bufferFrames = buffer;
  host.ms = static_cast<std::int64_t>(settings.minutes * 60'000);
  host.signal.sineOnFirst = true;
  std::int64_t nextMinute = 60'000;
  host.progress = [&](std::int64_t ms, std::uint64_t frames) {
    // Each call reports at most one minute: after a jump to 125,000 ms, this call prints minute 1
    // and the next prints minute 2.
    if (ms >= nextMinute && progress) {
      progress("  buffer " + std::to_string(buffer) + ": minute " + std::to_string(nextMinute / 60'000) + ", " +
               std::to_string(frames) + " frames recorded");
      nextMinute += 60'000;
    }
  };
  asiodemo::AsioLoopbackHost runner(host);
  runner.start();
  const asiodemo::HostReport& report = runner.finish();
  run.failure = report.failure;
  countByMinute(run, report, settings.minutes);
  run.lostFrames = report.lostFrames;
  run.insertedFrames = report.insertedSilence;
  run.wrongFrames = report.mismatched;
  run.underruns = report.underruns;
  run.samplePosition = report.samplePosition;
  run.hostFrames = report.hostFrames;
  run.driver = asiodemo::DriverLogTally::fromMachineLog(report.logPiecesAtSettle, report.logPiecesAtStop);
  return run;
}

}  // namespace

bool BufferRun::reported() const {
  return driver.lossReports() + static_cast<std::uint64_t>(underruns) + device.in.missedRuns + device.out.missedRuns >
         0;
}

std::int32_t SoakResult::smallestCleanBuffer() const {
  std::int32_t smallest = 0;
  for (const BufferRun& run : runs) {
    if (run.clean() && (smallest == 0 || run.buffer < smallest)) {
      smallest = run.buffer;
    }
  }
  return smallest;
}

SoakResult runSoak(const SoakSettings& settings, const std::function<void(const std::string&)>& progress) {
  SoakResult result;
  result.precedence = machine::requestHostPrecedence(settings.precedence).line;
  // hardware_concurrency may return 0 when the core count is unknown, hence the floor of one
  // thread.
  result.loadThreads =
      settings.loadThreads != 0 ? settings.loadThreads : std::max(1u, std::thread::hardware_concurrency());
  demo::DemoMachine machine(*demo::findFamily("class2"), static_cast<ULONG>(settings.rate),
                            {settings.tarvusbImage, "", ""});
  if (!machine.started() || !asiodemo::installAsioDriver(settings.tarvasiImage)) {
    BufferRun failed;
    failed.failure = machine.started() ? "tarvasi_x64 did not register" : "the device did not start";
    result.runs.push_back(failed);
    return result;
  }
  // Declared after the machine, so its threads are joined before the machine is destroyed.
  CpuLoad load(result.loadThreads);
  for (const std::int32_t buffer : settings.buffers) {
    result.runs.push_back(streamOnce(machine, settings, buffer, progress));
  }
  return result;
}

}  // namespace rtsoak
