// MMEAdapter: the adapter object of one audio child. It registers with the child through the one reusable request,
// installs the "Topology" and "Wave" subdevices, owns the two emulated DMA channels, and runs the per-period
// exchange that tarvusb calls. It is the adapter unknown the ports receive; the miniports reach it through
// IID_IMMEAdapter.
#pragma once

#include <cstdint>

#include "ks/PortClass.h"
#include "records/DeviceSettings.h"
#include "records/DriverSharedPart.h"
#include "records/HWDeviceInfo.h"
#include "records/MMEClientRecord.h"
#include "vncore/AudioSMView.h"
#include "wdmaudio/RefCountedBase.h"
#include "wdmaudio/ReqSync.h"

class MMEDMAEmulator;
class MMETopology;
class MMEWave;
struct ClientStreamSM;

inline constexpr IID IID_IMMEAdapter = {0x54A7D001, 0x6E57, 0x4D12, {0x9C, 0x1E, 0x74, 0x61, 0x72, 0x76, 0x77, 0x64}};

// The shared part of tarvusb's driver block that slot 7 of its copy of the record points to: the interface word,
// then the input ring.
class MMEAdapter final : public IUnknown, public RefCountedBase {
 public:
  static constexpr std::uint32_t kInitialBlockFrames = 256;
  static constexpr std::uint32_t kInitialRenderOffset = 2000;
  static constexpr std::uint32_t kRoundsPerPeriod = 8;
  static constexpr std::uint32_t kConfigWords = 6;

  friend MMEAdapter* createMMEAdapter(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return increment(); }
  ULONG Release() override { return decrementAndDelete(); }

  // At PASSIVE_LEVEL, once: 1 on a second call.
  NTSTATUS start(PIRP irp);
  // kind 0 topology, 1 wave, other the port class's miniport of classId.
  NTSTATUS installSubdevice(ULONG kind, PIRP irp, PCWSTR name, REFCLSID classId, PUNKNOWN* outUnknown);

  void setWave(MMEWave* wave) { mpWave = wave; }
  void setTopology(MMETopology* topology) { mpTopology = topology; }
  MMEWave* wave() const { return mpWave; }
  MMEDMAEmulator* getRenderEmulator() const { return mpRenderEmulator; }
  MMEDMAEmulator* getCaptureEmulator() const { return mpCaptureEmulator; }
  ReqSync& reqSync() { return mReqSync; }

  // Binding to the audio child.
  bool callUSBDriver(std::uint32_t code);
  static void irpControlFnc(void* context, std::uint32_t what, MMEClientRecord* record);
  static std::uint32_t USBDriverStcCallbackFnc(void* context, std::uint32_t what, std::uint32_t value);
  // Up to DISPATCH_LEVEL, from tarvusb's period service; never waits.
  static void checkExchangeDataFnc(void* context, MMEClientRecord* record);
  static void onVirtualCableIOFunction(void* context, std::int32_t** channels, std::uint32_t frames,
                                       std::uint32_t channelCount);
  void irpControl(std::uint32_t what, MMEClientRecord* record);
  std::uint32_t USBDriverStcCallback(std::uint32_t what, std::uint32_t value);
  // Under ReqSync: up to 8 blocks between tarvusb's rings and the emulators.
  void checkExchangeData(MMEClientRecord* record);
  void exchangeVirtualCable(std::int32_t** channels, std::uint32_t frames, std::uint32_t channelCount);

  // Configuration words, in ChannelSettings order.
  bool getDeviceConfig(std::uint32_t* words) const;
  std::uint32_t getDeviceRate() const;
  // The forced rate of the device, 0 when not locked.
  std::uint32_t getLockedRate() const;
  void getConfig(std::uint32_t* words) const;
  std::uint32_t getConfigRate() const { return mRecord.mConfiguration[0]; }
  // The stored configuration from the device, with the channel overrides; whether the device had one.
  bool reloadConfig();
  // Stores words (with the overrides); with apply, a configuration that differs from the device's is sent.
  bool setConfig(const std::uint32_t* words, bool apply);
  void pushConfigIfChanged();
  void publishRate();
  void onDeviceRateChanged();
  const HWDeviceInfo* getHWDeviceInfo() const { return static_cast<const HWDeviceInfo*>(mRecord.mpDeviceInfo); }
  std::uint32_t getType() const { return mRecord.mType; }
  std::uint32_t getSubDeviceID() const { return mRecord.mSubDeviceId; }
  std::uint32_t vendorId() const { return mRecord.mVendorId; }
  std::uint32_t productId() const { return mRecord.mProductId; }
  bool isAttached() const;

  // At PASSIVE_LEVEL, from the wave when its streams' running state changes.
  void setWaveRunning(bool running);
  std::uint32_t blockSize() const { return mBlockSize; }
  std::uint32_t renderOffset() const { return mRenderOffset; }

  // The record as tarvusb sees it (tests and the unregister path).
  const MMEClientRecord& record() const { return mRecord; }

 private:
  MMEAdapter(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo);
  ~MMEAdapter() override;
  // Keeps views of the render ring and the input ring, each validated when its block is first seen.
  bool bindRings(MMEClientRecord& record);
  // The capture cursor fell more than one input ring behind: the frames since were overwritten. Both directions
  // skip them and go on with the newest input.
  void skipOverwrittenInput(ClientStreamSM& renderBlock, std::uint32_t frames);
  // An entry of tarvusb's period service; false once the adapter is going.
  bool enterCall();
  void leaveCall();

  bool mStarted = false;
  MMEWave* mpWave = nullptr;
  MMETopology* mpTopology = nullptr;
  PDEVICE_OBJECT mFdo;
  PDEVICE_OBJECT mPdo;  // referenced
  MMEDMAEmulator* mpCaptureEmulator = nullptr;
  MMEDMAEmulator* mpRenderEmulator = nullptr;
  PIRP mIrp = nullptr;
  volatile LONG mCallGuard = 0;
  bool mWaveRunning = false;
  ReqSync mReqSync;
  std::uint32_t mBlockSize = kInitialBlockFrames;
  std::uint32_t mRenderOffset = kInitialRenderOffset;
  MMEClientRecord mRecord;
  volatile LONG mRetireIrp = 0;    // the child retired the request while a call used it
  volatile LONG mRebindRings = 0;  // the child attached again: validate its rings anew
  volatile LONG mCallsInFlight = 0;
  volatile LONG mClosing = 0;
  const void* mpInputBlockSeen = nullptr;
  AudioSMView mInputRing;
  const void* mpRenderBlockSeen = nullptr;
  AudioSMView mRenderRing;
};

// At PASSIVE_LEVEL: a new adapter with one reference; pdo's reference passes to it. Null when pool runs out.
MMEAdapter* createMMEAdapter(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo);
