// VLKernelDevice: tarvusb's per-device object, the extension of its function device object (FDO). It owns the
// device's main thread, work thread, shared driver block and streaming device model, the dispatch lock that
// serialises every request of the device and its children, and the I/O count that tells when the device may go.
//
// Every function runs at PASSIVE_LEVEL unless its comment says otherwise.
#pragma once

#include <atomic>

#include "engine/KeDeviceExtension.h"
#include "engine/KernelDeviceLink.h"
#include "engine/KernelThread.h"
#include "frame/ChildCallRundown.h"
#include "frame/KernelDeviceLinkAdapter.h"
#include "frame/SettingsStore.h"
#include "nt/DeviceObject.h"
#include "nt/Irp.h"
#include "nt/KeDpc.h"
#include "nt/KeEvent.h"
#include "nt/KeMutex.h"
#include "nt/Mdl.h"
#include "nt/Power.h"
#include "nt/RtlString.h"
#include "nt/SpinLock.h"
#include "records/MidiRegistrationRecord.h"
#include "usb/Urb.h"
#include "usb/UsbBusInterface.h"

struct DeviceCapabilities;
struct DriverDispatchData;
struct VENDOR_OR_CLASS_REQUEST;
class UsbConfiguration;
class UsbEndpoint;
class UsbInterface;
struct USBD_INTERFACE_INFORMATION;
struct USBD_PIPE_INFORMATION;
class AudioSubDevice;
class AudioSMView;
class MidiSubDevice;
struct ChannelSettings;
struct HWDeviceInfo;
class KeFile;
class VLDevice;
class VLDeviceFile;
class VlDriverSM;
namespace Core {
class VnThread;
}

class VLKernelDevice {
 public:
  static constexpr int kAudioChildSlots = 16;

  // In the zeroed extension, before the main thread starts.
  explicit VLKernelDevice(Core::VnThread* mainThread) : mpMainThread(mainThread) {}

  // Logs an ALERT with who when the caller runs on this device's main thread, and goes on.
  void checkNotMainThread(const char* who) const;

  // Creation (AddDevice): the main thread is already running its loop.
  void onInit(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDevice, PDEVICE_OBJECT deviceObject);
  // The main thread's start: runs threadMain unless AddDevice gave up waiting for it first.
  LONG_PTR mainThreadEntry(Core::VnThread* thread);
  // AddDevice gave up: a main thread that starts later ends at once. When it already started, stops its loop.
  void abandonMainThread();
  // Body and idle hook of the main thread.
  LONG_PTR threadMain(Core::VnThread* thread);
  void onIdle();
  // Sets the registered interface's state; disabling with clearLink frees the link, so that happens once.
  void enableDeviceInterface(bool enable, bool clearLink);

  // The dispatch lock (KeDispatchLock is its scoped form) and the I/O count. Re-entrant for the holder, which
  // keeps its name across nested takes.
  void mutexAcquire(const char* holder);
  void mutexRelease(const char* holder);
  // Up to DISPATCH_LEVEL.
  LONG ioIncrement();
  LONG ioDecrement();
  LONG ioCount() const;
  bool canAcceptIoRequests() const;
  const char* lockHolder() const { return mpszLockedBy.load(std::memory_order_acquire); }

  // Sends irp down and waits for it to come back; the caller completes it.
  static NTSTATUS forwardAndWait(PDEVICE_OBJECT lowerDevice, PIRP irp, bool copyStackLocation);

  // Handlers the dispatch routines call under the dispatch lock.
  NTSTATUS onCreate(DriverDispatchData& data);
  NTSTATUS onClose(DriverDispatchData& data);
  // The last handle of a client file closed: its user view goes, in the owning process.
  NTSTATUS onCleanup(DriverDispatchData& data);
  NTSTATUS onDeviceIoControl(DriverDispatchData& data);
  // The client file of a request: its file object's context, null without a file object or context.
  static KeFile* getKeFile(PIO_STACK_LOCATION stack);
  // The same, only for a no-suffix (generic) open.
  static KeFile* getGenericKeFile(PIO_STACK_LOCATION stack);
  // The request's stream file while device still lists it among its client files, else null.
  static VLDeviceFile* getDeviceFileOfIrp(PIO_STACK_LOCATION stack, VLDevice* device);
  NTSTATUS onInternalIrp(DriverDispatchData& data);
  NTSTATUS onPnpIrp(DriverDispatchData& data);
  NTSTATUS onPowerIrp(DriverDispatchData& data);

  // The work thread's handler (its context is the device).
  static void onDoThreadedWork(UCHAR command, PVOID device);
  // Under the dispatch lock, on the real-time thread.
  void dispatchHandleStreamBroken();

  // Control requests and pipe operations, through the lower device. Callers hold the dispatch lock; none takes
  // it. A class (32) or vendor (64) request of direction 0 (out) or 128 (in) to recipient 0..3; length is the
  // bytes offered or wanted and receives the bytes moved (0 after a failure); retries is clamped to 1..5, the
  // request sent at most retries + 1 times.
  NTSTATUS deviceRequest(UCHAR direction, UCHAR type, UCHAR recipient, UCHAR request, USHORT value, USHORT index,
                         PVOID buffer, ULONG& length, bool pauseStreaming, ULONG retries, bool allowInFailure);
  // A client's request: the header, then its data (length bytes in all); length receives header plus data moved.
  NTSTATUS vendorOrClassRequest(VENDOR_OR_CLASS_REQUEST* request, ULONG& length);
  // The rate to the first of the three pipes (or its clock source); true when the device took it.
  bool setSampleFrequency(UsbEndpoint* pipeA, UsbEndpoint* pipeB, UsbEndpoint* pipeC, ULONG rate,
                          const DeviceCapabilities& capabilities);
  // The rate in Hz, 0 on failure.
  ULONG getSampleFrequency(UsbEndpoint* pipeA, UsbEndpoint* pipeB, UsbEndpoint* pipeC,
                           const DeviceCapabilities& capabilities);
  // Up to DISPATCH_LEVEL: the bus frame number, 0xFFFFFFFF without it.
  ULONG getCurrentFrame();
  // Sends nothing: the configuration chose the alternate settings. Sizes pipe's transfers for streaming, else 0.
  void selectAlternateSetting(bool streaming, UsbInterface* interface, UsbEndpoint* pipe);
  // Stores the maximum transfer size of pipe (null: nothing); true.
  bool setPipeTransferSize(UsbEndpoint* pipe, ULONG size);
  // Stops streaming and aborts every streaming pipe; the first failure, else STATUS_SUCCESS.
  NTSTATUS abortPipes();
  // The 18-byte device descriptor into buffer.
  NTSTATUS readDeviceDescriptor(UCHAR (&buffer)[18]);
  // Port operations through the hub: the status word (USBD_PORT_ENABLED, USBD_PORT_CONNECTED), a reset, a cycle
  // (the device leaves and arrives again), and a reset followed by a new configuration.
  NTSTATUS getPortStatus(ULONG& status);
  NTSTATUS resetPort();
  NTSTATUS cyclePort();
  void resetPortAndReconfigure();
  // The MIDI child's IRPs: filled only while the pool is empty (count up to kMidiIrpPoolCapacity), cancelled,
  // freed. Fill and free at PASSIVE_LEVEL; cancelling at PASSIVE_LEVEL also waits until every IRP sent has come
  // back (callers hold the dispatch lock, so that no new one is sent meanwhile).
  static constexpr ULONG kMidiIrpPoolCapacity = 32;
  NTSTATUS initMidiIrpPool(ULONG count);
  void cancelMidiIrps();
  void freeMidiIrpPool();
  // Sends urb down with a pooled IRP for the client's request, which completes with it; STATUS_PENDING when
  // sent. Without a free IRP or while the device takes no requests, the client's request completes at once with
  // the failure returned. lock guards the taking of an IRP only.
  NTSTATUS sendPooledUrb(KSPIN_LOCK& lock, PURB urb, PIRP clientIrp);
  ULONG midiIrpCount() const { return mMidiIrpCount; }
  // The USBDI bus interface that getCurrentFrame calls, as the bus interface query of the start answers it.
  void setBusInterface(const USB_BUS_INTERFACE_USBDI_V0& busInterface) { m_cBusInterface0 = busInterface; }

  PDEVICE_OBJECT lowerDriver() const { return m_pLowerDriver; }
  PDEVICE_OBJECT deviceObject() const { return mHeader.mpDeviceObject; }
  VLDevice* device() const { return m_pcDevice; }
  KernelThread& workThread() { return mWorkThread; }
  Core::VnThread* mainThread() const { return mpMainThread; }
  bool isStarted() const { return mStarted != 0; }
  bool isRemoved() const { return mRemoved != 0; }
  // Set whenever the I/O count has fallen to 1.
  KEVENT& stopEvent() { return mStopEvent; }
  bool driverSetupActive() const { return mDriverSetupActive != 0; }
  SettingsStore& settings() { return mSettings; }

  // The children: created at start (step 11 of startDevice), deleted at removal.
  PDRIVER_OBJECT driverObject() const { return mpDriverObject; }
  std::atomic<ULONG>& mmeActionLock() { return mMMEActionLock; }
  bool isAudioChild(const AudioSubDevice* child) const;
  AudioSubDevice* audioChild(int index) const {
    return index >= 0 && index < kAudioChildSlots ? mpAudioChildren[index] : nullptr;
  }
  MidiSubDevice* midiChild() const { return mpMidiChild; }
  // The MIDI streaming interface of the selected configuration; null when the model has none.
  UsbInterface* midiInterface() const;
  // The MIDI child when the model has a MIDI interface that is wanted, and the audio child; the first failure.
  NTSTATUS createChildren();
  void detachAudioClients(bool removal);
  void destroyChildren();
  // The MIDI client's registration copy, all zero while nobody is registered.
  MidiRegistrationRecord& midiRegistration() { return mMidiRegistration; }
  // The MIDI client's call function, in its thread, up to DISPATCH_LEVEL, without the dispatch lock.
  std::uint32_t USBMIDICallFunctionPtr(std::uint32_t operation, std::uint32_t argument, void* buffer);
  // Tells the registered MIDI client that the device goes away.
  // A registered MIDI client is told that the device is configured and its pipes are there.
  void notifyMidiStarted();
  void notifyMidiDetach();
  // The ZV unit's completed reads to the registered MIDI client's input callbacks (slots 4, 5, 6 and 8), only
  // while a client and that callback are registered; up to DISPATCH_LEVEL. MidiZvPath.cpp.
  void midiInput8(void* buffer);
  void midiInput4(void* buffer);
  void midiInput1(void* buffer);
  void midiInputPackets(void* buffer, std::uint32_t bytes);
  // Call operation 3: the pipe of the selected configuration that selector names (interface number in bits 8-15,
  // alternate setting in bits 0-7, endpoint address in bits 16-23) into pipe; only its first word is cleared
  // when there is none.
  void describeMidiPipe(std::uint32_t selector, USBD_PIPE_INFORMATION* pipe);
  // Up to DISPATCH_LEVEL, never waiting: the MIDI output of the ZV unit's port 0 or 1 (the bytes taken) and the
  // free space of that port's output (0 for another port). KernelDeviceZvMidi.cpp.
  std::uint32_t queueZvMidiOutput(std::uint32_t port, const void* bytes, std::uint32_t count);
  std::uint32_t zvMidiOutputSpace(std::uint32_t port);

  // The audio children and streaming (KernelDevicePeriodService.cpp). Attach and configuration change run under
  // the dispatch lock and then the action lock. attachAudioSubDevice gives child a client file of the device
  // model and hands the device's channel settings back in settings (the client's are applied for child 1 outside
  // the Vostrel Spanholt family); true when attached, also when it already was.
  bool attachAudioSubDevice(AudioSubDevice* child, ChannelSettings& settings);
  // The client's channel settings for the device, refused while an ASIO file is open; the settings in force back.
  bool changeConfigWDM(AudioSubDevice* child, ChannelSettings& settings);
  // Up to DISPATCH_LEVEL, once per period: the attached children's exchange callbacks in slot order, then the
  // period signal of the ready client files. The position is not used.
  void servicePeriod(ULONG position, const AudioSMView* inputRing);
  // The period DPC's routine (context: the device); nothing queues it, the engine calls servicePeriod.
  static VOID onPeriodDpc(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2);
  // The device model's device image, refreshed first when asked; null without model.
  const HWDeviceInfo* getHardwareInfo(bool refresh);
  // True when pointer is one of the children; null gives false.
  bool isSubDevice(const void* pointer) const;
  // Frees the action lock and empties every child slot.
  void clearSubDeviceTables();
  // Closed while a detach, an unregistration or a removal changes what the period service calls.
  ChildCallRundown& childCalls() { return mChildCalls; }
  ChildCallRundown& midiInputCalls() { return mMidiInputCalls; }

  // The MIDI pipe map (KernelDeviceMidiPipes.cpp): the real handles behind the small numbers the MIDI child
  // gives its client. Built after each configuration, cleared at each deconfiguration.
  static constexpr ULONG kMidiPipeMapEntries = 32;
  static constexpr ULONG kMidiFirstPipeEntry = 3;
  void buildMidiPipeMap();
  void clearMidiPipeMap();
  // A value below kMidiPipeMapEntries is replaced by its entry (0 while unmapped); any other stays as it is.
  USBD_PIPE_HANDLE mapMidiPipe(USBD_PIPE_HANDLE handle) const;
  // The pipe handles of a forwarded URB, down the link chain of class and vendor requests (at most kMaxUrbLinks
  // deep); false when a handle is neither a mapped number nor a real pipe of the selected configuration, or the
  // chain is longer, the URB then unchanged in part.
  static constexpr ULONG kMaxUrbLinks = 8;
  bool translateUrbPipes(PURB urb) const;
  bool isConfiguredPipe(USBD_PIPE_HANDLE handle) const;
  // The MIDI streaming interface of the map: the model's MIDI interface, or the one after it when that is an
  // audio control interface; null when there is none.
  UsbInterface* midiStreamingInterface() const;
  // The MIDI child's requests held around a change of the configuration (under the dispatch lock).
  void holdMidiUrbs();
  void releaseMidiUrbs();

  // The interfaces of a select-configuration request, in request order; plain is 0 for the streaming and HID
  // interfaces the model chose, 1 for the others.
  static constexpr ULONG kMaxListedInterfaces = 20;
  struct ListedInterface {
    UsbInterface* interface;
    UCHAR plain;
  };
  struct InterfaceList {
    ListedInterface entries[kMaxListedInterfaces];
    ULONG count;
  };
  // Reads the three device texts and every configuration descriptor set into the model again (at most 4); the
  // model's earlier tree goes.
  NTSTATUS readDescriptors();
  // String descriptor index (US English) as 8-bit text into destination, zeroed first and always terminated; a
  // request the device refuses leaves it empty and still answers success.
  NTSTATUS readStringDescriptor(UCHAR index, char* destination, ULONG size);
  // Deconfigures and starts the device again, for a channel configuration that needs a new start.
  void restartDevice();
  // The settings store with the model's two route tables, the device controls and the mixer binaries saved.
  void persistSettings();
  // The stored settings read again, with the model's two route tables.
  void loadSettingsWithRoutes();
  // Writes the settings store with the model's two route tables.
  void saveSettingsWithRoutes();
  // Lets the model choose its interfaces, selects the configuration and binds the pipes; forDescriptorUpdate
  // leaves streaming unprepared.
  NTSTATUS configureDevice(bool forDescriptorUpdate);
  // Sends the request for the listed interfaces, keeps its result in the service key and binds the answer; a
  // failure resets the settings and lets the model choose again. The list keeps the entries that were sent.
  NTSTATUS selectConfiguration(UsbConfiguration& configuration, InterfaceList& list);

 private:
  friend class KernelDeviceLinkAdapter;
  friend class KernelDeviceFileHost;
  friend class IoControlHandlers;

  // The attempts of deviceRequest with urb; the status of the last one (STATUS_UNSUCCESSFUL when none was made).
  NTSTATUS sendRequest(USHORT function, UCHAR direction, UCHAR request, USHORT value, USHORT index, PVOID buffer,
                       PURB urb, ULONG offered, bool allowInFailure, ULONG retries);
  NTSTATUS sampleFrequencyRequest(UCHAR direction, UCHAR request, const UsbEndpoint& pipe, ULONG clockSourceId,
                                  ULONG& rate);
  NTSTATUS clearDeviceFeature();
  NTSTATUS portRequest(ULONG code, PVOID argument1);
  NTSTATUS passDown(PIRP irp);
  NTSTATUS skipDown(PIRP irp);
  NTSTATUS completeIrp(PIRP irp, NTSTATUS status);
  NTSTATUS onStartDevice(PIRP irp);
  NTSTATUS onStopDevice(DriverDispatchData& data);
  NTSTATUS onQueryStop(PIRP irp);
  NTSTATUS onQueryRemove(DriverDispatchData& data);
  NTSTATUS onSurpriseRemoval(PIRP irp);
  NTSTATUS onQueryCapabilities(PIRP irp);
  NTSTATUS onQueryDeviceRelations(PIRP irp);
  void reenumerateAfterSetup();
  // IRP_MJ_POWER requests: passed down as the power rules want them.
  NTSTATUS passPowerDown(PIRP irp);
  NTSTATUS onSystemSetPower(PIRP irp, SYSTEM_POWER_STATE state);
  NTSTATUS onDeviceSetPower(PIRP irp, DEVICE_POWER_STATE state);
  // Stores and announces the device state; D3 unconfigures the device. True exactly for D0.
  bool PwrSetDevicePowerState(DEVICE_POWER_STATE state);
  // Completion routine of a device power IRP to D0, up to DISPATCH_LEVEL.
  static NTSTATUS PwrPowerIrp_CompletionToD0(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
  // Completion callback of the device power IRP requested for the pending system power IRP.
  static VOID completePendingPowerIrp(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, POWER_STATE state,
                                      PVOID context, PIO_STATUS_BLOCK ioStatus);
  // In the work thread, under the dispatch lock: the port cycle that rebuilds the device after a stay in low power.
  void cycleAfterPowerUp();
  // Work commands, in the work thread under the dispatch lock, with a device model present.
  void restartStream();
  void callReplug();
  void initRecovery();
  // After a broken stream was handled: every stream file but the first audio child's is detached, and that
  // child's client is told.
  void resumeClientsAfterBreak();
  // Drops the configuration: the model forgets its pipes, and the device is unconfigured.
  void deconfigureDevice();
  NTSTATUS readConfigurationDescriptor(UCHAR index);
  // Manufacturer, product and serial number into the model's texts.
  NTSTATUS readDeviceTexts();
  // IRP_MN_QUERY_INTERFACE for the USBDI bus interface of that version (0 or 1) into answer.
  NTSTATUS queryBusInterface(USHORT version, USB_BUS_INTERFACE_USBDI_V1& answer);
  // At start: the bus interface (version 1, else 0) and the high-speed flag of the model; nothing is asked
  // once the bus context is known.
  void readBusInterface();
  // Gives the bus interface's reference back and forgets the interface.
  void releaseBusInterface();
  void bindInterface(UsbInterface& interface, const USBD_INTERFACE_INFORMATION& information);
  // The refusals shared by attach and configuration change: a model, one of the children with a streaming
  // client, a sound device that accepts requests and is not being removed or updated.
  bool mayServeAudioChild(const AudioSubDevice* child) const;
  // Before a selection: the Spanholt 2 requests, and the Zelm digital-lock probe and rate writes.
  void prepareFamilyBeforeSelection();
  // The settle delays of the capability record, each at most 2000 ms; the one-time delay is cleared.
  void settleAfterSelection();
  // After a selection: the interfaces and pipes of the interrupt, bulk, Spanholt 2 and Zelm families.
  void assignFamilyPipes(UsbConfiguration& configuration, const InterfaceList& list);
  NTSTATUS startDevice();
  void markStopped();
  void handlePnpRemove(DriverDispatchData& data);
  static void finalize(DriverDispatchData* data);
  void surpriseRemovalPreparation();
  // Under the dispatch lock: the device stays after all (a replug that failed).
  void revertRemovalPreparation();
  void shutdown();
  void readSetupFlags();
  void lockExtensionPages();
  void unlockExtensionPages();

  KeDeviceExtension mHeader;
  VlDriverSM* mpDriverBlock = nullptr;
  Core::VnThread* mpMainThread = nullptr;
  enum MainThreadStart : LONG { kMainThreadPending, kMainThreadRunning, kMainThreadAbandoned };
  std::atomic<LONG> mMainThreadStart{kMainThreadPending};
  KMUTEX mMutex;
  std::atomic<const char*> mpszLockedBy{nullptr};
  LONG mLockDepth = 0;  // takes by the holding thread; changed only while the mutex is held
  ULONG mStreamingDoneCode = 0;
  const char* mpszStreamingDoneOrigin = "";
  PDEVICE_OBJECT m_pLowerDriver = nullptr;
  VLDevice* m_pcDevice = nullptr;
  UCHAR mHighSpeed = 0;
  PMDL mpExtensionMdl = nullptr;
  PDRIVER_OBJECT mpDriverObject = nullptr;
  PDEVICE_OBJECT mpPhysicalDevice = nullptr;
  UCHAR m_bSurpriseRemovalCalled = 0;
  UCHAR mDescriptorsRead = 0;
  UCHAR mStarted = 0;
  UCHAR mRemoved = 0;
  UCHAR mRemoving = 0;
  UCHAR mPoweredDown = 0;
  std::atomic<LONG> mIoCount{0};
  KEVENT mStopEvent;
  KEVENT mRemoveEvent;
  UCHAR mRemovePending = 0;
  UCHAR mStopPending = 0;
  DEVICE_POWER_STATE mDevicePowerState = PowerDeviceUnspecified;
  std::atomic<PIRP> mpPendingSystemPowerIrp{nullptr};
  // 1 while a low-power device IRP holds its I/O count, which the next return to D0 gives back.
  std::atomic<LONG> mLowPowerCountHeld{0};
  UNICODE_STRING mDeviceLinkUnicodeString{};
  std::atomic<ULONG> mMMEActionLock{0};
  AudioSubDevice* mpAudioChildren[kAudioChildSlots] = {};
  MidiSubDevice* mpMidiChild = nullptr;
  KernelThread mWorkThread;
  ULONG mFirmwareUpdater = 0;
  ULONG mDriverSetupActive = 0;
  // 1 while a firmware-update preparation tears the configuration down and builds it again without the lock.
  std::atomic<UCHAR> mIoReconfiguring{0};
  KernelDeviceLinkAdapter mLink{*this};
  USB_BUS_INTERFACE_USBDI_V0 m_cBusInterface0{};
  // A pooled IRP and, while it is out, the client's request it serves; the completion's context.
  struct MidiIrpSlot {
    PIRP irp;
    PIRP clientIrp;
    VLKernelDevice* device;
    volatile LONG inUse;
  };
  static NTSTATUS onMidiIrpComplete(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
  MidiIrpSlot mMidiIrps[kMidiIrpPoolCapacity] = {};
  ULONG mMidiIrpCount = 0;
  volatile LONG mMidiIrpsOut = 0;
  KEVENT mMidiIrpsIdle{};
  SettingsStore mSettings;
  MidiRegistrationRecord mMidiRegistration{};
  ChildCallRundown mChildCalls;
  // The MIDI input callbacks into the MIDI child's client; its unregistration waits for the calls inside.
  ChildCallRundown mMidiInputCalls;
  KDPC mPeriodDpc{};
  USBD_PIPE_HANDLE mMidiPipeMap[kMidiPipeMapEntries] = {};
};
