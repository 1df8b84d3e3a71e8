/*
 * Checks that an unloaded driver left nothing behind: verifyNothingLeftAtUnload takes one count
 * per kind of resource and hands each to verifyNone, which raises a bug check if it is not zero.
 * The first leftover ends the sequence, so the order of the calls decides which kind is reported.
 */
#include "nt/UnloadChecks.h"

#include <string>

#include "nt/BugCheck.h"
#include "nt/RuleBugCheck.h"

namespace nt::detail {
namespace {

void verifyNone(ULONG_PTR count, const char* what, DriverId driver, const void* caller) {
  if (count == 0) {
    return;
  }
  bugCheck(DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS,
           "driver " + driverName(driver) + " unloaded leaving " + std::to_string(count) + " " + what,
           "nt::LoadedDriver::unload", caller, static_cast<ULONG_PTR>(driver), count);
}

}  // namespace

void verifyNothingLeftAtUnload(DriverId driver, const DRIVER_OBJECT& driverObject, const void* caller) {
  verifyNone(irpsHeldByDevicesOf(driverObject), "IRP(s) pending on its device objects", driver, caller);
  verifyNone(timersSetBy(driver), "timer(s) set", driver, caller);
  verifyNone(dpcsQueuedOrRunningOf(driver), "DPC(s) queued or running", driver, caller);
  verifyNone(systemThreadsAliveOf(driver), "system thread(s) running", driver, caller);
  verifyNone(deviceInterfacesEnabledBy(driver), "device interface(s) enabled", driver, caller);
  const LONG_PTR references = objectReferencesHeldBy(driver);
  // The balance is signed, so a negative one is passed as 0; cast directly, -1 would become a huge
  // count.
  verifyNone(references > 0 ? static_cast<ULONG_PTR>(references) : 0, "object reference(s) held", driver, caller);
}

}  // namespace nt::detail
