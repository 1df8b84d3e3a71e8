// The driver object that hosts create through the class factory: the ASIO interface over the device manager and
// its current device. It keeps the stream format the host sees, the host's buffer size, callbacks and channel
// buffers, and runs the buffer switches on the device's audio thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "AsioBufferSet.h"
#include "CUnknown.h"
#include "DeviceAudioClient.h"
#include "DeviceManagerOwner.h"
#include "asio/Asio.h"
#include "objects/VLString.h"
#include "records/DeviceSettings.h"

class VLDeviceManager;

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

struct LatencyRecord {
  uint32_t bufferFrames;
  uint32_t bufferSizeFlag;
  uint32_t outputOffset;
  uint32_t inputLatency;
  uint32_t outputLatency;
};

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
  DeviceAudioClient* audioClient() override { return this; }
  const ChannelSettings* streamSettings() const override { return &mSettings.mChannels; }

  uint32_t deviceTriggerFrames() const override;
  void processAvailable(VLWinDevice& device, uint32_t available) override;

  const DeviceSettings& settings() const { return mSettings; }
  bool isRestartPending() const { return mbRestartPending; }

 private:
  // False when no switch ran (not running, or nobody to call).
  bool doBufferSwitch(VLWinDevice& device, const ASIOCallbacks* callbacks);
  bool skipBufferSwitch(VLWinDevice& device);
  void fillAsioTime(ASIOTime& time) const;
  void updateLatencies();
  int32_t requestReset(int32_t flag);
  void setStreamFormat(const AsioStreamFormat* format);
  ASIOError privateCommand(AsioPrivateCommand* record);
  ASIOError controlCommand(AsioPrivateCommand& record, bool in, bool external);
  void formatChannelName(int32_t channel, bool input, char* name);
  void readStatusInto(DeviceSettings& settings);
  uint32_t currentRate() const { return mSettings.mChannels.mSampleRate; }
  VLWinDevice* currentDevice() const;
  void disposeAll();

  DeviceSettings mSettings{};
  LatencyRecord mLatencies{};
  std::unique_ptr<VLDeviceManager> mpManager;
  void* mHostWindow = nullptr;
  std::atomic<ASIOCallbacks*> mpCallbacks{nullptr};
  std::atomic<ExternalBufferSwitch> mExternalSwitch{nullptr};
  uint64_t muExternalValue = 0;
  double mAsioTimeRate = 44100.0;
  AsioBufferSet mOutputExtra;
  AsioBufferSet mInputExtra;
  AsioBufferSet mOutput{true};
  AsioBufferSet mInput;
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
  std::atomic<uint64_t> muSamplePosition{0};  // frames handed to the host since start
  std::atomic<uint64_t> muSystemTime{0};      // nanoseconds, at the last buffer switch
  VLString mSettingsKey;
  VLString mLastVendor;
  VLString mLastProduct;
};
