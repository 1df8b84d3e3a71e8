/*
 * Picks the stream configuration for a rate by trying each configuration with its input and output
 * channel counts and resolutions. A pair is scored first and checked against the bus budget only
 * when it beats the best so far. A valid stored choice then replaces the winner, and the result is
 * written to out only on success.
 */
#include "StreamConfigChooser.h"

namespace {

// Indexed by rate in the order of kFormatRates, as kBytesPerSample is by resolution in the order
// of kFormatResolutions; a change to one table needs the same change to its partner.
constexpr uint32_t kRateFactors[7] = {32, 45, 48, 89, 96, 177, 192};
constexpr uint32_t kBytesPerSample[4] = {2, 3, 3, 4};
constexpr uint32_t kFullSpeedBudget = 800;
constexpr uint32_t kHighSpeedBudget = 0x6000;

// Leaves index untouched when bits is not found, so a fresh Pick stays at index 0.
bool resolutionIndex(uint32_t bits, uint32_t& index) {
  for (uint32_t q = 0; q < 4; ++q) {
    if (kFormatResolutions[q] == bits) {
      index = q;
      return true;
    }
  }
  return false;
}

struct Pick {
  uint32_t configuration = 0;
  uint32_t inputs = 0;  // channel counts 1..32
  uint32_t inputQ = 0;
  uint32_t outputs = 0;
  uint32_t outputQ = 0;
  bool inputAvailable = false;
  bool outputAvailable = false;
};

// The stored choice as a pick, when it is valid and its formats are offered (or its direction has no channels). A
// direction without channels keeps its stored resolution where it is one of the four (else 16 bits), for the other
// direction to take when that has none either.
bool storedPick(const ChannelSettings& stored, const FormatTable& table, uint32_t r, Pick& pick) {
  if (stored.mConfiguration >= table.configurationCount || stored.mInChannels > FormatTable::kMaxChannels ||
      stored.mOutChannels > FormatTable::kMaxChannels) {
    return false;
  }
  const FormatTable::Configuration& formats = table.configurations[stored.mConfiguration];
  pick.configuration = stored.mConfiguration;
  pick.inputs = stored.mInChannels;
  pick.outputs = stored.mOutChannels;
  const bool inputResolution = resolutionIndex(stored.mInResolution, pick.inputQ);
  const bool outputResolution = resolutionIndex(stored.mOutResolution, pick.outputQ);
  // The check for zero also guards the lookup, where a count of 1..32 becomes an index of 0..31.
  if (stored.mInChannels != 0) {
    if (!inputResolution ||
        formats.input[r][pick.inputQ][stored.mInChannels - 1] == 0) {
      return false;
    }
    pick.inputAvailable = true;
  }
  if (stored.mOutChannels != 0) {
    if (!outputResolution ||
        formats.output[r][pick.outputQ][stored.mOutChannels - 1] == 0) {
      return false;
    }
    pick.outputAvailable = true;
  }
  return true;
}

}  // namespace

bool formatRateIndex(uint32_t rate, uint32_t& index) {
  for (uint32_t r = 0; r < 7; ++r) {
    if (kFormatRates[r] == rate) {
      index = r;
      return true;
    }
  }
  return false;
}

// Two channels at resolution index 3 and rate index 2 need 2 * 4 * 48 = 384. Indices out of range
// stay inside the tables: the resolution wraps to 0..3 and the rate falls back to the last entry.
uint32_t streamBandwidth(uint32_t channels, uint32_t resolutionIndex, uint32_t rateIndex) {
  return channels * kBytesPerSample[resolutionIndex & 3] * kRateFactors[rateIndex < 7 ? rateIndex : 6];
}

bool chooseStreamFormats(const StreamChoiceInput& input, ChannelSettings& out) {
  uint32_t r = 0;
  if (input.table == nullptr || !formatRateIndex(input.rate, r)) {
    return false;
  }
  const FormatTable& table = *input.table;
  const uint32_t budget = input.highSpeed ? kHighSpeedBudget : kFullSpeedBudget;
  uint32_t best = 0;
  Pick pick;
  for (uint32_t c = 0; c < table.configurationCount && c < FormatTable::kMaxConfigurations; ++c) {
    const FormatTable::Configuration& formats = table.configurations[c];
    for (uint32_t ni = FormatTable::kMaxChannels; ni >= 1; --ni) {
      for (uint32_t qi = 4; qi-- > 0;) {
        const bool inAvailable = formats.input[r][qi][ni - 1] != 0;
        // A direction that is not offered counts as 1, which leaves the product to the other
        // direction, so configurations with only inputs or only outputs can still win.
        const uint32_t inScore = inAvailable ? (qi + 1) * ni : 1;
        const uint32_t inBonus = inAvailable && ni == input.currentInputs ? 100 : 0;
        for (uint32_t no = FormatTable::kMaxChannels; no >= 1; --no) {
          for (uint32_t qo = 4; qo-- > 0;) {
            const bool outAvailable = formats.output[r][qo][no - 1] != 0;
            const uint32_t outScore = outAvailable ? (qo + 1) * no : 1;
            const uint32_t outBonus = outAvailable && no == input.currentOutputs ? 100 : 0;
            uint32_t score = inScore * outScore;
            // Equal resolutions in both directions count four times: 2 in and 2 out at index 2
            // score 6 * 6 * 4 = 144.
            if (qi == qo && inAvailable && outAvailable) {
              score *= 4;
            }
            // The bonuses are multiplied, so only a match of both current counts adds anything,
            // namely 10000. This lifts the 144 above to 10144, yet 32 in and 32 out at index 3
            // reach 65536 and still win if they fit.
            score += inBonus * outBonus;
            // Ties keep the earlier find, which means the lower configuration, then more inputs,
            // then the higher input resolution.
            if (score <= best) {
              continue;
            }
            const uint32_t bandwidth =
                (inAvailable ? streamBandwidth(ni, qi, r) : 0) + (outAvailable ? streamBandwidth(no, qo, r) : 0);
            // A pair over the budget must not raise best, or it would hide lower scores that do
            // fit.
            if (bandwidth <= budget) {
              best = score;
              pick = {c, ni, qi, no, qo, inAvailable, outAvailable};
            }
          }
        }
      }
    }
  }
  // A sample rate of zero marks an empty stored entry. The formats are looked up at the requested
  // rate, and the stored choice is not measured against the budget.
  if (input.stored != nullptr && input.stored->mSampleRate != 0) {
    Pick stored;
    if (storedPick(*input.stored, table, r, stored)) {
      // Any value of at least 2 would do here; it only has to pass the check below when the search
      // found nothing.
      best = 100;
      pick = stored;
    }
  }
  // A pair with neither direction offered still scores 1 * 1 at no bandwidth, so a best of 1 is
  // not enough.
  if (best < 2) {
    return false;
  }
  out.mSampleRate = input.rate;
  out.mConfiguration = pick.configuration;
  out.mInChannels = pick.inputAvailable ? pick.inputs : 0;
  // A direction without channels takes the resolution of the other one, so both fields hold a
  // resolution from the table.
  out.mInResolution = kFormatResolutions[pick.inputAvailable ? pick.inputQ : pick.outputQ];
  out.mOutChannels = pick.outputAvailable ? pick.outputs : 0;
  out.mOutResolution = kFormatResolutions[pick.outputAvailable ? pick.outputQ : pick.inputQ];
  return true;
}
