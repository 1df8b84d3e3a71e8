// The Kastro recorders of the Wellmark vendor. Their product id reads as four nibbles, most significant
// first: 0, the series, the rate and the model selector; DeviceIdentity::decodeKastroModel decodes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/Layout.h"

// What a recorder's product id says about it.
struct KastroModelInfo {
  std::uint32_t mModelCode;   // series * 256 + the model number as two decimal digits, one per nibble
  std::uint32_t mSampleRate;  // 0 for all rates
  std::uint32_t mInterface1Alternate;
  std::uint32_t mInterface1Channels;
  std::uint32_t mInterface2Alternate;
  std::uint32_t mInterface2Channels;
};
LAYOUT_SIZE(KastroModelInfo, 24);
LAYOUT_OFFSET(KastroModelInfo, mSampleRate, 4);
LAYOUT_OFFSET(KastroModelInfo, mInterface1Channels, 12);
LAYOUT_OFFSET(KastroModelInfo, mInterface2Channels, 20);

enum class KastroModel : std::uint8_t { K1, K2, K3, K4, K5 };

struct KastroModelData {
  KastroModel model;
  std::uint8_t selectors[2];  // the model-selector nibbles; a second one only when selectorCount is 2
  std::uint8_t selectorCount;
  std::uint8_t modelNumber;     // two decimal digits
  std::uint8_t allRatesNibble;  // the rate nibble that means all rates for this model
  std::uint8_t interface1Alternate;
  std::uint8_t interface1Channels;
  std::uint8_t interface2Alternate;
  std::uint8_t interface2Channels;
};

// Device data: the series nibble, the selectors and the model numbers are our own.
inline constexpr std::uint8_t kKastroSeries = 0x5;

inline constexpr KastroModelData kKastroModels[] = {{KastroModel::K1, {0x1, 0x6}, 2, 12, 1, 4, 4, 12, 12},
                                                    {KastroModel::K2, {0x2, 0}, 1, 22, 0, 2, 2, 6, 6},
                                                    {KastroModel::K3, {0x3, 0}, 1, 24, 0, 2, 2, 6, 6},
                                                    {KastroModel::K4, {0x4, 0}, 1, 42, 0, 4, 4, 8, 8},
                                                    {KastroModel::K5, {0x5, 0}, 1, 44, 0, 4, 4, 8, 8}};

// Rate nibbles 2, 3 and 4 name one rate each.
inline constexpr std::uint8_t kKastroFirstRateNibble = 2;
inline constexpr std::uint32_t kKastroRates[] = {44100, 48000, 96000};

constexpr const KastroModelData& kastroModelData(KastroModel model) {
  return kKastroModels[static_cast<std::size_t>(model)];
}

// The product id of a recorder with the given rate nibble and model selector (0, or 1 for K1's second).
constexpr std::uint16_t kastroProductId(KastroModel model, std::uint8_t rateNibble, std::size_t selector = 0) {
  return static_cast<std::uint16_t>(kKastroSeries << 8 | (rateNibble & 0xF) << 4 |
                                    kastroModelData(model).selectors[selector]);
}
