// Miniports of a test adapter for the port class's tests: a topology miniport and a wave-cyclic miniport whose one
// stream runs over a DMA channel with a position the test sets.
#pragma once

#include <atomic>
#include <cstring>
#include <vector>

#include "ks/PortClass.h"
#include "nt/Irql.h"

namespace kstest {

// The reference count and QueryInterface of a test object; it is never deleted by Release (the test owns it).
template <class Interface>
class TestUnknown : public Interface {
 public:
  // The iids are the interfaces that QueryInterface answers to; each of them yields the same
  // Interface pointer, and any other id a null one.
  explicit TestUnknown(std::vector<IID> iids) : mIids(std::move(iids)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    for (const IID& iid : mIids) {
      if (IsEqualGUID(riid, iid)) {
        *object = static_cast<Interface*>(this);
        AddRef();
        return STATUS_SUCCESS;
      }
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  ULONG AddRef() override { return ++mReferences; }
  ULONG Release() override { return --mReferences; }
  ULONG references() const { return mReferences; }

 private:
  std::vector<IID> mIids;
  // Starts at 0 rather than 1, so references() is the number of references others hold and should
  // be back at 0 once they have let go.
  std::atomic<ULONG> mReferences{0};
};

class Adapter : public TestUnknown<IUnknown> {
 public:
  Adapter() : TestUnknown({IID_IUnknown}) {}
};

inline KSDATARANGE analogRange() {
  return KSDATARANGE{sizeof(KSDATARANGE),        0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
                     KSDATAFORMAT_SPECIFIER_NONE};
}

// A miniport with a single pin. Init records the adapter and port it was given and returns
// mInitStatus, so a test can make initialisation fail by setting that first.
class TopologyMiniport : public TestUnknown<IMiniportTopology> {
 public:
  TopologyMiniport() : TestUnknown({IID_IUnknown, IID_IMiniport, IID_IMiniportTopology}) {
    mPin.MaxFilterInstanceCount = 1;
    mPin.KsPinDescriptor.DataRangesCount = 1;
    // The descriptors point into this object, mFilter to mPin and mPin to mRangePointer, so a copy
    // would still refer to the original's members.
    mPin.KsPinDescriptor.DataRanges = &mRangePointer;
    mFilter.PinSize = sizeof(PCPIN_DESCRIPTOR);
    mFilter.PinCount = 1;
    mFilter.Pins = &mPin;
  }
  NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* out) override {
    *out = &mFilter;
    return STATUS_SUCCESS;
  }
  NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    // By the port class's contract this status leaves the intersection to the port's default
    // handling.
    return STATUS_NOT_IMPLEMENTED;
  }
  NTSTATUS Init(PUNKNOWN adapter, PRESOURCELIST, PPORTTOPOLOGY port) override {
    mInitAdapter = adapter;
    mInitPort = port;
    return mInitStatus;
  }

  NTSTATUS mInitStatus = STATUS_SUCCESS;
  PUNKNOWN mInitAdapter = nullptr;
  PPORTTOPOLOGY mInitPort = nullptr;
  KSDATARANGE mRange = analogRange();
  PKSDATARANGE mRangePointer = &mRange;
  PCPIN_DESCRIPTOR mPin{};
  PCFILTER_DESCRIPTOR mFilter{};
};

// A DMA channel over ordinary memory. The constructor fixes the size, all size queries report it
// and SetBufferSize changes nothing, so a test can read or fill mBuffer directly and know where
// each byte lands.
class DmaChannel : public TestUnknown<IDmaChannel> {
 public:
  explicit DmaChannel(ULONG bytes) : TestUnknown({IID_IUnknown, IID_IDmaChannel}), mBuffer(bytes) {}
  NTSTATUS AllocateBuffer(ULONG, PPHYSICAL_ADDRESS) override { return STATUS_SUCCESS; }
  void FreeBuffer() override {}
  ULONG TransferCount() override { return BufferSize(); }
  ULONG MaximumBufferSize() override { return BufferSize(); }
  ULONG AllocatedBufferSize() override { return BufferSize(); }
  ULONG BufferSize() override { return static_cast<ULONG>(mBuffer.size()); }
  void SetBufferSize(ULONG) override {}
  PVOID SystemAddress() override { return mBuffer.data(); }
  PHYSICAL_ADDRESS PhysicalAddress() override { return PHYSICAL_ADDRESS{}; }
  PADAPTER_OBJECT GetAdapterObject() override { return nullptr; }
  void CopyTo(PVOID destination, PVOID source, ULONG bytes) override { std::memcpy(destination, source, bytes); }
  void CopyFrom(PVOID destination, PVOID source, ULONG bytes) override { std::memcpy(destination, source, bytes); }

  std::vector<BYTE> mBuffer;
};

// A stream that makes no progress by itself: a test stores mPosition and then has the group
// serviced, so the stretch to be transferred is known exactly. Moving it from 0 to 256, for
// instance, makes the next service of a running pin handle 256 bytes.
class WaveStream : public TestUnknown<IMiniportWaveCyclicStream> {
 public:
  WaveStream() : TestUnknown({IID_IUnknown, IID_IMiniportWaveCyclicStream}) {}
  NTSTATUS SetFormat(PKSDATAFORMAT) override { return STATUS_SUCCESS; }
  // The framing is 64 whatever the interval, so an open pin's framingBytes returns 64.
  ULONG SetNotificationFreq(ULONG interval, PULONG framing) override {
    *framing = 64;
    return interval;
  }
  NTSTATUS SetState(KSSTATE state) override {
    // Keeps the order of the calls, so a test can check that a pin passed through each state in
    // between.
    mStates.push_back(state);
    return STATUS_SUCCESS;
  }
  NTSTATUS GetPosition(PULONG position) override {
    *position = mPosition;
    // Remembers the level of the latest query, which shows whether it was made at raised IRQL.
    // Like mPosition it is atomic, since the DPC may run on a different thread from the test.
    mPositionIrql = KeGetCurrentIrql();
    return STATUS_SUCCESS;
  }
  NTSTATUS NormalizePhysicalPosition(PLONGLONG) override { return STATUS_SUCCESS; }
  void Silence(PVOID buffer, ULONG bytes) override { std::memset(buffer, 0, bytes); }

  std::atomic<ULONG> mPosition{0};
  std::atomic<KIRQL> mPositionIrql{PASSIVE_LEVEL};
  std::vector<KSSTATE> mStates;
};

// A miniport with two pins that hands out the same stream and channel on every open. Init has to
// run before NewStream, which uses the group created there.
class WaveMiniport : public TestUnknown<IMiniportWaveCyclic> {
 public:
  explicit WaveMiniport(ULONG bufferBytes)
      : TestUnknown({IID_IUnknown, IID_IMiniport, IID_IMiniportWaveCyclic}), mChannel(bufferBytes) {
    for (PCPIN_DESCRIPTOR& pin : mPins) {
      // One instance per pin: the port refuses a second open of the same pin until the first is
      // closed, while the other pin can still be opened.
      pin.MaxFilterInstanceCount = 1;
    }
    mFilter.PinSize = sizeof(PCPIN_DESCRIPTOR);
    mFilter.PinCount = 2;
    mFilter.Pins = mPins;
  }
  NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* out) override {
    *out = &mFilter;
    return STATUS_SUCCESS;
  }
  NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTWAVECYCLIC port) override {
    mPort = port;
    // The group's initial reference belongs to the miniport and is given up in releaseGroup.
    return PcNewServiceGroup(&mGroup, nullptr);
  }
  NTSTATUS NewStream(PMINIPORTWAVECYCLICSTREAM* stream, PUNKNOWN, POOL_TYPE, ULONG pin, BOOLEAN capture,
                     PKSDATAFORMAT format, PDMACHANNEL* channel, PSERVICEGROUP* group) override {
    mOpenedPin = pin;
    mOpenedCapture = capture;
    // Records the size of the format as the miniport sees it, which is the port's copy and not the
    // client's block.
    mFormatSize = format->FormatSize;
    // Each object handed out carries a reference of its own, because the pin releases all three
    // when it closes.
    mStream.AddRef();
    *stream = &mStream;
    mChannel.AddRef();
    *channel = &mChannel;
    mGroup->AddRef();
    *group = mGroup;
    return STATUS_SUCCESS;
  }
  // Releases the miniport's own group, as its destructor would.
  void releaseGroup() {
    if (mGroup != nullptr) {
      mGroup->Release();
      // Clearing the pointer makes a second call harmless, but a NewStream after it would have no
      // group to reference.
      mGroup = nullptr;
    }
  }

  PPORTWAVECYCLIC mPort = nullptr;
  PSERVICEGROUP mGroup = nullptr;
  WaveStream mStream;
  DmaChannel mChannel;
  // No real pin has this id, so it shows that NewStream has not been called.
  ULONG mOpenedPin = ~0u;
  BOOLEAN mOpenedCapture = FALSE;
  ULONG mFormatSize = 0;
  PCPIN_DESCRIPTOR mPins[2]{};
  PCFILTER_DESCRIPTOR mFilter{};
};

}  // namespace kstest
