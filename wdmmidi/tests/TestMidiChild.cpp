/*
 * Plays the device below the adapter. Requests arrive through the test device's handler, where
 * registration exchanges entry points: the child fills in its call function and keeps a copy of
 * the record. From then on the adapter calls down through that function, which logs operations and
 * written bytes and gives scripted answers, while tests push input up through the entries in the
 * copy. One mutex guards the record, script and logs; it is released before waiting or calling the
 * adapter, because the adapter may call back in.
 */
#include "TestMidiChild.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "nt/Irp.h"
#include "nt/IrpFunctions.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "nt/ObjectManager.h"
#include "nt/Pnp.h"
#include "nt/Pool.h"

namespace miditest {

TestMidiChild::TestMidiChild() {
  testkit::testDevice(device()).handler = [this](PDEVICE_OBJECT, PIRP irp) { return onRequest(irp); };
}

TestMidiChild::~TestMidiChild() {
  // The handler captures this object, so it must not outlast it.
  testkit::testDevice(device()).handler = nullptr;
}

NTSTATUS TestMidiChild::onRequest(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction == IRP_MJ_PNP && stack->MinorFunction == IRP_MN_QUERY_DEVICE_RELATIONS &&
      stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
    auto* relations = static_cast<PDEVICE_RELATIONS>(ExAllocatePool(PagedPool, sizeof(DEVICE_RELATIONS)));
    // Whoever asked for the relation releases both the device reference and the pool block, so the
    // child takes a reference for them and does not free the list.
    ObReferenceObject(device());
    relations->Count = 1;
    relations->Objects[0] = device();
    return testkit::complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(relations));
  }
  if (stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL &&
      stack->Parameters.DeviceIoControl.IoControlCode == kMidiRegisterCode) {
    auto* record = static_cast<MidiRegistrationRecord*>(irp->UserBuffer);
    // A refused, absent or wrongly versioned record is left untouched, and the child keeps no
    // registration.
    if (mRefuse || record == nullptr || record->mVersion != kMidiInterfaceVersion) {
      return testkit::complete(irp, STATUS_UNSUCCESSFUL);
    }
    // The adapter treats this pointer as opaque and hands it back as the first argument, where
    // call casts it to the child again.
    record->mpKernelDevice = reinterpret_cast<VLKernelDevice*>(this);
    record->mpUsbDevice = device();
    record->mpCall = call;
    // Vendor in the low 16 bits, product above: 0xF005 and 0x0501 give 0x0501F005.
    record->mIds = kVendor | (static_cast<std::uintptr_t>(mProduct) << 16);
    std::lock_guard guard(mLock);
    mRecord = *record;
    return testkit::complete(irp, STATUS_SUCCESS);
  }
  if (stack->MajorFunction == IRP_MJ_PNP && stack->MinorFunction == IRP_MN_REMOVE_DEVICE) {
    // Runs before the request completes, so the adapter is told to detach while the removal is
    // still in progress.
    notifyDetach();
  }
  return testkit::complete(irp, STATUS_SUCCESS);
}

std::uint32_t TestMidiChild::call(VLKernelDevice* context, std::uint32_t operation, std::uint32_t argument,
                                  void* buffer) {
  return reinterpret_cast<TestMidiChild*>(context)->onCall(operation, argument, buffer);
}

std::uint32_t TestMidiChild::onCall(std::uint32_t operation, std::uint32_t argument, void* buffer) {
  if (operation == kMidiOpFreeSpace) {
    bool hold = false;
    {
      std::lock_guard guard(mLock);
      // Taking the flag and clearing it in one step under the lock makes the hold apply to a
      // single query.
      hold = std::exchange(mHoldNext, false);
    }
    if (hold) {
      KeSetEvent(&mHeld, IO_NO_INCREMENT, FALSE);
      // Waits without the mutex; otherwise the test thread could not read the logs or change the
      // script while the call is held.
      KeWaitForSingleObject(&mRelease, Executive, KernelMode, FALSE, nullptr);
    }
  }
  std::lock_guard guard(mLock);
  mOperations.push_back(operation);
  switch (operation) {
    case kMidiOpDetach:
      // An empty record makes later notifications do nothing, since notifyDetach tests the notify
      // entry for null.
      mRecord = MidiRegistrationRecord{};
      return 1;
    case kMidiOpFreeSpace:
      return mFreeSpace;
    case kMidiOpWritePort1:
    case kMidiOpWritePort2: {
      ULONG take = argument;
      if (!mTakes.empty()) {
        // A scripted count is used up by one write and capped at what was offered: with 3 queued,
        // a write of 8 bytes logs and returns 3, and the next takes its full length.
        take = std::min<ULONG>(take, mTakes.front());
        mTakes.pop_front();
      }
      const auto* bytes = static_cast<const UCHAR*>(buffer);
      std::vector<UCHAR>& log = mWritten[operation == kMidiOpWritePort1 ? 0 : 1];
      log.insert(log.end(), bytes, bytes + take);
      return take;
    }
    default:
      return 1;
  }
}

void TestMidiChild::holdNextFreeSpace() {
  // Both events are set up before the flag is raised, so a query that sees the flag finds them
  // ready.
  KeInitializeEvent(&mHeld, NotificationEvent, FALSE);
  KeInitializeEvent(&mRelease, NotificationEvent, FALSE);
  std::lock_guard guard(mLock);
  mHoldNext = true;
}

void TestMidiChild::waitUntilHeld() {
  KeWaitForSingleObject(&mHeld, Executive, KernelMode, FALSE, nullptr);
}

void TestMidiChild::releaseHeldCall() {
  KeSetEvent(&mRelease, IO_NO_INCREMENT, FALSE);
}

void TestMidiChild::setFreeSpace(ULONG bytes) {
  std::lock_guard guard(mLock);
  mFreeSpace = bytes;
}

void TestMidiChild::takeNext(ULONG bytes) {
  std::lock_guard guard(mLock);
  mTakes.push_back(bytes);
}

MidiRegistrationRecord TestMidiChild::record() {
  std::lock_guard guard(mLock);
  return mRecord;
}

std::vector<ULONG> TestMidiChild::operations() {
  std::lock_guard guard(mLock);
  return mOperations;
}

std::vector<UCHAR> TestMidiChild::written(ULONG port) {
  std::lock_guard guard(mLock);
  return mWritten[port];
}

void TestMidiChild::notifyDetach() {
  // Calls through a copy because the adapter answers with the detach operation, which takes the
  // same mutex.
  const MidiRegistrationRecord copy = record();
  if (copy.mpNotify != nullptr) {
    copy.mpNotify(copy.mpContext, MIDINotify_DetachMidi, 0);
  }
}

namespace {

// The input entries run where tarvusb's completion routines run.
template <typename Body>
void atDispatchLevel(Body body) {
  // The body runs at DISPATCH_LEVEL, so the entries called from it must not block.
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  body();
  KeLowerIrql(old);
}

}  // namespace

void TestMidiChild::input8(const UCHAR (&bytes)[8]) {
  const MidiRegistrationRecord copy = record();
  // The entry pointer is not checked, so the adapter has to be registered and not yet detached;
  // the same holds for the other input calls.
  atDispatchLevel([&] { copy.mpInput8(copy.mpContext, const_cast<UCHAR*>(bytes)); });
}

void TestMidiChild::input4(const UCHAR (&bytes)[4]) {
  const MidiRegistrationRecord copy = record();
  atDispatchLevel([&] { copy.mpInput4(copy.mpContext, const_cast<UCHAR*>(bytes)); });
}

void TestMidiChild::input1(UCHAR byte) {
  const MidiRegistrationRecord copy = record();
  atDispatchLevel([&] { copy.mpInput1(copy.mpContext, &byte); });
}

void TestMidiChild::inputPackets(const std::vector<UCHAR>& packets) {
  const MidiRegistrationRecord copy = record();
  atDispatchLevel([&] {
    copy.mpPacketInput(copy.mpContext, const_cast<UCHAR*>(packets.data()), static_cast<std::uint32_t>(packets.size()));
  });
}

}  // namespace miditest
