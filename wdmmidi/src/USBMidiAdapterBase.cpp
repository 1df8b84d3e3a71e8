/*
 * Counts the references to an adapter and tears it down when the last one goes: release calls
 * term, which runs the derived class's onTerminate and then lets go of the physical device and the
 * IRP that ensureIrp allocates on demand.
 */
#include "wdmmidi/USBMidiAdapterBase.h"

#include "nt/DbgPrint.h"
#include "nt/ObjectManager.h"
#include "platform/Interlocked.h"
#include "wdmmidi/PoolObject.h"

USBMidiAdapterBase::USBMidiAdapterBase(PDEVICE_OBJECT physicalDevice) : mpPhysicalDevice(physicalDevice) {}

LONG USBMidiAdapterBase::addRef() {
  return InterlockedIncrement(&mRefCount);
}

LONG USBMidiAdapterBase::release() {
  const LONG count = InterlockedDecrement(&mRefCount);
  if (count == 0) {
    term();
    poolDelete(this);
  }
  return count;
}

void USBMidiAdapterBase::term() {
  DbgPrint("USBMidiAdapterBase::term :%p\n", this);
  if (mbTerminated) {
    return;
  }
  mbTerminated = true;
  // Comes first, while the physical device and the IRP are still held.
  onTerminate();
  if (mpPhysicalDevice != nullptr) {
    ObDereferenceObject(mpPhysicalDevice);
    mpPhysicalDevice = nullptr;
  }
  if (mpIrp != nullptr) {
    IoFreeIrp(mpIrp);
    mpIrp = nullptr;
  }
}

bool USBMidiAdapterBase::ensureIrp() {
  if (mpIrp == nullptr && mpPhysicalDevice != nullptr) {
    mpIrp = IoAllocateIrp(mpPhysicalDevice->StackSize, FALSE);
  }
  return mpIrp != nullptr;
}
