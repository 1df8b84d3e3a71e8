// The audio child's attachment as a streaming client: its client file on the render block, the slot of the
// shared block it holds, and the exchange callback the period service calls.
#include <atomic>

#include "frame/AudioSubDevice.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/ClientStreamSM.h"
#include "engine/StreamInfoStruct.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "frame/KeFile.h"
#include "frame/VlDriverSM.h"
#include "records/ChannelSettings.h"
#include "vncore/Trace.h"

// Turns a registered client into a streaming one and back. attachFile takes a slot of the shared
// block, opens a device file on it and hands that file the render block; closeFile gives both up,
// file first. The attached flag is set only after all this has worked, and exchangeData calls the
// client only while it is set.
bool AudioSubDevice::attachFile(ChannelSettings& settings) {
  VLKernelDevice& device = *parent();
  VLDevice& model = *device.device();
  VlDriverSM* block = mpDriverSM;
  KeFile* keFile = block != nullptr ? block->fileCreate() : nullptr;
  if (keFile == nullptr) {
    return false;
  }
  const bool spanholt = model.isVostrelSpanholt();
  if (spanholt) {
    Core::debugPrint("Vostrel-no config change from mme during attachAudioSubDevice");
  }
  VLDeviceFile* file = model.createFile(keFile, VLDeviceFile::kAudioChild, mSubDeviceId);
  if (file == nullptr) {
    // The members are not set yet, so closeFile could not release this slot.
    block->fileClose(keFile);
    return false;
  }
  keFile->mpDeviceFile = file;
  mpKeFile = keFile;
  mpClientFile = file;
  if (mSubDeviceId == 1 && !spanholt) {
    model.setChannels(settings);
  }
  initAudioSM();
  StreamInfoStruct attach{};
  attach.mRun = 1;
  // The address travels as two halves: 0xFFFF800012345678 becomes low 0x12345678 and high
  // 0xFFFF8000.
  const auto address = reinterpret_cast<std::uint64_t>(mpRenderBlock);
  attach.mAddressLow = static_cast<std::uint32_t>(address);
  attach.mAddressHigh = static_cast<std::uint32_t>(address >> 32);
  file->transmitStreamInfo(attach, &attach);
  if (!file->hasBlock()) {
    Core::debugPrint("%s the render block was not taken\n", "VLKernelDevice::attachAudioSubDevice");
    closeFile();
    return false;
  }
  settings = device.settings().mSettings.mChannels;
  // Set before the notice, so the client finds itself attached in the record.
  setAttached(true);
  callIrpControl(kMMEAttached);
  std::atomic_ref<std::uint32_t>(mpRenderBlock->mAttachRequest).store(1, std::memory_order_release);
  return true;
}

void AudioSubDevice::closeFile() {
  VLKernelDevice& device = *parent();
  if (VLDeviceFile* file = mpClientFile) {
    // Each pointer is cleared before its release, so a second call does nothing.
    mpClientFile = nullptr;
    device.device()->deleteFile(file);
  }
  if (KeFile* keFile = mpKeFile) {
    mpKeFile = nullptr;
    keFile->mpDeviceFile = nullptr;
    // May drop the block's last reference, so the slot must not be touched afterwards.
    keFile->mpBlock->fileClose(keFile);
  }
}

void AudioSubDevice::setAttached(bool attached) {
  std::atomic_ref<std::uintptr_t>(mRecord.mAttached).store(attached ? 1 : 0, std::memory_order_release);
}

bool AudioSubDevice::isAttached() const {
  auto& attached = const_cast<std::uintptr_t&>(mRecord.mAttached);
  // Only the low byte counts: 1 reads as attached, 0x100 as not.
  return (std::atomic_ref<std::uintptr_t>(attached).load(std::memory_order_acquire) & 0xFF) != 0;
}

void AudioSubDevice::exchangeData() {
  if (!isAttached()) {
    return;
  }
  // Copied first, so the values tested are the ones used in the call.
  const MMECheckExchangeFn exchange = mRecord.mpCheckExchangeData;
  void* context = mRecord.mpContext;
  if (exchange != nullptr && context != nullptr) {
    exchange(context, &mRecord);
  }
}
