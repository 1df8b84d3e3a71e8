// The stream object: creation, its interfaces, its states and its place on the adapter's port lists.
#include "wdmmidi/DMusStream.h"

#include "wdmmidi/DMusMiniport.h"
#include "wdmmidi/USBMidiAdapter.h"

namespace {

// Nulling the pointer after the release makes a second call on the same member harmless.
template <typename Interface>
void releaseHeld(Interface*& held) {
  if (held != nullptr) {
    held->Release();
    held = nullptr;
  }
}

}  // namespace

// Allocates both FIFOs before the stream, so the constructor can rely on having them. Once
// constructed, the stream owns them and frees them in its destructor; until then they are freed
// here.
DMusStream* DMusStream::create(DMusMiniport* miniport, USBMidiAdapter* adapter, ULONG portIndex, bool capture,
                               PAllocatorMXF allocator, PPORTDMUS port, PMASTERCLOCK clock) {
  auto* main = poolNew<MidiByteFifo>();
  auto* realtime = poolNew<MidiByteFifo>();
  DMusStream* stream = nullptr;
  if (main != nullptr && realtime != nullptr) {
    stream = poolNew<DMusStream>(miniport, adapter, portIndex, capture, allocator, port, clock, main, realtime);
  }
  if (stream == nullptr) {
    if (main != nullptr) {
      poolDelete(main);
    }
    if (realtime != nullptr) {
      poolDelete(realtime);
    }
    return nullptr;
  }
  // The caller receives this reference and ends the stream's life with Release.
  stream->AddRef();
  return stream;
}

// Takes a reference on each object it keeps, the adapter being the one that may be null. The sink
// starts out as the allocator, so an event captured before ConnectOutput goes straight back to the
// pool it came from.
DMusStream::DMusStream(DMusMiniport* miniport, USBMidiAdapter* adapter, ULONG portIndex, bool capture,
                       PAllocatorMXF allocator, PPORTDMUS port, PMASTERCLOCK clock, MidiByteFifo* main,
                       MidiByteFifo* realtime)
    : mpMiniport(miniport),
      mpAdapter(adapter),
      mPortIndex(portIndex),
      mbCapture(capture),
      mpAllocatorMXF(allocator),
      mpSinkMXF(allocator),
      mpMasterClock(clock),
      mpPort(port),
      mpMainFifo(main),
      mpRealtimeFifo(realtime) {
  mpMiniport->AddRef();
  mpPort->AddRef();
  if (mpAdapter != nullptr) {
    mpAdapter->addRef();
  }
  mpAllocatorMXF->AddRef();
  mpMasterClock->AddRef();
  KeInitializeSpinLock(&mInputLock);
  mOut.init(dpcRoutine, this);
  // A missing service group does not fail the stream: putInput then stores bytes without notifying
  // the port.
  if (NT_SUCCESS(PcNewServiceGroup(&mpServiceGroup, nullptr)) && mpServiceGroup != nullptr) {
    mpPort->RegisterServiceGroup(mpServiceGroup);
  } else {
    mpServiceGroup = nullptr;
  }
}

DMusStream::~DMusStream() {
  // The FIFOs are freed only after the stream has been taken off the adapter's lists.
  releaseAll();
  poolDelete(mpMainFifo);
  poolDelete(mpRealtimeFifo);
}

void DMusStream::releaseAll() {
  if (mpAdapter != nullptr && mbAttached) {
    mbAttached = false;
    mpAdapter->detachStream(this);
  }
  // Terminating the queue hands its events back to the allocator, so the allocator is released
  // further down.
  if (mpAllocatorMXF != nullptr) {
    mOut.term(mpAllocatorMXF);
  }
  if (mpMiniport != nullptr) {
    // The place is returned before the reference, because Release may delete the miniport.
    mpMiniport->streamReleased(mbCapture);
    mpMiniport->Release();
    mpMiniport = nullptr;
  }
  if (mpAdapter != nullptr) {
    mpAdapter->release();
    mpAdapter = nullptr;
  }
  // The sink is cleared without a release, since ConnectOutput takes no reference on it.
  __atomic_store_n(&mpSinkMXF, static_cast<PMXF>(nullptr), __ATOMIC_RELEASE);
  releaseHeld(mpAllocatorMXF);
  releaseHeld(mpMasterClock);
  releaseHeld(mpServiceGroup);
  releaseHeld(mpPort);
}

HRESULT DMusStream::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMXF)) {
    *object = static_cast<IMXF*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

ULONG DMusStream::AddRef() {
  return increment();
}

ULONG DMusStream::Release() {
  return decrementAndDelete();
}

bool DMusStream::isRunning() const {
  return __atomic_load_n(&mState, __ATOMIC_ACQUIRE) == KSSTATE_RUN;
}

// Moves between states; asking for the current one changes nothing. Entering KSSTATE_RUN can sleep
// in resetInput, so the caller must be at an IRQL that allows waiting.
NTSTATUS DMusStream::SetState(KSSTATE state) {
  const LONG current = __atomic_load_n(&mState, __ATOMIC_ACQUIRE);
  if (current == state) {
    return STATUS_SUCCESS;
  }
  switch (state) {
    case KSSTATE_STOP:
    case KSSTATE_ACQUIRE:
    case KSSTATE_PAUSE:
      // The new state is published before the queue is terminated, so putInput and
      // processOutputEvents already see a stream that is not running.
      InterlockedExchange(&mState, state);
      setRunning(false);
      break;
    case KSSTATE_RUN:
      // While the state is not yet KSSTATE_RUN, putInput turns new bytes away, so old input can be
      // cleared before the stream accepts more.
      resetInput();
      InterlockedExchange(&mState, state);
      setRunning(true);
      break;
    default:
      setRunning(false);
      InterlockedExchange(&mState, state);
      break;
  }
  return STATUS_SUCCESS;
}

void DMusStream::setRunning(bool run) {
  if (!run) {
    // Runs on each change to a state other than run, even when the stream is already detached, as
    // from pause to stop.
    mOut.term(mpAllocatorMXF);
  }
  // Keeps attach and detach paired: going from pause to stop must not detach a second time.
  if (run == mbAttached) {
    return;
  }
  mbAttached = run;
  if (mpAdapter != nullptr) {
    if (run) {
      mpAdapter->attachStream(this);
    } else {
      mpAdapter->detachStream(this);
    }
  }
}

// On a capture stream the call is only a prompt to parse the waiting bytes, and the event is
// ignored. On a render stream it takes over the event chain, which goes back to the allocator once
// written or when it cannot be sent.
NTSTATUS DMusStream::PutMessage(PDMUS_KERNEL_EVENT event) {
  if (mbCapture) {
    if (mpAllocatorMXF != nullptr) {
      processInput();
    }
    return STATUS_SUCCESS;
  }
  if (event == nullptr) {
    return STATUS_SUCCESS;
  }
  if (mOut.isTerminating() || mpAdapter == nullptr) {
    mpAllocatorMXF->PutMessage(event);
    return STATUS_SUCCESS;
  }
  put(event);
  processOutputEvents();
  return STATUS_SUCCESS;
}

NTSTATUS DMusStream::ConnectOutput(PMXF sink) {
  PMXF expected = mpAllocatorMXF;
  // The exchange succeeds only while the allocator is still the sink, so a second sink is refused
  // until the first is disconnected.
  if (mbCapture && sink != nullptr &&
      __atomic_compare_exchange_n(&mpSinkMXF, &expected, sink, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return STATUS_SUCCESS;
  }
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS DMusStream::DisconnectOutput(PMXF sink) {
  // A null argument disconnects whichever sink is set. Putting the allocator back leaves sendEvent
  // with a valid target.
  if (mbCapture && (sink == nullptr || sink == __atomic_load_n(&mpSinkMXF, __ATOMIC_ACQUIRE))) {
    __atomic_store_n(&mpSinkMXF, static_cast<PMXF>(mpAllocatorMXF), __ATOMIC_RELEASE);
    return STATUS_SUCCESS;
  }
  return STATUS_UNSUCCESSFUL;
}
