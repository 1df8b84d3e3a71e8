// An IRP of IoAllocateIrp that a test sends to a device object as its originator: its completion routine notes
// what it saw and returns STATUS_MORE_PROCESSING_REQUIRED, so the IRP comes back and is freed with this object.
#pragma once

#include "machine/Clock.h"
#include "machine/Event.h"
#include "nt/DeviceObject.h"
#include "nt/Irp.h"
#include "nt/IrpFunctions.h"

namespace testkit {

class OriginatorIrp {
 public:
  explicit OriginatorIrp(PDEVICE_OBJECT target, UCHAR majorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL);
  // An internal device control of code with argument (Parameters.Others.Argument1).
  OriginatorIrp(PDEVICE_OBJECT target, ULONG code, PVOID argument);
  ~OriginatorIrp();
  OriginatorIrp(const OriginatorIrp&) = delete;
  OriginatorIrp& operator=(const OriginatorIrp&) = delete;

  PIRP irp() const { return mIrp; }
  NTSTATUS send();
  bool completed() const { return mCompleted.isSet(); }
  void waitForCompletion();
  // Whether the IRP came back within relative ticks of machine time.
  bool waitFor(machine::Ticks relative);

  // What the originator's routine saw.
  NTSTATUS status() const { return mStatus; }
  KIRQL irql() const { return mIrql; }
  BOOLEAN pendingReturned() const { return mPendingReturned; }
  PDEVICE_OBJECT routineDevice() const { return mRoutineDevice; }

 private:
  static NTSTATUS onCompleted(PDEVICE_OBJECT device, PIRP irp, PVOID context);

  PDEVICE_OBJECT mTarget;
  PIRP mIrp;
  machine::Event mCompleted{machine::Event::Reset::Manual, false};
  NTSTATUS mStatus = STATUS_PENDING;
  KIRQL mIrql = PASSIVE_LEVEL;
  BOOLEAN mPendingReturned = FALSE;
  PDEVICE_OBJECT mRoutineDevice = nullptr;
};

}  // namespace testkit
