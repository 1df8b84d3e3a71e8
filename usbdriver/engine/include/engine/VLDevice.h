// tarvusb's USB function object, one per device: created by the kernel device at AddDevice, before
// START_DEVICE, and deleted after REMOVE_DEVICE. It owns the device's real-time thread, which runs from
// construction until stopThreadBank, starts again with startThreadBank, and ends at the latest in the destructor,
// before anything it reads is freed.
//
// Flags are plain bytes, written under the kernel device's dispatch lock (the failure flag also from completion
// routines) and read anywhere; the accessors take no lock and may be called up to DISPATCH_LEVEL.
#pragma once

#include "codecs/IsoCodecs.h"
#include "codecs/VnQuadPoleFilterData.h"
#include "devices/ChannelRoute.h"
#include "devices/DeviceIdentity.h"
#include "devices/Tq4xxData.h"
#include "engine/KernelThreadBank.h"
#include "engine/StreamingParams.h"
#include "kernel/ObjectList.h"
#include "kernel/PoolObject.h"
#include "nt/NtStatus.h"
#include "records/DeviceDescriptorRecord.h"
#include "vncore/AudioLoopBackQ.h"

class KernelDeviceLink;
class UsbConfiguration;
class UsbEndpoint;
class UsbInterface;
class VLDeviceFile;
struct VlDriverSM;

class VLDevice : public PoolObject {
 public:
  static constexpr ULONG kDmaAudioInBytes = 64 * 1024;
  static constexpr ULONG kPrivateDataInBytes = 64 * 1024;
  static constexpr ULONG kOutputHostBufferBytes = 256 * 1024;
  static constexpr ULONG kDeviceImageBytes = 98584;
  static constexpr ULONG kControlFiles = 4;
  static constexpr ULONG kVirtualCables = 16;
  static constexpr ULONG kLoopBackChannels = 16;
  static constexpr ULONG kVirtualCableQueues = 32;
  static constexpr ULONG kInterfaceSlots = 6;
  static constexpr ULONG kMaxChannelConfigurations = 64;
  static constexpr UCHAR kSuperSpeedMaxPacketSize0 = 9;

  // Passive level, from the kernel device's initialisation. Never fails: a buffer that cannot be allocated stays
  // null. Starts the real-time thread.
  VLDevice(VlDriverSM* driverSM, LPCWSTR serviceKeyPath, KernelDeviceLink* kernelDevice, UCHAR setupActive);
  // Passive level, when no other thread uses the object. Ends the real-time thread first.
  virtual ~VLDevice();
  VLDevice(const VLDevice&) = delete;
  VLDevice& operator=(const VLDevice&) = delete;

  // The real-time thread: started again at START_DEVICE after a stop, ended at STOP_DEVICE, REMOVE_DEVICE and
  // shutdown. Passive level; stopThreadBank must be called without the dispatch lock held.
  bool startThreadBank();
  void stopThreadBank();

  // Presence tests, at passive level under the dispatch lock.
  // Before a start and in the work thread: false once the device is known to be gone.
  bool isDevicePresent();
  // After a configuration is selected: a failed descriptor read is recorded as a hardware failure.
  void checkDeviceConnected();
  // Any level up to DISPATCH_LEVEL: records a failure of the device; a recorded STATUS_DEVICE_NOT_CONNECTED is
  // kept. Ignored while the driver is being set up.
  void onHardwareDeviceFailure(NTSTATUS status);

  // The device was deconfigured: forgets its pipes and interfaces, which went with the configuration.
  void onUnconfigure();

  // The streaming pipes, in the order their aborts go.
  enum class StreamPipe { feedback, keepAlive, isocIn, isocOut, interruptIn, interruptOut, bulkIn, bulkOut };
  static constexpr StreamPipe kStreamPipes[] = {StreamPipe::feedback, StreamPipe::keepAlive,   StreamPipe::isocIn,
                                                StreamPipe::isocOut,  StreamPipe::interruptIn, StreamPipe::interruptOut,
                                                StreamPipe::bulkIn,   StreamPipe::bulkOut};
  // Null when the configuration has no such pipe.
  UsbEndpoint* pipe(StreamPipe which) const;
  // The configuration sets the pipes it selected; null forgets one.
  void setPipe(StreamPipe which, UsbEndpoint* endpoint);

  // Streaming around a device request, at passive level under the dispatch lock. suspendStreaming answers true
  // when streaming ran and is now suspended (false above PASSIVE_LEVEL, when stopped or already suspended);
  // resumeStreaming restarts only what a suspension stopped.
  bool suspendStreaming();
  void resumeStreaming();
  // Ends streaming, suspended or running; origin names the caller in the log.
  void stopStreaming(ULONG mode, const char* origin);
  // Sets the USB 2.0 hub flag; answers 2.
  ULONG setUsb2HubConnected();
  // The configuration at index of the list, null past its end; index 0 of an empty list answers the empty
  // fallback configuration and sets bNumConfigurations to 0.
  UsbConfiguration* getConfigDescriptor(ULONG index);
  // Appends a parsed configuration (the list takes a reference); false when the list is full.
  bool addConfiguration(UsbConfiguration* configuration);

  // Sends a notification code and value to the control files; nothing without the shared block.
  void stcNotify(ULONG code, ULONG value);

  // Identity: the device descriptor's vendor, product and release.
  DeviceIdentity identity() const { return DeviceIdentity(mDeviceDescriptor); }
  // Vendor and product equal, and bcdDevice unless bcd is -1.
  bool isDevice(USHORT vendor, USHORT product, SHORT bcd) const;
  bool lacksDigitalInput() const;
  bool hasDigitalInput() const;
  bool isZelmDevice() const;
  bool isVostrelSpanholt() const;
  bool isVostrelSpanholt1() const;
  bool isVostrelSpanholt2() const;
  bool isZelm20Device() const;
  // interruptFlag (0 or 1) when a Zelm 2.0 member, else 0.
  UCHAR isZelm20IntDevice(UCHAR interruptFlag) const;
  bool isZelm210Device() const;
  // interruptFlag (0 or 1) when a Zelm 2.10 member, else 0.
  UCHAR isZelm210IntDevice(UCHAR interruptFlag) const;
  bool isZelmStereoDevice() const;
  // Zelm 2.0 or 2.10: the devices that offer streaming-mode switching.
  bool isZelm2xDevice() const;
  bool isTrellisCompatible() const;
  bool isTrellisBaseDevice() const;
  bool hasZvInterface() const;
  bool usesZvRegularMidiInterface() const;
  // A member of the bulk platform list running at high speed.
  bool isVarnelBulkDevice() const;
  // The high-speed flag for a member of the interrupt-streaming list, else 0.
  UCHAR isInterruptStreamingDevice() const;

  // Accessors.
  UCHAR isHighSpeed() const { return mbHighSpeed; }
  // At START: the bus reported a high-speed connection (flag 1) or not.
  void setHighSpeed(UCHAR flag) { mbHighSpeed = flag != 0 ? 1 : 0; }
  // The streaming-mode word on a Zelm 2.x device, else 0.
  ULONG getStreamingMode() const;
  UCHAR getCpldByte() const { return mCpldByte; }
  const DeviceDescriptorRecord& deviceDescriptor() const { return mDeviceDescriptor; }
  DeviceDescriptorRecord& deviceDescriptor() { return mDeviceDescriptor; }
  UCHAR hasHardwareFailure() const { return mbDeviceHardwareFailure; }
  NTSTATUS hardwareFailureStatus() const { return mDeviceHardwareFailureStatus; }
  UCHAR isStreamingStarted() const { return m_bStreamingStarted; }
  UCHAR isSuspended() const { return mbSuspended; }
  UCHAR isUsb2HubConnected() const { return mbUsb2HubConnected; }
  UCHAR isSetupActive() const { return mbSetupActive; }
  KernelDeviceLink* kernelDevice() const { return m_cKernelDevice; }
  VlDriverSM* driverSM() const { return mpDriverSM; }
  KernelThreadBank& threadBank() { return mThreadBank; }
  StreamingParams& streamingParams() { return mStreamingParams; }
  ObjectList* openFiles() const { return mpOpenFiles; }
  ObjectList& attachedClients() { return mAttachedClients; }
  LONG configurationCount() const { return mConfigurations.count(); }
  LONG streamBreakCount() const { return mStreamBreakCount; }
  Tq4xxData& tq4xxData() { return mTq4xxData; }

 private:
  // The CPLD byte kept in the service key's "MorvelCPLDByte" (0 when missing); passive level.
  UCHAR loadCpldByte() const;
  void storeCpldByte() const;
  void releaseResources();
  void freeBuffers();

  // Loop-back: the head queue, primed at every resume.
  AudioLoopBackQ mHeadLoopBack;
  UCHAR mTq4xxMixerState[256];
  LONG mStreamBreakCount;
  Tq4xxData mTq4xxData;
  UCHAR mSpanholtDeviceId[8];
  char mSpanholtDeviceName[32];
  LONG mStreamStartLoopCount;
  LONG mAsioFileCount;
  UCHAR mbAttachPending;
  ObjectList mAttachedClients;
  LONG mAttachedClientCount;
  // Input filters, chosen by the streaming-format set-up; a null function is off.
  VnQuadPoleFilterData mRiaaFilters[2];
  VnQuadPoleFilterFn mpRiaaFilterFns[2];
  VlDriverSM* mpDriverSM;
  ULONG mChannelConfigurationCount;
  KernelThreadBank mThreadBank;
  LONG mLevelInfoAttachCount;
  UCHAR mInputPeaks[256];
  UCHAR mOutputPeaks[256];
  UCHAR mDeviceMeters[2][64];
  ULONG mDeviceMeterIndex;
  UCHAR m_bStreamingStarted;
  StreamingParams mStreamingParams;
  IsoCodecFn mIsoOutEncoder;
  IsoCodecFn mIsoInDecoder;
  LONG* mpOutputHostBuffer;
  LONG* mpVirtualCableBuffers[kVirtualCables];
  LONG** mppVirtualCableBuffers;
  AudioLoopBackQ mChannelLoopBack[kLoopBackChannels];
  AudioLoopBackQ mVirtualCableInLoopBack[kVirtualCableQueues];
  AudioLoopBackQ mVirtualCableOutLoopBack[kVirtualCableQueues];
  DeviceDescriptorRecord mDeviceDescriptor;
  UsbEndpoint* mpIsocInPipe;
  UsbEndpoint* m_pcOutPipe;
  UsbEndpoint* mpBulkInPipe;
  UsbEndpoint* m_pcBulkOutPipe;
  UsbEndpoint* mpFeedbackPipe;
  UsbEndpoint* m_pcOutPipeKeepAlive;
  UsbEndpoint* mpStatusPipe;
  UsbEndpoint* mpInterruptInPipe;
  UsbEndpoint* mpInterruptOutPipe;
  UCHAR mbSuspended;
  UsbConfiguration* mpFallbackConfiguration;
  UsbInterface* mpInterfaces[kInterfaceSlots];
  UCHAR mbFrequencySet;
  UCHAR mbFirstStart;
  UCHAR mbUsb2HubConnected;
  ObjectList mConfigurations;
  KernelDeviceLink* m_cKernelDevice;
  LPCWSTR mpServiceKeyPath;
  UCHAR mbFirmwareUpdate;
  ULONG mFirmwareVersion;
  char mFirmwareText[16];
  volatile UCHAR mbDeviceHardwareFailure;
  volatile NTSTATUS mDeviceHardwareFailureStatus;
  UCHAR* mpDeviceImage;
  UCHAR mbFormatPending;
  char mManufacturerText[256];
  char mProductText[256];
  char mSerialNumberText[256];
  UCHAR mbHighSpeed;
  ULONG mStreamingMode;
  ObjectList* mpOpenFiles;
  const VLDeviceFile* mpMasterFile;
  VLDeviceFile* mpSingleInstanceFile;
  UCHAR mCpldByte;
  UCHAR mbCpldBusy;
  UCHAR mbInterruptStreaming;
  ChannelRoute mInputRoute;
  ChannelRoute mOutputRoute;
  VLDeviceFile* mControlFiles[kControlFiles];
  UCHAR* mpDMAAudioInBuffer;
  UCHAR* mpPrivateDataInBuffer;
  UCHAR mbStartPhase;
  UCHAR mbSetupActive;
  ULONG mBulkOutBlocksPerSecond;
  ULONG mRtsBulkInFramesPerBlock;
  ULONG mRtsBulkOutFramesPerBlock;
  ULONG mRtsCurrentFrame;
};
