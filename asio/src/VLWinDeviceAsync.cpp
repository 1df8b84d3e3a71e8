// VLWinDevice: the asynchronous vendor port, its two rings in an area of the process's own pages.
#include <cstring>

#include "VLWinDevice.h"
#include "frame/VlIoctlCodes.h"
#include "platform/Interlocked.h"
#include "win32/VirtualMemory.h"

namespace {

// Submits vendor transfers through two rings of blocks in an area that asyncOpen allocates and
// announces to the driver. A submission takes the block at the client index, fills it, marks it
// ready and raises the ring's pending count. Collection walks from the reap index, reports
// finished blocks to a callback in ring order and frees them for reuse. Submitting and collecting
// both need asyncState to return 4, so asyncOpen with a non-null event has to come first.
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;

}  // namespace

int32_t VLWinDevice::asyncOpen(HANDLE clientEvent) {
  if (!isOpen()) {
    return 2;
  }
  // The area outlives asyncClose, and a later open reuses it after resetting both rings.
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
  // The same record is input and output of the request, so mStatus holds the driver's answer once
  // the call succeeds.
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
  const BOOL sent =
      DeviceIoControl(mControl, VLIOCTL_VENDOR_ASYNC_CLOSE, nullptr, 0, &status, sizeof(status), &bytes, nullptr);
  // Runs whether or not the request succeeded. The exchange replaces kNotifyOpen and nothing else,
  // so a different value already in mNotify is kept.
  InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&mpAsync->mNotify),
                             static_cast<LONG>(AsyncPort_SM::kNotifyClosed), AsyncPort_SM::kNotifyOpen);
  if (!sent || status != 0) {
    return 2;
  }
  return 0;
}

int32_t VLWinDevice::asyncState() const {
  // A null client event gives 2 even with the area allocated, which makes asyncTrigger and
  // asyncCollect turn back at once.
  return mpAsync == nullptr || mpAsync->mEventHandle == 0 || mpAsync->isNotify() ? 2 : 4;
}

int32_t VLWinDevice::asyncTriggerIn(uint8_t* destination, uint32_t length, uint64_t value) {
  return asyncTrigger(true, nullptr, destination, length, value);
}

int32_t VLWinDevice::asyncTriggerOut(const uint8_t* data, uint32_t count, uint64_t value) {
  return asyncTrigger(false, data, nullptr, count, value);
}

// Returns 1 when queued, 2 when the port is not usable or the request fails, 3 for a bad buffer or
// length, and 4 when the next block is still in use.
int32_t VLWinDevice::asyncTrigger(bool in, const uint8_t* data, uint8_t* destination, uint32_t length, uint64_t value) {
  if (asyncState() != 4) {
    return 2;
  }
  if ((in ? destination == nullptr : data == nullptr) || length == 0 || length > AsyncBlock::kDataBytes) {
    return 3;
  }
  AsyncRing& ring = in ? mpAsync->mIn : mpAsync->mOut;
  uint32_t& clientIndex = ring.mIndexWords[in ? static_cast<size_t>(AsyncPort_SM::kInSubmit)
                                              : static_cast<size_t>(AsyncPort_SM::kOutSubmit)];
  const uint32_t index = clientIndex % AsyncRing::kBlocks;
  AsyncBlock& block = ring.mBlocks[index];
  // Blocks are used strictly in turn, so one that is not free means the ring is full, or its
  // oldest result is not yet collected.
  if (block.mStatus != ASYNC_STATUS_FREE) {
    return 4;
  }
  block.mLength = length;
  block.mClientValue0 = value;
  if (in) {
    block.mClientValue1 = reinterpret_cast<uintptr_t>(destination);
    // asyncCollect copies to this private pointer and length, not to the address stored in the
    // shared block.
    mAsyncInDestination[index] = destination;
    mAsyncInLength[index] = length;
  } else {
    std::memcpy(block.mData, data, length);
    block.mClientValue1 = 0;
  }
  // Must come after all other writes to the block: the interlocked exchange is a full barrier, so
  // whoever sees READY also sees the length and data.
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&block.mStatus), ASYNC_STATUS_READY);
  auto* pending =
      reinterpret_cast<volatile LONG*>(&ring.mIndexWords[in ? static_cast<size_t>(AsyncPort_SM::kInPending)
                                                            : static_cast<size_t>(AsyncPort_SM::kOutPending)]);
  // The old count decides: 0 means a request must be sent, while 2, for example, means blocks were
  // already pending and the call is skipped.
  const LONG before = InterlockedExchangeAdd(pending, 1);
  DWORD bytes = 0;
  if (before != 0 || DeviceIoControl(mControl, in ? VLIOCTL_VENDOR_ASYNC_TRIGGER_IN : VLIOCTL_VENDOR_ASYNC_TRIGGER_OUT,
                                     nullptr, 0, nullptr, 0, &bytes, nullptr)) {
    clientIndex = (index + 1) % AsyncRing::kBlocks;
    return 1;
  }
  // Undoes the submission. clientIndex has not moved, so the next attempt uses this same block.
  InterlockedExchangeAdd(pending, -1);
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&block.mStatus), ASYNC_STATUS_FREE);
  return 2;
}

bool VLWinDevice::asyncCollectIn(AsyncCallback callback, uint64_t user) {
  return asyncCollect(true, callback, user);
}

bool VLWinDevice::asyncCollectOut(AsyncCallback callback, uint64_t user) {
  return asyncCollect(false, callback, user);
}

// Returns true even if no block was finished; false means the port is not in state 4.
bool VLWinDevice::asyncCollect(bool in, AsyncCallback callback, uint64_t user) {
  if (asyncState() != 4) {
    return false;
  }
  AsyncRing& ring = in ? mpAsync->mIn : mpAsync->mOut;
  uint32_t& reapIndex =
      ring.mIndexWords[in ? static_cast<size_t>(AsyncPort_SM::kInReap) : static_cast<size_t>(AsyncPort_SM::kOutReap)];
  for (size_t walked = 0; walked < AsyncRing::kBlocks; ++walked) {
    // The modulo keeps an index read from the shared area inside mBlocks.
    const uint32_t index = reapIndex % AsyncRing::kBlocks;
    AsyncBlock& block = ring.mBlocks[index];
    const uint32_t state = block.mStatus;
    // Stops at the first unfinished block, even if later ones are done, so results come out in
    // submission order.
    if (state == ASYNC_STATUS_FREE || state == ASYNC_STATUS_READY || state == ASYNC_STATUS_TRANSMITTING) {
      break;
    }
    const uint32_t length = block.mLength;
    int32_t code = 2;
    if (state == ASYNC_STATUS_DONE) {
      code = 0;
      if (in && mAsyncInDestination[index] != nullptr) {
        // Takes the smallest of three limits: if the block reports 300 bytes and the client asked
        // for 200, 200 are copied.
        uint32_t bounded = length < mAsyncInLength[index] ? length : mAsyncInLength[index];
        bounded = bounded < AsyncBlock::kDataBytes ? bounded : static_cast<uint32_t>(AsyncBlock::kDataBytes);
        std::memcpy(mAsyncInDestination[index], block.mData, bounded);
      }
    } else if (state == ASYNC_STATUS_CANCELLED) {
      code = 5;
    } else if (state == ASYNC_STATUS_ERROR) {
      code = 6;
    }
    if (callback != nullptr) {
      callback(user, block.mClientValue0, code, code == 0 ? length : 0);
    }
    // Cleared before the block becomes free, because from then on asyncTrigger may store a new
    // destination at this index.
    if (in) {
      mAsyncInDestination[index] = nullptr;
      mAsyncInLength[index] = 0;
    }
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&block.mStatus), ASYNC_STATUS_FREE);
    reapIndex = (index + 1) % AsyncRing::kBlocks;
  }
  return true;
}
