// The pool of IRPs that the MIDI child sends its transfers with, sized for the lower device's stack.
#include "frame/VLKernelDevice.h"
#include "nt/IrpCancel.h"
#include "nt/Irql.h"

NTSTATUS VLKernelDevice::initMidiIrpPool(ULONG count) {
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    return STATUS_INVALID_LEVEL;
  }
  if (mMidiIrpCount != 0 || m_pLowerDriver == nullptr || count > kMidiIrpPoolCapacity) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  for (ULONG i = 0; i < count; ++i) {
    PIRP irp = IoAllocateIrp(m_pLowerDriver->StackSize, FALSE);
    if (irp == nullptr) {
      freeMidiIrpPool();
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    mMidiIrps[mMidiIrpCount++] = irp;
  }
  return STATUS_SUCCESS;
}

void VLKernelDevice::cancelMidiIrps() {
  for (ULONG i = 0; i < mMidiIrpCount; ++i) {
    IoCancelIrp(mMidiIrps[i]);
  }
}

void VLKernelDevice::freeMidiIrpPool() {
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    return;
  }
  for (ULONG i = 0; i < mMidiIrpCount; ++i) {
    IoFreeIrp(mMidiIrps[i]);
    mMidiIrps[i] = nullptr;
  }
  mMidiIrpCount = 0;
}
