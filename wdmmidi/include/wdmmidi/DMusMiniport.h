// DMusMiniport: the miniport of tarvmidi's one DirectMusic subdevice. It publishes the fixed MIDI filter and
// creates its streams, at most 16 of each kind. The adapter links itself through the driver's own link interface.
#pragma once

#include "ks/PortClass.h"
#include "wdmmidi/RefCountedBase.h"

class USBMidiAdapter;

// The driver's own interface on the miniport: the object itself, for DMusMiniport::setAdapter.
inline constexpr IID IID_IMidiAdapterLink = {
    0x3C1D7A52, 0x52E4, 0x4B8E, {0x9A, 0x61, 0x74, 0x61, 0x72, 0x76, 0x6D, 0x69}};

class DMusMiniport final : public IMiniportDMus, public RefCountedBase {
 public:
  static constexpr LONG kStreamsPerKind = 16;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) override;
  NTSTATUS DataRangeIntersection(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE myRange, ULONG outputSize,
                                 PVOID resultFormat, PULONG resultSize) override;
  NTSTATUS Init(PUNKNOWN adapter, PRESOURCELIST resources, PPORTDMUS port, PSERVICEGROUP* serviceGroup) override;
  void Service() override;
  NTSTATUS NewStream(PMXF* mxf, PUNKNOWN outer, POOL_TYPE poolType, ULONG pinId, DMUS_STREAM_TYPE streamType,
                     PKSDATAFORMAT format, PSERVICEGROUP* serviceGroup, PAllocatorMXF allocator, PMASTERCLOCK clock,
                     PULONGLONG schedulePrefetch) override;

  // Keeps the adapter (one reference) and the port index its streams use.
  void setAdapter(USBMidiAdapter* adapter, ULONG portIndex);
  // A stream of that kind went.
  void streamReleased(bool capture);

  DMusMiniport() = default;
  ~DMusMiniport() override;

 private:
  USBMidiAdapter* mpAdapter = nullptr;
  PSERVICEGROUP mpServiceGroup = nullptr;
  PPORTDMUS mpPort = nullptr;
  volatile LONG mRenderStreams = 0;
  volatile LONG mCaptureStreams = 0;
  ULONG mPortIndex = 0;
};

// The factory the subdevice is installed with; the miniport comes with one reference.
NTSTATUS createMiniportDMus(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE poolType);

// The static description of the MIDI filter.
const PCFILTER_DESCRIPTOR& midiFilterDescriptor();
