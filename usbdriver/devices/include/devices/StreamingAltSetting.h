// The search of a device image for a streaming alternate setting. tarvusb, the WDM adapter and the ASIO driver
// all search the image they hold with it, so they agree on what a device can stream. Pure code, any level.
#pragma once

#include "records/HWDeviceInfo.h"

// The first format entry of configuration entry configuration that has the resolution and channel count, offers
// the rate (a discrete rate, or within a range unless discreteOnly) and streams in the wanted direction. The
// counts in the image are bounded by its arrays before use, so a corrupt image is searched safely.
HWStreamingAltSetting findStreamingAltSetting(const HWDeviceInfo& image, ULONG configuration, ULONG rate,
                                              ULONG resolution, ULONG channels, bool discreteOnly, bool output);
