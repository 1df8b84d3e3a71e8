// Pieces of the tests whose lower device holds every transfer until the test completes it: the kernel device whose
// lower device object is the test's stack, and a completion as the USB stack gives it.
#pragma once

#include "FakeKernelDevice.h"
#include "nt/Irql.h"
#include "testing/DeviceStack.h"

namespace heldtest {

class LowerKernelDevice : public FakeKernelDevice {
 public:
  PDEVICE_OBJECT lowerDeviceObject() override { return mLower; }
  PDEVICE_OBJECT mLower = nullptr;
};

// Completes irp with status at DISPATCH_LEVEL, as the USB stack does.
inline void completeAtDispatch(PIRP irp, NTSTATUS status) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  testkit::complete(irp, status);
  KeLowerIrql(old);
}

}  // namespace heldtest
