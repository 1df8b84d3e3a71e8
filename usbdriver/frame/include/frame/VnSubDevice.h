// VnSubDevice: what the audio and MIDI children of a VLKernelDevice share. Each child is a PDO that tarvusb
// creates at start and reports in its bus relations; its extension starts with the KeDeviceExtension header and
// this state. A child is the bottom of its stack: it completes every request itself, under the parent's dispatch
// lock, and has no lock, thread or queue of its own. The parent deletes it at its removal.
#pragma once

#include "engine/KeDeviceExtension.h"
#include "nt/Irp.h"
#include "nt/RtlString.h"

struct DriverDispatchData;

class VnSubDevice {
 public:
  using PowerOffHandler = void (*)(VnSubDevice& child);

  // The child's unnamed device object on the parent's driver object, with a zeroed extension of extensionSize
  // bytes, ready for requests; the caller constructs the extension in place and calls init. Null on failure, the
  // creation's status in status when one is given.
  static PDEVICE_OBJECT createDeviceObject(VLKernelDevice& parent, ULONG extensionSize, DEVICE_TYPE type,
                                           NTSTATUS* status = nullptr);
  // Writes the header, references the device object and clears the state.
  void init(ULONG size, PDEVICE_OBJECT deviceObject, VLKernelDevice* parent, PowerOffHandler powerOff);

  bool isStarted() const { return mStarted != 0; }
  bool isPoweredDown() const { return mPoweredDown != 0; }
  // Whether the parent listed the child in its bus relations since the child last stopped or powered down.
  bool isReported() const { return mReported != 0; }
  void markReported() { mReported = 1; }
  bool isSurpriseRemoved() const { return mSurpriseRemoved != 0; }
  void markStarted();
  void markPoweredDown();
  void markStopped();
  void markSurpriseRemoved() { mSurpriseRemoved = 1; }

  PDEVICE_OBJECT deviceObject() const { return mHeader.mpDeviceObject; }
  // Null once the child is deleted (its header cleared).
  VLKernelDevice* parent() const { return mHeader.mpKernelDevice; }

  // The plug and play answers both children share; texts come from the child's table. Completes the request.
  struct PnpTexts {
    const char* hardwareId;
    const char* instanceId;
    const char* description;
    const char* location;
  };
  NTSTATUS answerCommonPnp(PIRP irp, const PnpTexts& texts);
  // The power requests of both children. Completes the request.
  NTSTATUS onPowerIrp(DriverDispatchData& data);
  // Deletes the child's device object (the extension with it); at PASSIVE_LEVEL only, else logged and kept.
  void termSubDevice();
  // text widened into a new paged-pool string with two zero characters after it (also a one-entry multi-string);
  // the plug and play manager frees it. Null when pool is short.
  static PWSTR allocUnicodeAnswer(const char* text);

  // Completes irp with status and no information; returns status.
  static NTSTATUS complete(PIRP irp, NTSTATUS status);

 private:
  KeDeviceExtension mHeader;  // first: the dispatch routines read every extension through it
  UCHAR mReported = 0;
  UCHAR mStarted = 0;
  UCHAR mPoweredDown = 0;
  UCHAR mSurpriseRemoved = 0;
  PowerOffHandler mpPowerOff = nullptr;
};
