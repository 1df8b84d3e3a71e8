/*
 * Assembles a simulated machine around one looped-back device and reports what started on it. The
 * constructor's order matters: drivers are installed and bound and the unit's settings stored
 * before the device is plugged, and the physical device is read once the manager is idle. The
 * start checks then query the interface list and the device's children, while the counts come from
 * the rig.
 */
#include "DemoMachine.h"

#include <cstdio>

#include "frame/DriverIdentity.h"
#include "machine/Registry.h"
#include "nt/DeviceInstances.h"
#include "nt/ZwRegistry.h"

namespace demo {
namespace {

constexpr char kTarvusb[] = "tarvusb";
constexpr char kTarvwdm[] = "tarvwdm";
constexpr char kTarvmidi[] = "tarvmidi";

std::u16string hardwareId(const hardware::FamilyIdentity& identity, const char* suffix) {
  char id[48];
  std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X%s", identity.idVendor, identity.idProduct, suffix);
  return machine::widen(id);
}

// The unit's settings key of tarvusb, for a device that reports no unit id.
std::u16string unitKey(const hardware::FamilyIdentity& identity) {
  // With four-digit ids the path is 97 characters, which fits with its terminator; snprintf would
  // cut a longer one short.
  char key[112];
  std::snprintf(key, sizeof key,
                "\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\tarvusb\\Parameters_%04X_%04X_"
                "0000000000000000",
                identity.idVendor, identity.idProduct);
  return machine::widen(key);
}

}  // namespace

DemoMachine::DemoMachine(const DemoFamily& family, ULONG rate, const DriverImages& images) : mRig(family, rate) {
  mManager.installDriver(kTarvusb, images.tarvusb);
  const hardware::FamilyIdentity& identity = hardware::familyIdentity(family.family);
  mManager.bindHardwareId(hardwareId(identity, ""), kTarvusb);
  if (family.storedOutputs != 0) {
    const std::shared_ptr<machine::RegistryKey> unit = machine::Registry::instance().create(unitKey(identity), true);
    if (unit != nullptr) {
      unit->setValue(u"OutChannels", REG_DWORD, &family.storedOutputs, sizeof family.storedOutputs);
    }
  }
  if (!images.tarvwdm.empty()) {
    mManager.installDriver(kTarvwdm, images.tarvwdm);
    mManager.bindHardwareId(u"MEDIA\\TARVIKAUDIOADAPTER", kTarvwdm);
  }
  if (!images.tarvmidi.empty()) {
    mManager.installDriver(kTarvmidi, images.tarvmidi);
    // The MIDI child of a MIDI streaming interface, or of the vendor interface that carries the MIDI.
    for (const char* suffix : {"&MIDI_", "&MI_"}) {
      // Binds &MIDI_00 to &MIDI_07 and &MI_00 to &MI_07, sixteen ids in all; a child numbered 8 or
      // above would match none of them.
      for (UCHAR number = 0; number < 8; ++number) {
        char text[16];
        std::snprintf(text, sizeof text, "%s%02X", suffix, number);
        mManager.bindHardwareId(hardwareId(identity, text), kTarvmidi);
      }
    }
  }
  usb::HubPort& port = mManager.attachPort(mController.port(0));
  mController.port(0).plug(mRig.model().device);
  mManager.waitForIdle();
  mDevice = port.physicalDevice();
}

DemoMachine::~DemoMachine() {
  // Unplugs and waits while all members still exist. They are then destroyed in reverse order: the
  // manager, the rig with its device model, the controller.
  mController.port(0).unplug();
  mManager.waitForIdle();
}

bool DemoMachine::started() const {
  // Exactly one enabled interface counts as started; none gives false, and so do two or more.
  return nt::enabledDeviceInterfaces(kTarvikInterfaceClass).size() == 1;
}

bool DemoMachine::childStarted(const char* service) const {
  if (mDevice == nullptr) {
    return false;
  }
  for (PDEVICE_OBJECT child : mManager.childrenOf(mDevice)) {
    if (mManager.serviceOf(child) == service && mManager.state(child) == pnp::DeviceState::started) {
      return true;
    }
  }
  return false;
}

}  // namespace demo
