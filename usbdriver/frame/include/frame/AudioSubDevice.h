// AudioSubDevice: the audio child, on which the port class audio adapter loads. It exists as long as its parent.
// The adapter talks to it through internal device-control requests carrying one MMEClientRecord: it registers,
// later attaches as a streaming client, and unregisters; tarvusb calls the adapter's callbacks from its copy of
// the record. Every request runs under the parent's dispatch lock at PASSIVE_LEVEL.
#pragma once

#include "records/MMEClientRecord.h"
#include "frame/VnSubDevice.h"

struct ClientStreamSM;
class VLDeviceFile;
class VlDriverSM;

class AudioSubDevice : public VnSubDevice {
 public:
  static constexpr ULONG kTextBytes = 256;
  static constexpr ULONG kInstanceBytes = 67;

  // The child's device object and extension; null texts take the defaults. Null on failure.
  static AudioSubDevice* create(ULONG subDeviceId, MmeAdapterType type, VlDriverSM* driverBlock, VLKernelDevice& parent,
                                const char* instanceId, const char* description, const char* hardwareId);
  // Frees what the child holds and deletes it.
  void term();
  // Sets the render block up again: 2 channels at 44100 Hz, signalled at 256 frames, not attached.
  void initAudioSM();

  NTSTATUS onInternalIrp(DriverDispatchData& data);
  NTSTATUS onPnpIrp(DriverDispatchData& data);

  // Ends the client's attachment under the parent's action lock; with removal the client is told to let go and
  // no callback reaches it afterwards. False only when the lock was busy and wait is false.
  bool detachClient(bool removal, bool wait);
  void callIrpControl(std::uint32_t what);
  // 0 when no client is registered.
  std::uint32_t callStcCallback(std::uint32_t what, std::uint32_t value);

  ULONG subDeviceId() const { return mSubDeviceId; }
  MmeAdapterType type() const { return mType; }
  bool isAttached() const { return (mRecord.mAttached & 0xFF) != 0; }
  const MMEClientRecord& record() const { return mRecord; }
  const char* hardwareId() const { return mHardwareId; }
  const char* instanceId() const { return mInstanceId; }

 private:
  static void onPowerOff(VnSubDevice& child);
  NTSTATUS registerClient(MMEClientRecord* record);
  // The device's current configuration into the record's six words.
  void reportConfiguration(MMEClientRecord& record) const;
  void releaseActionLock(int path);

  MMEClientRecord mRecord;
  VLDeviceFile* mpClientFile;
  ClientStreamSM* mpRenderBlock;  // the client's output ring, read by the device model while attached
  ULONG mSubDeviceId;
  MmeAdapterType mType;
  UCHAR mVirtualCable;
  char mHardwareId[kTextBytes];
  char mDescription[kTextBytes];
  char mLocation[kTextBytes];
  char mInstanceId[kInstanceBytes];
};
