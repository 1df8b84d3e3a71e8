// The asynchronous vendor port's shared block in client memory, and the record of the request that opens it.
// Every word of the shared block is the client's to write; the driver treats each as untrusted.
#pragma once

#include <cstdint>

#include "platform/Layout.h"
#include "records/AsyncRing.h"

#pragma pack(push, 4)

// Block states (AsyncBlock::mStatus).
enum AsyncBlockState : std::uint32_t {
  ASYNC_STATUS_FREE = 0,
  ASYNC_STATUS_READY = 1,
  ASYNC_STATUS_TRANSMITTING = 2,
  ASYNC_STATUS_DONE = 3,
  ASYNC_STATUS_CANCELLED = 4,
  ASYNC_STATUS_ERROR = 5,
};

struct AsyncPort_SM {
  // Index words of the OUT ring and of the IN ring (AsyncRing::mIndexWords).
  enum OutWord { kOutSubmit, kOutDriver, kOutReap, kOutReserved, kOutPending };
  enum InWord { kInDriver, kInSubmit, kInReserved, kInReap, kInPending };
  // Notify states: open, closed by the driver, closed by a channel or rate change while streaming.
  static constexpr std::uint32_t kNotifyOpen = 0;
  static constexpr std::uint32_t kNotifyClosed = 1;
  static constexpr std::uint32_t kNotifyClosedByChange = 2;

  AsyncRing mOut;
  AsyncRing mIn;
  std::uint64_t mEventHandle;
  std::uint32_t mNotify;

  bool isNotify() const { return mNotify != kNotifyOpen; }
};

// The in-and-out record of VLIOCTL_VENDOR_ASYNC_OPEN.
struct cAsyncPortConnectData {
  std::uint64_t cSharedMemorySize;
  std::uint64_t cSharedMemoryPointer;
  std::uint32_t mStatus;
};

#pragma pack(pop)

LAYOUT_SIZE(AsyncPort_SM, 2103348);
LAYOUT_OFFSET(AsyncPort_SM, mOut, 0);
LAYOUT_OFFSET(AsyncPort_SM, mIn, 1051668);
LAYOUT_OFFSET(AsyncPort_SM, mEventHandle, 2103336);
LAYOUT_OFFSET(AsyncPort_SM, mNotify, 2103344);
LAYOUT_SIZE(cAsyncPortConnectData, 20);
LAYOUT_OFFSET(cAsyncPortConnectData, cSharedMemoryPointer, 8);
LAYOUT_OFFSET(cAsyncPortConnectData, mStatus, 16);
