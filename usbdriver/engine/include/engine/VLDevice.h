// tarvusb's USB function object, one per device: created by the kernel device at AddDevice, before
// START_DEVICE, and deleted after REMOVE_DEVICE. It owns the device's real-time thread, which runs from
// construction until stopThreadBank, starts again with startThreadBank, and ends at the latest in the destructor,
// before anything it reads is freed.
//
// The stream's phase, its counts and the failure record are its StreamState. Flags are plain bytes, written under
// the kernel device's dispatch lock and read anywhere; the accessors take no lock and may be called up to
// DISPATCH_LEVEL.
#pragma once

#include <atomic>

#include "codecs/IsoCodecs.h"
#include "codecs/VnQuadPoleFilterData.h"
#include "devices/ChannelRoute.h"
#include "devices/DeviceIdentity.h"
#include "devices/PcmFormat.h"
#include "devices/Tq4xxData.h"
#include "engine/AsyncPort.h"
#include "engine/BulkAudioRB.h"
#include "engine/CodecChips.h"
#include "engine/PacketRatePattern.h"
#include "codecs/DmaCodecArgs.h"
#include "kernel/ByteFifo.h"
#include "kernel/SmallByteFifo.h"
#include "engine/FrameDiffCounter.h"
#include "engine/InterruptAudio.h"
#include "engine/IsocStreamState.h"
#include "engine/IsocPacketList.h"
#include "engine/IsocFormatChoice.h"
#include "engine/KernelThreadBank.h"
#include "engine/LevelMeters.h"
#include "engine/PeakLevels.h"
#include "engine/PipeSet.h"
#include "engine/RepeatedLog.h"
#include "engine/SpinLockCell.h"
#include "engine/StreamState.h"
#include "engine/StreamingParams.h"
#include "engine/DspMixer.h"
#include "engine/VLFramePatternObserver.h"
#include "engine/VLIsocRBPool.h"
#include "engine/ZvUnit.h"
#include "kernel/ObjectList.h"
#include "kernel/PoolObject.h"
#include "nt/Irp.h"
#include "nt/NtStatus.h"
#include "nt/SpinLock.h"
#include "platform/WinTypes.h"
#include "records/DeviceDescriptorRecord.h"
#include "records/ChannelConfiguration.h"
#include "records/ChannelSettings.h"
#include "records/HWDeviceInfo.h"
#include "records/LevelInfoBlocks.h"
#include "vncore/AudioLoopBackQ.h"
#include "vncore/AudioSMView.h"

class ByteReader;
struct ChannelEnableFlags;
class KeFile;
class KernelDeviceLink;
struct DeviceCapabilities;
struct DeviceSettings;
struct DispatchRecord;
struct CodecRegisterRecord;
struct VostrelConfigAndChannelMap;
struct Uc3FlashRecord;
struct PerformanceMode;
struct ModeSettings;
class UsbConfiguration;
class UsbEndpoint;
class UsbInterface;
class VLDeviceFile;
class VlDriverSM;

// A "\CONTROL" open's slot: its second word is the open's KeFile, the receiver of the device's notifications.
struct ControlFileRecord : PoolObject {
  ULONG mReserved;
  KeFile* mpKeFile;
};

class VLDevice : public PoolObject, public ZvUnitOwner {
 public:
  static constexpr ULONG kDmaAudioInBytes = 64 * 1024;
  static constexpr ULONG kPrivateDataInBytes = 64 * 1024;
  static constexpr ULONG kOutputHostBufferBytes = 256 * 1024;
  static constexpr ULONG kDeviceImageBytes = 98584;
  static constexpr ULONG kControlFiles = 4;
  static constexpr ULONG kVirtualCables = 16;
  static constexpr ULONG kLoopBackChannels = 16;
  static constexpr ULONG kVirtualCableQueues = 32;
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

  // The streaming pipes and interfaces of the configuration.
  using StreamPipe = ::StreamPipe;
  static constexpr const StreamPipe (&kStreamPipes)[PipeSet::kStreamPipeCount] = PipeSet::kStreamPipes;
  // Null when the configuration has no such pipe.
  UsbEndpoint* pipe(StreamPipe which) const { return mPipes.pipe(which); }
  // The configuration sets the pipes it selected; null forgets one.
  void setPipe(StreamPipe which, UsbEndpoint* endpoint) { mPipes.setPipe(which, endpoint); }
  // The configuration's family rules may name other streaming interfaces than the selection chose.
  void setStreamingInterfaces(UsbInterface* in, UsbInterface* out) {
    mPipes.setInterface(PipeSet::kInSlot, in);
    mPipes.setInterface(PipeSet::kOutSlot, out);
  }
  PipeSet& pipes() { return mPipes; }
  const PipeSet& pipes() const { return mPipes; }

  // Streaming control, at passive level under the dispatch lock unless a comment says otherwise. Every start,
  // stop and suspend logs its caller's text.
  using StreamingMode = ::StreamingMode;
  StreamingMode chooseStreamingMode() const;
  // The mode the last resume started (none after a stop).
  StreamingMode streamingModeInForce() const { return mStream.modeInForce(); }
  // Sets the device up by identity, builds the frame pattern and resumes; nothing while running or suspended.
  void startStreaming();
  // Answers true when streaming ran and is now suspended (false above PASSIVE_LEVEL, when stopped or already
  // suspended); the caller sends its request and then resumes.
  bool suspendStreaming();
  // Resets the rings, counters and request pools of the stream and starts the mode the pipes give.
  void resumeStreaming();
  // Ends streaming (the suspended flag stays); wait 0 only clears the flags and the service routine, also at
  // DISPATCH_LEVEL, and leaves the requests in flight to end by themselves.
  void stopStreaming(ULONG wait, const char* origin);
  // Cancels the bulk and interrupt requests and drains the isochronous pools (at most 100 rounds of 10 ms).
  void stopAudioRequests();
  // Any level: the started flag and the start counter; a clear that takes the counter above 200 queues the
  // recovery command.
  void setStreamingStarted(UCHAR value, const char* origin);
  // DISPATCH_LEVEL, from completion and service routines: stops without waiting and hands the recovery to the
  // real-time thread.
  void irqlOnStreamBroken(const char* origin);
  // Tells the ZV unit that streaming stopped.
  void stopControllerPort();
  // Zelm 2.x devices only (others answer 0): stores the mode and, when the validated mode changed, saves it for
  // the device that enumerates again, prepares the device for removal and has the main thread send the replug
  // request; a device that cannot be replugged keeps its mode, and one whose replug fails is started again in it.
  // Answers the mode in force.
  ULONG setStreamingMode(ULONG mode);
  // On the kernel device's main thread (argument: the VLDevice): the replug request under the dispatch lock.
  static LONG_PTR MsgFunction_StreamingModeChanged(void* device);
  // Trellis-compatible devices: the vendor request that makes the device enumerate again; true when sent.
  bool sendReplugCommand(UCHAR longWait);
  LONG streamStartLoopCount() const { return mStream.startLoopCount(); }
  // At START: the count of failed starts begins again, and the streaming mode is the one the settings hold.
  void clearStreamStartLoopCount() { mStream.clearStartLoopCount(); }
  void useStoredStreamingMode(ULONG mode) { mStreamingMode = mode; }
  // The stream-broken handling of a device that still answers: counts one break, answers the new count.
  LONG countStreamBreak() { return mStream.countStreamBreak(); }
  void clearStreamBreakCount() { mStream.clearStreamBreakCount(); }
  // At START, for the recorder: the code of the current rate (32000, 44100 or 48000 Hz); true when confirmed.
  bool setRecorderRateAtStart();
  // The mode start routines; each marks the stream started when its transfers run. Passive level.
  void isocAudioRun(ULONG token, bool outputOnly);
  void bulkAudioRun(ULONG token);
  void interruptAudioRun(ULONG token);
  // The real-time service routines of "isoc in" and "bulk audio", on the real-time thread.
  static void rtsServiceIsocIn(VLDevice* device);
  static void rtsServiceBulkOutBulkIn(VLDevice* device);
  // After every mode start: the ZV unit follows the stream.
  void zvStreamingStarted();

  // Channel settings and rate changes, at passive level under the dispatch lock.
  // Applies a client's stream format: clamped, completed and compared in place; an accepted change stops
  // streaming, is stored and saved, and is applied by a rate change, a device restart or a reconfiguration,
  // after which streaming runs again when it ran before. Answers STATUS_INVALID_PARAMETER for a resolution it
  // cannot take (nothing changed) or a rate the device does not offer (the rest applied, the rate kept),
  // STATUS_UNSUCCESSFUL when the device did not take a new rate, else STATUS_SUCCESS.
  NTSTATUS setChannels(ChannelSettings& requested);
  // Sizes the isochronous pipes for rate and sends the family's rate requests; false (and nothing changed) when
  // a pipe refuses the size or the rate is not one the device offers.
  bool setSampleRate(ULONG rate);
  // The recorder's rate code by vendor request (one device only); true when an attempt was confirmed.
  bool setRecorderSampleRate(UCHAR code);
  // The class requests of the device that takes its rates through its selector unit.
  void setRateByClassRequests();
  // When a client opens its file: the streaming alternate settings of both directions.
  void selectStreamingAlternateSettings();
  // The audio interfaces back to their idle alternate setting: their streaming pipes transfer nothing.
  void selectIdleAlternateSettings();
  // The client's request length and output requests in flight; out-of-range values keep the stored ones.
  // Answers 0; clients hear of a change.
  ULONG onSetPerformanceData(const PerformanceMode& pair);
  // Sizes a streaming pipe's transfers for rate (0: the current rate); true.
  bool setPipeTransferSize(UsbEndpoint* pipe, ULONG rate);
  // The device offers rate: a format of its image names it (discrete or in a range); with no image filled, one of
  // the standard rates from 32000 to 192000 Hz.
  bool offersRate(ULONG rate) const;
  // Channel counts held to 0..32.
  static ULONG clampChannels(ULONG channels);
  // The selector values of the rate class requests (the device-controls setter keeps them).
  void setRateSelectors(ULONG first, ULONG second) {
    mRateSelectors[0] = first;
    mRateSelectors[1] = second;
  }
  // The frame pattern and the output-lead watchdog.
  // Passive level, at a rate change and before a start: the pattern for the rate and both directions' bytes per
  // sample and wire channels, at the device's speed and for its identity.
  void initFramePattern(ULONG rate, ULONG inBytesPerSample, ULONG inWireChannels, ULONG outBytesPerSample,
                        ULONG outWireChannels);
  // Up to DISPATCH_LEVEL, from the observer when a received stream locks its pattern: clears the recovery counts.
  void onFramepatternLocked();
  VLFramePatternObserver& framePattern() { return mFramePattern; }
  FrameDiffCounter& frameDiffCounter() { return mFrameDiffCounter; }
  // Sets the USB 2.0 hub flag; answers 2.
  ULONG setUsb2HubConnected();
  // The configuration at index of the list, null past its end; index 0 of an empty list answers the empty
  // fallback configuration and sets bNumConfigurations to 0.
  UsbConfiguration* getConfigDescriptor(ULONG index);
  // Appends a parsed configuration (the list takes a reference); false when the list is full.
  bool addConfiguration(UsbConfiguration* configuration);

  // Descriptor reading and the device image, at passive level under the dispatch lock.
  // Before the descriptors are read again: releases the configurations read before and forgets every pointer
  // into them (interfaces and pipes), so that the new reading replaces the old tree.
  void clearConfigurations();
  // Reads one configuration descriptor set (min(wTotalLength, bytes held) of it), patches, parses, corrects and
  // appends it. False when the reader holds no data, the set does not parse or the list is full.
  bool readConfiguration(ByteReader& reader, const DeviceCapabilities& capabilities);
  // The stored channel counts that T07, T08 (2 and 2) and X17 (one direction's count for both) take with their
  // descriptors.
  void applyStoredChannelEdits();
  // Filters over the Type-I formats of every alternate setting of every audio-streaming interface.
  void clearFormatsWithChannels(ULONG channels);
  void clearFormatsWithResolution(ULONG bits);
  // Zeroes the first discrete rate equal to rate; clears a range format that contains it.
  void removeSampleRate(ULONG rate);
  // One-channel formats become two-channel formats.
  void promoteMonoFormats();
  // Clears the image and fills it from the configurations read.
  void getHWDeviceInfo(HWDeviceInfo& image);
  // The image this object keeps (null when it could not be allocated); filled again first when refresh is set.
  const HWDeviceInfo* getDeviceInfoRecord(bool refresh);

  // The channel-configuration table, at passive level under the dispatch lock.
  // Appends a combination that passes the bandwidth check (bytes per millisecond per direction and in total;
  // a limit of 0 is none); refused when full, a duplicate or without channels.
  bool addChannelConfiguration(ULONG rate, ULONG inChannels, ULONG inResolution, ULONG outChannels,
                               ULONG outResolution, LONG perDirectionLimit, LONG totalLimit);
  // The resolution of a direction without channels is taken as 16.
  bool hasChannelConfiguration(ULONG rate, ULONG inChannels, ULONG inResolution, ULONG outChannels,
                               ULONG outResolution) const;
  void clearChannelConfigurations() { mChannelConfigurationCount = 0; }
  // After every configuration is read: the family's table, then the kept image filled again; false without one.
  bool buildChannelConfigurations();
  ULONG channelConfigurationCount() const { return mChannelConfigurationCount; }
  // Entry index, or null when index is not below the count.
  const ChannelConfiguration* channelConfigurationAt(ULONG index) const;

  // Interface selection, at passive level under the dispatch lock: the configuration index, the control, HID,
  // vendor and streaming interfaces and the alternate settings for the channel settings, which it settles and
  // writes back. False only while the device is being removed or without the configuration the device needs.
  bool selectInterfaces(ChannelSettings& channels, const DeviceCapabilities& capabilities);
  UsbInterface* controlInterface() const { return mPipes.interfaceAt(PipeSet::kControlSlot); }
  UsbInterface* inInterface() const { return mPipes.interfaceAt(PipeSet::kInSlot); }
  UsbInterface* outInterface() const { return mPipes.interfaceAt(PipeSet::kOutSlot); }
  UsbInterface* hidInterface() const { return mPipes.interfaceAt(PipeSet::kHidSlot); }
  UsbInterface* vendorInterface() const { return mPipes.interfaceAt(PipeSet::kVendorSlot); }
  UsbEndpoint* outPipeKeepAlive() const { return mPipes.pipe(StreamPipe::keepAlive); }
  UCHAR clockSourceId() const { return mPipes.clockSourceId(); }

  // Up to DISPATCH_LEVEL: posts a notification code and value to every generic file of the shared block and to
  // the KeFile of every control slot; nothing but a log line without the shared block.
  void stcNotify(ULONG code, ULONG value);

  // Client files, at PASSIVE_LEVEL under the dispatch lock.
  // A new stream file of kind 1, 2 or 3 for keFile in the open-file list; null for another kind, a second
  // single-instance file, no memory or a full list (64 files).
  VLDeviceFile* createFile(KeFile* keFile, ULONG kind, ULONG subDeviceId);
  // Detaches the file, takes it out of both lists and frees it; null or a file not in the list changes nothing.
  void deleteFile(VLDeviceFile* file);
  // Removal: ends the vendor port, stops streaming and waits, then releases every open file's shared block; the
  // files stay open until their clients close them.
  void deviceUnplugged();
  bool isClientFile(const VLDeviceFile* file) const;
  // Entries of the open-file list.
  ULONG countClients() const;
  // The other open files whose process id equals this file's; 0 for null.
  ULONG countOtherClientsWithPid(const VLDeviceFile* file) const;
  LONG asioFileCount() const { return mAsioFileCount; }
  // The first free of the kControlFiles slots, linked to keFile, with one I/O count of the kernel device held
  // for it; null, with the count unchanged, when all are taken or memory is short.
  ControlFileRecord* createControlSlot(KeFile* keFile);
  // Frees the record's slot and lowers the I/O count once; null or a record in no slot changes nothing.
  void releaseControlSlot(ControlFileRecord* record);

  // Client streams. attachFile, removeFile and detachOtherFiles at PASSIVE_LEVEL under the dispatch lock.
  // Enters the file into the attached-client list (waiting for the real-time attach) unless it is there; the first
  // file there starts streaming. A full list (64) leaves the file out, waiting. Null changes nothing.
  void attachFile(VLDeviceFile* file);
  // Takes the file out of the attached-client list; the last one leaving does not stop streaming. Returns once no
  // real-time pass reads the list any more.
  void removeFile(VLDeviceFile* file);
  // Detaches every attached file but keep (which may be null).
  void detachOtherFiles(VLDeviceFile* keep);
  // At a resume, with streaming suspended: every attached file is synchronised again and waits for its attach.
  void resynchronizeAttachedFiles();
  // Up to DISPATCH_LEVEL, at a period boundary: while a file waits, attaches each waiting file whose client asked
  // for it at the input ring's write position (last to first); the others keep the wait pending.
  void rtsAttachPendingFiles();
  // Up to DISPATCH_LEVEL, once per period: the period signal, VLDeviceFile::triggerSync on every ready file in
  // attach order.
  void rtsSignalReadyFiles(const AudioSMView& inputRing);
  LONG attachedClientCount() const { return mAttachedClientCount; }
  UCHAR isAttachPending() const { return mbAttachPending; }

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
  UCHAR hasHardwareFailure() const { return mStream.hasHardwareFailure(); }
  // Set by the firmware-preparation requests: only firmware-update files may then be opened.
  UCHAR isInFirmwareUpdateMode() const { return mbFirmwareUpdate; }
  // For the life of the device object: only firmware-update files may be opened, the work thread rests.
  void enterFirmwareUpdateMode() { mbFirmwareUpdate = 1; }
  NTSTATUS hardwareFailureStatus() const { return mStream.hardwareFailureStatus(); }
  UCHAR isStreamingStarted() const { return mStream.isStreamingStarted(); }
  UCHAR isSuspended() const { return mStream.isSuspended(); }
  // The stream's phase, its recovery counts and failure record.
  StreamState& streamState() { return mStream; }
  const StreamState& streamState() const { return mStream; }
  UCHAR isUsb2HubConnected() const { return mbUsb2HubConnected; }
  // The kernel device's driver-setup flag as it is now (the construction's copy without a kernel device).
  UCHAR isSetupActive() const;
  // The device's string texts, each kDeviceTextBytes long and terminated.
  static constexpr ULONG kDeviceTextBytes = 256;
  char* manufacturerText() { return mManufacturerText; }
  char* productText() { return mProductText; }
  char* serialNumberText() { return mSerialNumberText; }
  KernelDeviceLink* kernelDevice() const { return m_cKernelDevice; }
  VlDriverSM* driverSM() const { return mpDriverSM; }
  KernelThreadBank& threadBank() { return mThreadBank; }
  StreamingParams& streamingParams() { return mStreamingParams; }
  ObjectList* openFiles() const { return mpOpenFiles; }
  ObjectList& attachedClients() { return mAttachedClients; }
  LONG configurationCount() const { return mConfigurations.count(); }
  LONG streamBreakCount() const { return mStream.streamBreakCount(); }
  Tq4xxData& tq4xxData() { return mTq4xxData; }
  // The asynchronous vendor port of the Spanholt families.
  AsyncPort& asyncPort() { return mAsyncPort; }

  // Streaming format set-up, at passive level under the dispatch lock, after every configuration of the
  // device: PCM formats, converters and input post-processor from the settings (the RIAA filters from the codec
  // registers the set-up loads), the kernel device's device controls, the rate sent again where the device needs
  // it, then a stream that the configuration suspended is resumed. The forced rate is cleared first; after a
  // hardware failure nothing else is set. stackSize: the lower device's stack size + 1, for the request packets.
  void prepareStreamingFormat(CCHAR stackSize, const ChannelSettings& channels, ModeSettings& mode,
                              const DeviceCapabilities& capabilities);
  // Also when the output routing changes.
  void chooseIsocOutEncoder(const ChannelSettings& channels, const ModeSettings& mode,
                            const DeviceCapabilities& capabilities);
  // Also when a codec register is written: the RIAA filters follow the codecs' input selectors.
  void chooseInputPostprocessor(const ChannelSettings& channels, const ModeSettings& mode,
                                const DeviceCapabilities& capabilities, const CodecInputSelection& codecs);
  const PcmFormat& inputFormat() const { return mInputFormat; }
  const PcmFormat& outputFormat() const { return mOutputFormat; }
  IsoCodecFn isoInDecoder() const { return mIsoInDecoder; }
  IsoCodecFn isoOutEncoder() const { return mIsoOutEncoder; }
  const ChannelRoute& inputRoute() const { return mInputRoute; }
  ChannelRoute& inputRoute() { return mInputRoute; }
  // Its first two map entries choose the output pair mapping of the routed four-output TOLVA devices.
  ChannelRoute& outputRoute() { return mOutputRoute; }
  // Filter 0 serves input channels 1+2, filter 1 channels 3+4; null when off or index is above 1.
  VnQuadPoleFilterFn riaaFilterFn(ULONG index) const { return index < 2 ? mpRiaaFilterFns[index] : nullptr; }
  UCHAR isFormatPending() const { return mStream.mbFormatPending; }
  // The first interrupt IN endpoint of the HID interface, the one HID reports are read from; null without.
  UsbEndpoint* hidReportEndpoint() const;
  // One report byte read synchronously from that endpoint; STATUS_INVALID_PARAMETER without its pipe. Passive level.
  NTSTATUS hidGetReport(UCHAR& report);

  // Level meters (LevelMeters): the counts at passive level under the dispatch lock, the scans up to
  // DISPATCH_LEVEL in the streaming paths.
  static constexpr LONG kForcedLevelMeterCount = LevelMeters::kForcedLevelMeterCount;
  LevelMeters& levelMeters() { return mLevelMeters; }
  void attachLevelInfoEx(LONG n) { mLevelMeters.attachLevelInfoEx(n); }
  void detachLevelInfoEx(LONG n) { mLevelMeters.detachLevelInfoEx(n); }
  void attachLevelInfo(LONG& fileAttaches) { mLevelMeters.attachLevelInfo(fileAttaches); }
  void detachLevelInfo(LONG& fileAttaches) { mLevelMeters.detachLevelInfo(fileAttaches); }
  void releaseLevelInfo(LONG& fileAttaches) { mLevelMeters.releaseLevelInfo(fileAttaches); }
  LONG levelInfoAttachCount() const { return mLevelMeters.levelInfoAttachCount(); }
  void holdLevelMetersOn() { mLevelMeters.holdLevelMetersOn(); }
  void clearLevelMeters() { mLevelMeters.clearLevelMeters(); }
  void scanInputPeaks(const LONG* samples, ULONG channels, ULONG frames) {
    mLevelMeters.scanInputPeaks(samples, channels, frames);
  }
  void scanOutputPeaks(const LONG* samples, ULONG channels, ULONG frames) {
    mLevelMeters.scanOutputPeaks(samples, channels, frames);
  }
  void scanOutputPeaks24(const LONG* samples, ULONG channels, ULONG frames) {
    mLevelMeters.scanOutputPeaks24(samples, channels, frames);
  }
  void readLevelInfo(LevelInfoBlock* destination) { mLevelMeters.readLevelInfo(destination); }
  void readLevelInfoEx(LevelInfoExBlock* destination, const ChannelEnableFlags* headeredPositions) {
    mLevelMeters.readLevelInfoEx(destination, headeredPositions);
  }
  void readLevelInfoBuffered(DeviceMeterBlock* destination) const { mLevelMeters.readLevelInfoBuffered(destination); }
  void storeDeviceMeters(const ULONG* values, ULONG count) { mLevelMeters.storeDeviceMeters(values, count); }

 private:
  // The CPLD byte kept in the service key's "MorvelCPLDByte" (0 when missing); passive level.
  UCHAR loadCpldByte() const;
  void storeCpldByte() const;
  struct StreamChoice;
  void releaseResources();
  UsbInterface* findVendorInterface(UsbConfiguration& configuration) const;
  void assignStreamingInterfaces(UsbConfiguration& configuration, const ChannelSettings& channels);
  void settleChannels(StreamChoice& choice, ChannelSettings& channels, const DeviceCapabilities& capabilities);
  void searchAlternates(StreamChoice& choice);
  void fixAlternates(StreamChoice& choice, UsbConfiguration& configuration);
  // The search of tryFindInterfaces for devices without a table of their own.
  bool searchBounded(StreamChoice& choice);
  void freeBuffers();
  // Streaming control steps.
  void startDeviceRequests();
  void sendStartClassRequests();
  void sendNodrelSettings();
  void setStreamFrequencies();
  // The steps of a resume, between the begin and the settle of its phase.
  void resumeStream();
  bool resumeChecks();
  void resetStreamRings();
  void startStreamingMode(StreamingMode mode);
  void leaveStreamingMode();
  void sendSpanholtResolutions();
  bool drainPendingRequests(ULONG rounds, ULONG waitMs, const char* what);
  // True when the device took the rate; otherwise the previous one is stored again.
  bool applyRateOnly(ULONG previousRate, ULONG rate);
  // The frame pattern for rate and the stream formats of the configuration.
  void buildFramePattern(ULONG rate);
  // The frame pattern's input span from the interval of the pipe whose packets check it.
  void applyFramePatternSpan();
  static constexpr ULONG kMicroframesPerFrame = 8;
  void restartOrReconfigure(bool configurationChanged);
  void sendClassSetCur(UCHAR unit, UCHAR selector, UCHAR channel, ULONG bytes, ULONG value);
  bool deviceVendorOut(UCHAR recipient, UCHAR request, USHORT value, USHORT index, PVOID data, ULONG length,
                       ULONG tries, bool allowInFailure);

  StreamState mStream;
  PipeSet mPipes;
  LevelMeters mLevelMeters;
  CodecChips mCodecs;
  // The codec chips' input selectors changed: the input post-processor is chosen again.
  static void onCodecInputSelectorChanged(void* device);
  // Loop-back: the head queue, primed at every resume.
  AudioLoopBackQ mHeadLoopBack;
  Tq4xxData mTq4xxData;
  UCHAR mSpanholtDeviceId[8];
  char mSpanholtDeviceName[32];
  LONG mAsioFileCount;
  // Set at passive level by attaches and resumes, taken by the real-time thread.
  std::atomic<UCHAR> mbAttachPending;
  ObjectList mAttachedClients;
  volatile LONG mAttachedClientCount;
  // Input filters, chosen by the streaming-format set-up; a null function is off.
  VnQuadPoleFilterData mRiaaFilters[2];
  VnQuadPoleFilterFn mpRiaaFilterFns[2];
  VlDriverSM* mpDriverSM;
  ULONG mChannelConfigurationCount;
  ChannelConfiguration mChannelConfigurations[kMaxChannelConfigurations];
  KernelThreadBank mThreadBank;
  IsocFormatContext formatContext(const ChannelSettings& channels, const ModeSettings& mode,
                                  const DeviceCapabilities& capabilities) const;
  void chooseRiaaFilters(const IsocFormatContext& context, const CodecInputSelection& codecs);
  void bindIsocPools();
  // X58, X62, X63, X64: the stored rate sent again through setSampleRate.
  void resendStoredRate();
  PcmFormat mInputFormat;
  PcmFormat mOutputFormat;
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
  UsbConfiguration* mpFallbackConfiguration;
  UCHAR mbUsb2HubConnected;
  ObjectList mConfigurations;
  // Frames per packet and the received-packet checks, and the interrupt mode's output-lead watchdog.
  VLFramePatternObserver mFramePattern{this};
  FrameDiffCounter mFrameDiffCounter;
  KernelDeviceLink* m_cKernelDevice;
  LPCWSTR mpServiceKeyPath;
  UCHAR mbFirmwareUpdate;
  ULONG mFirmwareVersion;
  char mFirmwareText[16];
  HWDeviceInfo* mpDeviceImage;
  char mManufacturerText[kDeviceTextBytes];
  char mProductText[kDeviceTextBytes];
  char mSerialNumberText[kDeviceTextBytes];
  UCHAR mbHighSpeed;
  ULONG mStreamingMode;
  ObjectList* mpOpenFiles;
  const VLDeviceFile* mpMasterFile;
  // Written under the dispatch lock; the real-time passes only compare it with the attached files.
  std::atomic<VLDeviceFile*> mpSingleInstanceFile;
  UCHAR mCpldByte;
  volatile LONG mCpldBusy;
  ChannelRoute mInputRoute;
  ChannelRoute mOutputRoute;
  ControlFileRecord* mControlFiles[kControlFiles];
  // Guards mControlFiles against stcNotify, which reads them up to DISPATCH_LEVEL without the dispatch lock.
  mutable KSPIN_LOCK mControlFilesLock;
  UCHAR* mpDMAAudioInBuffer;
  UCHAR* mpPrivateDataInBuffer;
  UCHAR mbSetupActive;
  ULONG mBulkOutBlocksPerSecond;
  ULONG mRtsBulkInFramesPerBlock;
  ULONG mRtsBulkOutFramesPerBlock;
  ULONG mRtsCurrentFrame;
  // Streaming control.
  ULONG mRateSelectors[2];
  ULONG mHeadedOutputCounter;
  // The streaming mode a change replaced, for the device that does not enumerate again.
  ULONG mStreamingModeBeforeChange = 0;
  ULONG mBulkInSequence;
  ULONG mBulkOutSequence;

 public:
  // The isochronous request pools, created with their block counts; their blocks are freed with the object.
  static constexpr LONG kFeedbackBlocks = 10;
  static constexpr LONG kKeepAliveBlocks = 10;
  static constexpr LONG kIsocInBlocks = 10;
  static constexpr LONG kIsocOutBlocks = 5;
  // Rounds of kIsocDrainRoundMs that waitIsocPoolsDrained waits at most.
  static constexpr ULONG kIsocDrainRounds = 100;
  static constexpr ULONG kIsocDrainRoundMs = 10;
  VLIsocRBPool& feedbackPool() { return mFeedbackPool; }
  VLIsocRBPool& keepAlivePool() { return mKeepAlivePool; }
  VLIsocRBPool& isocInPool() { return mIsocInPool; }
  VLIsocRBPool& isocOutPool() { return mIsocOutPool; }
  // At passive level, at START once the speed is known: allocates the input, output, feedback and keep-alive
  // pools, in that order, for the high-speed flag, with IRPs of stackSize locations (the lower device's + 1).
  void setIrpPoolsHighSpeed(CCHAR stackSize);
  // Blocks of the four pools in flight; any IRQL up to DISPATCH_LEVEL.
  LONG countPendingIsocRequests() const;
  // No block of the four pools is in flight; any IRQL up to DISPATCH_LEVEL.
  bool isocPoolsDrained() const;
  // At passive level: waits until no block is in flight, at most kIsocDrainRounds rounds of kIsocDrainRoundMs,
  // logging "<caller> countUsed:<n>" each round; true when the pools drained.
  bool waitIsocPoolsDrained(const char* caller);
  // Resets the input and output pools, then the feedback and keep-alive pools; refused (false, nothing reset)
  // while a block of any of them is in flight.
  bool resetIsocPools();

 private:
  VLIsocRBPool mFeedbackPool{kFeedbackBlocks};
  VLIsocRBPool mKeepAlivePool{kKeepAliveBlocks};
  VLIsocRBPool mIsocInPool{kIsocInBlocks};
  VLIsocRBPool mIsocOutPool{kIsocOutBlocks};

 public:
  // Isochronous streaming: requests of each kind back to back from the bus frame on, renewed by their
  // completions (audio) or by the real-time thread (feedback, keep-alive). Up to DISPATCH_LEVEL unless said.
  // One input, output, feedback or keep-alive request; the output one answers true when it sent, and false
  // when nothing more can be sent (which ends a refill).
  void requestIsocIn();
  void requestIsocInVostrel();
  bool requestIsocOut(ULONG token, bool outputOnly);
  void requestIOFeedback();
  void requestIOKeepAlive();
  // The bulk start's keep-alive stream, at passive level with streaming started: with a keep-alive pipe that has
  // a handle, 9 requests back to back from 4 bus frames ahead (the job routine of kJobKeepAliveRenewal,
  // initNextTransactionKeepAliveJob, renews them).
  void startKeepAlive();
  // Renewals with the lateness check: a late input request stops the stream, which restarts once drained.
  void initNextTransactionInRegular();
  void initNextTransactionInVostrel();
  // The real-time thread's feedback and keep-alive jobs.
  static void initNextTransactionFeedbackJob(VLDevice* device);
  static void initNextTransactionKeepAliveJob(VLDevice* device);
  // At DISPATCH_LEVEL, from the kernel device's completion routine of block: the status handling and body of
  // the routine, the kind's outstanding count lowered, and last the block released.
  void onIsocComplete(IsocRoutine routine, VLIsocRB& block, PIRP irp);
  // A completed input block into the real-time service, under the input lock: decoded and delivered to the input
  // ring, clients attached and signalled (once per block: the block is idle after).
  void deliverIsocInput(ULONG token, VLIsocRB& block, bool headered);
  // 0 outside the Spanholt family, else its generation.
  ULONG spanholtGeneration() const;

 private:
  struct IsocOutputPlan {
    VLIsocRB* block = nullptr;
    ULONG frame = 0;
    ULONG packets = 0;
    ULONG frames[VLIsocRB::kHighSpeedPackets] = {};
    ULONG lengths[VLIsocRB::kHighSpeedPackets] = {};
    ULONG counters[VLIsocRB::kHighSpeedPackets] = {};
  };
  ULONG isocPacketsPerFrame(const UsbEndpoint* pipe) const;
  // Streaming started, not suspended, no hardware failure.
  bool isocRenewalAllowed() const;
  void sendIsocInput(IsocRoutine routine, const char* who);
  // False when the block did not reach the USB stack or came back at once.
  bool sendIsocBlock(VLIsocRB& block, IsocRoutine routine, IsocKind kind);
  bool isRenewalLate(IsocKind kind, ULONG current, const char* text);
  void initNextTransactionIn(bool headered);
  void initNextTransactionService(IsocKind kind);
  bool planIsocOutput(IsocOutputPlan& plan, bool headered);
  void keepIsocOutputFrame(ULONG frame);
  // A refused output request that came too late for the bus restarts the stream; true when it was late.
  bool isocOutputLate(ULONG frame, bool outputOnly);
  // Under the output lock: the planned request's buffer from the clients' output rings.
  void fillIsocOutput(ULONG token, const IsocOutputPlan& plan, bool outputOnly, bool headered);
  // Stops the stream for stopOrigin with the restart registered for doneOrigin, once its requests are back.
  void stopForRestart(const char* stopOrigin, const char* doneOrigin, ULONG urbStatus);
  void handleReadCompletion(IsocRoutine routine, VLIsocRB& block, NTSTATUS status, bool cancelled, const char* name);
  void handleWriteCompletion(IsocRoutine routine, VLIsocRB& block, NTSTATUS status, const char* name);
  void isocReadComplete(ULONG token, VLIsocRB& block, bool headered);
  void isocWriteComplete(ULONG token, VLIsocRB& block, bool outputOnly);
  void completeFeedback(VLIsocRB& block, NTSTATUS status);
  void evaluateFeedback(FeedbackRecord& record, ULONG newErrors);
  void onCompleted(IsocKind kind);

  IsocStreamState mIsocState;

 public:
  // Property requests, at passive level under the dispatch lock. Each answers in the record's payload in place;
  // the caller returns the record to the client only with a success status.
  NTSTATUS onDispatch(DispatchRecord& record);
  // Codes 27 to 30 of the client's stream file (null: STATUS_NO_SUCH_FILE): the exclusive input and the master file.
  NTSTATUS onDispatchStreaming(const VLDeviceFile* file, DispatchRecord& record);
  // The codes that change the device's state or another client's role, which need a file opened for writing;
  // every other code reads.
  static bool dispatchChangesState(LONG code);
  static bool dispatchStreamingChangesState(LONG code);
  // The status block: the stored settings; with a forced rate, that rate in the answer and in the store.
  void readDeviceSettings(DeviceSettings& destination);
  // A closing stream file gives up the exclusive input it holds.
  void releaseExclusiveInput(const VLDeviceFile* file);

 private:
  NTSTATUS dispatchRead(DispatchRecord& record, DeviceSettings& settings);
  NTSTATUS dispatchChange(DispatchRecord& record, DeviceSettings& settings);
  NTSTATUS reconfigureForClient();
  NTSTATUS setRouteEntry(DispatchRecord& record, const DeviceSettings& settings);
  NTSTATUS setBufferSizeForClient(DispatchRecord& record, DeviceSettings& settings);
  // Mirrors the private owner into the shared input ring's words, which every client can read and write.
  void publishExclusiveInput();

  // The exclusive input's owner, compared only, and its tag; the token mirrored for it is a per-take number.
  const VLDeviceFile* mpExclusiveInputFile = nullptr;
  ULONGLONG mExclusiveInputTag = 0;
  ULONG mExclusiveInputToken = 0;
  ULONG mLastExclusiveInputToken = 0;
  AsyncPort mAsyncPort;

 public:
  // The real-time service: once per period, input from the device's transfers into the shared input ring and the
  // clients' output into the device's packets. Every routine runs up to DISPATCH_LEVEL (completion routines, the
  // real-time thread), never waits and never allocates. The input ring and every client ring are addressed only
  // through the geometry the kernel set (their views); every frame count is held to the ring and the buffers.
  static constexpr ULONG kStagingSamples = kDmaAudioInBytes / sizeof(LONG);
  static constexpr ULONG kOutputHostSamples = kOutputHostBufferBytes / sizeof(LONG);
  static constexpr ULONG kMaxPatternErrors = 40;
  static constexpr ULONG kMaxPatternErrorsDigital = 320;
  static constexpr ULONG kMaxVirtualCableFrames = 16384;
  // The decoded input of one delivery: host samples, interleaved with the input ring's channels.
  LONG* rtsStagingBuffer() const { return reinterpret_cast<LONG*>(mpDMAAudioInBuffer); }
  // Routing, RIAA filters and input meters on frames frames of samples in place (at most what the staging buffer
  // holds), then appends them (and frames x the ring's extra bytes of extra, when given) to the input ring.
  // Answers the frames delivered: 0 without a ring, a buffer or channels.
  ULONG rtsDeliverInput(LONG* samples, ULONG frames, const UCHAR* extra);
  // For a caller that decoded into rtsStagingBuffer: delivers frames frames of it, then attaches waiting files
  // and runs the period services. Answers the frames delivered.
  ULONG rtsDeliverStagedInput(ULONG frames);
  // The plain packets of an input transfer: the frame-pattern check, decoding in list order into the staging
  // buffer (at most kStagingSamples samples), delivery; the pattern-error policy. Answers the frames delivered.
  ULONG rtsIsocInputRegular(IsocPacketList& packets);
  // The same for headered packets, whose samples start at byte 6; with received (the bytes each packet brought),
  // a packet decodes no more whole frames than arrived.
  ULONG rtsIsocInputVostrel(IsocPacketList& packets, const ULONG* received = nullptr);
  // A completed input block: its packets listed from the URB, decoded and delivered once; the block is idle after.
  void rtsProcessIsocInWithRB(VLIsocRB* block);
  void rtsProcessIsocInWithRBVostrel(VLIsocRB* block);
  // The period services: the period signal of every ready file, then the performance words of the settings.
  void rtsUpdateStreamingParams();

  // Ready files whose block is held, and the least frames any of them has written beyond readPosition.
  void rtsGetFramesAhead(LONG& least, LONG& ready, ULONG readPosition);
  // Output host samples of frames frames at the output read position into the device format at destination,
  // which holds capacity bytes: one ready file copied, several mixed and clipped (only the master file when set),
  // output meters, then the encoder. Chunks are held to the host buffer by host and device channels. Without a
  // ready file, the bytes of the frames are silence. Answers the bytes written; does not move the position.
  ULONG rtsFetchOutput(UCHAR* destination, ULONG capacity, ULONG frames, void* extraOwner);
  // The next output chunk for a packet: frames frames (at most what capacity bytes hold) fetched and encoded
  // into packet, silence when no client is ready; the output read position moves on by the frames. Answers the
  // bytes of the frames (0 without a device frame size).
  ULONG rtsProduceOutput(UCHAR* packet, ULONG capacity, ULONG frames);
  // An output block's buffer of bytes bytes filled as rtsProduceOutput does; frames receives its frames.
  void rtsProcessIsocOutDirect(VLIsocRB* block, ULONG& frames, ULONG bytes);
  // A headered output packet of capacity bytes whose frame count (byte 0) and counter (bytes 2..5) the caller
  // set: the frames' samples from byte 104 on (silence without a ready client), the single-instance client's
  // private bytes of those frames in bytes 6..103 (zeros without that client) and in byte 1 the position of their
  // first non-zero byte among the frames' 2 bytes each (0xFF: none); the output read position moves on by the
  // frames.
  static constexpr ULONG kHeaderedPrivateOffset = 6;
  static constexpr ULONG kHeaderedSamplesOffset = 104;
  static constexpr ULONG kHeaderedPrivateBytesPerFrame = 2;
  static constexpr ULONG kHeaderedInterruptPrivateOffset = 4;
  static constexpr ULONG kHeaderedInterruptPrivateBytesPerFrame = 4;
  void rtsFillHeaderedPacket(UCHAR* packet, ULONG capacity);
  // Up to DISPATCH_LEVEL: use (context, extra area) on the single-instance file's block while that file is
  // attached, ready and its block held; false (use not called) otherwise.
  bool rtsUseSingleInstanceArea(const VLDeviceFile* file, void (*use)(void* context, UCHAR* area), void* context);
  // The private bytes of a headered packet: bytes from the single-instance file's extra area into at (zeros when
  // the file's block is not held); the position of the first non-zero byte among the first scanned of them, 0xFF
  // when there is none or no bytes came.
  UCHAR rtsCopyPrivateBytes(const VLDeviceFile* file, UCHAR* at, ULONG bytes, ULONG scanned);
  // The end of every output fetch: only a count above kMaxVirtualCableFrames is logged.
  void rtsProcessVirtualWdmIO(LONG frames);

  // A service pass may run: streaming started, no hardware failure, a readable bus frame new since the last
  // pass (or force), a shared block; waiting files are attached first.
  bool rtsPrepareService(bool force);
  // "isoc in": the completed input blocks up to the current bus frame; answers the packets taken.
  ULONG rtsProcessIsocIn(ULONG& frames);
  // "isoc out", from the output request routine: the block's buffer of bytes bytes, and the input ring's write
  // position moved on by its frames, so that the clients' period clock runs without input.
  void rtsProcessIsocOutOnly(VLIsocRB* block, ULONG bytes);
  // At every resume: the last service frame and the output read position start again at 0.
  void rtsResetService();
  ULONG outputReadPosition() const { return mOutputReadPosition; }
  ULONG isocInErrorCount() const { return mIsocInNumErrors; }

 private:
  void rtsActOnPatternErrors();
  ULONG rtsDecodePackets(const IsocPacketList& packets, ULONG headerBytes);
  ULONG rtsInputPacketSlot() const;
  ULONG rtsOutputChunkFrames() const;

  ULONG mRtsLastServiceFrame = 0;
  volatile ULONG mOutputReadPosition = 0;
  ULONG mIsocInNumErrors = 0;
  RepeatedLog mRtsServiceLog;
  RepeatedLog mRtsNoFileLog;
  RepeatedLog mRtsNoInputLog;

 public:
  // Bulk audio: 8 transfer slots per direction, 7 of them in flight, each transfer 256 blocks of 512 bytes.
  // The real-time service decodes input blocks as their fill marks disappear and encodes output blocks as far
  // as every ready client has written. Completions run at DISPATCH_LEVEL and count a job for the real-time
  // thread, which sends one new transfer per completed one.
  static constexpr ULONG kBulkSlots = 8;
  static constexpr ULONG kBulkTransfersInFlight = 7;
  // Once per device, at passive level: a request packet of stackSize locations for every slot of a pipe present.
  void allocateBulkIrps(CCHAR stackSize);
  // Resets the pipes, starts the keep-alive requests and sends 7 transfers per direction.
  void startBulkTransfers();
  // One new transfer, up to DISPATCH_LEVEL; refused while suspended, stopped, without pipe or after a failure.
  void bulkAudioIn();
  void bulkAudioOut();
  static void bulkAudioInJob(VLDevice* device);
  static void bulkAudioOutJob(VLDevice* device);
  static NTSTATUS bulkAudioInCompletion(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
  static NTSTATUS bulkAudioOutCompletion(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
  // Cancels every slot in flight; with wait, at passive level, returns once none is in flight.
  void cancelBulkTransfers(UCHAR wait);
  BulkAudioRB& bulkInSlot(ULONG index) { return mBulkInRBs[index % kBulkSlots]; }
  BulkAudioRB& bulkOutSlot(ULONG index) { return mBulkOutRBs[index % kBulkSlots]; }
  ULONG lastCompletedOutSequence() const { return mLastCompletedOutSequence.load(); }

  // The "bulk audio" service, on the real-time thread: blocks processed or filled in this pass.
  ULONG rtsProcessBulkIn();
  ULONG rtsProcessBulkOut();
  void rtsProcessBulkOutMIDI();

  // Codec choice of the bulk and interrupt streams, at passive level before their transfers start.
  // Frame width (from the CPLD byte written back), frames per input and output block.
  void calcBulkTiming();
  // Answers the frame width, 16 or 32, for channels input channels.
  ULONG setBulkSampleWidth(ULONG channels);
  // The decoder for the input channels at width; null without an input pipe, null and ok false when none fits.
  DmaCodecFn chooseDMADecoder(const ChannelSettings& channels, const DeviceIdentity& device, ULONG width, bool& ok,
                              UsbEndpoint* bulkInPipe, UsbEndpoint* interruptInPipe);
  // The encoder for the output channels, published in one step (also while streaming); ok false when none fits.
  void chooseDMAEncoder(bool& ok);
  // The current rate to the bulk or interrupt input pipe, and read back.
  void setInterruptPipeFrequency();
  DmaCodecFn dmaDecoder() const { return mDmaDecoder; }
  // The published encoder entry (kNoDmaEncoder: none) and whether it writes interrupt packets with side bytes.
  static constexpr ULONG kNoDmaEncoder = 0xFF;
  ULONG dmaEncoderEntry() const { return mDmaEncoderChoice.load() & 0xFF; }
  bool dmaEncoderFillsSideBytes() const { return (mDmaEncoderChoice.load() & kSideBytesFlag) != 0; }
  DmaCodecFn dmaEncoder() const;
  ULONG selectedDmaInputChannels() const { return mSelectedDMAInputChannels; }
  ULONG bulkInFramesPerBlock() const { return mRtsBulkInFramesPerBlock; }
  ULONG bulkOutFramesPerBlock() const { return mRtsBulkOutFramesPerBlock; }

 private:
  static constexpr ULONG kSideBytesFlag = 0x100;
  BulkAudioRB* oldestBulkSlot(BulkAudioRB* slots);
  void sendBulkTransfer(BulkAudioRB& slot, bool output);
  void onBulkCompletion(BulkAudioRB& slot, PIRP irp, bool output);
  void encodeBulkBlock(UCHAR* block);

  BulkAudioRB mBulkInRBs[kBulkSlots];
  BulkAudioRB mBulkOutRBs[kBulkSlots];
  std::atomic<ULONG> mLastCompletedOutSequence{0};
  std::atomic<ULONG> mLastCompletionFrame{0};
  DmaCodecFn mDmaDecoder = nullptr;
  std::atomic<ULONG> mDmaEncoderChoice{kNoDmaEncoder};
  ULONG mDmaEncoderCarry = 0;
  ULONG mSelectedDMAInputChannels = 16;

 public:
  // Interrupt audio: one packet per microframe on an interrupt IN and an interrupt OUT endpoint, five request
  // blocks per direction, 4 input and mStreamingOMax output transfers in flight. The completion routines decode,
  // deliver, fill and renew at DISPATCH_LEVEL; the real-time thread takes no part.
  static constexpr ULONG kInterruptTransfersIn = 4;
  static constexpr ULONG kHeaderedOutPacketsMax = 40;
  static constexpr ULONG kHeaderedOutFrames = 7;
  InterruptAudio& interruptStreamIn() { return mInterruptAudioIn; }
  InterruptAudio& interruptStreamOut() { return mInterruptAudioOut; }
  // One new transfer, up to DISPATCH_LEVEL; refused while suspended, stopped or after a failure. The output one
  // answers true when a transfer was sent.
  void interruptAudioIn();
  bool interruptAudioOut(ULONG token);
  static NTSTATUS interruptAudioInCompletion(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
  static NTSTATUS interruptAudioOutCompletion(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
  // A completed input transfer of the stream (status: the packet's), decoded and delivered; the next sent.
  void interruptInpEvent(ULONG token, AudioInterruptRB& block, NTSTATUS status);
  void interruptInpEventHeadered(ULONG token, AudioInterruptRB& block, NTSTATUS status);
  void interruptOutEvent(ULONG token, AudioInterruptRB& block, NTSTATUS status);
  // An output block filled before it is sent: every byte of the transfer is written (silence where no client is).
  void interruptOutProcess(ULONG token, AudioInterruptRB& block);
  void interruptOutProcess_Vostrel(ULONG token, AudioInterruptRB& block);
  // A headered interrupt output packet whose frame count (byte 0) and counter (bytes 2..3) the caller set: while
  // ready is above 0, the frames' samples in the room after the header and the single-instance client's private
  // bytes of those frames in bytes 4..31, byte 1 the position of their first non-zero byte (0xFF: none, or no
  // client); the output read position moves on by the frames.
  void rtsFillHeaderedInterruptPacket(UCHAR* packet, ULONG room, LONG ready);
  // Cancels both streams' transfers (output first); with wait, at PASSIVE_LEVEL, until none is in flight.
  void cancelInterruptTransfers(bool wait);
  // The mixed modes: isochronous one way, bulk the other. The real-time thread serves the bulk side.
  void mixedAudioRun(ULONG token);
  static void rtsServiceMixedBulk(VLDevice* device);

 private:
  bool prepareInterruptStreams();
  bool sendInterruptTransfer(AudioInterruptRB& block, bool output);
  void onInterruptCompletion(AudioInterruptRB& block, PIRP irp, bool output);
  // The diagnostics of a completed transfer, at DISPATCH_LEVEL; failures are rate limited.
  void logInterruptInCompletion(const AudioInterruptRB& block, PIRP irp);
  void logInterruptOutCompletion(const AudioInterruptRB& block, PIRP irp);
  ULONG interruptInputChannels() const;
  ULONG interruptOutputChannels() const;

  InterruptAudio mInterruptAudioIn{this};
  InterruptAudio mInterruptAudioOut{this};

 public:
  // The WM8776 codec chips (CodecChips), at passive level under the dispatch lock.
  static constexpr ULONG kCodecChips = CodecChips::kCodecChips;
  static constexpr ULONG kCodecRegisters = CodecChips::kCodecRegisters;
  static constexpr ULONG kMaxCodecValue = CodecChips::kMaxCodecValue;
  CodecChips& codecChips() { return mCodecs; }
  NTSTATUS WM8776Get(CodecRegisterRecord& record) { return mCodecs.WM8776Get(record); }
  NTSTATUS WM8776Set(CodecRegisterRecord& record) { return mCodecs.WM8776Set(record); }
  void WM8776SetDefault(ULONG codec, ULONG reg, ULONG value) { mCodecs.WM8776SetDefault(codec, reg, value); }
  void WM8776Write(ULONG codec, ULONG reg, ULONG value, bool rechoose) {
    mCodecs.WM8776Write(codec, reg, value, rechoose);
  }
  // The stored values are written again on the device that keeps them.
  void WM8776LoadFromRegistry();
  CodecInputSelection codecInputSelection() const { return mCodecs.codecInputSelection(); }

  // The channel map (8 input, then 8 output route codes) kept by the settings store, at passive level under the
  // dispatch lock. Route codes are stored as their low byte.
  static constexpr ULONG kChannelMapWords = 16;
  // All route codes 0xFF when the kernel device keeps no map.
  void getChannelMap(ULONG* words) const;
  // A changed map is stored, routed, saved and notified; write: sent to a Spanholt generation 1 device too.
  void setVostrelChannelMap(const ULONG* words, bool write);
  void getVostrelConfigAndChannelMap(VostrelConfigAndChannelMap& record);
  // A format the device offers: the same one takes the map at once, another one the map and then the format.
  void setVostrelConfigAndChannelMap(const VostrelConfigAndChannelMap& record);
  // A Spanholt generation 1 device gets each direction's 8 route codes on its streaming interface.
  void writePellar4ChannelMaps();

 private:
  NTSTATUS dispatchDeviceControl(DispatchRecord& record);
  void writePellar4ChannelMap(UsbInterface* streaming, const ULONG* routes, const char* format);


 public:
  // The TQ4XX mixer block of the four DSP models (TQ472, TQ481, TQ4900, TQ4950), at passive level under the
  // dispatch lock: the current block mirrors what the device has been sent.
  // The current block as it may leave the kernel.
  void tq4xxMixerEff_READ(TQ4xx_UI& destination) const;
  // Applies the parts that block's flags name and sends them to the device, an effect never changed while it
  // runs; block may be the current block itself. block then holds the state kept (its observer slots zero).
  void tq4xxMixerEff_WRITE(TQ4xx_UI& block);
  // A DSP model's current block into its registry value; then the client flags cleared (the start-up requests
  // stay for the next stream preparation).
  void saveMixerBinaries();
  // Stream preparation: a block loaded from the registry is sent whole, a block that needs initialisation is
  // initialised for the stereo-mix mode and takes the device's effect data.
  void prepareTq4xxMixer();
  DspMixer& tq4xxMixer() { return mTq4xxMixer; }
  // The software mix of the TQ481 over right-justified client samples, up to DISPATCH_LEVEL: source holds
  // sourceSamples samples, frames frames are mixed at most (held to what the source and the mix output hold
  // with the widest of this mix and mSWChannels). Answers the mix output, null without it.
  const LONG* tq481Mixer_2CH(const LONG* source, ULONG sourceSamples, ULONG frames);
  const LONG* tq481Mixer_4CH(const LONG* source, ULONG sourceSamples, ULONG frames);
  const LONG* tq481Mixer_6CH(const LONG* source, ULONG sourceSamples, ULONG frames);
  ULONG softwareMixChannels() const { return mSWChannels; }
  void setSoftwareMixChannels(ULONG channels) { mSWChannels = channels; }
  // The TOLVA models whose output goes through the software mix in their current mode.
  bool usesSoftwareMix() const;
  // rtsFetchOutput through the software mix: the clients' samples right-justified, mixed by the host channels'
  // mix, then encoded. Answers the bytes written.
  ULONG rtsFetchOutputMixed(UCHAR* destination, ULONG capacity, ULONG frames);

  // Device control requests, at passive level under the dispatch lock. "Suspended" requests bracket their
  // transfers with suspendStreaming and, when it suspended, resumeStreaming.
  // Each answers the value now stored.
  ULONG setClockSource(ULONG value);
  ULONG setUsb1Mode(ULONG value);
  ULONG setDigitalOutMode(ULONG value);
  void setDigitalOutSelector(ULONG value);
  // The channel-status registers of the digital output, and the selector, as the settings hold them.
  void applyDigitalOutMode();
  void applyDigitalOutSelector();
  // X2 only; a call while another runs returns at once.
  void setCPLDByte(UCHAR value);
  // 1 to 31 characters of the capacity bytes at name; STATUS_INVALID_PARAMETER otherwise. The name is kept and
  // saved only when the device took it; a refusal answers the request's status.
  NTSTATUS setDeviceName(const char* name, ULONG capacity);
  // TQ4900 and TQ4950: the pair word (request value in the low half, index in the high half); force sends it also
  // when unchanged. Answers the stored pair word.
  ULONG setStereoMixMode(ULONG pair, bool force);
  ULONG setTq49kWValue(USHORT value, bool force);
  // Device start: the firmware version word and text of the devices that report them; X4 to X7 set their
  // channel limits in capabilities from it.
  void readFirmwareVersion(DeviceCapabilities& capabilities);
  ULONG firmwareVersion() const { return mFirmwareVersion; }
  // Device start: descriptor-dependent settings, the Spanholt identity and name, the first start's mixer blocks.
  void loadMixerBinaries();
  // The Spanholt identity words read at the start, and the device name read then or set by a client.
  const UCHAR* spanholtDeviceId() const { return mSpanholtDeviceId; }
  const char* spanholtDeviceName() const { return mSpanholtDeviceName; }
  static constexpr ULONG kDeviceNameBytes = 32;
  // TQ4950, only while streaming runs (the pages are read and written suspended): true when every page went.
  bool readUC3UserFlash(Uc3FlashRecord* record);
  bool writeUC3UserFlash(Uc3FlashRecord* record);

 private:
  NTSTATUS dispatchControlRequest(DispatchRecord& record);
  // The status packet (sub-code 31): w1 status, w2 bytes received, one packet of the status pipe after them.
  NTSTATUS readStatusPacket(DispatchRecord& record);
  // Sub-code 32: w1 := 0, nothing read.
  NTSTATUS readStatusPacketNone(DispatchRecord& record);
  // Every stream start on X1 with an audio control interface: its selector by the output channels.
  void sendStreamStartSelector();
  // The re-sends of every stream preparation: TQ49K pair, mixer block, digital-out selector, CPLD byte.
  void prepareControlRequests();
  const LONG* tq481Mix(ULONG channels, const char* name, const LONG* source, ULONG sourceSamples, ULONG frames);
  void sendTq4xxEffect(const TQ4xx_UI& block, const char* what);
  void loadTq4xxMixerBlocks();
  bool isTq4xxDspModel() const;
  // A request to the device recipient; answers its status, length the bytes moved.
  NTSTATUS vendorRequest(bool in, UCHAR request, USHORT value, USHORT index, PVOID data, ULONG& length, ULONG tries);
  bool transferFlashPages(bool write, UCHAR* data, ULONG pages, const char* failure);
  bool flashRecordAccepted(const Uc3FlashRecord* record, const char* enter) const;

  DspMixer mTq4xxMixer;
  ULONG mSWChannels = 2;

 public:
  // The ZV unit's pipe pair, its controller events and the front-panel switches and input selector of the
  // Trellis-compatible devices.
  ZV& zv() { return mZv; }
  // The MIDI child's input path: form, the received bytes and their count, up to DISPATCH_LEVEL. Installed by
  // the kernel device while the child exists (null removes it).
  using ZvMidiInputFn = void (*)(void* context, ZvInputForm form, const UCHAR* bytes, ULONG length);
  void setZvMidiInput(ZvMidiInputFn function, void* context);
  // What the unit does on this device, from its identity.
  ZvProfile zvProfile() const;
  // The read form of a stream start and the bytes each read asks for, from identity and rate.
  ZvReadForm zvReadForm(ULONG rate, ULONG& readSize);
  // At the end of the interface selection: the unit's interface, endpoints and lower device.
  void configureZv(PDEVICE_OBJECT lowerDevice);
  // At stream preparation.
  void prepareZv(CCHAR stackSize);
  void onZvInPipeHalted() override;
  void onZvMidiInput(ZvInputForm form, const UCHAR* bytes, ULONG length) override;
  void startDeviceMeterRecord() override { mLevelMeters.startDeviceMeterRecord(); }
  void setDeviceMeterByte(ULONG offset, UCHAR value) override { mLevelMeters.setDeviceMeterByte(offset, value); }

  // The input-select register brought in line with the mode settings, the clock source and USB1 mode taken back
  // from it, a locked digital input measured and a device at the wrong rate corrected; out (when given) receives
  // the register as read. True when the last rate read succeeded. Passive level, under the dispatch lock.
  bool updateZvInputSelector(UCHAR* out, bool force);
  // The switch byte of a TQ4XX DSP model read and handled; true for other devices.
  bool pollTq4xxSwitches();
  // A new switch byte, from the poll or (fromDevice) from a controller event up to DISPATCH_LEVEL: notifications
  // 4096 (open the control panel), 4 (mode changed, with a stream restart when from the device) or 8192.
  void onTq4xxSwitches(UCHAR switches, bool fromDevice) override;
  void setTq4xxControlValue(USHORT value) override;
  // A stream restart that must not resume by itself: the suspended mark is cleared first.
  void clearSuspendedMark() { mStream.release(); }

 private:
  NTSTATUS dispatchZvControl(DispatchRecord& record);
  // The GET_CUR sampling frequency to the endpoint recipient, index 0; only a rate of the rate mask counts.
  bool readDeviceRate(ULONG& rate);
  void measureDigitalInput(ModeSettings& mode, ULONG& channelRate);

  std::atomic<ZvMidiInputFn> mpZvMidiInput{nullptr};
  std::atomic<void*> mpZvMidiContext{nullptr};
  // The switch byte and the open-panel state change together, from the poll and from the read completions.
  SpinLockCell mTq4xxLock;
  // Last, so that what its completions reach outlives it.
  ZV mZv{*this};
};
