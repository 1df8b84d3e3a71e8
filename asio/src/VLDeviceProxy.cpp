/*
 * Holds what is known of one device and answers questions about its names, formats and input
 * monitoring. Names pass through a table of replacements before the reported ones are used, and
 * the format table is worked out from the device image. Monitoring goes through two virtual calls
 * that fail here, so it depends on a derived class that reaches the device.
 */
#include "VLDeviceProxy.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "AsioRegistry.h"
#include "devices/DeviceNames.h"
#include "devices/StreamingAltSetting.h"
#include "win32/DebugOutput.h"

namespace {

void logAt(const char* what, const void* proxy) {
  char line[64];
  snprintf(line, sizeof(line), "VLDeviceProxy(%p) %s\n", proxy, what);
  OutputDebugStringA(line);
}

struct NameOverride {
  KnownDevice device;
  const char* product;
  const char* vendor;
};

constexpr NameOverride kNameOverrides[] = {
    {DeviceLabels::Stavorn, "Stavorn", ""},
    {DeviceLabels::Lirra, "Lirra 5.1 USB", "Sonvelk"},
    {DeviceLabels::Brelund, "Brelund 5.1 USB", "Brelund"},
    {DeviceLabels::Pexor, "Pexor 5.1", "Quarmin"},
};

// Compares vendor and product ids only, not the release number; the first matching entry wins.
const NameOverride* nameOverride(const DeviceIdentityHead& identity) {
  for (const NameOverride& entry : kNameOverrides) {
    if (entryOf(entry.device).matches(identity.idVendor, identity.idProduct)) {
      return &entry;
    }
  }
  return nullptr;
}

// Copies text into a buffer of size bytes, cut to size - 1 characters and NUL-terminated.
void copyText(char* buffer, size_t size, const char* text) {
  // size must be at least 1, or size - 1 wraps. A 256-byte buffer takes up to 255 characters, with
  // the NUL at index 255 at the latest.
  const size_t length = strnlen(text, size - 1);
  memcpy(buffer, text, length);
  buffer[length] = 0;
}

}  // namespace

VLDeviceProxy::VLDeviceProxy(int32_t instance) : miInstance(instance) {
  logAt("constructor", this);
}

VLDeviceProxy::~VLDeviceProxy() {
  logAt("destructor", this);
}

const char* VLDeviceProxy::vendorName() const {
  const NameOverride* entry = nameOverride(mIdentity);
  return entry != nullptr ? entry->vendor : mVendorName.text();
}

// VLDeviceManager stores this name and compares it when choosing the stored device, so changing a
// replacement text makes earlier stored choices stop matching.
const char* VLDeviceProxy::productName() const {
  const NameOverride* entry = nameOverride(mIdentity);
  return entry != nullptr ? entry->product : mProductName.text();
}

bool VLDeviceProxy::is(uint16_t vendorId, uint16_t productId) const {
  return mIdentity.idVendor == vendorId && mIdentity.idProduct == productId;
}

void VLDeviceProxy::describe(DeviceDescriptionRecord& out) const {
  // Clears the bytes behind each text too, so no leftover memory is handed out with the record.
  memset(&out, 0, sizeof(out));
  out.instance = miInstance;
  out.idVendor = mIdentity.idVendor;
  out.idProduct = mIdentity.idProduct;
  copyText(out.vendorName, sizeof(out.vendorName), vendorName());
  copyText(out.productName, sizeof(out.productName), productName());
  copyText(out.serialText, sizeof(out.serialText), mSerialText.text());
}

namespace {

// Whether the image offers the format in that direction: discrete rates first, then ranges.
bool offers(const HWDeviceInfo& image, uint32_t configuration, uint32_t rate, uint32_t resolution, uint32_t channels,
            bool output) {
  return findStreamingAltSetting(image, configuration, rate, resolution, channels, true, output).found != 0 ||
         findStreamingAltSetting(image, configuration, rate, resolution, channels, false, output).found != 0;
}

}  // namespace

// Tries every combination of configuration, rate, resolution, channel count and direction. Without
// an image the table stays zero, and configurations beyond kMaxConfigurations are left out of the
// count as well.
void VLDeviceProxy::buildFormatTable(FormatTable& out) const {
  memset(&out, 0, sizeof(out));
  if (mpImage == nullptr) {
    return;
  }
  for (uint32_t c = 0; c < mpImage->configurationCount && c < FormatTable::kMaxConfigurations; ++c) {
    out.configurationCount = c + 1;
    FormatTable::Configuration& table = out.configurations[c];
    // The bounds 7 and 4 must not exceed the lengths of kFormatRates and kFormatResolutions. A
    // channel count n is stored at n - 1, so stereo is at index 1.
    for (uint32_t r = 0; r < 7; ++r) {
      for (uint32_t q = 0; q < 4; ++q) {
        for (uint32_t n = 1; n <= FormatTable::kMaxChannels; ++n) {
          table.output[r][q][n - 1] = offers(*mpImage, c, kFormatRates[r], kFormatResolutions[q], n, true) ? 1 : 0;
          table.input[r][q][n - 1] = offers(*mpImage, c, kFormatRates[r], kFormatResolutions[q], n, false) ? 1 : 0;
        }
      }
    }
  }
}

void VLDeviceProxy::storeStreamConfig(const char* settingsKey) const {
  char name[32];
  // Each rate has its own key: 48000 gives Last_48000, and saving it leaves the values of
  // Last_44100 alone.
  snprintf(name, sizeof(name), "Last_%u", mStreamConfig.mSampleRate);
  const std::unique_ptr<AsioRegistry> last(AsioRegistry(settingsKey).subKey(name));
  if (last == nullptr) {
    return;
  }
  last->writeDWORD("IN_CHA", mStreamConfig.mInChannels);
  last->writeDWORD("IN_RES", mStreamConfig.mInResolution);
  last->writeDWORD("OUT_CHA", mStreamConfig.mOutChannels);
  last->writeDWORD("OUT_RES", mStreamConfig.mOutResolution);
  last->writeDWORD("CONFIG", mStreamConfig.mConfiguration);
}

// Leaves the block untouched; this false makes canInputMonitor and setInputMonitor fail as well.
bool VLDeviceProxy::readDeviceControls(DeviceControls& /*block*/) const {
  return false;
}

bool VLDeviceProxy::writeDeviceControls(DeviceControls& /*block*/) const {
  return false;
}

namespace {

bool monitoredFromHost(const DeviceControls& block) {
  return block.mSwitchesPresent != 0 && block.mInputMonitoringAsioControlled != 0;
}

}  // namespace

bool VLDeviceProxy::canInputMonitor() const {
  DeviceControls block{};
  return readDeviceControls(block) && monitoredFromHost(block);
}

// Reads the whole block, changes one field and writes it back, so the other controls keep the
// values just read.
bool VLDeviceProxy::setInputMonitor(int32_t /*input*/, bool on) const {
  DeviceControls block{};
  if (!readDeviceControls(block) || !monitoredFromHost(block)) {
    return false;
  }
  block.mInputMonitoringOn = on ? 1 : 0;
  return writeDeviceControls(block);
}
