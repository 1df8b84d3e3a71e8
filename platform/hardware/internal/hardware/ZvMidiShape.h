// A device of the maker's Zelm 2.0 platform whose ZV unit moves MIDI on a MIDI streaming interface: streaming
// interfaces 1 (output) and 2 (input) with isochronous and interrupt alternates, and on interface 3 the MIDI
// streaming interface with a bulk pipe pair. Its ZV unit moves MIDI only while the device streams.
#pragma once

#include "hardware/DeviceDescriptors.h"
#include "hardware/FamilyKey.h"
#include "hardware/FamilyModel.h"

namespace hardware {

inline constexpr FamilyKey kZvMidiFamily = FamilyKey::zelm20;
inline constexpr UCHAR kZvMidiOut = 0x03;
inline constexpr UCHAR kZvMidiIn = 0x83;
inline constexpr USHORT kZvMidiPacket = 64;

DeviceDescriptors zvMidiDescriptors();
// The family's shape with these descriptors: roles for its audio endpoints and its MIDI pair.
FamilyShape zvMidiShape();

}  // namespace hardware
