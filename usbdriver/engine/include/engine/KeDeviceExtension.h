// The header at the start of every tarvusb device extension: the function device's (VLKernelDevice) and the two
// children's. A request finds its owner through it, so a cleared header leaves a late request without owner.
#pragma once

#include "nt/DeviceObject.h"
#include "platform/WinTypes.h"

class VLKernelDevice;

// Device types of tarvusb's device objects; they tell the dispatch routines what an extension is.
inline constexpr DEVICE_TYPE kKernelDeviceType = 0x8002;
inline constexpr DEVICE_TYPE kAudioSubDeviceType = 0x8003;
inline constexpr DEVICE_TYPE kMidiSubDeviceType = 0x8004;

struct KeDeviceExtension {
  ULONG mExtensionSize;  // bytes of the whole extension
  PDEVICE_OBJECT mpDeviceObject;
  VLKernelDevice* mpKernelDevice;  // the owner; for the function device, itself
  // The function device's dispatch gate (frame/DispatchGate.h): requests inside and the teardown's phase. Zeroed
  // with the header, kept when the header is cleared, so that a late request still reads it.
  volatile LONG mDispatchGate;

  void setHeader(ULONG extensionSize, PDEVICE_OBJECT deviceObject, VLKernelDevice* kernelDevice);
  void clearHeader();
};
