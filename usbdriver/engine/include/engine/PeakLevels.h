// Peak scans of the level meters: the largest sample magnitude per channel of a block of interleaved host
// samples, kept in a 32-entry peak array. Both run in the per-period audio path at up to DISPATCH_LEVEL; one
// pass over the block, no allocation.
#pragma once

#include "platform/WinTypes.h"

inline constexpr ULONG kPeakChannels = 32;
using PeakArray = LONG[kPeakChannels];

// 32-bit host samples. peaks[k] rises to the magnitude of channel k where it is larger (signed comparison),
// for the first 32 of the block's channels; the most negative sample stays negative and never counts.
void calcPeakLevels(const LONG* samples, ULONG channels, ULONG frames, PeakArray& peaks);
// 24-bit samples right-justified in 32-bit words: the block's maximum magnitude per channel, saturated to
// 0x7FFFFF00 from 0x800000 on and else shifted into the host format, raises peaks[k] where it is larger.
void calcPeakLevels24(const LONG* samples, ULONG channels, ULONG frames, PeakArray& peaks);
