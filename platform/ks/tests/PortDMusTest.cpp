// The DirectMusic port: the miniport's group is serviced by its Service, a capture stream's by PutMessage(null).
#include <gtest/gtest.h>

#include "FakeMiniports.h"
#include "ks/MidiPin.h"
#include "ks/PortClass.h"
#include "nt/KeDpc.h"
#include "testing/DeviceStack.h"
#include "testing/VirtualTime.h"

namespace {

// Runs the port against a fake miniport and stream that count how they are serviced. The miniport
// makes one service group in Init and another in NewStream; the test notifies each through the
// port and checks which counter moved. The counters are atomic because servicing happens in a DPC,
// and the test reads them only after KeFlushQueuedDpcs. At the end, the pin, the interface view
// and the miniport's group are released before the port, whose count must then reach 0.
class MidiStream : public kstest::TestUnknown<IMXF> {
 public:
  MidiStream() : TestUnknown({IID_IUnknown, IID_IMXF}) {}
  NTSTATUS SetState(KSSTATE) override { return STATUS_SUCCESS; }
  NTSTATUS PutMessage(PDMUS_KERNEL_EVENT event) override {
    if (event == nullptr) {
      ++mEmptyPuts;
    }
    return STATUS_SUCCESS;
  }
  NTSTATUS ConnectOutput(IMXF*) override { return STATUS_SUCCESS; }
  NTSTATUS DisconnectOutput(IMXF*) override { return STATUS_SUCCESS; }
  std::atomic<ULONG> mEmptyPuts{0};
};

// Keeps the port and both groups it is involved with, so that the test can notify them as a
// device's interrupt code would.
class MusicMiniport : public kstest::TestUnknown<IMiniportDMus> {
 public:
  MusicMiniport() : TestUnknown({IID_IUnknown, IID_IMiniport, IID_IMiniportDMus}) {}
  NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* out) override {
    *out = &mFilter;
    return STATUS_SUCCESS;
  }
  NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTDMUS port, PSERVICEGROUP* group) override {
    // Kept without a reference: the port holds the miniport, and a reference back would keep both
    // alive forever.
    mPort = port;
    EXPECT_EQ(PcNewServiceGroup(&mGroup, nullptr), STATUS_SUCCESS);
    // Two references exist after this: the creation reference stays in mGroup until the test
    // releases it, and this one goes to the port.
    mGroup->AddRef();
    *group = mGroup;
    return STATUS_SUCCESS;
  }
  void Service() override { ++mServices; }
  NTSTATUS NewStream(PMXF* stream, PUNKNOWN, POOL_TYPE, ULONG, DMUS_STREAM_TYPE, PKSDATAFORMAT, PSERVICEGROUP* group,
                     PAllocatorMXF, PMASTERCLOCK, PULONGLONG preFetch) override {
    // This reference goes to the caller; closing the pin gives it back.
    mStream.AddRef();
    *stream = &mStream;
    EXPECT_EQ(PcNewServiceGroup(group, nullptr), STATUS_SUCCESS);
    // Borrowed: the only reference went to the caller, so the pointer is good for Notify only
    // while the pin is open.
    mStreamGroup = *group;
    *preFetch = 0;
    return STATUS_SUCCESS;
  }

  PPORTDMUS mPort = nullptr;
  PSERVICEGROUP mGroup = nullptr;
  PSERVICEGROUP mStreamGroup = nullptr;
  MidiStream mStream;
  std::atomic<ULONG> mServices{0};
  PCFILTER_DESCRIPTOR mFilter{};
};

class PortDMusTest : public testkit::VirtualTimeTest {};

TEST_F(PortDMusTest, GroupsAreServicedByTheMiniportOrByTheirCaptureStream) {
  testkit::DeviceStack device{1};
  MusicMiniport miniport;
  PPORT port = nullptr;
  ASSERT_EQ(PcNewPort(&port, CLSID_PortDMus), STATUS_SUCCESS);
  ASSERT_EQ(port->Init(device.device(0), nullptr, &miniport, nullptr, nullptr), STATUS_SUCCESS);
  miniport.mPort->Notify(miniport.mGroup);
  // Runs the queued service to its end; without it the counter could still be 0 when read.
  KeFlushQueuedDpcs();
  EXPECT_EQ(miniport.mServices, 1u);

  void* pins = nullptr;
  ASSERT_EQ(port->QueryInterface(ks::IID_KsMidiPins, &pins), STATUS_SUCCESS);
  ks::MidiPin* capture = nullptr;
  KSDATAFORMAT format{sizeof(KSDATAFORMAT),       0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI,
                      KSDATAFORMAT_SPECIFIER_NONE};
  ASSERT_EQ(
      static_cast<ks::IMidiPins*>(pins)->openStream(4, DMUS_STREAM_MIDI_CAPTURE, &format, nullptr, nullptr, &capture),
      STATUS_SUCCESS);
  EXPECT_EQ(capture->stream(), &miniport.mStream);
  KIRQL old;
  // Notifications usually come at this level, so Notify must not block. The level is lowered again
  // before the flush, which has to run at PASSIVE_LEVEL.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  miniport.mPort->Notify(miniport.mStreamGroup);
  KeLowerIrql(old);
  KeFlushQueuedDpcs();
  EXPECT_EQ(miniport.mStream.mEmptyPuts, 1u);
  // Still 1 from the first notification: the stream's group does not reach the miniport's Service.
  EXPECT_EQ(miniport.mServices, 1u);
  capture->close();
  EXPECT_EQ(miniport.mStream.references(), 0u);
  // The view is a reference to the port, which would otherwise keep the final Release from
  // returning 0.
  static_cast<ks::IMidiPins*>(pins)->Release();

  miniport.mGroup->Release();
  EXPECT_EQ(port->Release(), 0u);
  EXPECT_EQ(miniport.references(), 0u);
}

}  // namespace
