// The data ranges of one streaming pin of the wave filter: at most 30 KSDATARANGE_AUDIO records, each one rate and
// one channel count over a span of bits.
#pragma once

#include "ks/PortClass.h"

class DataRangeList {
 public:
  static constexpr ULONG kMaxRanges = 30;

  // count is the pin's DataRangesCount, table its pointer table, storage its records.
  void bind(ULONG* count, PKSDATARANGE* table, KSDATARANGE_AUDIO* storage);
  void clear();
  ULONG count() const { return mpCount != nullptr ? *mpCount : 0; }
  const KSDATARANGE_AUDIO& range(ULONG index) const { return mpStorage[index]; }

  // Widens the range of this rate and channel count to bits, or adds one; false when the list is full.
  bool addOrWiden(ULONG channels, ULONG rate, ULONG bits);
  // The first range the format matches, copied to out; relaxed also takes an even channel count up to the range's.
  bool matchFormat(const WAVEFORMATEX& format, bool relaxed, KSDATARANGE_AUDIO* out) const;

 private:
  ULONG* mpCount = nullptr;
  PKSDATARANGE* mpTable = nullptr;
  KSDATARANGE_AUDIO* mpStorage = nullptr;
};
