// Requests a child's partner driver sends to a tarvusb child, from the calling thread, waited for in machine time.
#pragma once

#include "nt/Irp.h"
#include "nt/Pnp.h"
#include "testing/OriginatorIrp.h"

namespace frametest {

// A plug and play request of that minor function to child; its status.
inline NTSTATUS sendChildPnp(PDEVICE_OBJECT child, UCHAR minorFunction) {
  testkit::OriginatorIrp request(child, IRP_MJ_PNP);
  IoGetNextIrpStackLocation(request.irp())->MinorFunction = minorFunction;
  request.irp()->IoStatus.Status = STATUS_NOT_SUPPORTED;
  request.send();
  request.waitForCompletion();
  return request.status();
}

// An internal request with code and userBuffer (Irp->UserBuffer) to child; its status.
inline NTSTATUS sendChildInternal(PDEVICE_OBJECT child, ULONG code, void* userBuffer) {
  testkit::OriginatorIrp request(child, IRP_MJ_INTERNAL_DEVICE_CONTROL);
  IoGetNextIrpStackLocation(request.irp())->Parameters.DeviceIoControl.IoControlCode = code;
  request.irp()->UserBuffer = userBuffer;
  request.send();
  request.waitForCompletion();
  return request.status();
}

}  // namespace frametest
