// MMEWave: the wave-cyclic miniport of the "Wave" subdevice. Its filter has a capture and a render streaming pin
// with data ranges from the device image, and two bridge pins; it makes at most one stream per direction, bound to
// the adapter's emulated DMA channel of that direction, and notifies the port after each exchanged block.
#pragma once

#include <cstdint>

#include "ks/PortClass.h"
#include "wdmaudio/DataRangeList.h"
#include "wdmaudio/RefCountedBase.h"
#include "wdmaudio/WaveLimits.h"

class MMEAdapter;
class MMEWaveStream;
class ReqSync;

class MMEWave final : public IMiniportWaveCyclic, public RefCountedBase {
 public:
  static constexpr ULONG kPins = 4;
  static constexpr ULONG kCapturePin = 0;
  static constexpr ULONG kRenderPin = 2;
  static constexpr ULONG kResultBytes = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);

  // With one reference; null when pool runs out.
  static MMEWave* create();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return increment(); }
  ULONG Release() override { return decrementAndDelete(); }
  NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* out) override;
  NTSTATUS DataRangeIntersection(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE myRange, ULONG outputLength,
                                 PVOID resultantFormat, PULONG resultantFormatLength) override;
  NTSTATUS Init(PUNKNOWN adapter, PRESOURCELIST resources, PPORTWAVECYCLIC port) override;
  NTSTATUS NewStream(PMINIPORTWAVECYCLICSTREAM* stream, PUNKNOWN outer, POOL_TYPE pool, ULONG pin,
                     BOOLEAN capture, PKSDATAFORMAT format, PDMACHANNEL* channel,
                     PSERVICEGROUP* serviceGroup) override;

  // A client's format against the direction's ranges: its size first, then its kind, then its fields.
  NTSTATUS checkFormat(const KSDATAFORMAT* format, bool capture, KSDATARANGE_AUDIO* matched);
  NTSTATUS validateFormat(MMEWaveStream* stream, const WAVEFORMATEX& format, const KSDATARANGE_AUDIO* matched,
                          bool apply);
  void setStreamRunning(MMEWaveStream* stream, bool running);
  void releaseStream(MMEWaveStream* stream);
  // Up to DISPATCH_LEVEL: the port services the streams.
  void notifyPort();
  MMEAdapter* getAdapter() const { return mpAdapter; }
  // Lets go of the port: a port that was never registered is not torn down by the port class, so the reference
  // would keep port, miniport and adapter alive.
  void releasePort();
  std::uint32_t currentRate() const { return mCurrentRate; }
  void setCurrentRate(std::uint32_t rate) { mCurrentRate = rate; }
  MMEWaveStream* captureStream() const { return mpCaptureStream; }
  MMEWaveStream* renderStream() const { return mpRenderStream; }
  // The pin's ranges; null before the descriptor is built.
  const DataRangeList* findDataRanges(bool capture) const;

 private:
  struct Descriptor;

  MMEWave() = default;
  ~MMEWave() override;
  void createDescriptor();
  void fillDescriptor(std::uint32_t rate, const WaveLimits& limits);
  bool fillPass(std::uint32_t rate, const WaveLimits& limits, bool mirror, bool* added);
  void addRangesForRate(std::uint32_t rate, std::uint32_t captureChannels, std::uint32_t renderChannels);
  bool addRange16And24(DataRangeList& list, std::uint32_t channels, std::uint32_t rate);

  MMEAdapter* mpAdapter = nullptr;
  ReqSync* mpReqSync = nullptr;
  PPORTWAVECYCLIC mpPort = nullptr;
  PSERVICEGROUP mpServiceGroup = nullptr;
  MMEWaveStream* mpCaptureStream = nullptr;
  MMEWaveStream* mpRenderStream = nullptr;
  std::uint32_t mCurrentRate = 44100;
  Descriptor* mpDescriptor = nullptr;
};
