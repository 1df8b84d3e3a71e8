/*
 * Builds and takes down the state that one device keeps for its whole life: buffers, stream
 * settings, open-file records and the real-time thread bank. The constructor gives the fields
 * their start values and prepares the thread bank, which runs only after a separate start call.
 * Teardown goes the other way, ending the activities that use the object before their lists and
 * memory are released. The release helpers set the pointers they free to null, so a repeated call
 * does not free them twice.
 */
#include "engine/VLDevice.h"

#include <cstring>

#include "engine/UsbConfiguration.h"
#include "vncore/Memory.h"

namespace {

template <typename T>
T* allocateBuffer(ULONG bytes) {
  return static_cast<T*>(Core::alloc(bytes));
}

// Takes the pointer by reference so that the owner's copy becomes null too.
template <typename T>
void freeBuffer(T*& buffer) {
  if (buffer != nullptr) {
    Core::free(buffer);
    buffer = nullptr;
  }
}

}  // namespace

VLDevice::VLDevice(VlDriverSM* driverSM, LPCWSTR serviceKeyPath, KernelDeviceLink* kernelDevice, UCHAR setupActive)
    : mCodecs(kernelDevice, &VLDevice::onCodecInputSelectorChanged, this) {
  mAttachedClientCount = 0;
  m_cKernelDevice = kernelDevice;
  mpServiceKeyPath = serviceKeyPath;
  mpDriverSM = driverSM;
  mAsioFileCount = 0;
  mTq4xxData = Tq4xxData{};
  mbSetupActive = setupActive;
  mpDMAAudioInBuffer = allocateBuffer<UCHAR>(kDmaAudioInBytes);
  mpPrivateDataInBuffer = allocateBuffer<UCHAR>(kPrivateDataInBytes);
  mInputRoute.reset();
  mOutputRoute.reset();
  for (VnQuadPoleFilterFn& filter : mpRiaaFilterFns) {
    filter = nullptr;
  }
  mCpldByte = loadCpldByte();
  mCpldBusy = 0;
  mStreamingParams = StreamingParams{};
  mIsoOutEncoder = nullptr;
  mIsoInDecoder = nullptr;
  mFirmwareVersion = 0;
  std::memset(mFirmwareText, 0, sizeof(mFirmwareText));
  mDeviceDescriptor.clear();

  // The nothrow form yields null on failure and construction carries on, so users of this pointer
  // must test it, as releaseResources() does.
  mpFallbackConfiguration = new (std::nothrow) UsbConfiguration();
  std::memset(mSpanholtDeviceId, 0, sizeof(mSpanholtDeviceId));
  std::memset(mSpanholtDeviceName, 0, sizeof(mSpanholtDeviceName));
  mInputFormat.init(2, 2, 16);
  mOutputFormat.init(2, 2, 16);
  for (ControlFileRecord*& record : mControlFiles) {
    record = nullptr;
  }
  KeInitializeSpinLock(&mControlFilesLock);
  mChannelConfigurationCount = 0;
  std::memset(mChannelConfigurations, 0, sizeof(mChannelConfigurations));
  mbAttachPending = 0;
  mBulkOutBlocksPerSecond = 0;
  mRtsBulkInFramesPerBlock = 0;
  mRtsBulkOutFramesPerBlock = 0;
  mRtsCurrentFrame = 0;
  mThreadBank.init(this, true);

  // Ties the byte count to the structure at compile time, so the allocation and the memset below
  // cover exactly one HWDeviceInfo.
  static_assert(sizeof(HWDeviceInfo) == kDeviceImageBytes);
  mpDeviceImage = allocateBuffer<HWDeviceInfo>(kDeviceImageBytes);
  if (mpDeviceImage != nullptr) {
    std::memset(mpDeviceImage, 0, kDeviceImageBytes);
  }
  mpMasterFile = nullptr;
  mpSingleInstanceFile = nullptr;
  mbFirmwareUpdate = 0;
  mbHighSpeed = 0;
  mpOutputHostBuffer = allocateBuffer<LONG>(kOutputHostBufferBytes);
  for (LONG*& buffer : mpVirtualCableBuffers) {
    buffer = nullptr;
  }
  mppVirtualCableBuffers = nullptr;
  // A zero first character is enough to make each text empty; the remaining characters are not set
  // here.
  mManufacturerText[0] = 0;
  mProductText[0] = 0;
  mSerialNumberText[0] = 0;
  mpOpenFiles = new (std::nothrow) ObjectList();
  mbUsb2HubConnected = 0;
  mStreamingMode = 2;
  mRateSelectors[0] = 0;
  mRateSelectors[1] = 0;
  mHeadedOutputCounter = 0;
  mBulkInSequence = 1;
  mBulkOutSequence = 1;
}

VLDevice::~VLDevice() {
  // The ZV unit's requests end first: their completions reach this object.
  mZv.term();
  // The real-time thread reads the lists, the buffers and the pipes: it ends before any of them goes.
  mThreadBank.term();
  mAttachedClients.clear();
  mAttachedClientCount = 0;
  if (mpOpenFiles != nullptr) {
    // The entries go first, then the list object itself.
    mpOpenFiles->releaseAll();
    mpOpenFiles->destroyAndDelete(1);
    mpOpenFiles = nullptr;
  }
  // Records of control files still open when the device goes; their I/O counts go with the kernel device.
  for (ControlFileRecord*& record : mControlFiles) {
    delete record;
    record = nullptr;
  }
  mConfigurations.releaseAll();
  releaseResources();
  freeBuffers();
}

// The destructor has already ended the thread bank when it gets here, so term() must tolerate a
// second call. Ending it here as well keeps the order right for a caller that releases resources
// without destroying the device.
void VLDevice::releaseResources() {
  mThreadBank.term();
  storeCpldByte();
  if (mpFallbackConfiguration != nullptr) {
    mpFallbackConfiguration->destroyAndDelete(1);
    mpFallbackConfiguration = nullptr;
  }
}

void VLDevice::freeBuffers() {
  freeBuffer(mpOutputHostBuffer);
  // Entries that were never allocated are still null from the constructor and are passed over.
  for (LONG*& buffer : mpVirtualCableBuffers) {
    freeBuffer(buffer);
  }
  freeBuffer(mpDeviceImage);
  freeBuffer(mpDMAAudioInBuffer);
  freeBuffer(mpPrivateDataInBuffer);
}

bool VLDevice::startThreadBank() {
  return mThreadBank.start();
}

void VLDevice::stopThreadBank() {
  mThreadBank.term();
}
