// The latency model: from the host's buffer size, the sample rate, the USB performance mode and the device's
// identity, firmware and interrupt streaming, the output offset and the input and output latencies in frames.
// All arithmetic is unsigned 32-bit: products and sums wrap modulo 2^32 where the figures are that large.
#pragma once

#include <cstdint>

#include "LatencyRecord.h"
#include "devices/DeviceIdentity.h"
#include "records/DeviceSettings.h"

// Fills O, I and L of record from its buffer frames.
void calcLatencies(const PerformanceMode& mode, const DeviceIdentity& identity, uint32_t firmwareVersion,
                   LatencyRecord& record, uint32_t rate, bool interruptFlag);

// 1..6 for the six pairs (1,3), (2,2), (2,3), (3,3), (4,4), (5,4) of (USB_LEN, USB_NUM), else 0.
uint32_t performanceModeIndex(const PerformanceMode& mode);
// Index 1..6 stores its pair through the range checks; another index changes nothing. The index then held.
uint32_t setPerformanceModeByIndex(PerformanceMode& mode, uint32_t index);
