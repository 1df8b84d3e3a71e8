// VLWinDevice: opening and closing the asynchronous vendor port over an area in the process's own pages.
#include "VLWinDevice.h"
#include "frame/VlIoctlCodes.h"
#include "platform/Interlocked.h"
#include "win32/VirtualMemory.h"

namespace {

constexpr uint32_t kStatusInvalidParameter = 0xC000000D;

}  // namespace

int32_t VLWinDevice::asyncOpen(HANDLE clientEvent) {
  if (!isOpen()) {
    return 2;
  }
  if (mpAsync == nullptr) {
    mpAsync = static_cast<AsyncPort_SM*>(
        VirtualAlloc(nullptr, sizeof(AsyncPort_SM), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (mpAsync == nullptr) {
      return 2;
    }
  }
  mpAsync->mOut.reset();
  mpAsync->mIn.reset();
  mpAsync->mNotify = AsyncPort_SM::kNotifyOpen;
  mpAsync->mEventHandle = reinterpret_cast<uintptr_t>(clientEvent);
  cAsyncPortConnectData connect{sizeof(AsyncPort_SM), reinterpret_cast<uintptr_t>(mpAsync), 0};
  DWORD bytes = 0;
  if (!DeviceIoControl(mControl, VLIOCTL_VENDOR_ASYNC_OPEN, &connect, sizeof(connect), &connect, sizeof(connect),
                       &bytes, nullptr)) {
    return 2;
  }
  // 0xC0000038: the port is attached to another file, so it is not this client's.
  return connect.mStatus == 0 ? 0 : connect.mStatus == kStatusInvalidParameter ? 3 : 2;
}

int32_t VLWinDevice::asyncClose() {
  if (!isOpen() || mpAsync == nullptr) {
    return 2;
  }
  uint32_t status = 0;
  DWORD bytes = 0;
  const BOOL sent = DeviceIoControl(mControl, VLIOCTL_VENDOR_ASYNC_CLOSE, nullptr, 0, &status, sizeof(status), &bytes,
                                    nullptr);
  InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&mpAsync->mNotify),
                             static_cast<LONG>(AsyncPort_SM::kNotifyClosed), AsyncPort_SM::kNotifyOpen);
  if (!sent || status != 0) {
    return 2;
  }
  return 0;
}
