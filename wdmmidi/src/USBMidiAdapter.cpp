// The adapter's creation, its registration with the MIDI child, the call function and the port lists.
#include "wdmmidi/USBMidiAdapter.h"

#include <atomic>
#include <cstring>

#include "ks/KsGuids.h"
#include "ks/PortClass.h"
#include "nt/DbgPrint.h"
#include "nt/IrpFunctions.h"
#include "nt/Irql.h"
#include "nt/KeEvent.h"
#include "nt/KeWait.h"
#include "nt/ObjectManager.h"
#include "nt/SpinLock.h"
#include "platform/Interlocked.h"
#include "wdmmidi/DMusMiniport.h"
#include "wdmmidi/DMusStream.h"
#include "wdmmidi/FriendlyNames.h"

namespace {

constexpr WCHAR kSubdeviceName[] = u"TARVIKMIDI";
// Relative time again: 10000 units of 100 ns are 1 ms.
constexpr LONGLONG kDeliveryPollInterval100ns = -1 * 10000;

// Wakes the sender and stops the I/O manager from completing the IRP any further. The IRP
// therefore stays with the adapter, which reads its status afterwards, may send it again and frees
// it in term.
NTSTATUS signalOnCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

USBMidiAdapter::USBMidiAdapter(PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT physicalDevice)
    : USBMidiAdapterBase(physicalDevice), mpFunctionalDevice(functionalDevice) {
  KeInitializeSpinLock(&mOutputLock);
}

// Builds the adapter, registers it with the child and links it to a new miniport. A failed
// registration or a failed subdevice still yields an adapter; null comes back only when the
// allocation fails or the miniport lacks the link interface.
USBMidiAdapter* createUSBMidiAdapter(PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT physicalDevice, PIRP irp) {
  auto* adapter = poolNew<USBMidiAdapter>(functionalDevice, physicalDevice);
  if (adapter == nullptr) {
    return nullptr;
  }
  const bool registered = adapter->fetchVidPid();
  adapter->addRef();
  if (!registered) {
    adapter->release();  // no registration holds the adapter: the child will never detach it
  }
  IUnknown* miniportUnknown = nullptr;
  // The status is not needed here: the out pointer stays null unless each step of the installation
  // succeeded.
  USBMidiAdapter::installSubdevice(functionalDevice, irp, kSubdeviceName, &miniportUnknown);
  if (miniportUnknown == nullptr) {
    return adapter;
  }
  void* link = nullptr;
  miniportUnknown->QueryInterface(IID_IMidiAdapterLink, &link);
  if (link == nullptr) {
    miniportUnknown->Release();
    adapter->release();
    return nullptr;
  }
  // The cast goes through IMiniportDMus, the type the void pointer is taken for, so that the step
  // down to DMusMiniport can adjust the address.
  auto* miniport = static_cast<DMusMiniport*>(static_cast<IMiniportDMus*>(link));
  miniport->setAdapter(adapter, 0);
  miniport->Release();
  miniportUnknown->Release();
  const std::uintptr_t ids = adapter->mRecord.mIds;
  // The low 16 bits are the first argument and the next 16 the second: 0x56781234 gives 0x1234 and
  // 0x5678.
  const WCHAR* name = FriendlyNames::nameOf(static_cast<std::uint16_t>(ids), static_cast<std::uint16_t>(ids >> 16));
  if (name != nullptr) {
    USBMidiAdapter::setFriendlyNames(physicalDevice, name, kSubdeviceName);
  }
  return adapter;
}

// Creates the port and its miniport and registers them under the given name. Its own references to
// both are dropped on success and failure alike, so the caller owns just the one reference that
// QueryInterface hands out.
NTSTATUS USBMidiAdapter::installSubdevice(PDEVICE_OBJECT functionalDevice, PIRP irp, PCWSTR name,
                                          IUnknown** miniportUnknown) {
  PPORT port = nullptr;
  NTSTATUS status = PcNewPort(&port, CLSID_PortDMus);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  PUNKNOWN miniport = nullptr;
  status = createMiniportDMus(&miniport, CLSID_PortDMus, nullptr, NonPagedPool);
  if (NT_SUCCESS(status)) {
    status = port->Init(functionalDevice, irp, miniport, nullptr, nullptr);
    if (NT_SUCCESS(status)) {
      status = PcRegisterSubdevice(functionalDevice, name, port);
    }
  }
  if (miniport != nullptr) {
    if (NT_SUCCESS(status)) {
      miniport->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(miniportUnknown));
    }
    miniport->Release();
  }
  port->Release();
  return status;
}

// Sends the child a record holding this adapter's callbacks, and reads from the same record what
// the child filled in. The record is a member, not a local, because callUSBDriver goes on using
// its call slots after this returns.
bool USBMidiAdapter::fetchVidPid() {
  if (!ensureIrp()) {
    return false;
  }
  std::memset(&mRecord, 0, sizeof mRecord);
  mRecord.mpSelf = &mRecord;
  mRecord.mpContext = this;
  mRecord.mpNotify = notifyCallback;
  mRecord.mVersion = kMidiInterfaceVersion;
  mRecord.mpInput8 = onInput8;
  mRecord.mpInput4 = onInput4;
  mRecord.mpInput1 = onInput1;
  mRecord.mpRawInput = reinterpret_cast<void*>(onInputRaw);
  mRecord.mpPacketInput = onInputPackets;

  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoReuseIrp(mpIrp, STATUS_SUCCESS);
  mpIrp->IoStatus.Status = STATUS_SUCCESS;
  mpIrp->IoStatus.Information = 0;
  mpIrp->UserBuffer = &mRecord;
  IoSetCompletionRoutine(mpIrp, signalOnCompletion, &done, TRUE, TRUE, TRUE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(mpIrp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = kMidiRegisterCode;
  NTSTATUS status = IoCallDriver(mpPhysicalDevice, mpIrp);
  if (status == STATUS_PENDING) {
    // The event lives on this stack, so the function must not return before the completion routine
    // has set it. The final status then comes from the IRP, as IoCallDriver reported only that the
    // request was pending.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = mpIrp->IoStatus.Status;
  }
  if (status != STATUS_SUCCESS) {
    return false;
  }
  mpLowerDevice = static_cast<PDEVICE_OBJECT>(mRecord.mpUsbDevice);
  if (mpLowerDevice != nullptr) {
    // This reference keeps the lower device alive until onTerminate drops it.
    ObReferenceObject(mpLowerDevice);
  }
  InterlockedExchange(&mRegistered, 1);
  return true;
}

bool USBMidiAdapter::start() {
  if (!ensureIrp()) {
    return false;
  }
  callUSBDriver(kMidiOpStarted, 0, this);
  mbStarted = true;
  return true;
}

// Loads both slots atomically, because clearRegistration may empty them on another processor
// meanwhile. They are two separate loads, so one can still be set while the other is already null,
// and each is checked. The result is 0 when there is nobody to call, which writeOutput passes on
// as nothing written.
ULONG USBMidiAdapter::callUSBDriver(ULONG operation, ULONG argument, void* buffer) {
  const MidiCallFn call = std::atomic_ref<MidiCallFn>(mRecord.mpCall).load(std::memory_order_acquire);
  VLKernelDevice* context = std::atomic_ref<VLKernelDevice*>(mRecord.mpKernelDevice).load(std::memory_order_acquire);
  if (call == nullptr || context == nullptr) {
    return 0;
  }
  return call(context, operation, argument, buffer);
}

ULONG USBMidiAdapter::writeOutput(ULONG operation, const BYTE* bytes, ULONG count) {
  KIRQL irql;
  // Keeps the writes of several streams from running into each other. The child's function runs at
  // DISPATCH_LEVEL under this lock and so must not block.
  KeAcquireSpinLock(&mOutputLock, &irql);
  const ULONG written = callUSBDriver(operation, count, const_cast<BYTE*>(bytes));
  KeReleaseSpinLock(&mOutputLock, irql);
  return written;
}

void USBMidiAdapter::clearRegistration() {
  // Callers on other processors read the call slots; they go first, one word each.
  std::atomic_ref<MidiCallFn>(mRecord.mpCall).store(nullptr, std::memory_order_release);
  std::atomic_ref<VLKernelDevice*>(mRecord.mpKernelDevice).store(nullptr, std::memory_order_release);
  mRecord.mpSelf = nullptr;
  mRecord.mpContext = nullptr;
  mRecord.mpNotify = nullptr;
  mRecord.mVersion = 0;
  mRecord.mpInput8 = nullptr;
  mRecord.mpInput4 = nullptr;
  mRecord.mpInput1 = nullptr;
  mRecord.mpRawInput = nullptr;
  mRecord.mpPacketInput = nullptr;
  mRecord.mpUsbDevice = nullptr;
  mRecord.mIds = 0;
  mRecord.mInterfaceNumber = 0;
  mRecord.mAlternateSetting = 0;
  mRecord.mInEndpoint = 0;
  mRecord.mOutEndpoint = 0;
}

void USBMidiAdapter::notifyCallback(void* context, std::uint32_t type, std::uint32_t) {
  auto* adapter = static_cast<USBMidiAdapter*>(context);
  if (adapter != nullptr && type == MIDINotify_DetachMidi) {
    adapter->detach();
  }
}

void USBMidiAdapter::detach() {
  // The exchange lets one caller through per registration, so a repeated notification cannot drop
  // the reference twice.
  if (InterlockedExchange(&mRegistered, 0) == 0) {
    return;
  }
  mbStarted = false;
  // The order matters: this call needs the slots that clearRegistration empties, and release comes
  // last because it may delete the adapter.
  callUSBDriver(kMidiOpDetach, 0, this);
  clearRegistration();
  release();
}

void USBMidiAdapter::onTerminate() {
  if (mpLowerDevice != nullptr) {
    ObDereferenceObject(mpLowerDevice);
    mpLowerDevice = nullptr;
  }
  // After an earlier detach the call slots are empty and this does nothing; otherwise it tells the
  // child now.
  callUSBDriver(kMidiOpDetach, 0, this);
  // Input callbacks still running use this object, which release deletes right after term.
  waitForDeliveries();
}

PortSlot* USBMidiAdapter::slotOf(DMusStream* stream) {
  const ULONG port = stream->portIndex();
  if (port >= kPorts) {
    return nullptr;
  }
  return stream->isCapture() ? &mCapture[port] : &mRender[port];
}

void USBMidiAdapter::attachStream(DMusStream* stream) {
  PortSlot* slot = slotOf(stream);
  // Only a stream that got an entry is counted, which keeps the count in step with the decrement
  // in detachStream.
  if (slot != nullptr && slot->add(stream)) {
    InterlockedIncrement(&mAttachedStreams);
  }
}

void USBMidiAdapter::detachStream(DMusStream* stream) {
  PortSlot* slot = slotOf(stream);
  if (slot != nullptr && slot->remove(stream)) {
    InterlockedDecrement(&mAttachedStreams);
    // Removal comes first, then the wait: a delivery that starts later no longer finds the stream,
    // but one already running may have loaded its pointer. Once this returns, no delivery that
    // found the stream here is still using it.
    waitForDeliveries();
  }
}

void USBMidiAdapter::waitForDeliveries() {
  while (__atomic_load_n(&mDeliveries, __ATOMIC_SEQ_CST) != 0) {
    // Above PASSIVE_LEVEL a thread may not sleep, so the loop spins instead of delaying.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
      continue;  // a delivery runs on another processor and ends without waiting
    }
    LARGE_INTEGER interval;
    interval.QuadPart = kDeliveryPollInterval100ns;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
}
