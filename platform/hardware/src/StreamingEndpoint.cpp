/*
 * Moves data between a transaction and a replaceable callback, and keeps running totals of what
 * passed. Both directions follow the same path: copy the callback under the lock, run it unlocked,
 * clamp the byte count to the span, then count the result.
 */
#include "hardware/StreamingEndpoint.h"

#include <algorithm>
#include <utility>

namespace hardware {

void StreamingEndpoint::setProducer(Producer producer) {
  std::lock_guard lock(mLock);
  mProducer = std::move(producer);
}

void StreamingEndpoint::setConsumer(Consumer consumer) {
  std::lock_guard lock(mLock);
  mConsumer = std::move(consumer);
}

ULONG StreamingEndpoint::transactions() const {
  std::lock_guard lock(mLock);
  return mTransactions;
}

SIZE_T StreamingEndpoint::bytes() const {
  std::lock_guard lock(mLock);
  return mBytes;
}

EndpointResult StreamingEndpoint::produce(const EndpointTransaction& transaction, std::span<BYTE> buffer) {
  Producer producer;
  {
    std::lock_guard lock(mLock);
    // The callback runs from this copy after the lock is released, so it may call setProducer or
    // the counters without deadlocking.
    producer = mProducer;
  }
  EndpointResult result = producer ? producer(transaction, buffer) : EndpointResult::done(0);
  if (result.outcome == EndpointOutcome::done) {
    result.bytes = std::min(result.bytes, buffer.size());
  }
  count(result);
  return result;
}

EndpointResult StreamingEndpoint::consume(const EndpointTransaction& transaction, std::span<const BYTE> data) {
  Consumer consumer;
  {
    std::lock_guard lock(mLock);
    consumer = mConsumer;
  }
  // Without a consumer the data is accepted in full and dropped.
  EndpointResult result = consumer ? consumer(transaction, data) : EndpointResult::done(data.size());
  if (result.outcome == EndpointOutcome::done) {
    result.bytes = std::min(result.bytes, data.size());
  }
  count(result);
  return result;
}

void StreamingEndpoint::count(const EndpointResult& result) {
  std::lock_guard lock(mLock);
  ++mTransactions;
  // Other outcomes raise the transaction count but add no bytes.
  if (result.outcome == EndpointOutcome::done) {
    mBytes += result.bytes;
  }
}

}  // namespace hardware
