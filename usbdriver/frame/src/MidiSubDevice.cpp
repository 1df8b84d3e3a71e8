// The MIDI child's object: creation with its hardware id, its plug and play answers, power-off and deletion.
#include "frame/MidiSubDevice.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "engine/DriverDispatchData.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"
#include "nt/Irql.h"
#include "vncore/Trace.h"

// The object is built by placement new inside the device extension, so its memory goes without a
// destructor call. A member that needs one would stop the build here.
static_assert(std::is_trivially_destructible_v<MidiSubDevice>, "the extension goes with its device object");

namespace {

constexpr char kDescription[] = "Midi Device";
constexpr char kInstanceId[] = "ID01";

}  // namespace

// Builds the id that plug and play matches a driver against. Vendor 0x1234, product 0x0001 and
// interface 3 give USB\VID_1234&PID_0001&MI_03, or &MIDI_03 at the end with zvRegularMidi set.
// Interface 0 with neither flag gets no suffix.
void MidiSubDevice::formatHardwareId(char (&text)[kTextBytes], USHORT vendor, USHORT product, UCHAR interfaceNumber,
                                     bool zvInterface, bool zvRegularMidi) {
  text[0] = '\0';
  // With all three numbers zero there is nothing to identify, and the text stays empty.
  if (vendor == 0 && product == 0 && interfaceNumber == 0) {
    return;
  }
  int length = std::snprintf(text, kTextBytes, "USB\\VID_%04X&PID_%04X", vendor, product);
  if (interfaceNumber != 0 || zvInterface || zvRegularMidi) {
    std::snprintf(text + length, kTextBytes - length, "&MI%s_%02X", zvRegularMidi ? "DI" : "", interfaceNumber);
  }
}

// Creates the device object and builds the child in its extension. The caller's pointer stays null
// on every failure and is set only when the child is complete.
NTSTATUS MidiSubDevice::create(MidiSubDevice** child, VLKernelDevice& parent) {
  *child = nullptr;
  VLDevice* model = parent.device();
  if (parent.driverObject() == nullptr || model == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // A preset failure code, so a null device object is never reported as a success should the call
  // leave the status alone.
  NTSTATUS created = STATUS_INSUFFICIENT_RESOURCES;
  PDEVICE_OBJECT deviceObject = createDeviceObject(parent, sizeof(MidiSubDevice), kMidiSubDeviceType, &created);
  if (deviceObject == nullptr) {
    return created;
  }
  auto* midi = new (deviceObject->DeviceExtension) MidiSubDevice();
  midi->init(sizeof(MidiSubDevice), deviceObject, &parent, onPowerOff);
  midi->mHold.store(0, std::memory_order_release);
  KeInitializeSpinLock(&midi->mSpinLock);
  const UsbInterface* interface = parent.midiInterface();
  const DeviceIdentity identity = model->identity();
  formatHardwareId(midi->mHardwareId, identity.idVendor, identity.idProduct,
                   interface != nullptr ? interface->interfaceNumber() : 0, model->hasZvInterface(),
                   model->usesZvRegularMidiInterface());
  std::snprintf(midi->mDescription, kTextBytes, "%s", kDescription);
  *child = midi;
  return STATUS_SUCCESS;
}

void MidiSubDevice::destroy() {
  Core::TraceScope trace(0, "MidiSubDevice::destroy", this);
  termSubDevice();
}

// Registered through init as the power-off handler. The child is marked as powered down before the
// pending MIDI IRPs are cancelled.
void MidiSubDevice::onPowerOff(VnSubDevice& child) {
  auto& midi = static_cast<MidiSubDevice&>(child);
  Core::TraceScope trace(0, "MidiSubDevice::EventHandler_PowerOff", &midi);
  midi.parent()->checkNotMainThread("MidiSubDevice::EventHandler_PowerOff");
  midi.markPoweredDown();
  midi.parent()->cancelMidiIrps();
}

// Does the MIDI work around the common answer. The I/O count is held from start to end, so the
// parent cannot finish its removal while the child is still using it.
NTSTATUS MidiSubDevice::onPnpIrp(DriverDispatchData& data) {
  VLKernelDevice* device = data.mpKernelDevice;
  device->checkNotMainThread("MidiSubDevice::onPnpIrp");
  device->ioIncrement();
  PIRP irp = data.mpIrp;
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      // The pool serves only devices without a ZV interface. The count test keeps a second start
      // from building another pool over an existing one.
      if (!device->device()->hasZvInterface() && device->midiIrpCount() == 0 && KeGetCurrentIrql() == PASSIVE_LEVEL) {
        device->initMidiIrpPool(VLKernelDevice::kMidiIrpPoolCapacity);
      }
      break;
    case IRP_MN_REMOVE_DEVICE:
      Core::debugPrint("...REMOVE MIDI\n");
      // The client is told before the request is answered, so it can detach while the pool still
      // exists; the IRPs are cancelled and freed only afterwards.
      device->notifyMidiDetach();
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      device->cancelMidiIrps();
      break;
    default:
      break;
  }
  // The minor code is read beforehand, because the IRP may be completed inside answerCommonPnp and
  // must not be touched after that.
  const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  const NTSTATUS status = answerCommonPnp(irp, PnpTexts{mHardwareId, kInstanceId, mDescription, mDescription});
  if (minor == IRP_MN_REMOVE_DEVICE) {
    device->cancelMidiIrps();
    device->freeMidiIrpPool();
  }
  device->ioDecrement();
  return status;
}
