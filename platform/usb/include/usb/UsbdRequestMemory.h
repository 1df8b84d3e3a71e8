// Memory of the requests that the USBD helpers allocate for a driver (USBD_CreateConfigurationRequestEx).
// It stands in for the kernel's non-paged pool until the helpers allocate from it; until then a driver
// frees such a request with usbdFreeRequest, not with ExFreePool.
#pragma once

#include "platform/WinTypes.h"

// Zeroed memory of that many bytes, or null.
PVOID usbdAllocateRequest(SIZE_T bytes);
// Frees memory from usbdAllocateRequest; null is accepted.
VOID usbdFreeRequest(PVOID request);
