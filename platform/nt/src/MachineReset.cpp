/*
 * Flushes pending DPCs, verifies each driver's pool, then clears driver records, registry and log.
 */
#include "nt/MachineReset.h"

#include "DpcQueue.h"
#include "DriverRecords.h"
#include "PoolLedger.h"
#include "machine/LogSink.h"
#include "machine/Registry.h"
#include "nt/PoolAccounting.h"

namespace nt {

void resetMachine() {
  if (detail::DpcQueue* queue = detail::DpcQueue::started()) {
    queue->flush();
  }
  // Must run before the records are forgotten; goes from the newest driver down to 1.
  for (auto driver = static_cast<ULONG>(detail::lastDriver()); driver > 0; --driver) {
    verifyPoolReleased(static_cast<DriverId>(driver));
  }
  detail::PoolLedger::instance().forgetDrivers();
  detail::forgetDrivers();
  machine::Registry::instance().clear();
  machine::LogSink::instance().clear();
}

}  // namespace nt
