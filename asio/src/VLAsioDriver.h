// The driver object that hosts create through the class factory: the ASIO interface over the device manager and
// its current device. It keeps the stream format the host sees, the host's buffer size, callbacks and channel
// buffers, and runs the buffer switches on the device's audio thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ArsConverter.h"
#include "AsioBufferSet.h"
#include "CUnknown.h"
#include "DeviceAudioClient.h"
#include "DeviceManagerOwner.h"
#include "LatencyRecord.h"
#include "VLDeviceManager.h"
#include "VLTimestampFilter.h"
#include "asio/Asio.h"
#include "objects/VLString.h"
#include "records/DeviceSettings.h"

// The fixed value that a sender of private commands puts in a record's tag.
inline constexpr int32_t kAsioPrivateCommandTag = 0x54564B31;

// future(4097): a private command and its answer; fields at fixed byte offsets, packed.
#pragma pack(push, 1)
struct AsioPrivateCommand {
  int32_t tag;
  int32_t command;
  int32_t parameter;
  uint64_t function;
  uint64_t userValue;
  int32_t result;
  uint8_t payload[776];
  uint8_t reply[8];  // command 6: the HID value
};
#pragma pack(pop)
LAYOUT_SIZE(AsioPrivateCommand, 816);
LAYOUT_OFFSET(AsioPrivateCommand, reply, 808);
LAYOUT_OFFSET(AsioPrivateCommand, function, 12);
LAYOUT_OFFSET(AsioPrivateCommand, userValue, 20);
LAYOUT_OFFSET(AsioPrivateCommand, result, 28);
LAYOUT_OFFSET(AsioPrivateCommand, payload, 32);

// future(4001): a stream format to apply.
struct AsioStreamFormat {
  int32_t rate;
  int32_t inputChannels;
  int32_t inputResolution;
  int32_t outputChannels;
  int32_t outputResolution;
  int32_t configuration;
};
LAYOUT_SIZE(AsioStreamFormat, 24);

// The external buffer switch of private command 5: (user value, buffer index, direct process).
using ExternalBufferSwitch = void (*)(uint64_t userValue, int32_t index, ASIOBool directProcess);

class VLAsioDriver final : public IASIO, public CUnknown, public DeviceManagerOwner, public DeviceAudioClient {
 public:
  explicit VLAsioDriver(IUnknown* outer);
  ~VLAsioDriver() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return owner()->AddRef(); }
  ULONG Release() override { return owner()->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  ASIOBool init(void* sysHandle) override;
  void getDriverName(char* name) override;
  int32_t getDriverVersion() override;
  void getErrorMessage(char* text) override;
  ASIOError start() override;
  ASIOError stop() override;
  ASIOError getChannels(int32_t* inputs, int32_t* outputs) override;
  ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
  ASIOError getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity) override;
  ASIOError canSampleRate(ASIOSampleRate rate) override;
  ASIOError getSampleRate(ASIOSampleRate* rate) override;
  ASIOError setSampleRate(ASIOSampleRate rate) override;
  ASIOError getClockSources(ASIOClockSource* clocks, int32_t* count) override;
  ASIOError setClockSource(int32_t index) override;
  ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* time) override;
  ASIOError getChannelInfo(ASIOChannelInfo* info) override;
  ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t frames, ASIOCallbacks* callbacks) override;
  ASIOError disposeBuffers() override;
  ASIOError controlPanel() override;
  ASIOError future(int32_t selector, void* params) override;
  ASIOError outputReady() override;

  // The device manager's reports.
  void onDeviceChanged(int flag) override;
  void onSampleRateChanged(VLWinDevice& device, uint32_t rate) override;
  void onDeviceControlsChanged() override {}
  void onPerformanceDataChanged() override;
  const char* settingsKeyPath() const override { return mSettingsKey.text(); }
  bool resumeOrStop() override;
  bool restartStream() override { return start() == ASE_OK; }
  DeviceAudioClient* audioClient() override { return this; }
  const ChannelSettings* streamSettings() const override { return &mSettings.mChannels; }

  uint32_t deviceTriggerFrames() const override;
  void processAvailable(VLWinDevice& device, uint32_t available) override;
  bool arsProcess(VLWinDevice& device) override;

  // Only 0 (off), 44100 or 96000, and never while running; false when refused or a converter did not open.
  bool setArsSampleRate(uint32_t rate);
  uint32_t arsSampleRate() const { return muArsRate; }
  // The latencies of another buffer size (the record's), rate and performance mode, the driver unchanged; the
  // status record the figures were computed from into status when given.
  void previewLatencies(uint32_t modeIndex, uint32_t rate, LatencyRecord& record, DeviceSettings* status);
  const LatencyRecord& latencies() const { return mLatencies; }

  const DeviceSettings& settings() const { return mSettings; }
  bool isRestartPending() const { return mbRestartPending; }

 private:
  // The largest host buffer offered and accepted: a power of two of at most half of the device's input ring at the
  // settings' input channel count, 32..4096.
  int32_t largestBuffer() const;
  // False when no switch ran (not running, or nobody to call).
  bool doBufferSwitch(VLWinDevice& device, const ASIOCallbacks* callbacks);
  bool skipBufferSwitch(VLWinDevice& device);
  void callBufferSwitchTimeInfo(const ASIOCallbacks& callbacks);
  // A switch's start: the time stamp and the outputReady arming; false when not running or nobody to call.
  bool beginSwitch(const ASIOCallbacks* callbacks, ExternalBufferSwitch external);
  // The host's call, then at most 3 ms for its outputReady.
  void callHost(const ASIOCallbacks* callbacks, ExternalBufferSwitch external);
  // Recomputes the latencies from the current device; with notify tells the host when they changed.
  void updateLatencies(bool notify);
  void resetTimestamps();
  void closeArsConverters();
  void resetArsTables();
  void arsBufferSwitch(const ASIOCallbacks* callbacks);
  void arsOutputBlocks(VLWinDevice& device);
  void applyArsCorrection(uint32_t statusRate);
  int32_t requestReset(int32_t flag);
  void setStreamFormat(const AsioStreamFormat* format);
  ASIOError privateCommand(AsioPrivateCommand* record);
  ASIOError controlCommand(AsioPrivateCommand& record, bool in, bool external);
  void formatChannelName(int32_t channel, bool input, char* name);
  void readStatusInto(DeviceSettings& settings);
  // The ARS rate when set, else the settings rate.
  uint32_t currentRate() const { return muArsRate != 0 ? muArsRate : mSettings.mChannels.mSampleRate; }
  // The current device, held for the caller's scope (an empty lease without a manager or device).
  VLDeviceManager::DeviceLease useDevice() const { return VLDeviceManager::DeviceLease(mpManager.get()); }
  void disposeAll();

  static constexpr int32_t kArsChannels = 16;

  DeviceSettings mSettings{};
  LatencyRecord mLatencies{};
  uint32_t muArsRate = 0;
  ArsConverterEntry maArsInput[kArsChannels] = {};
  ArsConverterEntry maArsOutput[kArsChannels] = {};
  std::unique_ptr<ArsQueuePair[]> mpArsQueues;  // kArsChannels pairs
  std::unique_ptr<VLDeviceManager> mpManager;
  void* mHostWindow = nullptr;
  std::atomic<ASIOCallbacks*> mpCallbacks{nullptr};
  std::atomic<ExternalBufferSwitch> mExternalSwitch{nullptr};
  VLTimestampFilter mTimestamps{1};
  uint64_t muExternalValue = 0;
  double mAsioTimeRate = 44100.0;  // audio thread only while running
  AsioBufferSet mOutputExtra;
  AsioBufferSet mInputExtra;
  AsioBufferSet mOutput{true};
  AsioBufferSet mInput;
  AsioBufferSet mArsInput;
  const AsioBufferSet mNoExtra;  // never allocated: the copies' "no extra set"
  int32_t maInputList[32] = {};
  int32_t maOutputList[32] = {};
  bool mbNoWindow = false;
  int32_t miBufferIndex = 0;
  int32_t miInputCount = 0;
  int32_t miOutputCount = 0;
  bool mbInitialised = false;
  std::atomic<bool> mbRunning{false};
  bool mbTimeInfoMode = false;
  char mErrorText[128] = {};
  bool mbRestartPending = false;
  bool mbHostUsed = false;
  std::atomic<int32_t> miOutputReadyState{0};
  HANDLE mOutputReadyEvent = nullptr;
  std::atomic<int32_t> miOutputReadyWaiting{0};
  VLString mSettingsKey;
  VLString mLastVendor;
  VLString mLastProduct;
};
