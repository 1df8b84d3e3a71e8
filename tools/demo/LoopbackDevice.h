// The simulated isochronous device the demo and the ASIO system tests stream through, its output looped back to its
// input. An input packet carries the output of the same microframe kLoopbackBusFrames bus frames before, delayed
// further by converters (ADC + DAC) so that the whole loopback is the device delay the ASIO driver's latency model
// assumes for a device of no family of its own: 340 frames below 88.2 kHz, 359 from 88.2 kHz, 331 from 176.4 kHz.
// From 176.4 kHz the bus frames alone (352 and 384 frames) exceed it: the converters add nothing there.
#pragma once

#include "hardware/FamilyModel.h"
#include "hardware/IsoStreams.h"

namespace asiodemo {

inline constexpr ULONG kLoopbackBusFrames = 2;

// Frames from an output frame on the bus to its return at rate: the bus frames' and the converters'.
ULONG deviceLoopbackFrames(ULONG rate);
// The converters' share of it.
ULONG converterDelayFrames(ULONG rate);

// Loops streams back with the converters; each audio endpoint streams the format of its alternate setting in use.
void loopBackWithConverters(hardware::IsoStreams& streams);

}  // namespace asiodemo
