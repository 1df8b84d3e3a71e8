// The TQ4XX mixer block on its way to the device: a client's block applied part by part, the effects switched in
// stages, the block kept in the registry, loaded at the first start and sent or initialised at every stream
// preparation.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "devices/DeviceLists.h"
#include "devices/DeviceNames.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "frame/VendorOrClassRequest.h"
#include "nt/RtlRegistry.h"
#include "records/DeviceSettings.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

// Request codes for the two data parts of the block; the effect code serves both directions, since
// prepareTq4xxMixer also reads the effect data back with it.
constexpr UCHAR kMixerDataRequest = 0x4D;
constexpr UCHAR kEffectDataRequest = 0x42;
constexpr ULONG kMixerTries = 5;
// Wait after each intermediate effect stage, so that one stage takes hold before the next request
// changes the same data.
constexpr ULONG kEffectSettleMs = 2;
// Dynamics effects among which a change skips the off/on stage: limiter and low cut.
constexpr std::uint32_t kDirectDynamics[] = {0x06000000, 0x07000000, 0x08000000};

// Ties a model to the registry value that keeps its block. Each model has a value of its own, so a
// block saved for one is not loaded into another.
struct ModelValue {
  KnownDevice model;
  const WCHAR* name;
};
constexpr ModelValue kModelValues[] = {
    {DeviceLabels::TQ481, u"TQ481_BIN"},
    {DeviceLabels::TQ472, u"TQ472_BIN"},
    {DeviceLabels::TQ4900, u"TQ4900_BIN"},
    {DeviceLabels::TQ4950, u"TQ4950_BIN"},
};

// Null means that the device is not one of the listed models; isTq4xxDspModel relies on this, so
// an entry added to the table also turns on the whole mixer path for that model.
const WCHAR* modelValueName(const DeviceIdentity& identity) {
  for (const ModelValue& entry : kModelValues) {
    if (identity.is(entry.model)) {
      return entry.name;
    }
  }
  return nullptr;
}

bool isDirectDynamics(std::uint32_t effect) {
  return std::find(std::begin(kDirectDynamics), std::end(kDirectDynamics), effect) != std::end(kDirectDynamics);
}

// The "Parameters" subkey of the service key; false when it does not fit.
constexpr std::size_t kPathCharacters = 300;
bool parametersPath(LPCWSTR serviceKeyPath, WCHAR (&path)[kPathCharacters]) {
  if (serviceKeyPath == nullptr) {
    return false;
  }
  constexpr WCHAR kSubkey[] = u"\\Parameters";
  std::size_t length = 0;
  // The subkey counts 12 characters with its terminator, so the copy stops at 288 characters: 288
  // + 12 fills the 300 exactly. A path of 288 still fits, one of 289 is refused below.
  while (serviceKeyPath[length] != 0 && length + std::size(kSubkey) < kPathCharacters) {
    path[length] = serviceKeyPath[length];
    ++length;
  }
  // The loop ends at the terminator or at the limit; anything but the terminator here means a path
  // cut short, which would name a different key.
  if (serviceKeyPath[length] != 0) {
    return false;
  }
  std::copy(std::begin(kSubkey), std::end(kSubkey), path + length);
  return true;
}

// Takes only a REG_BINARY value of exactly the block's size.
NTSTATUS takeBlock(PWSTR, ULONG type, PVOID data, ULONG length, PVOID, PVOID destination) {
  // The size check comes before the copy because the destination is a fixed block. The error
  // returned here ends the registry query with a failure, so loadTq4xxMixerBlocks keeps its
  // defaults.
  if (type != REG_BINARY || length != sizeof(TQ4xx_UI)) {
    Core::debugPrint("VLDevice::loadMixerBinaries value refused type:%u length:%u\n", static_cast<unsigned>(type),
                     static_cast<unsigned>(length));
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  std::memcpy(destination, data, sizeof(TQ4xx_UI));
  return STATUS_SUCCESS;
}

}  // namespace

bool VLDevice::isTq4xxDspModel() const {
  return modelValueName(identity()) != nullptr;
}

// The length goes in as the buffer size and comes back as the bytes transferred, so callers
// compare it or copy by it afterwards. Without a kernel device it is set to 0, and nothing looks
// transferred.
NTSTATUS VLDevice::vendorRequest(bool in, UCHAR request, USHORT value, USHORT index, PVOID data, ULONG& length,
                                 ULONG tries) {
  if (m_cKernelDevice == nullptr) {
    length = 0;
    return STATUS_INVALID_DEVICE_STATE;
  }
  return m_cKernelDevice->deviceRequest(in ? control::kDeviceToHost : control::kHostToDevice, control::kVendor,
                                        control::kToDevice, request, value, index, data, length, false, tries, false);
}

void VLDevice::tq4xxMixerEff_READ(TQ4xx_UI& destination) const {
  Core::debugPrint("VLDevice::tq4xxMixerEff_READ\n");
  mTq4xxMixer.current().exportTo(destination);
}

// Sends one intermediate stage of an effect change. A failure is only traced and the sequence goes
// on, since the final request in tq4xxMixerEff_WRITE carries the complete data anyway.
void VLDevice::sendTq4xxEffect(const TQ4xx_UI& block, const char* what) {
  UCHAR data[TQ4xx_UI::kEffectDataBytes];
  std::memcpy(data, block.mEffectData, sizeof data);
  ULONG length = sizeof data;
  const NTSTATUS status = vendorRequest(false, kEffectDataRequest, 0, 0, data, length, kMixerTries);
  if (!NT_SUCCESS(status)) {
    Core::debugPrint("VLDevice::tq4xxMixerEff_WRITE %s failed ntStatus:%08X\n", what, static_cast<unsigned>(status));
  }
}

// Applies the parts of a block that its flags name to the kept block and the device, then hands
// the resulting state back to the client. The block may be the kept one itself, as
// prepareTq4xxMixer passes it: the copies are then skipped, requested and kept effects are equal,
// and so the data goes out without any off or load stage.
void VLDevice::tq4xxMixerEff_WRITE(TQ4xx_UI& block) {
  TQ4xx_UI& kept = mTq4xxMixer.current();
  const bool other = &block != &kept;
  // Must be read before the two clears: when the block is the kept one, both clear this same
  // field.
  const std::uint32_t flags = block.mFlags;
  block.mFlags = 0;
  kept.mFlags = 0;
  const std::uint32_t sendRequested = block.sendEffect();
  const std::uint32_t dynamicsRequested = block.dynamicsEffect();
  // Remembered before any effect data is copied, because the copy brings the client's own effect
  // selections with it and the old one is needed again for the load stages.
  const std::uint32_t dynamicsBefore = kept.dynamicsEffect();
  const auto takeEffectData = [&] {
    if (other) {
      std::memcpy(kept.mEffectData, block.mEffectData, sizeof kept.mEffectData);
    }
  };

  if ((flags & TQ4xx_UI::kParametersChanged) != 0 && other) {
    TQ4xx_UI::assignParameters(kept, block);
  }
  if ((flags & TQ4xx_UI::kPremixerChanged) != 0) {
    Core::debugPrint("... modified premixer\n");
    // No device request belongs to the premixer; it is stored in the kept block and published from
    // there.
    kept.setPremixer(block.mPremixer);
    mTq4xxMixer.publishTarget();
  }
  if ((flags & TQ4xx_UI::kMixerDataChanged) != 0) {
    Core::debugPrint("... modified mixer data\n");
    if (other) {
      std::memcpy(kept.mMixerData, block.mMixerData, sizeof kept.mMixerData);
    }
    UCHAR data[TQ4xx_UI::kMixerDataBytes];
    std::memcpy(data, kept.mMixerData, sizeof data);
    ULONG length = sizeof data;
    vendorRequest(false, kMixerDataRequest, 0, 0, data, length, kMixerTries);
  }
  // Effects change in stages: the send effect first, then the dynamics effect, then one request
  // with the client's full data. For a send effect going from A to B, the device gets A's data
  // with the effect off, B's data with the effect still off, and at last B's data with the effect
  // on, with a settle time after each of the first two.
  if ((flags & TQ4xx_UI::kEffectDataChanged) != 0) {
    if (kept.sendEffect() != sendRequested) {
      if (sendRequested == 0) {
        Core::debugPrint("send effect off\n");
        kept.setSendEffect(0);
        sendTq4xxEffect(kept, "send effect off");
      } else if (kept.sendEffect() != 0) {
        Core::debugPrint("send effect changed...\n");
        kept.setSendEffect(0);
        sendTq4xxEffect(kept, "send effect off");
        threadSleep(kEffectSettleMs);
        takeEffectData();
        // The copy has just brought in both of the client's selections. The send effect is held
        // off for this load, and the old dynamics selection is put back so that the comparison
        // further down still sees a dynamics change and runs its own stages.
        kept.setSendEffect(0);
        kept.setDynamicsEffect(dynamicsBefore);
        sendTq4xxEffect(kept, "send effect load");
      } else {
        Core::debugPrint("send effect on...\n");
        takeEffectData();
        kept.setSendEffect(0);
        kept.setDynamicsEffect(dynamicsBefore);
        sendTq4xxEffect(kept, "send effect load");
      }
      threadSleep(kEffectSettleMs);
    }
    // The kept selection is still the old one here, whichever send stage ran. Going from
    // 0x06000000 to 0x07000000 finds both in the list, so no off or load stage is sent and the
    // final request alone makes the change.
    const bool skip = isDirectDynamics(kept.dynamicsEffect()) && isDirectDynamics(dynamicsRequested);
    if (skip) {
      Core::debugPrint("dyn effect switched within limiter / lowcut\n");
    }
    if (kept.dynamicsEffect() != dynamicsRequested) {
      if (dynamicsRequested == 0) {
        Core::debugPrint("dyn effect off\n");
        kept.setDynamicsEffect(0);
        sendTq4xxEffect(kept, "dyn effect off");
        threadSleep(kEffectSettleMs);
      } else if (kept.dynamicsEffect() == 0) {
        Core::debugPrint("dyn effect on...\n");
        // Only the dynamics effect is held at zero for this load. The client's send effect comes
        // with the copied data and may go on now, as its own stages are already over.
        takeEffectData();
        kept.setDynamicsEffect(0);
        sendTq4xxEffect(kept, "dyn effect load");
        threadSleep(kEffectSettleMs);
      } else if (!skip) {
        Core::debugPrint("dyn effect changed...\n");
        kept.setDynamicsEffect(0);
        sendTq4xxEffect(kept, "dyn effect off");
        threadSleep(kEffectSettleMs);
        takeEffectData();
        kept.setDynamicsEffect(0);
        sendTq4xxEffect(kept, "dyn effect load");
        threadSleep(kEffectSettleMs);
      } else {
        Core::debugPrint("dyn effect changed...but on-off stage is skipped\n");
      }
    }
    // Sent from the client's block, not the kept one, which may still hold an effect switched off
    // by the last stage.
    UCHAR data[TQ4xx_UI::kEffectDataBytes];
    std::memcpy(data, block.mEffectData, sizeof data);
    ULONG length = sizeof data;
    const NTSTATUS status = vendorRequest(false, kEffectDataRequest, 0, 0, data, length, kMixerTries);
    // The kept block takes the final selections only once the device has accepted every byte.
    // After a failed switch-on it therefore still says off, and the next write of the same effect
    // runs through the stages again.
    if (NT_SUCCESS(status) && length == sizeof data) {
      takeEffectData();
    }
  }
  // The client gets the kept state, so a change that the device refused is visible in its own
  // block.
  if (other) {
    kept.exportTo(block);
  }
}

void VLDevice::saveMixerBinaries() {
  const WCHAR* name = modelValueName(identity());
  TQ4xx_UI& kept = mTq4xxMixer.current();
  WCHAR path[kPathCharacters];
  if (name != nullptr && parametersPath(mpServiceKeyPath, path)) {
    // The shadow block serves as the buffer for the registry write, which replaces whatever it
    // held from the load.
    TQ4xx_UI& image = mTq4xxMixer.shadow();
    kept.exportTo(image);
    const NTSTATUS status = RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, path, name, REG_BINARY, &image, sizeof image);
    if (!NT_SUCCESS(status)) {
      Core::debugPrint("VLDevice::saveMixerBinaries failed ntStatus:%08X\n", static_cast<unsigned>(status));
    }
  }
  // Only what a client asked for is done; a pending start-up send or initialisation stays requested.
  kept.mFlags &= ~TQ4xx_UI::kClientFlags;
}

void VLDevice::loadTq4xxMixerBlocks() {
  TQ4xx_UI& shadow = mTq4xxMixer.shadow();
  TQ4xx_UI& kept = mTq4xxMixer.current();
  shadow.init(nullptr, nullptr, false);
  kept.init(nullptr, nullptr, false);
  // Set before the first early return: a device without a value name, a path that does not fit or
  // a refused value all leave the defaults with this request pending, and prepareTq4xxMixer then
  // initialises the block.
  kept.mFlags = TQ4xx_UI::kNeedsInit;
  mTq4xxMixer.publishTarget();
  const WCHAR* name = modelValueName(identity());
  WCHAR path[kPathCharacters];
  if (name == nullptr || !parametersPath(mpServiceKeyPath, path)) {
    return;
  }
  // The second entry stays zeroed, as the query stops at an empty entry.
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].QueryRoutine = takeBlock;
  // Makes a missing value an error; otherwise the query would succeed without calling takeBlock
  // and the defaults would pass for a loaded block.
  table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED;
  table[0].Name = const_cast<PWSTR>(name);
  table[0].EntryContext = &shadow;
  if (!NT_SUCCESS(
          RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, path, table, nullptr, nullptr))) {
    return;
  }
  shadow.exportTo(shadow);
  Core::debugPrint("...success id:%08X\n", static_cast<unsigned>(shadow.mFlags));
  TQ4xx_UI::assignAll(kept, shadow);
  // Replaces the flags altogether, so the pending initialisation is dropped and the next
  // preparation sends the loaded block instead.
  kept.mFlags = TQ4xx_UI::kLoadedFromRegistry;
  mTq4xxMixer.publishTarget();
}

void VLDevice::prepareTq4xxMixer() {
  if (!isTq4xxDspModel() || m_cKernelDevice == nullptr) {
    return;
  }
  const DeviceSettings& settings = m_cKernelDevice->deviceSettings();
  mSWChannels = settings.mChannels.mOutChannels;
  TQ4xx_UI& kept = mTq4xxMixer.current();
  if ((kept.mFlags & TQ4xx_UI::kLoadedFromRegistry) != 0) {
    // Marks the block's parts as if a client had changed them, so that the write sends them. This
    // also removes the loaded flag, so a later preparation does not send the block again.
    kept.mFlags = TQ4xx_UI::kClientFlags;
    tq4xxMixerEff_WRITE(kept);
    return;
  }
  if ((kept.mFlags & TQ4xx_UI::kNeedsInit) == 0) {
    return;
  }
  Core::debugPrint("TQ4XX_NEED_INIT\n");
  kept.init(nullptr, nullptr, mTq4xxData.isStereoMixMode(identity(), settings.mMode));
  kept.mFlags &= ~TQ4xx_UI::kNeedsInit;
  mTq4xxMixer.publishTarget();
  UCHAR data[TQ4xx_UI::kEffectDataBytes] = {};
  ULONG length = sizeof data;
  if (NT_SUCCESS(vendorRequest(true, kEffectDataRequest, 0, 0, data, length, kMixerTries))) {
    // A short answer replaces only the bytes that came and the rest keeps what init set; the
    // minimum also holds the copy to the local buffer.
    std::memcpy(kept.mEffectData, data, std::min<ULONG>(length, sizeof data));
  }
}
