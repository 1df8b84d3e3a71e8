// The adapter's life: construction, start with its subdevices and channels, and teardown.
#include "wdmaudio/MMEAdapter.h"

#include <cstring>
#include <initializer_list>

#include "nt/DbgPrint.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "platform/Interlocked.h"
#include "vncore/Trace.h"
#include "wdmaudio/MMEDMAEmulator.h"
#include "wdmaudio/MMETopology.h"
#include "wdmaudio/MMEWave.h"

// The caller receives the first reference. On null nothing was constructed, so the reference on
// pdo still belongs to the caller.
MMEAdapter* createMMEAdapter(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo) {
  auto* adapter = new MMEAdapter(fdo, pdo);
  if (adapter != nullptr) {
    adapter->AddRef();
  }
  return adapter;
}

MMEAdapter::MMEAdapter(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo) : mFdo(fdo), mPdo(pdo) {
  std::memset(&mRecord, 0, sizeof(mRecord));
  mReqSync.init();
}

MMEAdapter::~MMEAdapter() {
  // Set before the child is told to let go, so that calls arriving from now on turn back in
  // enterCall.
  InterlockedExchange(&mClosing, 1);
  callUSBDriver(MMEIOCode_UnregisterMMEClient);
  // A period call that entered before the child let go finishes before the adapter goes.
  while (mCallsInFlight != 0 && KeGetCurrentIrql() == PASSIVE_LEVEL) {
    LARGE_INTEGER interval;
    // A negative interval is relative and counts 100 ns units: -10000 is 1 ms.
    interval.QuadPart = -10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
  // callUSBDriver sends to mPdo, so the reference may go only after the unregister request above.
  objDereference(mPdo, "MMEAdapter::mPdo");
  mPdo = nullptr;
  for (MMEDMAEmulator** emulator : {&mpCaptureEmulator, &mpRenderEmulator}) {
    if (*emulator != nullptr) {
      (*emulator)->Release();
      *emulator = nullptr;
    }
  }
  // Already null when the child reported power-off or removal and the request was freed then.
  if (mIrp != nullptr) {
    IoFreeIrp(mIrp);
    mIrp = nullptr;
  }
  mReqSync.term();
}

HRESULT MMEAdapter::QueryInterface(REFIID riid, void** object) {
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMMEAdapter)) {
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Registers with the child first and installs the subdevices afterwards. A second call does
// nothing and returns 1, which NT_SUCCESS accepts although it is not STATUS_SUCCESS.
NTSTATUS MMEAdapter::start(PIRP irp) {
  if (mStarted) {
    return 1;
  }
  mCallGuard = 0;
  if (mPdo != nullptr) {
    // Sized for the PDO's stack because callUSBDriver sends straight to mPdo. If the allocation
    // fails, start goes on and callUSBDriver returns false.
    mIrp = IoAllocateIrp(mPdo->StackSize, FALSE);
  }
  // The child gets this record by address and calls back through it, so the context and entries
  // must be in place before the registration is sent.
  std::memset(&mRecord, 0, sizeof(mRecord));
  mRecord.mpContext = this;
  mRecord.mpIrpControl = irpControlFnc;
  mRecord.mpStcCallback = USBDriverStcCallbackFnc;
  mRecord.mpCheckExchangeData = checkExchangeDataFnc;
  mRecord.mpVirtualCableIO = onVirtualCableIOFunction;
  mRecord.mVersion = kMMEInterfaceVersion;
  callUSBDriver(MME_Register_MMEClient);

  PUNKNOWN topology = nullptr;
  PUNKNOWN wave = nullptr;
  NTSTATUS status = installSubdevice(0, irp, u"Topology", CLSID_PortTopology, &topology);
  if (NT_SUCCESS(status)) {
    status = installSubdevice(1, irp, u"Wave", CLSID_PortWaveCyclic, &wave);
  }
  // Exchange calls that arrive before both emulators exist return without moving data.
  if (mpCaptureEmulator == nullptr) {
    mpCaptureEmulator = MMEDMAEmulator::create(true);
    if (mpCaptureEmulator == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  if (mpRenderEmulator == nullptr) {
    mpRenderEmulator = MMEDMAEmulator::create(false);
    if (mpRenderEmulator == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  if (topology != nullptr && wave != nullptr) {
    // Source first, then destination: capture runs from topology pin 1 to wave pin 1, render from
    // wave pin 3 to topology pin 0.
    PcRegisterPhysicalConnection(mFdo, topology, 1, wave, 1);
    PcRegisterPhysicalConnection(mFdo, wave, 3, topology, 0);
  }
  // Drops the references that installSubdevice handed out; they were needed only for the
  // connections.
  for (PUNKNOWN unknown : {topology, wave}) {
    if (unknown != nullptr) {
      unknown->Release();
    }
  }
  mStarted = true;
  publishRate();
  callUSBDriver(MMEIOCode_MMEClientStartFinished);
  return status;
}

// Creates a port and its miniport, binds them with Init and registers the port under name. On
// success outUnknown receives a reference the caller must release; on failure it is left
// untouched. The local references on port and miniport are dropped on both paths.
NTSTATUS MMEAdapter::installSubdevice(ULONG kind, PIRP irp, PCWSTR name, REFCLSID classId, PUNKNOWN* outUnknown) {
  PPORT port = nullptr;
  NTSTATUS status = PcNewPort(&port, classId);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  PUNKNOWN miniport = nullptr;
  MMETopology* topology = nullptr;
  MMEWave* wave = nullptr;
  if (kind == 0) {
    miniport = topology = MMETopology::create();
  } else if (kind == 1) {
    miniport = wave = MMEWave::create();
  } else {
    PMINIPORT own = nullptr;
    status = PcNewMiniport(&own, classId);
    miniport = own;
  }
  if (NT_SUCCESS(status) && miniport == nullptr) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) {
    status = port->Init(mFdo, irp, miniport, this, nullptr);
    if (NT_SUCCESS(status)) {
      status = PcRegisterSubdevice(mFdo, name, port);
      // Init has already run by now, so the miniport is told to let go of the port before the
      // local references go.
      if (!NT_SUCCESS(status) && topology != nullptr) {
        topology->releasePortEvents();
      }
      if (!NT_SUCCESS(status) && wave != nullptr) {
        wave->releasePort();
      }
    }
  }
  if (miniport != nullptr) {
    miniport->Release();
  }
  if (NT_SUCCESS(status) && outUnknown != nullptr) {
    void* unknown = nullptr;
    port->QueryInterface(IID_IUnknown, &unknown);
    *outUnknown = static_cast<PUNKNOWN>(unknown);
  }
  port->Release();
  return status;
}
