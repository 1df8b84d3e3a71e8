/*
 * Scripts both directions of a vendor port: queued blocks or outcomes answer IN transactions, and
 * OUT data is recorded unless a planned outcome comes first. Attaching connects the port to the
 * family's asyncIn and asyncOut endpoints, whose callbacks share ownership of it.
 */
#include "hardware/VendorPortEndpoints.h"

#include <algorithm>

namespace hardware {

std::shared_ptr<VendorPortEndpoints> VendorPortEndpoints::attach(const FamilyModel& family) {
  const EndpointRole* in = family.role(EndpointUse::asyncIn);
  const EndpointRole* out = family.role(EndpointUse::asyncOut);
  // Both roles and both endpoints are checked before any callback is set, so a null return leaves
  // the family untouched.
  if (in == nullptr || out == nullptr || family.endpoint(in->address) == nullptr ||
      family.endpoint(out->address) == nullptr) {
    return nullptr;
  }
  auto port = std::make_shared<VendorPortEndpoints>();
  family.endpoint(in->address)->setProducer([port](const EndpointTransaction&, std::span<BYTE> buffer) {
    return port->produce(buffer);
  });
  family.endpoint(out->address)->setConsumer([port](const EndpointTransaction&, std::span<const BYTE> data) {
    return port->consume(data);
  });
  return port;
}

void VendorPortEndpoints::queueIn(std::vector<BYTE> block) {
  std::lock_guard lock(mLock);
  mIn.emplace_back(std::move(block));
}

void VendorPortEndpoints::queueIn(EndpointOutcome outcome) {
  std::lock_guard lock(mLock);
  mIn.emplace_back(outcome);
}

void VendorPortEndpoints::planOut(EndpointOutcome outcome) {
  std::lock_guard lock(mLock);
  mOutPlans.push_back(outcome);
}

std::vector<std::vector<BYTE>> VendorPortEndpoints::received() const {
  std::lock_guard lock(mLock);
  return mReceived;
}

std::size_t VendorPortEndpoints::inQueued() const {
  std::lock_guard lock(mLock);
  return mIn.size();
}

EndpointResult VendorPortEndpoints::produce(std::span<BYTE> buffer) {
  std::lock_guard lock(mLock);
  if (mIn.empty()) {
    return EndpointResult::nak();
  }
  // A queued outcome answers exactly one transaction, with no data.
  if (const auto* outcome = std::get_if<EndpointOutcome>(&mIn.front())) {
    const EndpointResult result{*outcome, 0};
    mIn.pop_front();
    return result;
  }
  auto& block = std::get<std::vector<BYTE>>(mIn.front());
  const std::size_t taken = std::min(block.size(), buffer.size());
  std::copy_n(block.begin(), taken, buffer.begin());
  block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(taken));
  if (block.empty()) {
    mIn.pop_front();
    // A block that ends on a full buffer needs an empty transfer to mark its end. With 1024 bytes
    // and a 512-byte buffer, the calls return 512, 512 and 0. The taken != 0 test stops the empty
    // block from queueing another one.
    if (taken == buffer.size() && taken != 0) {
      mIn.emplace_front(std::vector<BYTE>{});
    }
  }
  return EndpointResult::done(taken);
}

EndpointResult VendorPortEndpoints::consume(std::span<const BYTE> data) {
  std::lock_guard lock(mLock);
  if (!mOutPlans.empty()) {
    // A plan uses up the transaction: the data is not recorded and zero bytes are reported,
    // whatever the outcome.
    const EndpointResult result{mOutPlans.front(), 0};
    mOutPlans.pop_front();
    return result;
  }
  mReceived.emplace_back(data.begin(), data.end());
  return EndpointResult::done(data.size());
}

}  // namespace hardware
