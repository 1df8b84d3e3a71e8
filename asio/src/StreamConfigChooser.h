// The choice of a stream configuration for one rate from a device's format table: the best scoring pair of input
// and output formats within the bus's bandwidth, or a stored choice that the table still offers.
#pragma once

#include <cstdint>

#include "FormatIndices.h"
#include "records/ChannelSettings.h"

struct StreamChoiceInput {
  uint32_t rate;
  const FormatTable* table;
  bool highSpeed;
  uint32_t currentInputs;  // the status block's counts, which earn a bonus
  uint32_t currentOutputs;
  const ChannelSettings* stored;  // the "Last_<rate>" choice, or null
};

// Bytes per millisecond of channels at a resolution index and a rate index.
uint32_t streamBandwidth(uint32_t channels, uint32_t resolutionIndex, uint32_t rateIndex);
// False when the rate is not one of the table's or nothing usable fits; else out := the choice.
bool chooseStreamFormats(const StreamChoiceInput& input, ChannelSettings& out);
// The index of a table rate; false for any other rate.
bool formatRateIndex(uint32_t rate, uint32_t& index);
