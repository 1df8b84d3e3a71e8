/*
 * Matches a device's identity against short lists and answers with a yes or no or with a constant,
 * which the latency rules then build into their figures.
 */
#include "LatencyDevices.h"

#include "StudioFamily.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"

namespace LatencyDevices {
namespace {

// The comparison is strict: this version itself does not qualify, and 0x01000600 is the first that
// does.
constexpr uint32_t kGatedFirmware = 0x010005FF;

struct ModelConstant {
  KnownDevice device;
  uint32_t constant;
};

// Searched from the top, and the first match decides. A Spanholt 2 model without a row gets
// kSpanholt2Other, so a new model needs a row only if its constant differs from 166.
constexpr ModelConstant kSpanholt2Constants[] = {
    {ListOnlyDevices::VostrelSpanholt2A, 168}, {ListOnlyDevices::VostrelSpanholt2B, 201},
    {ListOnlyDevices::VostrelSpanholt2C, 205}, {ListOnlyDevices::VostrelSpanholt2D, 232},
    {ListOnlyDevices::VostrelSpanholt2E, 201}, {ListOnlyDevices::VostrelSpanholt2F, 201}};
constexpr uint32_t kSpanholt2Other = 166;

}  // namespace

bool hasOwnZelm192Constant(const DeviceIdentity& identity, uint32_t firmwareVersion) {
  using namespace DeviceLabels;
  return identity.is(D10) || identity.is(D11) || identity.is(D12) ||
         (identity.is(D13) && firmwareVersion > kGatedFirmware);
}

bool isStudioLatencyDevice(const DeviceIdentity& identity) {
  return StudioFamily::isMember(identity) || identity.is(DeviceLabels::D1);
}

uint32_t spanholt2Constant(const DeviceIdentity& identity) {
  for (const ModelConstant& model : kSpanholt2Constants) {
    if (identity.is(model.device)) {
      return model.constant;
    }
  }
  return kSpanholt2Other;
}

}  // namespace LatencyDevices
