/*
 * Counts stream losses by searching the machine's log for phrases the drivers print.
 * fromMachineLog puts each piece in the given range under at most one kind of event, the first
 * that matches, and reads numbers out of some; describe and lossReports work on the finished
 * counts. A driver line that is reworded is no longer counted, so the phrases must follow the
 * drivers' text.
 */
#include "DriverLogTally.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "machine/LogSink.h"

namespace asiodemo {

namespace {

bool has(std::string_view piece, std::string_view text) {
  return piece.find(text) != std::string_view::npos;
}

// The number after text in piece; 0 when there is none.
long long numberAfter(std::string_view piece, std::string_view text) {
  const std::size_t at = piece.find(text);
  if (at == std::string_view::npos) {
    return 0;
  }
  long long value = 0;
  // sscanf needs a terminated string, which a view does not promise, so up to 24 characters are
  // copied.
  const std::string rest(piece.substr(at + text.size(), 24));
  return std::sscanf(rest.c_str(), "%lld", &value) == 1 ? value : 0;
}

}  // namespace

DriverLogTally DriverLogTally::fromMachineLog(std::size_t from, std::size_t to) {
  DriverLogTally tally;
  std::uint64_t outputSoFar = 0;
  const std::vector<std::string> log = machine::LogSink::instance().pieces();
  for (std::size_t at = from; at < log.size() && at < to; ++at) {
    const std::string_view piece = log[at];
    if (has(piece, "IsocOut packet ")) {
      ++tally.outputPacketErrors;
    } else if (has(piece, "output errors so far:")) {
      // The figure is a running total, so the largest is kept, not the sum: 4 and then 9 gives 9.
      outputSoFar = std::max<std::uint64_t>(outputSoFar, numberAfter(piece, "so far:"));
    } else if (has(piece, "VLFramePatternObserver::isocReadComplete") && has(piece, " repair len:")) {
      ++tally.inputRepairs;
      const long long received = numberAfter(piece, "len:");
      const long long expected = numberAfter(piece, "expected frames:");
      const long long repaired = numberAfter(piece, "new:");
      // Scales the received length to whole frames and adds the rest: len 98, new 192 and expected
      // 48 give 98 * 48 / 192 = 24 received, so 24 were filled in. The guard also prevents a
      // division by zero.
      if (repaired > 0 && received < repaired) {
        tally.inputRepairedFrames += static_cast<std::uint64_t>(expected - received * expected / repaired);
      }
    } else if (has(piece, " to late current:")) {
      ++tally.lateRenewals;
      // A negative figure would wrap to a huge unsigned count, so it is taken as 0.
      tally.lateLostFrames += static_cast<std::uint64_t>(std::max(0LL, numberAfter(piece, "lostFrames:")));
    } else if (has(piece, "STOPPING due to")) {
      ++tally.restarts;
    } else if (has(piece, "no free-irp found")) {
      ++tally.noFreeBlock;
    } else if (has(piece, "doBufferSwitch ... timeout")) {
      ++tally.outputReadyTimeouts;
    } else if (has(piece, "refused by the USB stack")) {
      ++tally.refusedOutput;
    } else if (has(piece, "Isoc Read Completion Unsuccess")) {
      ++tally.readFailures;
    }
  }
  // Both figures cover output errors, so the larger wins: 3 packet lines and a total of 10 give
  // 10, not 13.
  tally.outputPacketErrors = std::max(tally.outputPacketErrors, outputSoFar);
  return tally;
}

std::uint64_t DriverLogTally::lossReports() const {
  // Leaves out the output-ready timeouts and the two frame totals, which measure events already
  // counted here.
  return outputPacketErrors + inputRepairs + lateRenewals + restarts + noFreeBlock + readFailures + refusedOutput;
}

std::string DriverLogTally::describe() const {
  const struct {
    const char* name;
    std::uint64_t count;
  } counts[] = {
      {"output packet errors", outputPacketErrors},
      {"input packets repaired", inputRepairs},
      {"input frames repaired with silence", inputRepairedFrames},
      {"late renewals", lateRenewals},
      {"frames those lost", lateLostFrames},
      {"restarts", restarts},
      {"no free request", noFreeBlock},
      {"failed reads", readFailures},
      {"refused output requests", refusedOutput},
      {"output-ready timeouts", outputReadyTimeouts},
  };
  std::string text;
  for (const auto& entry : counts) {
    if (entry.count != 0) {
      text += text.empty() ? "" : ", ";
      text += entry.name;
      text += ' ';
      text += std::to_string(entry.count);
    }
  }
  return text.empty() ? "none" : text;
}

}  // namespace asiodemo
