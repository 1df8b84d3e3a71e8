// The bus relations of the function device: its MIDI child and its audio children, added to a list that a filter
// above may have put into the request already.
#include <cstddef>

#include "engine/KeDeviceExtension.h"
#include "frame/AudioSubDevice.h"
#include "frame/MidiSubDevice.h"
#include "frame/ServiceRegistry.h"
#include "frame/VLKernelDevice.h"
#include "nt/ObjectManager.h"
#include "nt/Pnp.h"
#include "nt/Pool.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kRelationsTag = 0x7255764c;  // "LvUr"
constexpr const char* kQueryRelations = "VLKernelDevice::ProcessPnPIRP - IRP_MN_QUERY_DEVICE_RELATIONS";

// Every child's extension starts with the header, which names its device object.
PDEVICE_OBJECT childDeviceObject(const void* child) {
  return static_cast<const KeDeviceExtension*>(child)->mpDeviceObject;
}

}  // namespace

void VLKernelDevice::reenumerateAfterSetup() {
  Core::debugPrint("IRP_MN_QUERY_DEVICE_RELATIONS Setup:%d\n", static_cast<int>(mDriverSetupActive));
  PCWSTR serviceKey = serviceKeyPath();
  if (readRegistryDword(serviceKey, u"DRIVERSETUP_REENUM", 0) != 0) {
    writeRegistryDword(serviceKey, u"DRIVERSETUP_REENUM", 0);
    mDriverSetupActive = 0;
  }
}

NTSTATUS VLKernelDevice::onQueryDeviceRelations(PIRP irp) {
  if (mDriverSetupActive != 0) {
    reenumerateAfterSetup();
  }
  if (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceRelations.Type != BusRelations) {
    return passDown(irp);
  }
  if (mDriverSetupActive != 0) {
    Core::debugPrint("...No Subdevices - mDriverSetupActive is true\n");
    return passDown(irp);
  }
  VnSubDevice* children[1 + kAudioChildSlots];
  ULONG childCount = 0;
  if (mpMidiChild != nullptr) {
    children[childCount++] = mpMidiChild;
  } else {
    Core::debugPrint("...No MIDI\n");
  }
  for (AudioSubDevice* child : mpAudioChildren) {
    if (child != nullptr) {
      children[childCount++] = child;
    }
  }
  if (childCount == 0) {
    return passDown(irp);
  }
  auto* above = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
  const ULONG aboveCount = above != nullptr ? above->Count : 0;
  const ULONG total = aboveCount + childCount;
  // Room for two more than the list holds: its null end and one to spare.
  const SIZE_T bytes = offsetof(DEVICE_RELATIONS, Objects) + (total + 2) * sizeof(PDEVICE_OBJECT);
  auto* relations = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, bytes, kRelationsTag));
  if (relations == nullptr) {
    // The list from above stays as it was; the children are reported at the next query.
    Core::debugPrint("%s no pool for %u relations\n", kQueryRelations, static_cast<unsigned>(total));
    return passDown(irp);
  }
  // The references of the list from above move into the new one.
  for (ULONG index = 0; index < aboveCount; ++index) {
    relations->Objects[index] = above->Objects[index];
  }
  if (above != nullptr) {
    ExFreePool(above);
  }
  for (ULONG index = 0; index < childCount; ++index) {
    children[index]->markReported();
    PDEVICE_OBJECT object = childDeviceObject(children[index]);
    ObReferenceObject(object);
    relations->Objects[aboveCount + index] = object;
  }
  relations->Objects[total] = nullptr;
  relations->Count = total;
  irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
  irp->IoStatus.Status = STATUS_SUCCESS;
  forwardAndWait(m_pLowerDriver, irp, true);
  return completeIrp(irp, STATUS_SUCCESS);
}
