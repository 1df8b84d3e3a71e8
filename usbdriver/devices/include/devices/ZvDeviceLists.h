// The device groups of the ZV unit's pipes and of the front-panel switches and input selector.
#pragma once

#include "devices/DeviceLists.h"

namespace ZvDeviceLists {

using namespace DeviceLabels;

// clang-format off
// Controller events on the IN endpoint; front-panel switch byte by vendor request.
inline constexpr ListMember kDspModels[] = {{TQ472}, {TQ481}, {TQ4900}, {TQ4950}};
// Reads delivered to the four-byte input callback.
inline constexpr ListMember kLowRateInput[] = {
    {ModelA}, {ModelB}, {ModelD}, {ModelE}, {TQ455}, {TQ460}, {TQ4710}, {TQ4720}, {TQ4730}, {X3a}, {X3b}, {X3c}};
// Single-port packets at high speed.
inline constexpr ListMember kPort1AtHighSpeed[] = {{X4}};
inline constexpr ListMember kMerrow[] = {{Merrow}};
// Reads delivered to the one-byte input callback.
inline constexpr ListMember kHighRateInput[] = {{MiraboM52}};

// The input-select register.
inline constexpr ListMember kNoInputSelector[] = {{ModelA}, {ModelD}};
inline constexpr ListMember kUsb1ModeWritten[] = {
    {ModelB}, {TQ455}, {TQ4710}, {TQ4720}, {TQ4730}, {TQ481}, {TQ4950}, {X3a}, {X3b}, {X9}};
inline constexpr ListMember kUsb1ModeReadBack[] = {
    {ModelB}, {TQ455}, {TQ4710}, {TQ4720}, {TQ4730}, {X3a}, {X3b}, {X9}};
inline constexpr ListMember kNoMeasurementWithClockSource1[] = {{TQ481}, {TQ4950}, {TQ455}, {ModelB}};
// clang-format on

}  // namespace ZvDeviceLists
