/*
 * Maintains a list of PCM data ranges in a count, pointer table and record array that the caller
 * owns. bind comes first: it prepares the records and points the table at them, so that adding a
 * range only fills in figures and raises the count. matchFormat then checks a requested wave
 * format against the ranges added so far.
 */
#include "wdmaudio/DataRangeList.h"

#include <cstring>

namespace {

ULONG bytesPerSample(ULONG bits) {
  switch (bits) {
    case 16:
      return 2;
    case 24:
      return 3;
    case 32:
      return 4;
    default:
      // 0 marks a width without a sample layout; matchFormat refuses such a format.
      return 0;
  }
}

}  // namespace

void DataRangeList::bind(ULONG* count, PKSDATARANGE* table, KSDATARANGE_AUDIO* storage) {
  mpCount = count;
  mpTable = table;
  mpStorage = storage;
  for (ULONG index = 0; index < kMaxRanges; ++index) {
    KSDATARANGE_AUDIO& record = mpStorage[index];
    record = KSDATARANGE_AUDIO{};
    record.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    record.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    record.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    record.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    mpTable[index] = &record.DataRange;
  }
  clear();
}

void DataRangeList::clear() {
  if (mpCount != nullptr) {
    *mpCount = 0;
  }
}

bool DataRangeList::addOrWiden(ULONG channels, ULONG rate, ULONG bits) {
  if (mpCount == nullptr || *mpCount >= kMaxRanges) {
    return false;
  }
  // Ranges that share channels and rate are merged by bit depth: stereo at 48000 Hz added with 16
  // and then 24 bits gives one range of 16 to 24.
  for (ULONG index = 0; index < *mpCount; ++index) {
    KSDATARANGE_AUDIO& record = mpStorage[index];
    if (record.DataRange.FormatSize == sizeof(KSDATARANGE_AUDIO) && record.MinimumSampleFrequency == rate &&
        record.MaximumSampleFrequency == rate && record.MaximumChannels == channels) {
      record.MinimumBitsPerSample = bits < record.MinimumBitsPerSample ? bits : record.MinimumBitsPerSample;
      record.MaximumBitsPerSample = bits > record.MaximumBitsPerSample ? bits : record.MaximumBitsPerSample;
      return true;
    }
  }
  KSDATARANGE_AUDIO& record = mpStorage[*mpCount];
  if (record.DataRange.FormatSize != sizeof(KSDATARANGE_AUDIO)) {
    return false;
  }
  record.MaximumChannels = channels;
  record.MinimumBitsPerSample = bits;
  record.MaximumBitsPerSample = bits;
  record.MinimumSampleFrequency = rate;
  record.MaximumSampleFrequency = rate;
  ++*mpCount;
  return true;
}

// The first matching range is copied to out; without a match out stays zeroed. Relaxed matching
// also accepts an even channel count below the range's maximum, so a stereo format fits an
// 8-channel range.
bool DataRangeList::matchFormat(const WAVEFORMATEX& format, bool relaxed, KSDATARANGE_AUDIO* out) const {
  std::memset(static_cast<void*>(out), 0, sizeof(*out));
  for (ULONG index = 0; index < count(); ++index) {
    const KSDATARANGE_AUDIO& record = mpStorage[index];
    if (record.DataRange.FormatSize != sizeof(KSDATARANGE_AUDIO)) {
      continue;
    }
    const ULONG bytes = bytesPerSample(format.wBitsPerSample);
    const bool relaxedMatch =
        relaxed && format.nChannels % 2 == 0 && format.nChannels != 0 && format.nChannels <= record.MaximumChannels;
    const bool channels = format.nChannels == record.MaximumChannels || relaxedMatch;
    const bool bits = bytes != 0 && format.wBitsPerSample >= record.MinimumBitsPerSample &&
                      format.wBitsPerSample <= record.MaximumBitsPerSample;
    const bool rate = format.nSamplesPerSec == record.MinimumSampleFrequency &&
                      format.nSamplesPerSec == record.MaximumSampleFrequency;
    // The block size must fit the channels in use and packed samples: stereo 24-bit needs 2 x 3 =
    // 6 bytes, and 24 bits carried in 4-byte containers (8 bytes) are refused.
    const ULONG alignChannels = relaxedMatch ? format.nChannels : record.MaximumChannels;
    if (channels && bits && rate && format.nBlockAlign == alignChannels * bytes) {
      *out = record;
      return true;
    }
  }
  return false;
}
