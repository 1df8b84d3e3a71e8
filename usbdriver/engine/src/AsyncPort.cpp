/*
 * Streams data between a user-mode client and one pipe pair of the device through two rings of
 * blocks in memory shared with that client. ioctlOpen locks and maps the memory; a trigger queues
 * a DPC whose pass claims blocks marked READY and sends them with the port's own request blocks.
 * Each completion writes the result into its ring block, signals the client's event and, unless
 * cancelled, runs another pass, so a stream keeps going without new triggers. mIoCount is 1 for
 * the open port plus 1 for each trigger, pass or transfer under way, and the mapping is freed only
 * once it is 0. The state goes closed, open, closing, closed, and stays at closing while transfers
 * outlast the stop's wait.
 */
#include "engine/AsyncPort.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>

#include "engine/PipeRB.h"
#include "engine/UsbConfiguration.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "nt/IrpFunctions.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "nt/MemoryManager.h"
#include "nt/ObjectManager.h"
#include "nt/Probe.h"
#include "platform/Interlocked.h"
#include "vncore/Trace.h"

namespace {

// The answer to an open request while another file object holds the port.
constexpr NTSTATUS kStatusOwnedByAnother = static_cast<NTSTATUS>(0xC0000038);
constexpr NTSTATUS kStatusInvalidLevel = static_cast<NTSTATUS>(0xC0000182);
constexpr ULONG kRingBlocks = AsyncRing::kBlocks;

// The status word is changed from both sides of the shared memory, so the driver claims and
// finishes blocks with interlocked operations on this view of it.
volatile LONG* stateWord(AsyncBlock& block) {
  return reinterpret_cast<volatile LONG*>(&block.mStatus);
}

// One load per call: the client can rewrite the word at any moment, so the value that is checked
// must be the very value that is used afterwards.
ULONG readOnce(const std::uint32_t& word) {
  return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}

// A 64-bit client value as an address of this build; false when it does not fit.
bool fitsPointer(std::uint64_t value, ULONG_PTR& result) {
  // In a 32-bit build 0x100000000 is refused here; a plain cast would cut it down to 0. In a
  // 64-bit build every value passes.
  if (value > static_cast<std::uint64_t>(UINTPTR_MAX)) {
    return false;
  }
  result = static_cast<ULONG_PTR>(value);
  return true;
}

}  // namespace

// The zero event starts signalled because the count starts at 0. As a notification event it stays
// signalled until ioctlOpen clears it, so a wait on an idle port returns at once. Both DPCs share
// one routine, which tells the directions apart by its first argument.
AsyncPort::AsyncPort()
    : mIn{},
      mOut{},
      mpInterface(nullptr),
      mpInPipe(nullptr),
      mpOutPipe(nullptr),
      mpPluginFileObject(nullptr),
      mpSharedMemory(nullptr),
      mpSharedMemoryMDL(nullptr),
      mpEvent(nullptr),
      mpLowerDevice(nullptr),
      mcIOZeroEvent{},
      mIoCount(0),
      mState(static_cast<LONG>(State::closed)) {
  KeInitializeDpc(&mIn.mDpc, dpcRoutine, this);
  KeInitializeDpc(&mOut.mDpc, dpcRoutine, this);
  KeInitializeEvent(&mcIOZeroEvent, NotificationEvent, TRUE);
}

AsyncPort::~AsyncPort() {
  term();
}

// Ignored unless the port is closed, since passes read the pipe pointers while it is open. Without
// the interface both pipes stay null and ioctlOpen refuses. The IN pipe falls back to an interrupt
// endpoint; the OUT pipe has no such fallback.
void AsyncPort::setup(bool spanholt, UsbConfiguration* configuration) {
  if (!spanholt || configuration == nullptr || state() != State::closed) {
    return;
  }
  mpInterface = configuration->findInterface(kInterfaceNumber);
  mpInPipe = nullptr;
  mpOutPipe = nullptr;
  if (mpInterface != nullptr) {
    mpInPipe = mpInterface->findBulkInEndpoint();
    if (mpInPipe == nullptr) {
      mpInPipe = mpInterface->findInterruptInEndpoint();
    }
    mpOutPipe = mpInterface->findBulkOutEndpoint(0);
  }
}

// Can be called repeatedly: existing request blocks are kept and only the empty slots are filled.
// A failed allocation leaves its slot null, which hasRequestBlocks reports and ioctlOpen refuses.
void AsyncPort::allocateRBs(CCHAR stackSize, UCHAR, PDEVICE_OBJECT lowerDevice) {
  mpLowerDevice = lowerDevice;
  for (Ring* each : {&mOut, &mIn}) {
    for (PipeRB*& block : each->mpBlocks) {
      if (block == nullptr) {
        block = new (std::nothrow) PipeRB(this, kBlockBytes, stackSize);
      }
    }
  }
}

bool AsyncPort::hasRequestBlocks() const {
  for (const Ring* each : {&mOut, &mIn}) {
    for (const PipeRB* block : each->mpBlocks) {
      if (block == nullptr) {
        return false;
      }
    }
  }
  return true;
}

bool AsyncPort::isOpen() const {
  return state() == State::open;
}

AsyncPort::State AsyncPort::state() const {
  return static_cast<State>(__atomic_load_n(&mState, __ATOMIC_SEQ_CST));
}

void AsyncPort::setState(State state) {
  InterlockedExchange(&mState, static_cast<LONG>(state));
}

AsyncRing& AsyncPort::sharedRing(Direction direction) const {
  return direction == Direction::out ? mpSharedMemory->mOut : mpSharedMemory->mIn;
}

// Picks one of two words of a ring: with pending, the count of blocks announced but not yet taken
// by the driver; without it, the driver's published index. Each direction has its own word
// numbers.
volatile LONG* AsyncPort::sharedWord(Direction direction, bool pending) const {
  AsyncRing& shared = sharedRing(direction);
  const ULONG outWord = pending ? ULONG{AsyncPort_SM::kOutPending} : ULONG{AsyncPort_SM::kOutDriver};
  const ULONG inWord = pending ? ULONG{AsyncPort_SM::kInPending} : ULONG{AsyncPort_SM::kInDriver};
  const ULONG word = direction == Direction::out ? outWord : inWord;
  return reinterpret_cast<volatile LONG*>(&shared.mIndexWords[word]);
}

// The outcome goes into the record's mStatus. The checks run before anything is locked, so a
// refusal there leaves nothing to undo.
void AsyncPort::ioctlOpen(cAsyncPortConnectData* record, PFILE_OBJECT file) {
  if (record == nullptr) {
    return;
  }
  Core::debugPrint("AsyncPort::ioctlOpen:%p pData:%p length:%d\n", static_cast<void*>(file),
                   reinterpret_cast<void*>(static_cast<ULONG_PTR>(record->cSharedMemoryPointer)),
                   static_cast<int>(record->cSharedMemorySize));
  // A second open by the owning file succeeds without touching the rings, so transfers already
  // running are not disturbed.
  if (mpPluginFileObject != nullptr) {
    const bool same = mpPluginFileObject == file;
    Core::debugPrint(same ? "...already opened\n" : "...owned by another client\n");
    record->mStatus = same ? STATUS_SUCCESS : kStatusOwnedByAnother;
    return;
  }
  // An earlier stop gave up waiting and left the memory mapped. With the count now at 0 nothing
  // uses that mapping any more, so the clean-up is finished here and the open goes on; otherwise
  // the new client has to try again later.
  if (state() == State::closing) {
    if (__atomic_load_n(&mIoCount, __ATOMIC_SEQ_CST) != 0) {
      Core::debugPrint("AsyncPort::ioctlOpen transfers of the last client still running\n");
      record->mStatus = STATUS_INVALID_DEVICE_STATE;
      return;
    }
    freeSharedMemory();
    setState(State::closed);
  }
  ULONG_PTR address = 0;
  if (record->cSharedMemoryPointer == 0 || !fitsPointer(record->cSharedMemoryPointer, address)) {
    Core::debugPrint("...cAsyncPortConnectData.cSharedMemoryPointer.ptr is NULL\n");
    record->mStatus = STATUS_INVALID_PARAMETER;
    return;
  }
  // The size must match exactly, which also catches a client built with a different record layout.
  if (record->cSharedMemorySize != sizeof(AsyncPort_SM)) {
    Core::debugPrint("...cAsyncPortConnectData.cSharedMemorySize._qw(%d) != sizeof(AsyncPort_SM)(%d)\n",
                     static_cast<int>(record->cSharedMemorySize), static_cast<int>(sizeof(AsyncPort_SM)));
    record->mStatus = STATUS_INVALID_PARAMETER;
    return;
  }
  if (mpOutPipe == nullptr || mpInPipe == nullptr || mpOutPipe->pipeHandle() == nullptr ||
      mpInPipe->pipeHandle() == nullptr) {
    Core::debugPrint("..pipes or handles not valid\n");
    record->mStatus = STATUS_INVALID_DEVICE_STATE;
    return;
  }
  for (const Ring* each : {&mOut, &mIn}) {
    for (const PipeRB* block : each->mpBlocks) {
      if (block == nullptr || block->getData() == nullptr || block->irp() == nullptr) {
        Core::debugPrint("...no IRPs allocated\n");
        record->mStatus = STATUS_INVALID_DEVICE_STATE;
        return;
      }
    }
  }
  if (!NT_SUCCESS(lockSharedMemory(address))) {
    record->mStatus = STATUS_INVALID_PARAMETER;
    return;
  }
  // The event is cleared before the count becomes 1, the open port's own reference, which stopRead
  // gives back. The state turns to open last, because trigger and pass rely on everything set
  // before it.
  KeClearEvent(&mcIOZeroEvent);
  InterlockedExchange(&mIoCount, 1);
  for (Ring* each : {&mOut, &mIn}) {
    each->mDriverIndex = 0;
    InterlockedExchange(&each->mPasses, 0);
    InterlockedExchange(&each->mStarved, 0);
  }
  mpPluginFileObject = file;
  setState(State::open);
  Core::debugPrint("mpPluginFileObject is %p\n", static_cast<void*>(file));
  record->mStatus = STATUS_SUCCESS;
}

// Must run in the client's process, because both the address and the event handle have meaning
// only there. The members are set at the very end; each failure before that undoes what was
// acquired so far and leaves the port unchanged.
NTSTATUS AsyncPort::lockSharedMemory(ULONG_PTR address) {
  Core::debugPrint("AsyncPort::lockSharedMemory\n");
  PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(address), sizeof(AsyncPort_SM), FALSE, FALSE, nullptr);
  Core::debugPrint("AsyncPort::lockSharedMemory mpSharedMemoryMDL:%p length:%d\n", static_cast<void*>(mdl),
                   static_cast<int>(sizeof(AsyncPort_SM)));
  if (mdl == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The block is read through its packed record: an address off the record's alignment is refused.
  NTSTATUS locked = ProbeForWrite(reinterpret_cast<PVOID>(address), sizeof(AsyncPort_SM), alignof(AsyncPort_SM));
  if (NT_SUCCESS(locked)) {
    locked = MmProbeAndLockPages(mdl, UserMode, IoModifyAccess);
  }
  if (!NT_SUCCESS(locked)) {
    Core::debugPrint("...lock exception %08X\n", static_cast<unsigned>(locked));
    IoFreeMdl(mdl);
    return locked;
  }
  Core::debugPrint("...lock success\n");
  // Passes and completions run in whatever process happens to be current, so they need a system
  // address instead of the client's own.
  auto* shared = static_cast<AsyncPort_SM*>(MmGetSystemAddressForMdlSafe(mdl, HighPagePriority));
  Core::debugPrint("...mpSharedMemory :%p\n", static_cast<void*>(shared));
  if (shared == nullptr) {
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  shared->mOut.reset();
  shared->mIn.reset();
  shared->mNotify = AsyncPort_SM::kNotifyOpen;
  // Read once, as two words: the record packs the handle at a 4-byte boundary, and a torn value is refused below
  // like any other the client may have written.
  static_assert(sizeof shared->mEventHandle == 2 * sizeof(std::uint32_t));
  const auto* handleWords = reinterpret_cast<const std::uint32_t*>(&shared->mEventHandle);
  // The first word is the low half: words 0x124 and 0 give handle 0x124.
  const std::uint64_t handleValue = readOnce(handleWords[0]) | (std::uint64_t{readOnce(handleWords[1])} << 32);
  Core::debugPrint("...CONVERT SYNC HANDLE : %p\n", reinterpret_cast<void*>(static_cast<ULONG_PTR>(handleValue)));
  ULONG_PTR handle = 0;
  PVOID event = nullptr;
  if (handleValue != 0 && fitsPointer(handleValue, handle)) {
    // Referencing with UserMode checks the handle against the client's own access rights. The
    // reference keeps the event object alive even if the client closes its handle while transfers
    // run.
    const NTSTATUS referenced = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(handle), EVENT_MODIFY_STATE,
                                                          *ExEventObjectType, UserMode, &event, nullptr);
    if (!NT_SUCCESS(referenced)) {
      event = nullptr;
    }
    Core::debugPrint("...KeRetainObjectByHandle returned eventptr:%p\n", event);
  }
  // An open without a usable event is refused, since the event is how the client learns of
  // finished blocks; the pages are unlocked and the MDL freed again.
  if (event == nullptr) {
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    return STATUS_INVALID_PARAMETER;
  }
  mpSharedMemoryMDL = mdl;
  mpSharedMemory = shared;
  mpEvent = static_cast<PKEVENT>(event);
  return STATUS_SUCCESS;
}

// Call with mIoCount at 0 only, because completions write through the mapping. The client is woken
// one last time before its event is released. Pages are unlocked before their MDL is freed, and
// each pointer is cleared, so a repeated call does nothing.
void AsyncPort::freeSharedMemory() {
  Core::debugPrint("AsyncPort::freeSharedMemory\n");
  if (mpEvent != nullptr && mpSharedMemory != nullptr) {
    Core::debugPrint("...TRIGGER SYNC\n");
    KeSetEvent(mpEvent, 0, FALSE);
  }
  mpSharedMemory = nullptr;
  if (mpEvent != nullptr) {
    Core::debugPrint("...RELEASE EVENT POINTER\n");
    ObDereferenceObject(mpEvent);
    mpEvent = nullptr;
  }
  if (mpSharedMemoryMDL != nullptr) {
    Core::debugPrint("...UNLOCK MDL\n");
    MmUnlockPages(mpSharedMemoryMDL);
    IoFreeMdl(mpSharedMemoryMDL);
    mpSharedMemoryMDL = nullptr;
  }
}

// Answers 0 once the owner's close has been carried out, even if transfers outlast the wait and
// the port remains in the closing state.
ULONG AsyncPort::ioctlClose(PFILE_OBJECT file) {
  Core::debugPrint("AsyncPort::ioctlClose:%p\n", static_cast<void*>(file));
  if (file == nullptr || file != mpPluginFileObject) {
    return static_cast<ULONG>(STATUS_INVALID_PARAMETER);
  }
  onDriverFileClosed(file);
  return 0;
}

// Files other than the owner are ignored, so another client closing its handle does not stop the
// stream.
void AsyncPort::onDriverFileClosed(PFILE_OBJECT file) {
  Core::debugPrint("AsyncPort::onDriverFileClosed :%p\n", static_cast<void*>(file));
  if (file != nullptr && file == mpPluginFileObject) {
    Core::debugPrint("AsyncPort file closed\n");
    stopRead(0);
  }
}

// Stops the stream and waits up to kStopWaitMs for the transfers. Success does not mean closed: if
// references remain, the state stays closing and the memory stays mapped until a later stopRead,
// ioctlOpen or term finishes the work. A call while closing skips the shutdown steps and just
// waits again.
NTSTATUS AsyncPort::stopRead(UCHAR selector) {
  Core::debugPrint("AsyncPort::stopRead\n");
  const State now = state();
  if (now == State::closed) {
    return STATUS_SUCCESS;
  }
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    Core::debugPrint("ERROR: AsyncPort::stopRead() - invalid IRQ Level %d\n", static_cast<int>(KeGetCurrentIrql()));
    return kStatusInvalidLevel;
  }
  if (now == State::open) {
    // The order matters: the closing state keeps passes from sending more, the notify word is
    // written before the event so that a woken client finds the reason, and the open port's
    // reference is dropped last, since mIoCount could reach 0 from then on.
    setState(State::closing);
    mpPluginFileObject = nullptr;
    __atomic_store_n(&mpSharedMemory->mNotify,
                     selector != 0 ? AsyncPort_SM::kNotifyClosedByChange : AsyncPort_SM::kNotifyClosed,
                     __ATOMIC_RELEASE);
    KeSetEvent(mpEvent, 0, FALSE);
    cancelTransfers();
    ioRelease();
  }
  Core::debugPrint("AsyncPort::stopRead wait for mcIOZeroEvent\n");
  const NTSTATUS waited = waitForTransfers(kStopWaitMs);
  Core::debugPrint("AsyncPort::stopRead...wait status is :%d\n", static_cast<int>(waited));
  if (__atomic_load_n(&mIoCount, __ATOMIC_SEQ_CST) == 0) {
    freeSharedMemory();
    setState(State::closed);
  }
  return STATUS_SUCCESS;
}

void AsyncPort::cancelTransfers() {
  for (Ring* each : {&mIn, &mOut}) {
    for (PipeRB* block : each->mpBlocks) {
      if (block != nullptr) {
        block->cancel();
      }
    }
  }
}

NTSTATUS AsyncPort::waitForTransfers(LONG limitMs) {
  LARGE_INTEGER round;
  // Negative means relative to now, in units of 100 ns, hence 10000 per millisecond.
  round.QuadPart = -static_cast<LONGLONG>(kCancelRoundMs) * 10000;
  for (LONG waited = 0;; waited += kCancelRoundMs) {
    const NTSTATUS status = KeWaitForSingleObject(&mcIOZeroEvent, Executive, KernelMode, FALSE, &round);
    // A negative limit waits without end. Otherwise the wait ends with the round that reaches the
    // limit: with rounds of 100 and a limit of 1000, that would be the tenth.
    if (status == STATUS_SUCCESS || (limitMs >= 0 && waited + kCancelRoundMs >= limitMs)) {
      return status;
    }
    // A pass that was already sending when the stop began may have sent one more transfer.
    cancelTransfers();
  }
}

// The stream is stopped before the pipes are forgotten, as passes take their handles from them.
void AsyncPort::clearEndpoints() {
  Core::debugPrint("AsyncPort::clearEndpoints\n");
  stopRead(0);
  mpInterface = nullptr;
  mpInPipe = nullptr;
  mpOutPipe = nullptr;
}

void AsyncPort::term() {
  Core::debugPrint("AsyncPort::term\n");
  stopRead(0);
  // The bounded wait in stopRead was not enough. The request blocks and this object are about to
  // go, so this wait has no limit.
  if (state() == State::closing && KeGetCurrentIrql() == PASSIVE_LEVEL) {
    waitForTransfers(-1);
    freeSharedMemory();
    setState(State::closed);
  }
  destroyBlocks();
}

void AsyncPort::destroyBlocks() {
  for (Ring* each : {&mOut, &mIn}) {
    for (PipeRB*& block : each->mpBlocks) {
      if (block != nullptr) {
        // A block whose completion is still returning is destroyed by its release.
        block->deleteWhenIdle(1);
        block = nullptr;
      }
    }
  }
}

// Taken before work is handed to a DPC, a pass or the lower driver, and given back by whoever
// finishes that work.
void AsyncPort::ioReference() {
  InterlockedIncrement(&mIoCount);
}

// Whoever drops the last reference wakes the waiting stop, which may then free the shared memory.
// A caller must not touch the mapping after its own release. The flag only selects the log text.
void AsyncPort::ioRelease(bool inCompletion) {
  if (InterlockedDecrement(&mIoCount) == 0) {
    if (inCompletion) {
      Core::debugPrint("AsyncPort(%p) ASYNC_IO_DEC reached 0\n", static_cast<void*>(this));
    } else {
      Core::debugPrint("ASYNC_IO_DEC reached 0\n");
    }
    KeSetEvent(&mcIOZeroEvent, 0, FALSE);
  }
}

NTSTATUS AsyncPort::onTriggerOut(PFILE_OBJECT file) {
  return trigger(Direction::out, file, "AsyncPort::onTriggerOut - KeInsertQueueDpc failed ( already running )\n");
}

NTSTATUS AsyncPort::onTriggerIn(PFILE_OBJECT file) {
  return trigger(Direction::in, file, "AsyncPort::onTriggerIn - KeInsertQueueDpc failed ( already running )\n");
}

// Success means the trigger was accepted, not that a block was sent: with a pending word of 0
// nothing is queued.
NTSTATUS AsyncPort::trigger(Direction direction, PFILE_OBJECT file, const char* refusedLog) {
  if (file == nullptr || file != mpPluginFileObject || state() != State::open || mpSharedMemory == nullptr ||
      mpLowerDevice == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  // This reference covers the read of the shared word below; the second one, inside the branch,
  // belongs to the DPC and is released at the end of runPasses.
  ioReference();
  if (__atomic_load_n(sharedWord(direction, true), __ATOMIC_ACQUIRE) != 0) {
    ioReference();
    PVOID which = direction == Direction::in ? this : nullptr;
    // A DPC that is already queued is not queued twice. It will look at the ring anyway, so only
    // the reference meant for the new one is returned.
    if (!KeInsertQueueDpc(&ring(direction).mDpc, which, nullptr)) {
      Core::debugPrint(refusedLog);
      ioRelease();
    }
  }
  ioRelease();
  return STATUS_SUCCESS;
}

VOID AsyncPort::dpcRoutine(PKDPC, PVOID context, PVOID argument1, PVOID) {
  auto* port = static_cast<AsyncPort*>(context);
  port->runPasses(argument1 != nullptr ? Direction::in : Direction::out);
}

// Lets one caller at a time work on a direction, so mDriverIndex needs no lock. Others just raise
// mPasses and leave. If two arrive during a pass, the count goes from 1 to 3, the decrement gives
// 2, and the loop resets it to 1 and makes one more pass for both. The caller's reference is
// consumed here.
void AsyncPort::runPasses(Direction direction) {
  Ring& each = ring(direction);
  if (InterlockedIncrement(&each.mPasses) == 1) {
    do {
      InterlockedExchange(&each.mPasses, 1);
      pass(direction);
    } while (InterlockedDecrement(&each.mPasses) != 0);
  }
  ioRelease();
}

void AsyncPort::pass(Direction direction) {
  const UsbEndpoint* pipe = direction == Direction::out ? mpOutPipe : mpInPipe;
  if (state() != State::open || mpSharedMemory == nullptr || pipe == nullptr || pipe->pipeHandle() == nullptr ||
      mpLowerDevice == nullptr) {
    if (direction == Direction::out) {
      Core::debugPrint(
          "AsyncPort::dpcOut mpSharedMemory:%p mpOutPipe:%p mpOutPipe->m_hHandle:%p mpSharedMemory->isNotify:%d\n",
          static_cast<void*>(mpSharedMemory), static_cast<const void*>(mpOutPipe),
          mpOutPipe != nullptr ? static_cast<void*>(mpOutPipe->pipeHandle()) : nullptr, state() != State::open ? 1 : 0);
    }
    return;
  }
  // At most one trip around the ring, so a client that refills blocks as fast as they are taken
  // cannot hold the processor in this loop.
  for (ULONG round = 0; round < kRingBlocks; ++round) {
    if (!sendBlock(direction, round)) {
      return;
    }
  }
}

// The slot number also indexes mRequested, where sendBlock noted the length asked for.
ULONG AsyncPort::slotOf(const Ring& each, const PipeRB* rb) const {
  for (ULONG slot = 0; slot < kTransferBlocks; ++slot) {
    if (each.mpBlocks[slot] == rb) {
      return slot;
    }
  }
  return 0;
}

// True lets the pass go on to the next block, false ends it. The position comes from the driver's
// private mDriverIndex; the shared word is just a copy for the client, so nothing written there
// can move the driver.
bool AsyncPort::sendBlock(Direction direction, ULONG round) {
  const bool out = direction == Direction::out;
  Ring& each = ring(direction);
  const ULONG index = each.mDriverIndex;
  AsyncBlock& block = sharedRing(direction).mBlocks[index];
  volatile LONG* status = stateWord(block);
  if (__atomic_load_n(status, __ATOMIC_ACQUIRE) != ASYNC_STATUS_READY) {
    if (out && round == 0) {
      Core::debugPrint("AsyncPort::dpcOut no block for output found at %d\n", static_cast<int>(index));
    }
    return false;
  }
  const ULONG length = readOnce(block.mLength);
  if (length == 0 || length > kBlockBytes) {
    Core::debugPrint(
        out ? "AsyncPort::dpcOut block %d length %u refused\n" : "AsyncPort::dpcIn block %d length %u refused\n",
        static_cast<int>(index), length);
    // A block with an unusable length is failed and skipped, so that it does not block the ring.
    // The compare leaves the status alone if the client has changed it since.
    if (InterlockedCompareExchange(status, ASYNC_STATUS_ERROR, ASYNC_STATUS_READY) == ASYNC_STATUS_READY) {
      KeSetEvent(mpEvent, 0, FALSE);
    }
    advance(direction);
    return true;
  }
  PipeRB* rb = nullptr;
  ULONG slot = 0;
  for (; slot < kTransferBlocks; ++slot) {
    // The claim carries the ring index as its tag, by which complete finds the ring block again.
    if (each.mpBlocks[slot] != nullptr && each.mpBlocks[slot]->use(index)) {
      rb = each.mpBlocks[slot];
      break;
    }
  }
  if (rb == nullptr) {
    // The completion that frees a request block runs the pass again.
    InterlockedExchange(&each.mStarved, 1);
    if (out) {
      Core::debugPrint("AsyncPort::dpcOut no free irp for ready\n");
    }
    return false;
  }
  HANDLE handle = (out ? mpOutPipe : mpInPipe)->pipeHandle();
  PIRP irp = out ? rb->prepareWrite(length, handle) : rb->prepareRead(length, handle);
  if (irp == nullptr) {
    rb->unuse();
    Core::debugPrint(out ? "AsyncPort::dpcOut pRB->prepareWrite return NULL\n"
                         : "AsyncPort::dpcIn pRB->prepareRead return NULL\n");
    return false;
  }
  // Asked again because a stop may have begun since the pass started. The exchange takes the block
  // from the client; if it is no longer READY, the request block is given back and the index stays
  // where it is.
  if (state() != State::open ||
      InterlockedCompareExchange(status, ASYNC_STATUS_TRANSMITTING, ASYNC_STATUS_READY) != ASYNC_STATUS_READY) {
    rb->unuse();
    return false;
  }
  if (out) {
    // Copied after the block is claimed, into the driver's own buffer, so later writes by the
    // client do not alter what is sent.
    std::memcpy(rb->getData(), block.mData, length);
  }
  each.mRequested[slot] = length;
  // Belongs to the transfer and is dropped in complete. The three TRUE arguments make the
  // completion routine run on success, error and cancellation alike.
  ioReference();
  IoSetCompletionRoutine(irp, out ? outAsyncCompletionRoutine : inAsyncCompletionRoutine, rb, TRUE, TRUE, TRUE);
  // Done before the call, because the transfer may complete inside IoCallDriver and the client
  // would then see a finished block with an old index. From the call on, rb and irp belong to the
  // completion.
  advance(direction);
  const NTSTATUS sent = IoCallDriver(mpLowerDevice, irp);
  if (sent != STATUS_SUCCESS && sent != STATUS_PENDING) {
    Core::debugPrint(
        out ? "AsyncPort::dpcOut IoCallDriver returned:%08X\n" : "AsyncPort::dpcIn IoCallDriver returned:%08X\n",
        static_cast<unsigned>(sent));
    // Marks the block failed only while it still reads TRANSMITTING, so a result already written
    // by the completion is kept.
    if (InterlockedCompareExchange(status, ASYNC_STATUS_ERROR, ASYNC_STATUS_TRANSMITTING) ==
        ASYNC_STATUS_TRANSMITTING) {
      Core::debugPrint(out ? "AsyncPort::dpcOut pBlock->mStatus == ASYNC_STATUS_TRANSMITTING after error\n"
                           : "AsyncPort::dpcIn pBlock->mStatus == ASYNC_STATUS_TRANSMITTING after error\n");
    }
  }
  return true;
}

// The last index wraps to 0. The new index is published before the pending count drops by one, so
// a client that sees the lower count can also see the new position.
void AsyncPort::advance(Direction direction) {
  Ring& each = ring(direction);
  each.mDriverIndex = (each.mDriverIndex + 1) % kRingBlocks;
  __atomic_store_n(sharedWord(direction, false), static_cast<LONG>(each.mDriverIndex), __ATOMIC_RELEASE);
  InterlockedDecrement(sharedWord(direction, true));
}

// The status is the last word written to a block: once it changes, the client may reuse the block.
// The event follows, so a woken client finds the result in place.
void AsyncPort::finishBlock(AsyncBlock& block, ULONG code) {
  InterlockedExchange(stateWord(block), static_cast<LONG>(code));
  KeSetEvent(mpEvent, 0, FALSE);
}

NTSTATUS AsyncPort::outAsyncCompletionRoutine(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* rb = static_cast<PipeRB*>(context);
  if (rb != nullptr) {
    static_cast<AsyncPort*>(rb->owner())->complete(Direction::out, irp, rb);
  }
  // Stops the I/O manager from completing the request further: the IRP belongs to the request
  // block and is used again.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS AsyncPort::inAsyncCompletionRoutine(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* rb = static_cast<PipeRB*>(context);
  if (rb != nullptr) {
    static_cast<AsyncPort*>(rb->owner())->complete(Direction::in, irp, rb);
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Turns a finished request into the ring block's result and keeps the stream moving. The two
// directions rank the outcomes differently: a cancelled request with a failure status ends as
// ERROR for OUT but as CANCELLED for IN.
void AsyncPort::complete(Direction direction, PIRP irp, PipeRB* rb) {
  const bool out = direction == Direction::out;
  const bool cancelled = irp->Cancel != FALSE;
  const NTSTATUS result = irp->IoStatus.Status;
  ULONG code = ASYNC_STATUS_DONE;
  if (out) {
    if (cancelled) {
      Core::debugPrint("AsyncPort::outAsyncCompletionRoutine irp(%p) canceled\n", static_cast<void*>(irp));
      code = ASYNC_STATUS_CANCELLED;
    }
    if (result != STATUS_SUCCESS) {
      code = ASYNC_STATUS_ERROR;
    }
  } else {
    if (result != STATUS_SUCCESS) {
      Core::debugPrint("AsyncPort(%p)::...inAsyncCompletionRoutine error status:%08X\n", static_cast<void*>(this),
                       static_cast<unsigned>(result));
      code = ASYNC_STATUS_ERROR;
    }
    if (cancelled) {
      code = ASYNC_STATUS_CANCELLED;
    }
  }
  // The next transfer is started before this one's data is handled, to keep the pipe busy. This
  // request block is still claimed, so the pass has to use the other one. A cancelled transfer
  // starts nothing, or a stop would never run dry.
  if (!cancelled) {
    ioReference();
    runPasses(direction);
  }
  const ULONG tag = rb->tag();
  // The transfer's reference keeps the block mapped until it is dropped below.
  if (mpSharedMemory != nullptr && tag < kRingBlocks) {
    AsyncBlock& block = sharedRing(direction).mBlocks[tag];
    ULONG moved = rb->transfer().TransferBufferLength;
    if (out) {
      if (code != ASYNC_STATUS_DONE) {
        Core::debugPrint("AsyncPort::outAsyncCompletionRoutine notify %d completed with code %d. Length:%d\n",
                         static_cast<int>(tag), static_cast<int>(code), static_cast<int>(moved));
      }
    } else {
      const ULONG requested = ring(direction).mRequested[slotOf(ring(direction), rb)];
      // Limits the copy to the length asked for, which sendBlock has checked against kBlockBytes.
      // A request for 512 that reports 600 copies 512.
      if (moved > requested) {
        moved = requested;
      }
      std::memcpy(block.mData, rb->getData(), moved);
      // The length is stored after the data and before finishBlock sets the status, so a client
      // that sees the final status also sees both.
      __atomic_store_n(&block.mLength, moved, __ATOMIC_RELEASE);
      if (code != ASYNC_STATUS_DONE) {
        Core::debugPrint("AsyncPort(%p)::inAsyncCompletionRoutine notify %d completed with code %d readLength:%d\n",
                         static_cast<void*>(this), static_cast<int>(tag), static_cast<int>(code),
                         static_cast<int>(moved));
      }
    }
    finishBlock(block, code);
  }
  // A pass that found both request blocks claimed (this one among them) left a ready block behind: once this
  // block is free, the pass runs again, while this transfer's reference still keeps the port.
  if (!cancelled && InterlockedExchange(&ring(direction).mStarved, 0) != 0) {
    rb->unuse();
    ioReference();
    runPasses(direction);
    ioRelease(!out);
    return;
  }
  // The port may be stopped and its blocks handed to their release from here on: the release comes last.
  ioRelease(!out);
  rb->unuse();
}
