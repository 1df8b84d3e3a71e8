// The sizing of the isochronous requests of one stream, renewed at every resume.
#pragma once

#include "platform/WinTypes.h"

struct StreamingParams {
  static constexpr ULONG kMinHeartBeatMs = 1;
  static constexpr ULONG kMaxHeartBeatMs = 5;
  static constexpr LONG kMinOutputsInFlight = 2;
  static constexpr LONG kMaxOutputsInFlight = 4;
  static constexpr ULONG kMicroframesPerFrame = 8;

  ULONG mReserved[2] = {};
  UCHAR mbHighSpeed = 0;
  // Bus frames (ms) per audio request, changed with an interlocked exchange while requests run; a request
  // routine reads it once (heartBeatMs) and sizes and schedules its request from that one value.
  ULONG mUSBHeartBeatTimeMS = 3;
  ULONG mPacketsPerRequest = 3;  // the heart beat, times 8 at high speed
  // Isochronous requests of each kind sent and not yet completed; changed atomically.
  volatile LONG mOutstanding[4] = {};
  LONG mStreamingOMax = 3;  // isochronous output requests kept in flight

  // Clears the outstanding counters, clamps the performance words in place (usbLen to 1..5, usbNum to 2..4) and
  // sizes the requests from them.
  void init(ULONG& usbLen, ULONG& usbNum, UCHAR highSpeed);
  // Any level: the heart beat as one atomic read.
  ULONG heartBeatMs() const;
  // Any level: the heart beat and the packets per request from it, each exchanged atomically.
  void setHeartBeatMs(ULONG ms);
};
