// The ZV unit's life: construction, configuration, preparation, start, stop and end, and its registry values.
#include "engine/ZvUnit.h"

#include <new>

#include "devices/CodecControl.h"
#include "engine/PipeRB.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "nt/KeWait.h"
#include "nt/RtlRegistry.h"
#include "platform/Interlocked.h"
#include "vncore/Memory.h"
#include "vncore/Trace.h"

namespace {

constexpr const WCHAR* kFootSwitchKey = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\TARVIK\\TQ481";
constexpr const WCHAR* kMerrowKey =
    u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\TARVIK\\ParametersMerrow";

// Ties a registry value name to a field through a member pointer. Loading and storing walk the
// same table, so a new entry takes part in both.
struct MerrowValue {
  const WCHAR* name;
  std::uint32_t MerrowParameters::*field;
  ULONG fallback;
};
constexpr MerrowValue kMerrowValues[] = {
    {u"Port", &MerrowParameters::mPort, 0},
    {u"MuteLIn", &MerrowParameters::mMuteLIn, 0},
    {u"MuteRIn", &MerrowParameters::mMuteRIn, 0},
    {u"MuteLOut", &MerrowParameters::mMuteLOut, 0},
    {u"MuteROut", &MerrowParameters::mMuteROut, 0},
    {u"VolumeLIn", &MerrowParameters::mVolumeLIn, MerrowParameters::kDefaultVolume},
    {u"VolumeRIn", &MerrowParameters::mVolumeRIn, MerrowParameters::kDefaultVolume},
    {u"VolumeLOut", &MerrowParameters::mVolumeLOut, MerrowParameters::kDefaultVolume},
    {u"VolumeROut", &MerrowParameters::mVolumeROut, MerrowParameters::kDefaultVolume},
};

// Returns the fallback when the key or value is missing, or when the query fails, for instance
// because the value has another type than DWORD.
ULONG readDword(const WCHAR* key, const WCHAR* name, ULONG fallback) {
  ULONG value = fallback;
  ULONG defaultValue = fallback;
  // The second entry stays zeroed, since RtlQueryRegistryValues takes an empty entry as the end of
  // the table.
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].Flags =
      RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK | (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT);
  table[0].Name = const_cast<PWSTR>(name);
  table[0].EntryContext = &value;
  table[0].DefaultType = REG_DWORD;
  table[0].DefaultData = &defaultValue;
  table[0].DefaultLength = sizeof defaultValue;
  if (!NT_SUCCESS(
          RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, key, table, nullptr, nullptr))) {
    return fallback;
  }
  return value;
}

void writeDword(const WCHAR* key, const WCHAR* name, ULONG value) {
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, key, name, REG_DWORD, &value, sizeof value);
}

// Turns anything but 0 or 1 into 0, so a stored 2 reads as 0.
ULONG zeroOrOne(ULONG value) {
  return value <= 1 ? value : 0;
}

}  // namespace

ZV::ZV(ZvUnitOwner& owner)
    : mControllerValue(0),
      mLastController(0),
      mFootSwitchMode(0),
      mFootSwitchFunction(0),
      mHoldCountdown(-1),
      mOpenPanelPressTime(0),
      mReadForm(ZvReadForm::acr),
      mbHalted(0),
      mPending(0),
      mpWriteRequests{},
      mReadSize(kAcrPacketBytes),
      mpReadRequests{},
      mControlByte(kInitialControlByte),
      mpLowerDevice(nullptr),
      mpMerrowParameters(nullptr),
      mKick(Kick::dualPort),
      mBulkControlBytes(false),
      mpInterface(nullptr),
      mpInEndpoint(nullptr),
      mpOutEndpoint(nullptr),
      mOutPacketSize(0),
      mbRunning(0),
      mKicks(0),
      mWriteStarved(0),
      mOwner(owner) {
  KeInitializeEvent(&mIdleEvent, NotificationEvent, FALSE);
  mControlFifo.reset();
  mPort1Fifo.reset();
  mPort2Fifo.reset();
}

ZV::~ZV() {
  term();
}

// Output prefers a bulk endpoint and falls back to interrupt; input does the reverse. Call this
// before init, which looks at mpOutEndpoint to choose the kick for the bulk variant. A null
// interface leaves the unit without endpoints, and streamingStarted then does nothing.
void ZV::configure(PDEVICE_OBJECT lowerDevice, UsbInterface* interface, bool varnelBulk) {
  mpLowerDevice = lowerDevice;
  mpInterface = interface;
  mpInEndpoint = nullptr;
  mpOutEndpoint = nullptr;
  mOutPacketSize = 0;
  if (interface == nullptr) {
    return;
  }
  mpOutEndpoint = interface->findBulkOutEndpoint(0);
  if (mpOutEndpoint == nullptr) {
    mpOutEndpoint = interface->findInterruptOutEndpoint();
  }
  mpInEndpoint = interface->findInterruptInEndpoint();
  if (mpInEndpoint == nullptr) {
    mpInEndpoint = interface->findBulkInEndpoint();
  }
  if (varnelBulk) {
    mpOutEndpoint = interface->findBulkOutEndpoint(kBulkOutEndpointNumber);
    // The number is compared again so that an endpoint with another number is not taken; the
    // output then stays null and init selects Kick::none.
    if (mpOutEndpoint != nullptr && mpOutEndpoint->number() != kBulkOutEndpointNumber) {
      mpOutEndpoint = nullptr;
    }
  }
  if (mpOutEndpoint != nullptr) {
    mOutPacketSize = varnelBulk ? kBulkOutPacketSize : mpOutEndpoint->packetSize();
  }
}

// Can run again: requests and parameters that exist are kept, and only empty slots are filled. A
// request that cannot be allocated leaves its slot null, which the loops over the requests
// tolerate. The order of the steps matters, because later ones override the kick and the control
// byte chosen earlier.
void ZV::init(CCHAR stackSize, UCHAR highSpeed, const ZvProfile& profile) {
  InterlockedExchange(&mbHalted, 0);
  for (PipeRB*& rb : mpWriteRequests) {
    if (rb == nullptr) {
      rb = new (std::nothrow) PipeRB(this, kWriteBytes, stackSize);
    }
  }
  mPacketPattern.reset(0);
  if (profile.regularMidiInterface) {
    mKick = Kick::port1Burst;
  } else if (highSpeed != 0 && profile.port1Only) {
    mKick = Kick::port1;
  }
  mControlByte.store(kInitialControlByte);
  if (profile.readRequests) {
    for (PipeRB*& rb : mpReadRequests) {
      if (rb == nullptr) {
        rb = new (std::nothrow) PipeRB(this, kReadBytes, stackSize);
      }
    }
  }
  loadFootSwitch();
  if (mpMerrowParameters == nullptr && profile.merrow) {
    loadMerrowParameters();
  }
  if (mpMerrowParameters != nullptr) {
    // Only the low five bits of the port reach the control byte: a port of 0x25 contributes 0x05.
    mControlByte.store(static_cast<UCHAR>(kInitialControlByte | (mpMerrowParameters->mPort & 0x1F)));
  }
  mBulkControlBytes = profile.varnelBulk;
  // Comes last so that the bulk variant's kick and control byte win over the choices above.
  // Control bytes queued until now are read out and dropped.
  if (profile.varnelBulk) {
    mKick = mpOutEndpoint != nullptr ? Kick::port1 : Kick::none;
    mControlByte.store(kBulkControlByte);
    UCHAR scratch[255];
    while (mControlFifo.read(scratch, sizeof scratch) != 0) {
    }
  }
}

// Starts the reads for one form of input. It may be called while already running: the hold is then
// not taken twice, and readNext only picks up requests that are free.
void ZV::streamingStarted(ZvReadForm form, ULONG readSize) {
  if (mpInterface == nullptr) {
    return;
  }
  Core::debugPrint("ZV::streamingStarted %p\n", static_cast<void*>(this));
  if (isHalted()) {
    // No restart is asked for, since the loop below issues the reads once the running flag is set.
    resetInPipe(false);
  }
  InterlockedExchange(&mbHalted, 0);
  mOpenPanelPressTime.store(0);
  mReadForm = form;
  // Capped at the size of the request buffers; deliver relies on this when it fills up a short
  // read.
  mReadSize = readSize < kReadBytes ? readSize : kReadBytes;
  // Cleared before the hold is taken, so that a signal left from the previous stop cannot end the
  // next wait at once.
  KeClearEvent(&mIdleEvent);
  // The running hold; a request of an earlier stop that outlived its wait still holds its own count.
  if (!isRunning()) {
    // With this extra count the total cannot fall to zero between two reads, so the idle event is
    // signalled only after streamingStopped has dropped the hold.
    InterlockedIncrement(&mPending);
    InterlockedExchange(&mbRunning, 1);
  }
  for (ULONG i = 0; i < kReadRequests; ++i) {
    readNext();
  }
  if (mpMerrowParameters != nullptr && mpMerrowParameters->mType == MerrowParameters::kType) {
    sendMerrowSetup();
  }
}

// Exchanging 0 for 0 changes nothing and serves as an atomic read; the const_cast is needed only
// because the function takes a non-const pointer.
bool ZV::isRunning() const {
  return InterlockedCompareExchange(const_cast<volatile LONG*>(&mbRunning), 0, 0) != 0;
}

LONG ZV::pendingCount() const {
  return InterlockedCompareExchange(const_cast<volatile LONG*>(&mPending), 0, 0);
}

// Balances one increment of mPending, either the running hold or a sent request. The release that
// reaches zero wakes streamingStopped.
void ZV::pendingRelease() {
  if (InterlockedDecrement(&mPending) == 0) {
    KeSetEvent(&mIdleEvent, 0, FALSE);
  }
}

void ZV::cancelRequests() {
  for (PipeRB* rb : mpWriteRequests) {
    if (rb != nullptr) {
      rb->cancel();
    }
  }
  for (PipeRB* rb : mpReadRequests) {
    if (rb != nullptr) {
      rb->cancel();
    }
  }
}

// Waits for the requests in flight, so it must be called below DISPATCH_LEVEL. The exchange lets
// only one caller through, and a unit that is not running returns at once.
void ZV::streamingStopped() {
  if (mpInterface == nullptr || InterlockedExchange(&mbRunning, 0) == 0) {
    return;
  }
  // The running flag is already 0 here, so completions caused by the cancelling below do not issue
  // new reads. Dropping the hold first lets the last of them signal the event.
  pendingRelease();
  cancelRequests();
  LARGE_INTEGER timeout;
  // A negative value is a relative time in units of 100 ns, so one millisecond is 10000 units: 500
  // ms would be -5000000.
  timeout.QuadPart = -static_cast<LONGLONG>(kStopWaitMs) * 10000;
  // On a timeout the stop goes on regardless. The late requests keep their counts and release them
  // when they complete.
  if (KeWaitForSingleObject(&mIdleEvent, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) {
    Core::debugPrint("ZV::streamingStopped requests still pending:%d\n", static_cast<int>(pendingCount()));
  }
  InterlockedExchange(&mbRunning, 0);
}

// After this the unit needs configure again before it can start, because streamingStarted refuses
// without an interface. The lower device pointer stays.
void ZV::stop() {
  streamingStopped();
  mpInterface = nullptr;
  mpInEndpoint = nullptr;
  mpOutEndpoint = nullptr;
  mOutPacketSize = 0;
}

// Stops first, so that requests are cancelled and waited for before they are given up. Settings
// are saved after that, and the Merrow block is freed only once it has been written. With the
// slots and the pointer null again, a later init builds everything anew.
void ZV::term() {
  stop();
  for (PipeRB*& rb : mpWriteRequests) {
    if (rb != nullptr) {
      // Deletion is left to the request itself, as it may have outlived the wait in
      // streamingStopped. The slot is cleared because the pointer must not be used from here on.
      rb->deleteWhenIdle(1);
      rb = nullptr;
    }
  }
  for (PipeRB*& rb : mpReadRequests) {
    if (rb != nullptr) {
      rb->deleteWhenIdle(1);
      rb = nullptr;
    }
  }
  storeFootSwitch();
  if (mpMerrowParameters != nullptr) {
    if (mpMerrowParameters->mType == MerrowParameters::kType) {
      storeMerrowParameters();
    }
    Core::free(mpMerrowParameters);
    mpMerrowParameters = nullptr;
  }
}

// Bit 16 carries the mode and bit 0 the function; other bits are ignored. 0x00010000 gives mode 1
// with function 0.
void ZV::setFootSwitchWord(ULONG word) {
  mFootSwitchMode.store((word >> 16) & 1);
  mFootSwitchFunction.store(word & 1);
}

void ZV::loadFootSwitch() {
  mFootSwitchMode.store(zeroOrOne(readDword(kFootSwitchKey, u"FootSwitchMode", 0)));
  mFootSwitchFunction.store(zeroOrOne(readDword(kFootSwitchKey, u"FootSwitchFunction", 0)));
}

void ZV::storeFootSwitch() const {
  writeDword(kFootSwitchKey, u"FootSwitchMode", mFootSwitchMode.load());
  writeDword(kFootSwitchKey, u"FootSwitchFunction", mFootSwitchFunction.load());
}

// The pointer is published only when the fields are filled. If the allocation fails it stays null:
// streamingStarted then skips the codec setup, and readParameters and writeParameters answer
// STATUS_INVALID_DEVICE_STATE.
void ZV::loadMerrowParameters() {
  auto* block = static_cast<MerrowParameters*>(Core::alloc(sizeof(MerrowParameters)));
  if (block == nullptr) {
    return;
  }
  block->mSize = MerrowParameters::kSize;
  block->mType = MerrowParameters::kType;
  for (const MerrowValue& value : kMerrowValues) {
    block->*value.field = readDword(kMerrowKey, value.name, value.fallback);
  }
  mpMerrowParameters = block;
}

// mpMerrowParameters must not be null; term checks this before the call.
void ZV::storeMerrowParameters() const {
  for (const MerrowValue& value : kMerrowValues) {
    writeDword(kMerrowKey, value.name, mpMerrowParameters->*value.field);
  }
}

// Index 0 of each pair is the left channel and 1 the right. Any mute value other than 0 counts as
// 1, and only the low byte of a level is used, so 0x1FF becomes 0xFF.
void ZV::sendMerrowSetup() {
  const MerrowParameters& p = *mpMerrowParameters;
  CodecControl codec(true);
  const std::uint32_t outMutes[2] = {p.mMuteLOut, p.mMuteROut};
  const std::uint32_t inMutes[2] = {p.mMuteLIn, p.mMuteRIn};
  const std::uint32_t outLevels[2] = {p.mVolumeLOut, p.mVolumeROut};
  const std::uint32_t inLevels[2] = {p.mVolumeLIn, p.mVolumeRIn};
  for (std::uint32_t channel = 0; channel < 2; ++channel) {
    codec.setOutputMute(channel, outMutes[channel] != 0 ? 1 : 0, true);
  }
  for (std::uint32_t channel = 0; channel < 2; ++channel) {
    codec.setInputMute(channel, inMutes[channel] != 0 ? 1 : 0, true);
  }
  for (std::uint32_t channel = 0; channel < 2; ++channel) {
    codec.setOutputLevel(channel, static_cast<std::uint8_t>(outLevels[channel] & 0xFF), true);
  }
  for (std::uint32_t channel = 0; channel < 2; ++channel) {
    codec.setInputLevel(channel, static_cast<std::uint8_t>(inLevels[channel] & 0xFF), true);
  }
  codec.selectPort(p.mPort, true);
  // The callback is installed just for the flush and removed after it, so the codec object does
  // not keep a pointer to this unit longer than needed.
  codec.setSendCallback(
      [](void* unit, const std::uint8_t* bytes, std::uint32_t length) { return sendControlBytes(unit, bytes, length); },
      this);
  codec.flush();
  codec.setSendCallback(nullptr, nullptr);
}

// The block is input as well as output: the caller must fill in mSize and mType beforehand, and
// both have to match ours before anything is copied out.
NTSTATUS ZV::readParameters(void* block, ULONG length) const {
  if (mpMerrowParameters == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  if (block == nullptr || length != sizeof(MerrowParameters)) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* caller = static_cast<MerrowParameters*>(block);
  if (caller->mSize != mpMerrowParameters->mSize || caller->mType != mpMerrowParameters->mType) {
    return STATUS_INVALID_PARAMETER;
  }
  *caller = *mpMerrowParameters;
  return STATUS_SUCCESS;
}

// Replaces the parameters in memory only. The codec receives them at the next streamingStarted,
// and term writes them to the registry.
NTSTATUS ZV::writeParameters(const void* block, ULONG length) {
  if (mpMerrowParameters == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  if (block == nullptr || length != sizeof(MerrowParameters)) {
    return STATUS_INVALID_PARAMETER;
  }
  // Works on a private copy, so the size and type that were checked are the ones that get stored,
  // even if the caller's memory changes meanwhile.
  MerrowParameters taken = *static_cast<const MerrowParameters*>(block);
  if (taken.mSize != mpMerrowParameters->mSize || taken.mType != mpMerrowParameters->mType) {
    return STATUS_INVALID_PARAMETER;
  }
  *mpMerrowParameters = taken;
  return STATUS_SUCCESS;
}
