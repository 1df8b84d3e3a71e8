// An endpoint sink that takes everything and keeps it for a test to read, unless an outcome is planned.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "hardware/EndpointSource.h"

namespace hardware {

class RecordingSink : public EndpointSink {
 public:
  struct Packet {
    EndpointTransaction transaction;
    std::vector<BYTE> data;
  };

  // The next transaction answers with this outcome (nak, stall or not responding) and is not kept.
  void plan(EndpointOutcome outcome);
  std::vector<Packet> packets() const;

  EndpointResult consume(const EndpointTransaction& transaction, std::span<const BYTE> data) override;

 private:
  mutable std::mutex mLock;
  std::deque<EndpointOutcome> mPlanned;
  std::vector<Packet> mPackets;
};

}  // namespace hardware
