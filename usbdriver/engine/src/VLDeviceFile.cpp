#include "engine/VLDeviceFile.h"

#include "frame/KeFile.h"
#include "vncore/Trace.h"

VLDeviceFile::VLDeviceFile(VLDevice* device, KeFile* keFile, ULONG kind, ULONG subDeviceId) {
  mStreamInfo.clear();
  mpDevice = device;
  mOutputChannels = 2;
  mInputChannels = 2;
  mProcessId = 0;
  mSubDeviceId = subDeviceId;
  mpNext = nullptr;
  mpKeFile = keFile;
  mKind = kind;
  m_bIsFileReady = 0;
}

VLDeviceFile::~VLDeviceFile() {
  if (mpNext != nullptr) {
    Core::debugPrint("VLDeviceFile::~VLDeviceFile mpNext is :%p\n", static_cast<void*>(mpNext));
  }
  detachStream();
}

void VLDeviceFile::detachStream() {
  m_bIsFileReady = 0;
  releaseSharedMemory();
}

void VLDeviceFile::releaseSharedMemory() {
  if (mpKeFile != nullptr) {
    mpKeFile->closeClients();
  }
  mStreamInfo.clear();
  mClientBlock.unlock();
}
