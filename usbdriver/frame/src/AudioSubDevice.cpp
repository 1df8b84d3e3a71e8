// The audio child's object: creation with its texts, its plug and play answers, power-off and deletion.
#include "frame/AudioSubDevice.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "engine/ClientStreamSM.h"
#include "engine/DriverDispatchData.h"
#include "frame/VLKernelDevice.h"
#include "frame/VlDriverSM.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "vncore/Memory.h"
#include "vncore/Trace.h"

// Builds the audio child inside the extension of its own device object and takes it down again.
// create fills the texts, the client record and the render block, and uses term to undo a
// half-built child. Plug and play and power-off requests end the client's attachment through
// detachClient, with a flag that decides whether its callbacks survive. Because the object lives
// in the extension, deleting the device object is the last step of term.
static_assert(std::is_trivially_destructible_v<AudioSubDevice>, "the extension goes with its device object");

namespace {

constexpr char kDefaultHardwareId[] = "MEDIA\\TARVIKAUDIOADAPTER";
constexpr char kDefaultDescription[] = "Tarvik Audio";
constexpr char kDefaultInstanceId[] = "ID01";

template <std::size_t N>
void copyText(char (&destination)[N], const char* source) {
  // snprintf cuts a longer text to N - 1 characters and still ends it with a zero, so an array of
  // 8 keeps "MEDIA\T" of the default hardware id.
  std::snprintf(destination, N, "%s", source);
}

}  // namespace

AudioSubDevice* AudioSubDevice::create(ULONG subDeviceId, MmeAdapterType type, VlDriverSM* driverBlock,
                                       VLKernelDevice& parent, const char* instanceId, const char* description,
                                       const char* hardwareId) {
  if (parent.driverObject() == nullptr || parent.device() == nullptr) {
    return nullptr;
  }
  PDEVICE_OBJECT deviceObject = createDeviceObject(parent, sizeof(AudioSubDevice), kAudioSubDeviceType);
  if (deviceObject == nullptr) {
    return nullptr;
  }
  auto* child = new (deviceObject->DeviceExtension) AudioSubDevice();
  // init comes before anything that can fail, since term reaches the parent and the device object
  // through the header it writes.
  child->init(sizeof(AudioSubDevice), deviceObject, &parent, onPowerOff);
  child->mSubDeviceId = subDeviceId;
  child->mType = type;
  child->mVirtualCable = 0;
  copyText(child->mHardwareId, hardwareId != nullptr ? hardwareId : kDefaultHardwareId);
  copyText(child->mDescription, description != nullptr ? description : kDefaultDescription);
  copyText(child->mInstanceId, instanceId != nullptr ? instanceId : kDefaultInstanceId);
  copyText(child->mLocation, child->mHardwareId);
  std::memset(&child->mRecord, 0, sizeof child->mRecord);
  child->mpDriverSM = driverBlock;
  // The client's record gets the address of the shared part only; the block object itself stays in
  // mpDriverSM.
  child->mRecord.mpDriverBlock = driverBlock != nullptr ? &driverBlock->shared() : nullptr;
  child->mRecord.mSubDeviceId = subDeviceId;
  child->mRecord.mType = type;
  // Both are null before the first failure exit, so closeFile, called by term, finds nothing to
  // close.
  child->mpClientFile = nullptr;
  child->mpKeFile = nullptr;
  child->mpRenderBlock = static_cast<ClientStreamSM*>(Core::alloc(sizeof(ClientStreamSM)));
  if (child->mpRenderBlock == nullptr) {
    Core::debugPrint("%s no memory for the render block\n", "AudioSubDevice::create");
    child->term();
    return nullptr;
  }
  Core::zeroMemory(child->mpRenderBlock, sizeof(ClientStreamSM));
  child->initAudioSM();
  return child;
}

// Runs at creation and again at each attachment, so a new client starts from a reset ring and
// cursor. A refused format is logged and the remaining fields are still set.
void AudioSubDevice::initAudioSM() {
  if (Core::failed(mpRenderBlock->mRing.init(2, 0, 44100, 0))) {
    Core::debugPrint("%s the render ring refused its format\n", "AudioSubDevice::initAudioSM");
  }
  mpRenderBlock->mTriggerFrames = 256;
  mpRenderBlock->mReadCursor = -1;
  mpRenderBlock->mAttachRequest = 0;
}

void AudioSubDevice::term() {
  Core::TraceScope trace(0, "AudioSubDevice::term", this);
  // The model's file reads the render block: it goes first.
  if (parent() != nullptr && parent()->device() != nullptr) {
    closeFile();
  }
  Core::free(mpRenderBlock);
  mpRenderBlock = nullptr;
  // Deletes the extension that holds this object, so no member may be used after it.
  termSubDevice();
}

void AudioSubDevice::onPowerOff(VnSubDevice& child) {
  auto& audio = static_cast<AudioSubDevice&>(child);
  Core::TraceScope trace(0, "AudioSubDevice::EventHandler_PowerOff", &audio);
  audio.parent()->checkNotMainThread("AudioSubDevice::EventHandler_PowerOff");
  // Not a removal: the callbacks stay in the record, and the client can be attached again without
  // registering.
  audio.detachClient(false, true);
  audio.markPoweredDown();
}

NTSTATUS AudioSubDevice::onPnpIrp(DriverDispatchData& data) {
  VLKernelDevice* device = data.mpKernelDevice;
  device->checkNotMainThread("AudioSubDevice::onPnpIrp");
  device->ioIncrement();
  PIRP irp = data.mpIrp;
  // Read now because answerCommonPnp completes the request, after which irp must not be touched.
  const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  if (minor == IRP_MN_REMOVE_DEVICE) {
    // Removal also drops the client's callbacks, and does so before the request is completed.
    detachClient(true, true);
  }
  const PnpTexts texts{mHardwareId, mInstanceId, mDescription, mLocation};
  const NTSTATUS status = answerCommonPnp(irp, texts);
  if (minor == IRP_MN_STOP_DEVICE) {
    detachClient(false, true);
  }
  device->ioDecrement();
  return status;
}
