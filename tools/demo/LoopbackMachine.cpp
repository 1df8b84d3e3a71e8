/*
 * Brings up a simulated machine with one USB port, the driver and the looped-back device, and
 * takes the device away again at the end. The stream model is set up before the plug, so it is in
 * place when the driver starts to stream.
 */
#include "LoopbackMachine.h"

#include <cstdio>

#include "LoopbackDevice.h"
#include "frame/DriverIdentity.h"
#include "machine/Registry.h"
#include "nt/DeviceInstances.h"

namespace asiodemo {

LoopbackMachine::LoopbackMachine(hardware::FamilyKey family, ULONG sampleBytes, const std::string& tarvusbImage)
    : mFamily(hardware::familyModel(family)), mStreams(hardware::IsoStreams::attach(mFamily)) {
  loopBackWithConverters(*mStreams, mFamily, sampleBytes);
  // The totals are what is read back; the packets themselves need not be kept.
  mStreams->setLogCapacity(1);
  // The driver is installed and bound to the hardware id before the device is plugged, so that the
  // plug finds it.
  mManager.installDriver("tarvusb", tarvusbImage);
  mManager.attachPort(mController.port(0));
  const hardware::FamilyIdentity& identity = hardware::familyIdentity(family);
  char id[32];
  std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", identity.idVendor, identity.idProduct);
  mManager.bindHardwareId(machine::widen(id), "tarvusb");
  mController.port(0).plug(mFamily.device);
  // Waiting here lets started() be asked as soon as the constructor returns.
  mManager.waitForIdle();
}

LoopbackMachine::~LoopbackMachine() {
  // The unplug is worked off while the manager, the streams and the port still exist.
  mController.port(0).unplug();
  mManager.waitForIdle();
}

bool LoopbackMachine::started() const {
  return nt::enabledDeviceInterfaces(kTarvikInterfaceClass).size() == 1;
}

LoopbackMachine::Counts LoopbackMachine::counts() const {
  const auto totals = [this](hardware::EndpointUse use) {
    // A family without this endpoint counts as zero totals.
    const hardware::EndpointRole* role = mFamily.role(use);
    return role != nullptr ? mStreams->totals(role->address) : hardware::IsoTotals{};
  };
  return {totals(hardware::EndpointUse::audioIn), totals(hardware::EndpointUse::audioOut)};
}

void LoopbackMachine::clearCounts() {
  mStreams->clearLogs();
}

}  // namespace asiodemo
