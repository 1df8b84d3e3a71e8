// The registration record of the MIDI child's client, the DirectMusic adapter: 17 pointer-sized slots, sent with
// internal request code 1 (the record at Irp->UserBuffer). The client fills slots 0-8; tarvusb answers slots 9-16
// and keeps a copy, all zero while nobody is registered. A 32-bit value sits in the low bytes of its slot.
#pragma once

#include <cstdint>

#include "platform/Layout.h"

class VLKernelDevice;

using MidiNotifyFn = void (*)(void* context, std::uint32_t type, std::uint32_t argument);
using MidiInputFn = void (*)(void* context, void* buffer);
using MidiPacketInputFn = void (*)(void* context, void* buffer, std::uint32_t bytes);
using MidiCallFn = std::uint32_t (*)(VLKernelDevice* device, std::uint32_t operation, std::uint32_t argument,
                                     void* buffer);

inline constexpr std::uint32_t kMidiInterfaceVersion = 0x200865;
inline constexpr std::uint32_t kMidiRegisterCode = 1;

// The operations of the call function.
enum USBMIDICallOp : std::uint32_t {
  kMidiOpStarted = 1,
  kMidiOpDetach = 2,
  kMidiOpPipeInformation = 3,
  kMidiOpWritePort1 = 4,
  kMidiOpWritePort2 = 5,
  kMidiOpFreeSpace = 6,
};

// The notification types.
enum MIDINotify : std::uint32_t { MIDINotify_DetachMidi = 1, MIDINotify_Started = 2, MIDINotify_ResetPorts = 3 };

struct MidiRegistrationRecord {
  MidiRegistrationRecord* mpSelf;
  void* mpContext;
  MidiNotifyFn mpNotify;
  std::uintptr_t mVersion;
  MidiInputFn mpInput8;
  MidiInputFn mpInput4;
  MidiInputFn mpInput1;
  void* mpRawInput;  // never called
  MidiPacketInputFn mpPacketInput;
  VLKernelDevice* mpKernelDevice;
  void* mpUsbDevice;  // the device object below the parent
  MidiCallFn mpCall;
  std::uintptr_t mIds;  // vendor in bits 0-15, product in bits 16-31
  std::uintptr_t mInterfaceNumber;
  std::uintptr_t mAlternateSetting;
  std::uintptr_t mInEndpoint;
  std::uintptr_t mOutEndpoint;
};
LAYOUT_SIZE(MidiRegistrationRecord, 17 * sizeof(void*));
LAYOUT_OFFSET(MidiRegistrationRecord, mpKernelDevice, 9 * sizeof(void*));
LAYOUT_OFFSET(MidiRegistrationRecord, mOutEndpoint, 16 * sizeof(void*));
