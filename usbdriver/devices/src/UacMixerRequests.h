// The class requests of the mixer to feature and selector units (wIndex unit id x 256, interface 0).
#pragma once

#include "devices/UacMixer.h"

namespace UacMixerRequests {

// Bit 7 of the request type is the direction: set for reads (0xA1, 0xC1), clear for writes (0x21,
// 0x41).
inline constexpr UCHAR kClassOut = 0x21;
inline constexpr UCHAR kClassIn = 0xA1;
inline constexpr UCHAR kVendorOut = 0x41;
inline constexpr UCHAR kVendorIn = 0xC1;
inline constexpr UCHAR kSetCur = 0x01;
inline constexpr UCHAR kGetCur = 0x81;
inline constexpr UCHAR kGetMin = 0x82;
inline constexpr UCHAR kGetMax = 0x83;
// The control selector sits in the high byte and the channel in the low byte, so kMute as it
// stands addresses channel 0.
inline constexpr USHORT kMute = 0x0100;
inline constexpr USHORT kVolume = 0x0200;

// Repeated until one call succeeds (at most kRequestRepeats); true then.
inline bool repeated(UacControlPort& port, UCHAR type, UCHAR request, USHORT value, USHORT index, void* data,
                     ULONG length) {
  // Each attempt passes the same buffer, and false is returned once the attempts are used up.
  for (ULONG attempt = 0; attempt < UacMixer::kRequestRepeats; ++attempt) {
    if (port.request(type, request, value, index, data, length)) {
      return true;
    }
  }
  return false;
}

inline void setMute(UacControlPort& port, USHORT unit, UCHAR mute) {
  repeated(port, kClassOut, kSetCur, kMute, unit, &mute, 1);
}

inline void setVolume(UacControlPort& port, USHORT unit, ULONG channel, SHORT volume) {
  // Low byte first, the reverse of readVolume: -256 is 0xFF00 and goes out as 0x00 0xFF.
  UCHAR bytes[2] = {static_cast<UCHAR>(volume & 0xFF), static_cast<UCHAR>((volume >> 8) & 0xFF)};
  repeated(port, kClassOut, kSetCur, static_cast<USHORT>(kVolume | channel), unit, bytes, sizeof bytes);
}

// Takes the input number itself, counted from 1, not the bit mask that readSelector returns.
inline void setSelector(UacControlPort& port, USHORT unit, UCHAR input) {
  repeated(port, kClassOut, kSetCur, 0, unit, &input, 1);
}

inline void vendorOut(UacControlPort& port, USHORT index, UCHAR value) {
  repeated(port, kVendorOut, 1, 0, index, &value, 1);
}

}  // namespace UacMixerRequests
