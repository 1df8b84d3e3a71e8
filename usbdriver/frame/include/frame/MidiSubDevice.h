// MidiSubDevice: the MIDI child, on which the DirectMusic adapter loads. tarvusb creates it at start when the
// device model has a MIDI interface that is not hidden. It presents a USB-style hardware id; its client registers
// a MidiRegistrationRecord with internal request code 1 and then calls tarvusb's call function directly.
// Requests run under the parent's dispatch lock at PASSIVE_LEVEL.
#pragma once

#include <atomic>

#include "frame/MidiRegistrationRecord.h"
#include "frame/VnSubDevice.h"
#include "nt/SpinLock.h"
#include "usb/Urb.h"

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

  // Sends urb down for the client's request irp, with the handles translated; the request completes with it.
  // A child that is not started answers STATUS_NO_SUCH_DEVICE; while the URBs are held the request fails with
  // STATUS_DEVICE_BUSY (at PASSIVE_LEVEL after one wait of a second).
  NTSTATUS forwardUrb(PURB urb, PIRP irp);
  // Under the dispatch lock, around a change of the device configuration: hold sets the hold and cancels the
  // pooled requests, release clears it.
  void holdUrbs();
  void releaseUrbs();
  bool isHolding() const { return mHold.load(std::memory_order_acquire) != 0; }

 private:
  static void onPowerOff(VnSubDevice& child);
  NTSTATUS registerClient(MidiRegistrationRecord* record);
  // The client's USB requests of a started child (MidiSubDeviceUsb.cpp): completed here or sent down.
  NTSTATUS onUsbRequest(PIRP irp, ULONG code);
  NTSTATUS onUrb(PIRP irp, PURB urb);
  NTSTATUS onPortStatus(PIRP irp);
  NTSTATUS answerSelectConfiguration(PIRP irp, PURB urb);
  // A MIDI streaming interface answered, an audio streaming one refused, any other sent down.
  NTSTATUS answerSelectInterface(PIRP irp, PURB urb);
  // A configuration descriptor built from the model's MIDI interface; false (nothing done) when it is to come
  // from the device.
  bool answerConfigurationDescriptor(PIRP irp, PURB urb);

  std::atomic<UCHAR> mHold;
  KSPIN_LOCK mSpinLock;
  char mHardwareId[kTextBytes];
  char mDescription[kTextBytes];
};

// The call function handed to the client (slot 11): 0 without a device or a registration.
std::uint32_t midiCallEntry(VLKernelDevice* device, std::uint32_t operation, std::uint32_t argument, void* buffer);
