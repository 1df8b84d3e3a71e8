/*
 * Allocates zeroed request memory, at least one byte, and frees it.
 */
#include "usb/UsbdRequestMemory.h"

#include <cstdlib>

PVOID usbdAllocateRequest(SIZE_T bytes) {
  return std::calloc(1, bytes == 0 ? 1 : bytes);
}

VOID usbdFreeRequest(PVOID request) {
  std::free(request);
}
