/*
 * Builds Kastro product ids from a model, a rate nibble and a selector, then checks what
 * decodeKastroModel makes of them. The expected interface settings stand in a table here, while
 * the model number and the selector count come from kastroModelData. Further cases alter one
 * nibble of a valid id at a time to show that each part can cause a refusal. A null result pointer
 * is allowed and turns the call into a plain yes-or-no question.
 */
#include "devices/KastroModel.h"

#include <gtest/gtest.h>

#include "devices/DeviceIdentity.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "devices/Vendor.h"

namespace {

DeviceIdentity kastro(std::uint16_t product) {
  return DeviceIdentity(vendorId(Vendor::Wellmark), product, 0x0100);
}

struct ModelCase {
  KastroModel model;
  std::uint32_t interface1Alternate;
  std::uint32_t interface1Channels;
  std::uint32_t interface2Alternate;
  std::uint32_t interface2Channels;
  // The one rate nibble outside 2 to 4 that this model accepts. It decodes to a sample rate of 0,
  // as no single rate is named.
  std::uint8_t allRatesNibble;
};

const ModelCase kModels[] = {
    {KastroModel::K1, 4, 4, 12, 12, 1}, {KastroModel::K2, 2, 2, 6, 6, 0}, {KastroModel::K3, 2, 2, 6, 6, 0},
    {KastroModel::K4, 4, 4, 8, 8, 0},   {KastroModel::K5, 4, 4, 8, 8, 0},
};

std::uint32_t expectedRate(std::uint8_t rateNibble) {
  switch (rateNibble) {
    case 2:
      return 44100;
    case 3:
      return 48000;
    case 4:
      return 96000;
    default:
      return 0;
  }
}

TEST(DecodeKastroModel, DecodesEveryModelSelectorAndRateNibble) {
  for (const ModelCase& c : kModels) {
    const KastroModelData& data = kastroModelData(c.model);
    // The model number is written one decimal digit per nibble below the series: a number of 24
    // would give 0x24 in the low byte, not 0x18.
    const std::uint32_t code =
        std::uint32_t{kKastroSeries} << 8 | (data.modelNumber / 10u) << 4 | data.modelNumber % 10u;
    for (std::size_t selector = 0; selector < data.selectorCount; ++selector) {
      for (std::uint8_t rateNibble = 0; rateNibble < 16; ++rateNibble) {
        // K1 thus accepts nibbles 1 to 4, the others 0 and 2 to 4. Nibble 0 is refused for K1, and
        // nibble 1 for the rest.
        const bool valid = rateNibble == c.allRatesNibble || (rateNibble >= 2 && rateNibble <= 4);
        KastroModelInfo info{};
        const bool decoded = kastro(kastroProductId(c.model, rateNibble, selector)).decodeKastroModel(&info);
        SCOPED_TRACE(testing::Message() << "model K" << static_cast<int>(c.model) + 1 << " selector " << selector
                                        << " rate nibble " << static_cast<int>(rateNibble));
        ASSERT_EQ(decoded, valid);
        // A refused id has no fields to compare, so the loop goes on to the next nibble.
        if (!valid) {
          continue;
        }
        EXPECT_EQ(info.mModelCode, code);
        EXPECT_EQ(info.mSampleRate, expectedRate(rateNibble));
        EXPECT_EQ(info.mInterface1Alternate, c.interface1Alternate);
        EXPECT_EQ(info.mInterface1Channels, c.interface1Channels);
        EXPECT_EQ(info.mInterface2Alternate, c.interface2Alternate);
        EXPECT_EQ(info.mInterface2Channels, c.interface2Channels);
      }
    }
  }
}

TEST(DecodeKastroModel, OnlyK1HasTwoSelectors) {
  EXPECT_EQ(kastroModelData(KastroModel::K1).selectorCount, 2);
  for (KastroModel model : {KastroModel::K2, KastroModel::K3, KastroModel::K4, KastroModel::K5}) {
    EXPECT_EQ(kastroModelData(model).selectorCount, 1);
  }
}

TEST(DecodeKastroModel, RefusesTheWrongVendorTopNibbleSeriesOrSelector) {
  // This id must decode first, otherwise the refusals below would prove nothing about the nibble
  // they change.
  const std::uint16_t valid = kastroProductId(KastroModel::K2, 3);
  ASSERT_TRUE(kastro(valid).decodeKastroModel(nullptr));
  EXPECT_FALSE(DeviceIdentity(vendorId(Vendor::Varnel), valid, 0x0100).decodeKastroModel(nullptr));
  for (std::uint16_t top = 1; top < 16; ++top) {
    // The shift binds before the OR, so top lands in bits 12 to 15. Starting at 1 keeps that
    // nibble from being zero.
    EXPECT_FALSE(kastro(static_cast<std::uint16_t>(valid | top << 12)).decodeKastroModel(nullptr)) << top;
  }
  for (std::uint16_t series = 0; series < 16; ++series) {
    // The mask 0xF0FF clears bits 8 to 11 before the new series goes in; an OR alone would mix it
    // with the old one.
    const std::uint16_t product = static_cast<std::uint16_t>((valid & 0xF0FF) | series << 8);
    EXPECT_EQ(kastro(product).decodeKastroModel(nullptr), series == kKastroSeries) << series;
  }
  std::size_t selectorsKnown = 0;
  for (std::uint16_t selector = 0; selector < 16; ++selector) {
    // Only the low nibble changes, so the rate nibble stays 3, which every model accepts. Each
    // true answer adds 1, giving 2 + 4 * 1 = 6.
    selectorsKnown += kastro(static_cast<std::uint16_t>((valid & 0xFFF0) | selector)).decodeKastroModel(nullptr);
  }
  EXPECT_EQ(selectorsKnown, 6u) << "two selectors for K1, one for each other model";
}

TEST(DecodeKastroModel, LeavesTheRecordAloneWhenRefused) {
  KastroModelInfo info{1, 2, 3, 4, 5, 6};
  // K1 refuses rate nibble 0 because its extra nibble is 1. The six different starting values
  // would reveal a write made before the refusal.
  EXPECT_FALSE(kastro(kastroProductId(KastroModel::K1, 0)).decodeKastroModel(&info));
  EXPECT_EQ(info.mModelCode, 1u);
  EXPECT_EQ(info.mInterface2Channels, 6u);
}

TEST(DecodeKastroModel, TheOtherWellmarkDevicesAreNoRecorders) {
  EXPECT_FALSE(identityOf(DeviceKeys::W01).decodeKastroModel(nullptr));
  EXPECT_FALSE(identityOf(DeviceLabels::W1).decodeKastroModel(nullptr));
}

}  // namespace
