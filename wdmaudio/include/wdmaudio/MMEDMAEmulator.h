// MMEDMAEmulator: the software DMA channel of one direction. It keeps the stream's cyclic buffer, which the port
// fills (render) or empties (capture), and a staging buffer of 32-bit ring samples; each block of the per-period
// exchange is converted between the two and advances the position the stream reports. The port's copies and the
// exchange's conversions touch the cyclic buffer under a spin lock of its own, as the two run on different
// processors.
#pragma once

#include <cstdint>

#include "engine/ClientStreamSM.h"
#include "ks/DmaChannel.h"
#include "nt/SpinLock.h"
#include "vncore/AudioSMView.h"
#include "wdmaudio/AlignedBuffer.h"
#include "wdmaudio/RefCountedBase.h"

class MMEWaveStream;

class MMEDMAEmulator final : public IDmaChannelSlave, public RefCountedBase {
 public:
  static constexpr std::uint32_t kCyclicFrames = 4096;
  static constexpr std::uint32_t kStagingFrames = 2048;

  // With one reference; null when pool runs out.
  static MMEDMAEmulator* create(bool capture);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return increment(); }
  ULONG Release() override { return decrementAndDelete(); }

  NTSTATUS AllocateBuffer(ULONG, PPHYSICAL_ADDRESS) override { return STATUS_SUCCESS; }
  void FreeBuffer() override;
  ULONG TransferCount() override { return 0; }
  ULONG MaximumBufferSize() override { return BufferSize(); }
  ULONG AllocatedBufferSize() override { return BufferSize(); }
  ULONG BufferSize() override { return static_cast<ULONG>(mCyclic.mSize); }
  void SetBufferSize(ULONG) override {}
  PVOID SystemAddress() override { return mCyclic.mpData; }
  PHYSICAL_ADDRESS PhysicalAddress() override;
  PADAPTER_OBJECT GetAdapterObject() override { return nullptr; }
  // Copies only within the cyclic buffer.
  void CopyTo(PVOID destination, PVOID source, ULONG bytes) override;
  void CopyFrom(PVOID destination, PVOID source, ULONG bytes) override;
  NTSTATUS Start(ULONG mapSize, BOOLEAN writeToDevice) override;
  NTSTATUS Stop() override { return STATUS_SUCCESS; }
  ULONG ReadCounter() override { return 0; }
  NTSTATUS WaitForTC(ULONG) override { return STATUS_SUCCESS; }

  // Under ReqSync: binds stream with its format (a null stream unbinds); buffers allocated and cleared.
  bool initStream(MMEWaveStream* stream, std::uint32_t channels, std::int32_t bitsPerSample,
                  std::uint32_t channelOffset);
  // Under ReqSync, from the period exchange. input is the shared input ring in the adapter's validated view; the
  // render block's cursor advances by frames.
  bool exchangeInput(const AudioSMView* input, ClientStreamSM& renderBlock, std::uint32_t frames);
  // Under ReqSync, from the period exchange: frames into the render ring at its write position + renderOffset.
  bool exchangeOutput(AudioSMView& renderRing, std::uint32_t frames, std::uint32_t renderOffset);
  bool onInputVirtualCable(std::int32_t** channels, std::uint32_t frames, std::uint32_t channelCount);
  bool onOutputVirtualCable(std::int32_t** channels, std::uint32_t frames, std::uint32_t channelCount);
  void clearBuffer();
  // Zeroes bytes at address, both inside the cyclic buffer.
  void silence(void* address, std::uint32_t bytes);

  // Any IRQL: the bytes into the cyclic buffer the transfer has reached.
  std::uint32_t playPosition() const { return __atomic_load_n(&mPlayPosition, __ATOMIC_ACQUIRE); }
  bool isCapture() const { return mCapture; }
  MMEWaveStream* boundStream() const { return mpStream; }
  std::uint32_t wdmChannels() const { return mWDMChannels; }
  std::uint32_t usbChannels() const { return mUSBChannels; }
  std::uint32_t bitsPerSample() const { return mBitsPerSample; }

 private:
  explicit MMEDMAEmulator(bool capture) : mCapture(capture) { KeInitializeSpinLock(&mBufferLock); }
  ~MMEDMAEmulator() override;
  bool inCyclic(const void* address, std::uint64_t bytes) const;
  // The two parts of a block of bytes from the write position, in frames; the second starts at the buffer start.
  // False when the parts did not add up to frames: then all frames go to the second part.
  bool splitBlock(std::uint32_t bytes, std::uint32_t frames, std::uint32_t* frames1, std::uint32_t* frames2) const;
  bool fitsStaging(std::uint32_t frames, std::uint32_t ringChannels) const;
  // Packs frames into the cyclic buffer at the write position; the result is splitBlock's.
  bool packFrames(std::int32_t* source, std::uint32_t ringChannels, std::uint32_t frames, std::uint32_t bytes);

  const bool mCapture;
  KSPIN_LOCK mBufferLock;  // the cyclic buffer's bytes
  std::uint32_t mPlayPosition = 0;
  std::uint32_t mWritePosition = 0;
  MMEWaveStream* mpStream = nullptr;
  std::uint32_t mChannelOffset = 0;
  std::uint32_t mUSBChannels = 0;
  std::uint32_t mStagingSamples = 0;
  AlignedBuffer mStaging;
  std::uint32_t mWDMChannels = 0;
  std::uint32_t mCyclicSamples = 0;
  AlignedBuffer mCyclic;
  std::uint32_t mBitsPerSample = 0;
  std::uint32_t mBytesPerSample = 0;
};
