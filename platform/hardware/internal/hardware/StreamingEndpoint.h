// A streaming endpoint of a family model: the source of an IN endpoint and the sink of an OUT one. It
// carries no packet format of its own; the streaming code under test installs a hook that fills or reads
// the packets. Without a hook an IN transaction answers an empty packet and an OUT one is taken and counted.
#pragma once

#include <functional>
#include <mutex>
#include <span>

#include "hardware/EndpointSource.h"

namespace hardware {

class StreamingEndpoint : public EndpointSource, public EndpointSink {
 public:
  // Called from the bus's thread; never waits.
  using Producer = std::function<EndpointResult(const EndpointTransaction&, std::span<BYTE>)>;
  using Consumer = std::function<EndpointResult(const EndpointTransaction&, std::span<const BYTE>)>;

  // Null removes the hook.
  void setProducer(Producer producer);
  void setConsumer(Consumer consumer);
  // Transactions and bytes that reached the endpoint, with or without a hook.
  ULONG transactions() const;
  SIZE_T bytes() const;

  EndpointResult produce(const EndpointTransaction& transaction, std::span<BYTE> buffer) override;
  EndpointResult consume(const EndpointTransaction& transaction, std::span<const BYTE> data) override;

 private:
  void count(const EndpointResult& result);

  mutable std::mutex mLock;
  Producer mProducer;
  Consumer mConsumer;
  ULONG mTransactions = 0;
  SIZE_T mBytes = 0;
};

}  // namespace hardware
