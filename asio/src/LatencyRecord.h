// The driver's latency figures in frames: the host's buffer size, the output offset (how far ahead of the device's
// read position the output is written) and the input and output latencies reported to the host.
#pragma once

#include <cstdint>

struct LatencyRecord {
  uint32_t bufferFrames;
  uint32_t bufferSizeFlag;  // always 1
  uint32_t outputOffset;
  uint32_t inputLatency;
  uint32_t outputLatency;
};
