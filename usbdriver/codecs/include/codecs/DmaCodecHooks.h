// The save and restore hooks of the codec table, which bracket a batch of codec or filter calls that
// use MMX, SSE or floating-point registers.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

// Bytes of the FXSAVE image inside the caller's scratch area.
inline constexpr ULONG kFpuStateBytes = 512;
inline constexpr ULONG kFpuStateAlignment = 16;
// MXCSR inside a batch: round to nearest, every exception masked, no flush to zero.
inline constexpr std::uint32_t kDmaCodecMxcsr = 0x1F80;

// The hook of the sets that need no state saved.
void emptyFunction(void* scratchArea);

// Stores the complete x87, MMX and SSE state at the first 16-byte boundary at or after scratchArea
// (FXSAVE), then loads kDmaCodecMxcsr. The area holds at least kDmaCodecHookScratchBytes.
void saveFpuState(void* scratchArea);

// Reloads the state that saveFpuState stored in the same area (FXRSTOR), the caller's MXCSR included.
void restoreFpuState(void* scratchArea);
