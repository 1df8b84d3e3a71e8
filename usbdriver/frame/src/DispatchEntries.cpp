/*
 * Receives the driver's IRPs and carries each one through the dispatch gate and the dispatch lock
 * to the function device or to a child. Create, close, cleanup, IOCTL and system control go
 * through dispatchLockedAtEntry, which completes the IRP itself. Internal, PnP and power requests
 * go through dispatchLockedInAction, where the chosen action has to finish the IRP. A request that
 * the gate refuses, or whose device is already gone, is answered without the device, but a close
 * or cleanup still releases its file.
 */
#include "frame/DispatchEntries.h"

#include "engine/DriverDispatchData.h"
#include "engine/KeDeviceExtension.h"
#include "frame/ChildDispatch.h"
#include "frame/ClientFiles.h"
#include "frame/DispatchGate.h"
#include "frame/KeDispatchLock.h"
#include "frame/VLKernelDevice.h"
#include "nt/Irql.h"
#include "vncore/Trace.h"

namespace {

using KernelAction = NTSTATUS (*)(DriverDispatchData& data);

// The routing of an entry that locks at entry: what each target answers.
struct EntryRoute {
  const char* name;
  const char* fdoAction;  // the main-thread check's name in the FDO action
  // Children do no work in these entries; they answer with this fixed status.
  NTSTATUS childStatus;
  KernelAction fdo;
};

NTSTATUS completeWith(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS sysControlForward(DriverDispatchData& data) {
  Core::debugPrint("%s for KernelDevice\n", "Dispatch_SysControl");
  // The IRP must be ours again on return, because dispatchLockedAtEntry completes it afterwards.
  return VLKernelDevice::forwardAndWait(data.mpKernelDevice->lowerDriver(), data.mpIrp, true);
}

// A device object of ours whose owner is gone: finalize cleared its header while files were still open.
bool isRemovedDevice(const DriverDispatchData& data) {
  const DEVICE_TYPE type = data.mpDeviceObject != nullptr ? data.mpDeviceObject->DeviceType : 0;
  // The device type tells a removed device of ours from a foreign object; a null owner alone would
  // fit both.
  return data.mpKernelDevice == nullptr &&
         (type == kKernelDeviceType || type == kAudioSubDeviceType || type == kMidiSubDeviceType);
}

// Answers without the device; a close still gives the file's context back.
NTSTATUS answerRemoved(const char* name, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Core::debugPrint("%s on a removed device\n", name);
  NTSTATUS status = STATUS_NO_SUCH_DEVICE;
  if (stack->MajorFunction == IRP_MJ_CLOSE) {
    // The file object can outlive the device, so its KeFile has to be freed on this path or nobody
    // would do it.
    status = clientFileCloseDetached(stack);
  } else if (stack->MajorFunction == IRP_MJ_CLEANUP) {
    status = clientFileCleanupDetached(stack);
  }
  return completeWith(irp, status);
}

// The dispatch gate of the function device that serves a request to this device object; null for an object that
// is not ours or a child whose owner has gone.
volatile LONG* gateWordOf(PDEVICE_OBJECT deviceObject) {
  if (deviceObject == nullptr || deviceObject->DeviceExtension == nullptr) {
    return nullptr;
  }
  auto* header = static_cast<KeDeviceExtension*>(deviceObject->DeviceExtension);
  const DEVICE_TYPE type = deviceObject->DeviceType;
  if (type == kKernelDeviceType) {
    return &header->mDispatchGate;
  }
  if ((type == kAudioSubDeviceType || type == kMidiSubDeviceType) && header->mpKernelDevice != nullptr) {
    // A child has no gate of its own: its requests pass through the one in its owner's extension,
    // so closing that one gate stops requests to the function device and to its children.
    PDEVICE_OBJECT owner = header->mpKernelDevice->deviceObject();
    return owner != nullptr ? &static_cast<KeDeviceExtension*>(owner->DeviceExtension)->mDispatchGate : nullptr;
  }
  return nullptr;
}

// One request's passage through the gate, from before its owner is looked up until it is completed.
class GatePassage {
 public:
  explicit GatePassage(PDEVICE_OBJECT deviceObject) : mpWord(gateWordOf(deviceObject)) {
    if (mpWord != nullptr) {
      // The gate word lives in the device extension; DispatchGate is a short-lived wrapper around
      // it, so enter here and leave below act on the same state.
      mAdmitted = DispatchGate(*mpWord).enter();
    }
  }
  // Covers the early returns. After an explicit leave the word is null and this does nothing.
  ~GatePassage() { leave(); }
  GatePassage(const GatePassage&) = delete;
  GatePassage& operator=(const GatePassage&) = delete;

  bool refused() const { return mpWord != nullptr && !mAdmitted; }
  // A refused close or cleanup gives its file back only once the teardown no longer reaches the file.
  void waitTornDown() const {
    // Waiting can block, and that is allowed only below DISPATCH_LEVEL; the wait is made at
    // PASSIVE_LEVEL alone.
    if (mpWord != nullptr && KeGetCurrentIrql() == PASSIVE_LEVEL) {
      DispatchGate(*mpWord).waitTornDown();
    }
  }
  void leave() {
    if (mpWord != nullptr) {
      // A refused passage leaves as well, and the gate is told which kind it was. Because the word
      // is set to null afterwards, each passage leaves once at most.
      DispatchGate(*mpWord).leave(mAdmitted);
      mpWord = nullptr;
    }
  }

 private:
  volatile LONG* mpWord;
  bool mAdmitted = true;
};

// A request that met the teardown: answered as on a removed device, without touching the device.
NTSTATUS answerRefused(const char* name, GatePassage& passage, PIRP irp) {
  irp->IoStatus.Information = 0;
  const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  // Other requests own no file state, so they are answered at once without waiting for the
  // teardown.
  if (major == IRP_MJ_CLOSE || major == IRP_MJ_CLEANUP) {
    passage.waitTornDown();
  }
  return answerRemoved(name, irp);
}

NTSTATUS dispatchLockedAtEntry(const EntryRoute& route, PDEVICE_OBJECT deviceObject, PIRP irp, bool keepLock) {
  // Declared first and so destroyed last: the passage is still held while the record looks up the
  // owner, while the lock is in use and while the IRP is completed.
  GatePassage passage(deviceObject);
  Core::TraceScope trace(0, route.name);
  if (passage.refused()) {
    return answerRefused(route.name, passage, irp);
  }
  DriverDispatchData data(deviceObject, irp);
  irp->IoStatus.Information = 0;
  // Tested before the lock is built, since the lock needs a kernel device that still exists.
  if (isRemovedDevice(data)) {
    return answerRemoved(route.name, irp);
  }
  data.mResult = STATUS_SUCCESS;
  KeDispatchLock lock(data.mpKernelDevice, route.name);
  if (keepLock) {
    // Lets the handler release the lock through the record before it returns. The record holds the
    // address of a local, so it must not be used once this function ends.
    data.mpLock.store(&lock, std::memory_order_release);
  }
  // The children are tested before the kernel device, because a child's record can name its owner
  // as well; the other order would send child requests to the function device.
  if (data.mpAudioSubDevice != nullptr) {
    Core::debugPrint("%s for AudioSubDevice\n", route.name);
    data.mResult = route.childStatus;
  } else if (data.mpMidiSubDevice != nullptr) {
    Core::debugPrint("%s for MidiSubDevice\n", route.name);
    data.mResult = route.childStatus;
  } else if (data.mpKernelDevice != nullptr) {
    if (route.fdoAction != nullptr) {
      data.mpKernelDevice->checkNotMainThread(route.fdoAction);
    }
    data.mResult = route.fdo(data);
  } else {
    Core::debugPrint("ALERT %s with unknown device\n", route.name);
    data.mResult = STATUS_INVALID_PARAMETER;
  }
  // The I/O manager expects the status in the IRP and the returned one to agree, so both come from
  // mResult. After IoCompleteRequest the IRP may be freed and must not be touched.
  irp->IoStatus.Status = data.mResult;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  data.releaseLockEarly();
  lock.unlock();
  return data.mResult;
}

// The entries that lock in the action.
struct ActionRoute {
  const char* name;
  KernelAction audio;
  KernelAction midi;
  KernelAction fdo;
  bool lockInRecord;  // the handler may release the lock early (a stop waits for the real-time thread without it)
};

// Runs the action under the lock and then the post-action outside both lock and gate. Only
// requests that are turned away here are completed here.
NTSTATUS dispatchLockedInAction(const ActionRoute& route, PDEVICE_OBJECT deviceObject, PIRP irp) {
  GatePassage passage(deviceObject);
  if (passage.refused()) {
    return answerRefused(route.name, passage, irp);
  }
  DriverDispatchData data(deviceObject, irp);
  if (isRemovedDevice(data)) {
    // Information is cleared only when the request is answered here. A PnP IRP can arrive with
    // another driver's result in it, and clearing that for every request would lose it.
    irp->IoStatus.Information = 0;
    return answerRemoved(route.name, irp);
  }
  // An object that is not ours: without an owner there is no lock to take and no action to call.
  if (data.mpKernelDevice == nullptr) {
    irp->IoStatus.Information = 0;
    return completeWith(irp, STATUS_INVALID_PARAMETER);
  }
  data.mpKernelDevice->checkNotMainThread(route.name);
  {
    // The inner block ends the lock's life before the gate is left and the post-action runs.
    KeDispatchLock lock(data.mpKernelDevice, route.name);
    if (route.lockInRecord) {
      data.mpLock.store(&lock, std::memory_order_release);
    }
    if (data.mpAudioSubDevice != nullptr) {
      data.mResult = route.audio(data);
    } else if (data.mpMidiSubDevice != nullptr) {
      data.mResult = route.midi(data);
    } else {
      data.mResult = route.fdo(data);
    }
    data.releaseLockEarly();
  }
  // The post-action (the removal's finalize) runs outside the gate that it closes.
  passage.leave();
  // The action sets this pointer when work must follow the unlocking. The result is read from the
  // record after it, so the post-action can still change it.
  if (data.mpPostAction != nullptr) {
    data.mpPostAction(&data);
  }
  return data.mResult;
}

NTSTATUS fdoCreate(DriverDispatchData& data) {
  return data.mpKernelDevice->onCreate(data);
}
NTSTATUS fdoClose(DriverDispatchData& data) {
  return data.mpKernelDevice->onClose(data);
}
NTSTATUS fdoCleanup(DriverDispatchData& data) {
  return data.mpKernelDevice->onCleanup(data);
}
NTSTATUS fdoIoctl(DriverDispatchData& data) {
  return data.mpKernelDevice->onDeviceIoControl(data);
}
NTSTATUS fdoInternal(DriverDispatchData& data) {
  return data.mpKernelDevice->onInternalIrp(data);
}
NTSTATUS fdoPnp(DriverDispatchData& data) {
  return data.mpKernelDevice->onPnpIrp(data);
}
NTSTATUS fdoPower(DriverDispatchData& data) {
  return data.mpKernelDevice->onPowerIrp(data);
}

}  // namespace

NTSTATUS Dispatch_Create(PDEVICE_OBJECT deviceObject, PIRP irp) {
  // Opening a child succeeds without making a KeFile; only the function device goes on to
  // onCreate.
  static constexpr EntryRoute route{"Dispatch_Create", "Dispatch_Create::action::create", STATUS_SUCCESS, fdoCreate};
  return dispatchLockedAtEntry(route, deviceObject, irp, false);
}

NTSTATUS Dispatch_Close(PDEVICE_OBJECT deviceObject, PIRP irp) {
  static constexpr EntryRoute route{"Dispatch_Close", "Dispatch_Close::action::close", STATUS_SUCCESS, fdoClose};
  return dispatchLockedAtEntry(route, deviceObject, irp, false);
}

NTSTATUS Dispatch_Cleanup(PDEVICE_OBJECT deviceObject, PIRP irp) {
  static constexpr EntryRoute route{"Dispatch_Cleanup", "Dispatch_Cleanup::action::cleanup", STATUS_SUCCESS,
                                    fdoCleanup};
  return dispatchLockedAtEntry(route, deviceObject, irp, false);
}

NTSTATUS Dispatch_IOCTL(PDEVICE_OBJECT deviceObject, PIRP irp) {
  static constexpr EntryRoute route{"Dispatch_IOCTL", "Dispatch_IOCTL::action::ioctl", STATUS_INVALID_PARAMETER,
                                    fdoIoctl};
  // The only entry of this group that puts the lock into the record, so an IOCTL handler can let
  // go of it early.
  return dispatchLockedAtEntry(route, deviceObject, irp, true);
}

NTSTATUS Dispatch_SysControl(PDEVICE_OBJECT deviceObject, PIRP irp) {
  // A null fdoAction skips the main-thread check for this entry.
  static constexpr EntryRoute route{"Dispatch_SysControl", nullptr, STATUS_NOT_SUPPORTED, sysControlForward};
  return dispatchLockedAtEntry(route, deviceObject, irp, false);
}

NTSTATUS Dispatch_InternalDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp) {
  static constexpr ActionRoute route{"Dispatch_InternalDeviceControl::action::internal", childInternalIrp,
                                     childInternalIrp, fdoInternal, false};
  return dispatchLockedInAction(route, deviceObject, irp);
}

NTSTATUS Dispatch_ProcessPnPIrp(PDEVICE_OBJECT deviceObject, PIRP irp) {
  // PnP is the one route here with lockInRecord set. Both child columns name the same function,
  // which picks the audio or MIDI child itself.
  static constexpr ActionRoute route{"Dispatch_ProcessPnPIrp::action::pnp", childPnpIrp, childPnpIrp, fdoPnp, true};
  return dispatchLockedInAction(route, deviceObject, irp);
}

NTSTATUS Dispatch_ProcessPowerIrp(PDEVICE_OBJECT deviceObject, PIRP irp) {
  Core::TraceScope trace(0, "Dispatch_ProcessPowerIrp");
  static constexpr ActionRoute route{"Dispatch_ProcessPowerIrp::action::power", childPowerIrp, childPowerIrp, fdoPower,
                                     false};
  return dispatchLockedInAction(route, deviceObject, irp);
}
