// An endpoint source that answers from a queue that a test fills: chunks of data and planned outcomes.
#pragma once

#include <deque>
#include <mutex>
#include <variant>
#include <vector>

#include "hardware/EndpointSource.h"

namespace hardware {

class QueuedSource : public EndpointSource {
 public:
  // A chunk ends its transfer: a transaction takes at most the buffer's size of it, and the rest answers
  // the next transaction.
  void push(std::vector<BYTE> chunk);
  // The next transaction answers with this outcome (nak, stall or not responding) instead of data.
  void push(EndpointOutcome outcome);
  SIZE_T pending() const;

  // An empty queue answers nak.
  EndpointResult produce(const EndpointTransaction& transaction, std::span<BYTE> buffer) override;

 private:
  mutable std::mutex mLock;
  std::deque<std::variant<std::vector<BYTE>, EndpointOutcome>> mQueue;
};

}  // namespace hardware
