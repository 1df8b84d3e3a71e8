/*
 * Answers transactions from a list of rules chosen by transaction number, and hands the unscripted
 * ones to the wrapped stream. Both directions draw on one counter through next(), so an IN and an
 * OUT each use up a number.
 */
#include "HostileEndpoint.h"

#include <algorithm>
#include <utility>

namespace hardware {

HostileEndpoint::HostileEndpoint(std::shared_ptr<StreamingEndpoint> stream, std::vector<HostileEndpointRule> rules)
    : mStream(std::move(stream)), mRules(std::move(rules)) {}

const HostileEndpointRule* HostileEndpoint::next() {
  std::lock_guard lock(mLock);
  const ULONG transaction = mTransactions++;
  for (const HostileEndpointRule& rule : mRules) {
    // The first matching rule wins. Subtracting avoids overflow in first + count: first 3 and
    // count 2 match transactions 3 and 4.
    if (transaction >= rule.first && transaction - rule.first < rule.count) {
      return &rule;
    }
  }
  return nullptr;
}

EndpointResult HostileEndpoint::produce(const EndpointTransaction& transaction, std::span<BYTE> buffer) {
  const HostileEndpointRule* rule = next();
  if (rule == nullptr) {
    return mStream != nullptr ? mStream->produce(transaction, buffer) : EndpointResult::nak();
  }
  if (rule->outcome != EndpointOutcome::done) {
    return {rule->outcome, 0};
  }
  const SIZE_T bytes = std::min<SIZE_T>(rule->length, buffer.size());
  for (SIZE_T at = 0; at < bytes; ++at) {
    // A short pattern repeats: 3 bytes over length 8 give 0 1 2 0 1 2 0 1. An empty one sends
    // zeros.
    buffer[at] = rule->pattern.empty() ? 0 : rule->pattern[at % rule->pattern.size()];
  }
  return EndpointResult::done(bytes);
}

EndpointResult HostileEndpoint::consume(const EndpointTransaction& transaction, std::span<const BYTE> data) {
  const HostileEndpointRule* rule = next();
  if (rule == nullptr) {
    return mStream != nullptr ? mStream->consume(transaction, data) : EndpointResult::nak();
  }
  if (rule->outcome != EndpointOutcome::done) {
    return {rule->outcome, 0};
  }
  return EndpointResult::done(std::min<SIZE_T>(rule->length, data.size()));
}

}  // namespace hardware
