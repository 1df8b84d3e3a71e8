/*
 * Decodes a product id by its four hex digits: 0, the series, the sample rate and the model
 * selector. decodeKastroModel looks up the model first, because the digit that means all rates
 * comes from the model's own data.
 */
#include "devices/KastroModel.h"

#include <iterator>

#include "devices/DeviceIdentity.h"
#include "devices/Vendor.h"

namespace {

const KastroModelData* modelWithSelector(std::uint8_t selector) {
  for (const KastroModelData& data : kKastroModels) {
    for (std::size_t i = 0; i < data.selectorCount; ++i) {
      if (data.selectors[i] == selector) {
        return &data;
      }
    }
  }
  return nullptr;
}

constexpr std::uint32_t modelCode(const KastroModelData& data) {
  // Decimal digits become hex digits below the series, so model 12 ends in 0x12. This needs a
  // model number below 100.
  return std::uint32_t{kKastroSeries} << 8 | (data.modelNumber / 10u) << 4 | data.modelNumber % 10u;
}

}  // namespace

bool DeviceIdentity::decodeKastroModel(KastroModelInfo* info) const {
  if (idVendor != vendorId(Vendor::Wellmark) || (idProduct >> 12) != 0 || ((idProduct >> 8) & 0xF) != kKastroSeries) {
    return false;
  }
  const KastroModelData* data = modelWithSelector(idProduct & 0xF);
  if (data == nullptr) {
    return false;
  }
  const std::uint8_t rateNibble = (idProduct >> 4) & 0xF;
  std::uint32_t rate = 0;
  if (rateNibble < kKastroFirstRateNibble) {
    // A digit below the rate table is accepted only as this model's all-rates digit, and the rate
    // then stays 0.
    if (rateNibble != data->allRatesNibble) {
      return false;
    }
  } else if (std::size_t{rateNibble} - kKastroFirstRateNibble < std::size(kKastroRates)) {
    rate = kKastroRates[rateNibble - kKastroFirstRateNibble];
  } else {
    return false;
  }
  if (info != nullptr) {
    *info = {modelCode(*data),          rate,
             data->interface1Alternate, data->interface1Channels,
             data->interface2Alternate, data->interface2Channels};
  }
  return true;
}
