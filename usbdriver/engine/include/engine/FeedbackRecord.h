// What a feedback completion hands to the frame pattern checks: the first word of every feedback packet of one
// request, and the count of packets. Byte 0 of a value is the device's frame count for one bus frame (signed);
// in the interval-4 form byte 1 is the count of the millisecond before. An errored packet's byte 0 is 0.
#pragma once

#include "platform/WinTypes.h"

struct FeedbackRecord {
  static constexpr ULONG kMaxValues = 40;

  ULONG mValues[kMaxValues] = {};
  ULONG mCount = 0;  // values in use; only the first kMaxValues are read

  ULONG valueCount() const { return mCount < kMaxValues ? mCount : kMaxValues; }
};
