/*
 * Answers IN transactions from a queue of data chunks and planned outcomes, in the order they were
 * pushed, and with a NAK when it is empty.
 */
#include "hardware/QueuedSource.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace hardware {

void QueuedSource::push(std::vector<BYTE> chunk) {
  std::lock_guard lock(mLock);
  mQueue.emplace_back(std::move(chunk));
}

void QueuedSource::push(EndpointOutcome outcome) {
  std::lock_guard lock(mLock);
  mQueue.emplace_back(outcome);
}

SIZE_T QueuedSource::pending() const {
  std::lock_guard lock(mLock);
  return mQueue.size();
}

EndpointResult QueuedSource::produce(const EndpointTransaction&, std::span<BYTE> buffer) {
  std::lock_guard lock(mLock);
  if (mQueue.empty()) {
    return EndpointResult::nak();
  }
  if (const auto* outcome = std::get_if<EndpointOutcome>(&mQueue.front())) {
    const EndpointResult result{*outcome, 0};
    mQueue.pop_front();
    return result;
  }
  auto& chunk = std::get<std::vector<BYTE>>(mQueue.front());
  const SIZE_T bytes = std::min(chunk.size(), buffer.size());
  // An empty chunk gives a done packet of 0 bytes; memcpy is skipped because data() may then be
  // null.
  if (bytes != 0) {
    std::memcpy(buffer.data(), chunk.data(), bytes);
  }
  // A 100-byte chunk and a 64-byte buffer give 64 bytes now and 36 next time.
  if (bytes == chunk.size()) {
    mQueue.pop_front();
  } else {
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(bytes));
  }
  return EndpointResult::done(bytes);
}

}  // namespace hardware
