/*
 * Holds the streaming timing: the heartbeat in milliseconds, the limit on outputs in flight, and
 * the packets per request derived from heartbeat and bus speed. init() must run before
 * setHeartBeatMs(), which relies on the stored speed flag.
 */
#include "engine/StreamingParams.h"

#include "platform/Interlocked.h"

namespace {

template <typename T>
T clamp(T value, T low, T high) {
  return value < low ? low : (value > high ? high : value);
}

}  // namespace

void StreamingParams::init(ULONG& usbLen, ULONG& usbNum, UCHAR highSpeed) {
  for (volatile LONG& count : mOutstanding) {
    InterlockedExchange(&count, 0);
  }
  // The arguments are references, so the caller gets the clamped values back.
  usbLen = clamp<ULONG>(usbLen, kMinHeartBeatMs, kMaxHeartBeatMs);
  usbNum = clamp<ULONG>(usbNum, kMinOutputsInFlight, kMaxOutputsInFlight);
  mUSBHeartBeatTimeMS = usbLen;
  mStreamingOMax = static_cast<LONG>(usbNum);
  mPacketsPerRequest = usbLen;
  mbHighSpeed = highSpeed;
  if (highSpeed != 0) {
    mPacketsPerRequest *= kMicroframesPerFrame;
  }
}

ULONG StreamingParams::heartBeatMs() const {
  auto* word = reinterpret_cast<volatile LONG*>(const_cast<ULONG*>(&mUSBHeartBeatTimeMS));
  // Exchanging 0 for 0 never alters the value; it serves as an interlocked read.
  return static_cast<ULONG>(InterlockedCompareExchange(word, 0, 0));
}

void StreamingParams::setHeartBeatMs(ULONG ms) {
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&mUSBHeartBeatTimeMS), static_cast<LONG>(ms));
  const ULONG packets = ms * (mbHighSpeed != 0 ? kMicroframesPerFrame : 1);
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&mPacketsPerRequest), static_cast<LONG>(packets));
}
