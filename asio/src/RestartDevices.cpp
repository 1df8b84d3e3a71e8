/*
 * Judges by the device's identity alone; no state is kept.
 */
#include "RestartDevices.h"

#include "devices/DeviceNames.h"

bool restartsThroughReselection(const DeviceIdentity& identity) {
  return identity.isTrellisCompatible() || identity.is(DeviceKeys::V19);
}
