// MMEWaveStream: the wave-cyclic stream of one direction. It keeps the client's format, binds the direction's
// emulated DMA channel to it, turns KS state changes into the adapter's running state, and reports positions.
// SetState and SetFormat hold the adapter's ReqSync, so the period exchange never meets half-changed buffers. The
// emulator records and plays only while the stream runs: in STOP, ACQUIRE and PAUSE its position stands still.
#pragma once

#include <cstdint>

#include "ks/PortClass.h"
#include "wdmaudio/RefCountedBase.h"

class MMEDMAEmulator;
class MMEWave;
class ReqSync;

class MMEWaveStream final : public IMiniportWaveCyclicStream, public RefCountedBase {
 public:
  static constexpr ULONG kMaxFormatBytes = 4096;

  // With one reference and one on emulator; null when pool runs out.
  static MMEWaveStream* create(ReqSync* sync, MMEDMAEmulator* emulator, bool capture);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return increment(); }
  // The port's last Release (the wave's reference left) lets the stream go.
  ULONG Release() override;
  NTSTATUS SetFormat(PKSDATAFORMAT format) override;
  ULONG SetNotificationFreq(ULONG interval, PULONG framingSize) override;
  NTSTATUS SetState(KSSTATE state) override;
  NTSTATUS GetPosition(PULONG position) override;
  NTSTATUS NormalizePhysicalPosition(PLONGLONG position) override;
  void Silence(PVOID buffer, ULONG bytes) override;

  NTSTATUS init(MMEWave* wave, std::uint32_t channelOffset, PKSDATAFORMAT format);
  // Under ReqSync.
  NTSTATUS applyFormat(PKSDATAFORMAT format, bool apply);
  bool getAttachChannels(std::uint32_t* words) const;
  void releaseAll();
  // Drops a reference without the port's teardown (the wave's and creators' references).
  ULONG releaseWaveReference() { return decrementAndDelete(); }

  bool isCapture() const { return mCapture; }
  bool isRunning() const { return mRunning; }
  void setRunning(bool running) { mRunning = running; }
  KSSTATE state() const { return mState; }
  bool formatApplied() const { return mbSetFormatCalled; }
  std::uint32_t sampleSize() const { return mSampleSize; }

 private:
  MMEWaveStream(ReqSync* sync, MMEDMAEmulator* emulator, bool capture);
  ~MMEWaveStream() override;
  NTSTATUS runStream();
  void saveFormat(PKSDATAFORMAT format);

  ReqSync* mpReqSync;
  MMEWave* mpWave = nullptr;
  std::uint32_t mChannelOffset = 0;
  const bool mCapture;
  KSSTATE mState = KSSTATE_STOP;
  MMEDMAEmulator* mpEmulator;
  std::uint32_t mSampleSize = 4;  // bytes per frame: the block align of the applied format
  std::uint32_t mNotificationInterval = 10;
  bool mRunning = false;
  bool mbSetFormatCalled = false;
  alignas(8) BYTE mSavedFormat[kMaxFormatBytes];
};
