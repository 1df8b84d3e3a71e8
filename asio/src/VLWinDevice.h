// The link to one tarvusb device: its control file on the interface path and its "\IO_ASIO" stream file, the
// requests the driver sends, tarvusb's shared input block mapped into the process, the local output block that
// tarvusb locks while the device streams, the audio and notification threads, and the per-family copies between the
// rings and the host's buffers.
//
// The device mutex "VLDeviceMutex_<instance>" (a Win32 mutex, re-entrant for its holder) is held around open,
// close, stream start and stop, configuration changes and the settings writes; the other requests take no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "AsioBufferSet.h"
#include "DeviceAudioClient.h"
#include "RingCopies.h"
#include "VLDeviceProxy.h"
#include "devices/VostrelChannelMap.h"
#include "engine/ClientStreamSM.h"
#include "records/AsyncPortShared.h"
#include "records/DeviceControls.h"
#include "records/DeviceSettings.h"
#include "records/DispatchRecord.h"
#include "records/DriverSharedPart.h"
#include "vncore/AudioSMView.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"

struct VnIOCTL;

class VLWinDevice : public VLDeviceProxy {
 public:
  static constexpr uint32_t kMaxFrames = RingCopies::kMaxFrames;

  // sink: where the notification thread posts (the device manager); may be null.
  VLWinDevice(DeviceMessageSink* sink, const char* path, int32_t instance);
  ~VLWinDevice() override;

  // Opens the control file and reads the device's texts, image, versions and serial; false when the file does not
  // open. A device whose interface version differs is closed again and stays closed (true: it is listed).
  bool open(const char* nameFilter, const char* settingsKey);
  // Each success counts one open; close undoes one (or all, forced).
  bool openControl();
  bool openAsio();
  void closeAsio();
  void close(bool force);
  bool isOpen() const { return mControl != INVALID_HANDLE_VALUE; }
  bool isAsioOpen() const { return isOpen() && mAsio != INVALID_HANDLE_VALUE; }
  bool isCompatible() const { return !mbIncompatible; }
  int32_t openCount() const { return miOpenCount.load(); }
  HANDLE controlHandle() const { return mControl; }
  const VLString& path() const { return mPath; }
  uint64_t deviceId() const { return muDeviceId; }
  bool isHighSpeed() const { return mbHighSpeed; }
  // The channel map's active channels, one bit per channel (bit n: channel n).
  ChannelEnableFlags activeChannels() const;

  // Requests. Failures answer false, 0, -1 or the codes named; none logs.
  bool dispatch(DispatchRecord& record) const;
  bool dispatchStreaming(DispatchRecord& record) const;
  // Vendor or class control transfer; direction 0 (out) or 0x80 (in). length: in, the data bytes; out, the bytes
  // read back (in) or left (out).
  bool controlRequest(uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request, uint16_t value,
                      uint16_t index, uint16_t& length, uint8_t* data) const;
  // Status: true only when all 68 bytes came back; the channel counts are held to 32.
  bool readStatusBlock(DeviceSettings& out) const;
  // The status block read at the last open.
  const DeviceSettings& status() const { return mStatus; }
  // The class mixer block; true when tarvusb answered one with any control in it.
  bool readDeviceControls(DeviceControls& block) const override;
  bool writeDeviceControls(DeviceControls& block) const override;
  uint32_t countOtherClientsWithPid() const;
  uint32_t countClients() const;
  // 0 and the value; -998 null out, -1000 not open, -999 failed, -2000 the device reports no HID.
  int32_t hidGet(uint8_t* out) const;
  uint32_t firmwareVersion() const;
  bool hasStreamingModes() const;
  uint32_t streamingMode() const;
  uint32_t setStreamingMode(uint32_t mode) const;
  bool interruptStreamingConfigured() const;
  bool readPerformanceData(PerformanceMode& out) const;
  bool writePerformanceData(const PerformanceMode& mode) const;
  bool readBufferSizeSetting(BufferSizeSetting& out) const;
  bool writeBufferSizeSetting(BufferSizeSetting& setting) const;
  void readChannelMap();
  // The local output block's underrun counter, taken and cleared.
  uint32_t takeUnderrunCount();
  // Exclusive input: claims the shared ring's inputs for this device (or gives them back).
  bool claimExclusiveInput(bool claim) const;
  // The asynchronous vendor port: 0 done, 1 queued, 2 failed or not possible, 3 bad argument, 4 slot busy.
  using AsyncCallback = void (*)(uint64_t user, uint64_t value, int32_t code, uint32_t length);
  int32_t asyncOpen(HANDLE clientEvent);
  int32_t asyncClose();
  int32_t asyncState() const;
  // Queues a read of at most 8192 bytes into destination, which must stay valid until it is collected.
  int32_t asyncTriggerIn(uint8_t* destination, uint32_t length, uint64_t value);
  int32_t asyncTriggerOut(const uint8_t* data, uint32_t count, uint64_t value);
  // Hands each finished block to callback in ring order (code 0 done, 5 cancelled, 6 error, 2 other); false when
  // the port is not open.
  bool asyncCollectIn(AsyncCallback callback, uint64_t user);
  bool asyncCollectOut(AsyncCallback callback, uint64_t user);

  // Stream configuration and streaming.
  bool canSampleRate(uint32_t rate) const;
  bool chooseStreamConfig(uint32_t rate, bool& changed, ChannelSettings& out, const char* settingsKey) const;
  bool applyStreamConfig(const ChannelSettings& config, const char* settingsKey, DeviceSettings& status);
  bool startStreaming(DeviceAudioClient* driver, bool clearNotifications);
  bool stopStreaming();
  bool isStreaming() const { return mbStreaming.load(); }
  void initOutputSM(uint32_t triggerFrames);
  ClientStreamSM* outputBlock() const { return mpOutput; }
  // The frames of tarvusb's input ring for this device at that input channel count (a count outside 1..32 keeps a
  // stereo ring).
  uint32_t inputRingFrames(uint32_t inputs) const;
  VlDriverSharedPart* inputBlock() const { return mpMapped; }

  // The notification thread's posts for one answer of tarvusb (flags and value): a broken stream outranks a
  // performance change, which outranks the rest, while streaming.
  void postNotification(uint32_t flags, uint32_t value, bool streaming);

  // On the audio thread: the input frames ready for this device (a cursor behind the writer restarts at it), and
  // the family's copies between the rings and a host buffer half.
  uint32_t availableFrames();
  void copyInput(const AsioBufferSet& input, int32_t half, const AsioBufferSet& inputExtra);
  void copyOutput(const AsioBufferSet& output, int32_t half, uint32_t offset, const AsioBufferSet& outputExtra);

 private:
  enum class CopyFamily { plain, packed, in24In32 };

  static DWORD asioThreadProc(LPVOID parameter);
  static DWORD notifyThreadProc(LPVOID parameter);
  void threadOn();
  void threadOff();
  void notifyThreadOn();
  void notifyThreadOff();
  void apcBufferswitch();
  void pollNotification();

  bool readText(ULONG code, VLString& out) const;
  void readIdentity();
  bool takeNotification(uint32_t& flags, uint32_t& value) const;
  bool mapInputBlock();
  // A generic request record of 24 bytes for request with its two parameters; the result words zero.
  static VnIOCTL makeVnIoctl(uint32_t request, uint32_t param1, uint32_t param2);
  bool sendRegistration(HANDLE file, ULONG code, HANDLE thread, HANDLE event) const;
  bool dispatchWord(int32_t code, uint32_t& answer, uint32_t p1 = 0) const;
  // The ring is mapped and attached.
  bool inputReadable() const;
  bool outputGeometry(AudioSMView& view) const;

  DeviceMessageSink* mpSink;
  std::atomic<DeviceAudioClient*> mpDriver{nullptr};
  std::atomic<bool> mbAudioStop{false};
  std::atomic<bool> mbNotifyStop{false};
  HANDLE mAudioWake = nullptr;
  HANDLE mAudioStarted = nullptr;  // only while the thread starts
  HANDLE mAudioThread = nullptr;
  HANDLE mNotifyWake = nullptr;
  HANDLE mNotifyStarted = nullptr;
  HANDLE mNotifyThread = nullptr;
  VlDriverSharedPart* mpMapped = nullptr;
  AudioSMView mInput;  // the input ring with the geometry taken when streaming started
  uint64_t muDeviceId = 0;
  uint64_t muClaimTag;
  CopyFamily mFamily = CopyFamily::plain;
  HANDLE mControl = INVALID_HANDLE_VALUE;
  HANDLE mAsio = INVALID_HANDLE_VALUE;
  std::atomic<bool> mbStreaming{false};
  std::atomic<int32_t> miOpenCount{0};
  bool mbIncompatible = false;
  ClientStreamSM* mpOutput = nullptr;    // process pages, so that tarvusb can keep it locked
  std::unique_ptr<int32_t[]> mpScratch;  // kMaxFrames x 32 interleaved samples
  int32_t miInputOverride;
  int32_t miOutputOverride;
  // Written by the notification thread, read by the audio thread.
  std::atomic<uint32_t> muActiveInputs{0};
  std::atomic<uint32_t> muActiveOutputs{0};
  HANDLE mMutex = nullptr;
  VLString mPath;
  DeviceSettings mStatus{};
  int32_t asyncTrigger(bool in, const uint8_t* data, uint8_t* destination, uint32_t length, uint64_t value);
  bool asyncCollect(bool in, AsyncCallback callback, uint64_t user);

  AsyncPort_SM* mpAsync = nullptr;  // process pages while the port is open
  // What each IN block was asked for, kept here: the shared words are not trusted for the copy.
  uint8_t* mAsyncInDestination[AsyncRing::kBlocks] = {};
  uint32_t mAsyncInLength[AsyncRing::kBlocks] = {};
};
