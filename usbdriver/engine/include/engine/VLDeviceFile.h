// A stream client of a VLDevice: one per "\IO_ASIO" (kind 1) or "\IO_SINGLE_INSTANCE" (kind 2) open and one per
// attached audio child (kind 3). It keeps the open's KeFile, whose registered audio thread is the one signalled,
// and, while attached, the client's output block. The device's lists hold it by reference; VLDevice::deleteFile
// deletes it, never its count.
#pragma once

#include "engine/StreamInfoStruct.h"
#include "kernel/RefObject.h"
#include "kernel/UserBuffer.h"
#include "platform/WinTypes.h"

class KeFile;
class VLDevice;

class VLDeviceFile : public RefObject {
 public:
  static constexpr ULONG kAsio = 1;
  static constexpr ULONG kSingleInstance = 2;
  static constexpr ULONG kAudioChild = 3;

  VLDeviceFile(VLDevice* device, KeFile* keFile, ULONG kind, ULONG subDeviceId);
  ~VLDeviceFile() override;

  // At PASSIVE_LEVEL, under the dispatch lock: leaves the stream. The file is no longer ready, its block is
  // unmapped and its KeFile's registered client threads are closed.
  void detachStream();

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
  // Level-meter attaches made through this file and not undone; never below 0. VLDevice keeps it.
  LONG levelInfoAttaches() const { return mLevelInfoAttaches; }
  void setLevelInfoAttaches(LONG count) { mLevelInfoAttaches = count; }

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
  LONG mLevelInfoAttaches = 0;
};
