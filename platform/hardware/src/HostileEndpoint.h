// An endpoint of a hostile device: its scripted transactions (HostileEndpointRule) answered as the rules say, every
// other one passed to the family's stream on that address, or nak'd when the family has none there.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "hardware/EndpointSource.h"
#include "hardware/HostileDevice.h"
#include "hardware/StreamingEndpoint.h"

namespace hardware {

class HostileEndpoint : public EndpointSource, public EndpointSink {
 public:
  HostileEndpoint(std::shared_ptr<StreamingEndpoint> stream, std::vector<HostileEndpointRule> rules);

  EndpointResult produce(const EndpointTransaction& transaction, std::span<BYTE> buffer) override;
  EndpointResult consume(const EndpointTransaction& transaction, std::span<const BYTE> data) override;

 private:
  // The rule of the next transaction, counting it; null when none scripts it.
  const HostileEndpointRule* next();

  const std::shared_ptr<StreamingEndpoint> mStream;
  const std::vector<HostileEndpointRule> mRules;
  std::mutex mLock;
  ULONG mTransactions = 0;
};

}  // namespace hardware
