// AudioSubDevice: the audio child, on which the port class audio adapter loads. It exists as long as its parent.
// The adapter talks to it through internal device-control requests carrying one MMEClientRecord: it registers,
// later attaches as a streaming client, and unregisters; tarvusb calls the adapter's callbacks from its copy of
// the record. Every request runs under the parent's dispatch lock at PASSIVE_LEVEL.
#pragma once

#include "frame/VnSubDevice.h"
#include "records/MMEClientRecord.h"

struct ChannelSettings;
struct ClientStreamSM;
class KeFile;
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
  // The six configuration words of the client's record := settings.
  void storeConfiguration(const ChannelSettings& settings);

  // Under the action lock: the attachment itself (see VLKernelDevice::attachAudioSubDevice); true once the
  // client file streams from the render block.
  bool attachFile(ChannelSettings& settings);
  // Up to DISPATCH_LEVEL, inside the parent's child-call rundown: the client's exchange callback while attached.
  void exchangeData();
  // The client gave the callbacks that streaming needs.
  bool hasStreamingClient() const {
    return mRecord.mpContext != nullptr && mRecord.mpIrpControl != nullptr && mRecord.mpCheckExchangeData != nullptr;
  }
  VLDeviceFile* clientFile() const { return mpClientFile; }

  ULONG subDeviceId() const { return mSubDeviceId; }
  MmeAdapterType type() const { return mType; }
  bool isAttached() const;
  const MMEClientRecord& record() const { return mRecord; }
  const char* hardwareId() const { return mHardwareId; }
  const char* instanceId() const { return mInstanceId; }

 private:
  static void onPowerOff(VnSubDevice& child);
  NTSTATUS registerClient(MMEClientRecord* record);
  // The device's current configuration into the record's six words.
  void reportConfiguration(MMEClientRecord& record) const;
  void releaseActionLock(int path);
  // The copy's attached byte, which the period service reads from the streaming context.
  void setAttached(bool attached);
  // Deletes the client file and gives its slot of the shared block back.
  void closeFile();
  // Codes 3 and 4: the record's configuration through op, the configuration in force back into the record.
  NTSTATUS applyRecordConfiguration(MMEClientRecord* record, bool attach);

  MMEClientRecord mRecord;
  VlDriverSM* mpDriverSM;  // the device's driver block; the record holds its shared part
  VLDeviceFile* mpClientFile;
  KeFile* mpKeFile;               // the shared block's slot of the client file
  ClientStreamSM* mpRenderBlock;  // the client's output ring, read by the device model while attached
  ULONG mSubDeviceId;
  MmeAdapterType mType;
  UCHAR mVirtualCable;
  char mHardwareId[kTextBytes];
  char mDescription[kTextBytes];
  char mLocation[kTextBytes];
  char mInstanceId[kInstanceBytes];
};
