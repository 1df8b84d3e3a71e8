// The device side of the Spanholt vendor port (interface 4): the bulk IN endpoint answers each transfer with the
// next block a test queued (an empty queue naks, so the transfer waits), and the bulk OUT endpoint records each
// transfer it receives. Either side can be given a planned outcome instead (stall, no answer).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "hardware/EndpointSource.h"
#include "hardware/FamilyModel.h"

namespace hardware {

class VendorPortEndpoints {
 public:
  // Installs the endpoints' hooks on the family's vendor port; null when the family has none.
  static std::shared_ptr<VendorPortEndpoints> attach(const FamilyModel& family);

  // The next IN transfer ends with these bytes (a block that fills whole packets ends with a zero-length one).
  void queueIn(std::vector<BYTE> block);
  // The next IN transaction answers with outcome.
  void queueIn(EndpointOutcome outcome);
  // The next OUT transfer answers with outcome and is not recorded.
  void planOut(EndpointOutcome outcome);
  // The OUT transfers received, in order.
  std::vector<std::vector<BYTE>> received() const;
  std::size_t inQueued() const;

  EndpointResult produce(std::span<BYTE> buffer);
  EndpointResult consume(std::span<const BYTE> data);

 private:
  mutable std::mutex mLock;
  std::deque<std::variant<std::vector<BYTE>, EndpointOutcome>> mIn;
  std::deque<EndpointOutcome> mOutPlans;
  std::vector<std::vector<BYTE>> mReceived;
};

}  // namespace hardware
