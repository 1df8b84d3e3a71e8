// The processor probe: runs a feature's test instruction and catches the fault it raises on a
// processor without the feature.
#pragma once

#include "platform/WinTypes.h"

namespace ProcessorFeature {
inline constexpr ULONG kMmx = 1;
// The SSE integer instructions on MMX registers (word insert, word shuffle, byte-mask extraction).
inline constexpr ULONG kSseInteger = 2;
}  // namespace ProcessorFeature

// Returns 1 when the feature's test instruction ran, 0 when it raised any exception or the feature
// is neither kMmx nor kSseInteger (then nothing runs).
ULONG isProcessorFeaturePresent(ULONG feature);

// The probe's signature, so that a caller can be given another answer.
using ProcessorFeatureProbe = ULONG (*)(ULONG feature);

// The probe's guard: runs test and returns 1, or 0 when test raised an illegal-instruction,
// arithmetic, access or bus fault. The previous handlers of those faults are back on return.
ULONG runsWithoutException(void (*test)());
