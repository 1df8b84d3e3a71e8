// The data side of a simulated device's endpoints: a source answers IN transactions, a sink takes OUT ones.
// Streaming devices implement them with their packet formats.
#pragma once

#include <span>

#include "platform/WinTypes.h"

namespace hardware {

// When and where a transaction happens on the bus.
struct EndpointTransaction {
  UCHAR address = 0;
  ULONG frame = 0;       // bus frame, 1 ms
  UCHAR microframe = 0;  // 0 to 7 on a high-speed bus, 0 at full speed
};

enum class EndpointOutcome {
  done,           // bytes were moved (possibly 0)
  nak,            // nothing now; the host tries again later
  stall,          // the endpoint halts until its halt is cleared
  notResponding,  // no answer at all
};

struct EndpointResult {
  EndpointOutcome outcome = EndpointOutcome::done;
  SIZE_T bytes = 0;

  static EndpointResult done(SIZE_T bytes) { return {EndpointOutcome::done, bytes}; }
  static EndpointResult nak() { return {EndpointOutcome::nak, 0}; }
  static EndpointResult stall() { return {EndpointOutcome::stall, 0}; }
  static EndpointResult notResponding() { return {EndpointOutcome::notResponding, 0}; }
};

// Answers IN transactions of one endpoint: one packet of an isochronous endpoint per (micro)frame, or up to
// the buffer's size of a bulk or interrupt transfer, where fewer bytes than the buffer holds end the transfer.
class EndpointSource {
 public:
  virtual ~EndpointSource() = default;
  // Called from the bus's thread; never waits.
  virtual EndpointResult produce(const EndpointTransaction& transaction, std::span<BYTE> buffer) = 0;
};

// Takes OUT transactions of one endpoint, in the same units as EndpointSource.
class EndpointSink {
 public:
  virtual ~EndpointSink() = default;
  // Called from the bus's thread; never waits. done(bytes) tells how much the endpoint took.
  virtual EndpointResult consume(const EndpointTransaction& transaction, std::span<const BYTE> data) = 0;
};

}  // namespace hardware
