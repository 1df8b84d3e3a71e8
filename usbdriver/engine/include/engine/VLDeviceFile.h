// A stream client of a VLDevice: one per "\IO_ASIO" (kind 1) or "\IO_SINGLE_INSTANCE" (kind 2) open and one per
// attached audio child (kind 3). It keeps the open's KeFile, whose registered audio thread is the one signalled,
// and, while attached, the client's output block (ClientStreamSM), locked and mapped. The device's lists hold it by
// reference; VLDevice::deleteFile deletes it, never its count.
//
// The kernel addresses the block's ring only through the geometry it set at setSynchronized and keeps here (the
// file's validated view); what the client writes into the block later changes no size, count or index the kernel
// uses. Real-time readers reach the block only inside a RingUse, which they open after the block is synchronised:
// the block is then mapped, and stays so until the use ends.
#pragma once

#include <atomic>

#include "engine/ClientStreamSM.h"
#include "engine/StreamInfoStruct.h"
#include "kernel/ClientOutputSource.h"
#include "kernel/UserBuffer.h"
#include "platform/WinTypes.h"
#include "vncore/AudioSMView.h"

class KeFile;
class VLDevice;

class VLDeviceFile : public ClientOutputSource {
 public:
  static constexpr ULONG kAsio = 1;
  static constexpr ULONG kSingleInstance = 2;
  static constexpr ULONG kAudioChild = 3;

  VLDeviceFile(VLDevice* device, KeFile* keFile, ULONG kind, ULONG subDeviceId);
  ~VLDeviceFile() override;

  // At PASSIVE_LEVEL, under the dispatch lock, in the client's thread: an attach record (its low run byte set)
  // releases the block held, locks and maps the one at the record's address (a user address of the calling
  // process: a kernel address fails the probe; for an audio child's file, the kernel's render block in
  // non-paged pool), synchronises it and enters the attached-client list, where the
  // file waits for the real-time attach. A detach record leaves the list and releases the block; one that carries
  // an address leaves that block mapped and not attached. copySource is kept as the stream info (null clears it).
  void transmitStreamInfo(const StreamInfoStruct& record, const StreamInfoStruct* copySource);
  // At PASSIVE_LEVEL, while no real-time pass reads the file (at an attach record, or at a resume with streaming
  // suspended): sets the block's ring up for the device's output format (its write position back to 0) and the
  // read cursor to -1; the file is not ready, so the next real-time pass attaches it again.
  void setSynchronized();
  // At PASSIVE_LEVEL, under the dispatch lock: leaves the stream. The file is no longer ready, its block is
  // unmapped and its KeFile's registered client threads are closed.
  void detachStream();
  // The device is gone: the block is released, the file stays open.
  void onDeviceGone();

  // Up to DISPATCH_LEVEL, from the real-time attach of waiting files: true when the client has asked to be
  // attached; the client's read cursor and its ring's write position are then inputWritePosition, and the file
  // is ready (read and signalled from then on).
  bool rtsAttach(LONG inputWritePosition);
  // Up to DISPATCH_LEVEL, once per period for a ready file: signals the registered audio thread when the input
  // frames written since the client's read cursor reach its trigger frames (a lagging client in every period).
  // Without a block it logs the first miss and counts the others.
  void triggerSync(const AudioSMView& inputRing);

  // ClientOutputSource, up to DISPATCH_LEVEL. readOutput (readRuns alike) reads at most the ring's frames from the
  // client's ring (the rest of a copied destination is zeroed) when channels is the ring's channel count; frames the
  // client has not written are counted as underruns (not for an audio child). extraBlock, when it is this file, asks
  // for the extra bytes of the frames read, which go into the block's extra area (as many frames as it holds).
  bool isStreaming() const override { return m_bIsFileReady != 0; }
  bool readOutput(std::int32_t* destination, std::int32_t* const* monoDestinations, ULONG readPosition, ULONG frames,
                  ULONG channels, SampleCombiner combiner, void* extraBlock) override;
  bool hasRuns() const override { return true; }
  void readRuns(ULONG readPosition, ULONG frames, ULONG channels, void* extraBlock, RunUser& user) override;

  // A real-time reader's hold on a synchronised block; empty (false) when there is none. Up to DISPATCH_LEVEL.
  class RingUse {
   public:
    explicit RingUse(VLDeviceFile& file);
    ~RingUse();
    RingUse(const RingUse&) = delete;
    RingUse& operator=(const RingUse&) = delete;

    explicit operator bool() const { return mpBlock != nullptr; }
    ClientStreamSM& block() const { return *mpBlock; }
    // The client's ring through the geometry the kernel set.
    const AudioSMView& ring() const { return mFile.mRing; }

   private:
    VLDeviceFile& mFile;
    ClientStreamSM* mpBlock = nullptr;
  };

  VLDevice* device() const { return mpDevice; }
  KeFile* keFile() const { return mpKeFile; }
  ULONG kind() const { return mKind; }
  ULONG subDeviceId() const { return mSubDeviceId; }
  ULONG outputChannels() const { return mOutputChannels; }
  ULONG inputChannels() const { return mInputChannels; }
  ULONG processId() const { return mProcessId; }
  // From the client's pid request, under the dispatch lock.
  void setProcessId(ULONG processId) { mProcessId = processId; }
  UCHAR isFileReady() const { return m_bIsFileReady; }
  bool hasBlock() const { return mbSynchronized.load(std::memory_order_acquire); }

 private:
  // Unmaps the block (waiting for its users), closes the KeFile's registrations and zeroes the stream info.
  void releaseSharedMemory();

  StreamInfoStruct mStreamInfo;
  VLDevice* mpDevice;
  ULONG mOutputChannels;
  ULONG mInputChannels;
  ULONG mProcessId;
  ULONG mSubDeviceId;
  VLDeviceFile* mpNext;
  KeFile* mpKeFile;
  ULONG mKind;
  volatile UCHAR m_bIsFileReady;
  UserBuffer mClientBlock;
  // The validated view of the block's ring, published by mbSynchronized once set up.
  AudioSMView mRing;
  std::atomic<bool> mbSynchronized{false};
  volatile LONG mMissedSignals = 0;
};
