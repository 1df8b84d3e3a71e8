// MidiSubDevice: the MIDI child, on which the DirectMusic adapter loads. tarvusb creates it at start when the
// device model has a MIDI interface that is not hidden. It presents a USB-style hardware id; its client registers
// a MidiRegistrationRecord with internal request code 1 and then calls tarvusb's call function directly.
// Requests run under the parent's dispatch lock at PASSIVE_LEVEL.
#pragma once

#include "frame/VnSubDevice.h"
#include "nt/SpinLock.h"
#include "records/MidiRegistrationRecord.h"

class MidiSubDevice : public VnSubDevice {
 public:
  static constexpr ULONG kTextBytes = 256;

  // The child of parent, whose device model must exist. STATUS_INVALID_PARAMETER without driver object or
  // model, else the status of the device object's creation.
  static NTSTATUS create(MidiSubDevice** child, VLKernelDevice& parent);
  // "USB\VID_vvvv&PID_pppp", then "&MI", "DI" for the regular MIDI interface, "_ii" when the interface number is
  // not 0 or a ZV interface is used; empty when all three numbers are 0. Into text, always terminated.
  static void formatHardwareId(char (&text)[kTextBytes], USHORT vendor, USHORT product, UCHAR interfaceNumber,
                               bool zvInterface, bool zvRegularMidi);
  // Deletes the child.
  void destroy();

  NTSTATUS onInternalIrp(DriverDispatchData& data);
  NTSTATUS onPnpIrp(DriverDispatchData& data);

  const char* hardwareId() const { return mHardwareId; }

 private:
  static void onPowerOff(VnSubDevice& child);
  NTSTATUS registerClient(MidiRegistrationRecord* record);

  UCHAR mHold;
  KSPIN_LOCK mSpinLock;
  char mHardwareId[kTextBytes];
  char mDescription[kTextBytes];
};

// The call function handed to the client (slot 11): 0 without a device or a registration.
std::uint32_t midiCallEntry(VLKernelDevice* device, std::uint32_t operation, std::uint32_t argument, void* buffer);
