// The descriptor types and class codes that the descriptor model recognises.
#pragma once

#include "platform/WinTypes.h"

namespace DescriptorCodes {

inline constexpr UCHAR kConfigurationType = 0x02;
inline constexpr UCHAR kInterfaceType = 0x04;
inline constexpr UCHAR kEndpointType = 0x05;
inline constexpr UCHAR kInterfaceAssociationType = 0x0B;
inline constexpr UCHAR kHidType = 0x21;
// The class-specific types are the standard ones plus 0x20: interface 0x04 gives 0x24, and
// endpoint 0x05 gives 0x25.
inline constexpr UCHAR kClassInterfaceType = 0x24;
inline constexpr UCHAR kClassEndpointType = 0x25;
inline constexpr UCHAR kSuperSpeedCompanionType = 0x30;

inline constexpr UCHAR kAudioClass = 1;
inline constexpr UCHAR kHidClass = 3;
inline constexpr UCHAR kVendorClass = 0xFF;
// The subclass numbers have a meaning only together with the audio class.
inline constexpr UCHAR kAudioControlSubClass = 1;
inline constexpr UCHAR kAudioStreamingSubClass = 2;
inline constexpr UCHAR kMidiStreamingSubClass = 3;
inline constexpr UCHAR kNoSubClass = 0;

inline constexpr UCHAR kFormatTypeSubtype = 2;
inline constexpr UCHAR kFormatTypeI = 1;
inline constexpr UCHAR kClockSourceSubtype = 10;

// Transfer types occupy the low two bits of an endpoint's bmAttributes, so the other bits must be
// masked off before comparing: 0x05 & 3 is 1, isochronous.
inline constexpr UCHAR kBulkTransfer = 2;
inline constexpr UCHAR kInterruptTransfer = 3;
inline constexpr UCHAR kIsochronousTransfer = 1;

}  // namespace DescriptorCodes
