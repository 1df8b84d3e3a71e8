// ClientStreamSM: a stream client's output block, in the client's memory and mapped by tarvusb while attached.
// The client writes its output ring, its signalling threshold, its read cursor in the shared input ring (after the
// attach) and its attach request; tarvusb sets the ring up, places the cursor and the ring's write position, adds to
// the underrun counter (interlocked) and fills the extra area. One layout in every width, no pointers. Every word is
// the client's to rewrite at any time: the kernel takes no size, count or index from it.
#pragma once

#include <cstdint>

#include "platform/Layout.h"
#include "vncore/AudioSM.h"

struct ClientStreamSM {
  static constexpr std::uint32_t kExtraAreaBytes = 2240;

  AudioSM mRing;
  std::uint32_t mTriggerFrames;   // the client is signalled when at least this many input frames are unread
  std::int32_t mReadCursor;       // in frames of the input ring; -1 while not attached
  std::uint32_t mAttachRequest;   // non-zero: the client's audio thread is registered
  std::int32_t mUnderrunCounter;  // output frames read before the client wrote them
  std::uint32_t mReserved;
  std::uint8_t mExtraArea[kExtraAreaBytes];
};
LAYOUT_SIZE(ClientStreamSM, 0x181920);
LAYOUT_ALIGN(ClientStreamSM, 4);
LAYOUT_OFFSET(ClientStreamSM, mTriggerFrames, 0x18104C);
LAYOUT_OFFSET(ClientStreamSM, mReadCursor, 0x181050);
LAYOUT_OFFSET(ClientStreamSM, mAttachRequest, 0x181054);
LAYOUT_OFFSET(ClientStreamSM, mUnderrunCounter, 0x181058);
LAYOUT_OFFSET(ClientStreamSM, mReserved, 0x18105C);
LAYOUT_OFFSET(ClientStreamSM, mExtraArea, 0x181060);
