/*
 * Splits the loopback delay into a fixed time on the bus and a converter share that depends on the
 * rate, and sets both on the streams.
 */
#include "LoopbackDevice.h"

namespace asiodemo {

namespace {

// The model's device delay at rate.
ULONG modelDeviceFrames(ULONG rate) {
  return rate >= 176400 ? 331 : rate >= 88200 ? 359 : 340;
}

ULONG busFrames(ULONG rate) {
  return kLoopbackBusFrames * rate / 1000;
}

}  // namespace

ULONG converterDelayFrames(ULONG rate) {
  const ULONG model = modelDeviceFrames(rate);
  const ULONG bus = busFrames(rate);
  // At 48000 the bus takes 96 of 340 frames, leaving 244; at 176400 it takes 352 of 331, and the
  // test keeps the unsigned difference from wrapping.
  return model > bus ? model - bus : 0;
}

ULONG deviceLoopbackFrames(ULONG rate) {
  return busFrames(rate) + converterDelayFrames(rate);
}

void loopBackWithConverters(hardware::IsoStreams& streams) {
  streams.setLoopback(kLoopbackBusFrames);
  streams.setConverterDelay(converterDelayFrames);
}

}  // namespace asiodemo
