/*
 * Answers questions about the pool a driver holds by asking PoolLedger, and bug checks a driver
 * that unloads while it still holds some. It also arms the ledger's injected failures.
 */
#include "nt/PoolAccounting.h"

#include "PoolLedger.h"
#include "nt/BugCheck.h"
#include "nt/RuleBugCheck.h"

namespace nt {
namespace {

constexpr size_t kReportedBlocks = 16;
// DRIVER_VERIFIER_DETECTED_VIOLATION parameter 1.
constexpr ULONG_PTR kUnloadWithPool = 0x62;

}  // namespace

PoolUsage poolUsage(DriverId driver) {
  return detail::PoolLedger::instance().usage(driver);
}

std::string poolReport(DriverId driver) {
  return detail::PoolLedger::instance().report(driver, SIZE_MAX);
}

void verifyPoolReleased(DriverId driver) {
  const PoolUsage usage = poolUsage(driver);
  // Tests the blocks and not the bytes, because a block of zero bytes is a leak too.
  if (usage.blocks == 0) {
    return;
  }
  std::string rule = "driver " + driverName(driver) + " unloaded holding " + std::to_string(usage.blocks) +
                     " pool block(s), " + std::to_string(usage.bytes) + " bytes";
  const std::string blocks = detail::PoolLedger::instance().report(driver, kReportedBlocks);
  // Relies on each line of the report ending in a newline. For "a\nb\n" start goes 0, 2, 4 and the
  // loop ends; without the last newline find would return npos and start would wrap to 0.
  for (size_t start = 0; start < blocks.size();) {
    const size_t end = blocks.find('\n', start);
    rule += "\n      " + blocks.substr(start, end - start);
    start = end + 1;
  }
  bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, rule, "nt::verifyPoolReleased", __builtin_return_address(0),
           kUnloadWithPool, static_cast<ULONG_PTR>(driver), usage.blocks, usage.bytes);
}

void failNextPoolAllocations(ULONG count) {
  detail::PoolLedger::instance().failNext(count);
}

}  // namespace nt
