/*
 * Works out which wave formats and which USB configuration a device may use, from its descriptor
 * data. It starts from the defaults of WaveLimits, lets the decoded model choose the
 * configuration, applies the matching table rows and finally sets the fixed stereo flag for two
 * identities.
 */
#include "wdmaudio/WaveLimits.h"

#include "devices/DeviceIdentity.h"
#include "devices/KastroModel.h"
#include "devices/Vendor.h"
#include "vncore/Trace.h"

namespace {

enum class Limit { channels2To4, stereo16NoDoubleRates, stereo16To24NoDoubleRates, renderMask2, renderMask8 };

struct LimitRow {
  std::uint16_t vendorId;
  std::uint16_t productId;
  Limit limit;
};

constexpr LimitRow kLimitRows[] = {
    {vendorId(Vendor::Solberg), 0x2501, Limit::channels2To4},
    {vendorId(Vendor::OtherX01), 0x2601, Limit::stereo16NoDoubleRates},
    {vendorId(Vendor::OtherX01), 0x2602, Limit::stereo16NoDoubleRates},
    {vendorId(Vendor::OtherX02), 0x2701, Limit::stereo16NoDoubleRates},
    {vendorId(Vendor::OtherX06), 0x2801, Limit::stereo16To24NoDoubleRates},
    {vendorId(Vendor::Pikard), 0x2208, Limit::renderMask2},
    {vendorId(Vendor::Pikard), 0x2209, Limit::renderMask8},
};

void apply(Limit limit, WaveLimits& limits) {
  switch (limit) {
    case Limit::channels2To4:
      limits.maxChannels = 4;
      break;
    case Limit::stereo16NoDoubleRates:
    case Limit::stereo16To24NoDoubleRates:
      // Both limits share this branch and differ only in depth, 16 or 24 bits.
      limits.maxChannels = 2;
      limits.maxBits = limit == Limit::stereo16NoDoubleRates ? 16 : 24;
      limits.rateEnabled[3] = false;
      limits.rateEnabled[4] = false;
      break;
    case Limit::renderMask2:
      limits.renderMask = 0x2;
      break;
    case Limit::renderMask8:
      limits.renderMask = 0x8;
      break;
  }
}

}  // namespace

WaveLimits waveLimitsFor(const HWDeviceInfo& image) {
  WaveLimits limits;
  const DeviceIdentity identity(image.idVendor, image.idProduct, image.bcdDevice);
  KastroModelInfo kastro{};
  if (identity.decodeKastroModel(&kastro)) {
    // Configuration indexes start at 0, so index 1 exists only with at least two configurations;
    // otherwise the default stays.
    if (image.configurationCount > 1) {
      Core::debugPrint("MME: Wellmark Kastro -> use config 1\n");
      limits.configuration = 1;
    } else {
      Core::debugPrint("MME: Error: Wellmark Kastro -> has no config 1\n");
    }
  }
  // The loop does not stop at a match, so several rows for one device would add up, a later one
  // winning where they set the same field.
  for (const LimitRow& row : kLimitRows) {
    if (row.vendorId == image.idVendor && row.productId == image.idProduct) {
      apply(row.limit, limits);
    }
  }
  limits.fixedStereo48k = identity.isVostrelSpanholt1() || identity.isVostrelSpanholt2();
  return limits;
}
