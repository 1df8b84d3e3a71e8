/*
 * Hooks that park the FPU and SSE state in a scratch area around codec work, with an empty hook
 * for codecs that leave that state alone.
 */
#include "codecs/DmaCodecHooks.h"

#include "codecs/DmaCodecTable.h"

namespace {

struct FpuStateImage {
  alignas(kFpuStateAlignment) BYTE mBytes[kFpuStateBytes];
};
static_assert(kDmaCodecHookScratchBytes >= kFpuStateBytes + kFpuStateAlignment - 1);

FpuStateImage* imageIn(void* scratchArea) {
  // FXSAVE faults on an unaligned operand, so the address is rounded up: with an alignment of 16,
  // 0x1009 becomes 0x1010.
  const ULONG_PTR aligned =
      (reinterpret_cast<ULONG_PTR>(scratchArea) + kFpuStateAlignment - 1) & ~ULONG_PTR{kFpuStateAlignment - 1};
  return reinterpret_cast<FpuStateImage*>(aligned);
}

}  // namespace

void emptyFunction(void*) {}

void saveFpuState(void* scratchArea) {
  FpuStateImage* image = imageIn(scratchArea);
  const std::uint32_t mxcsr = kDmaCodecMxcsr;
  // Taken before MXCSR is loaded, so the image keeps the caller's value for restoreFpuState.
  asm volatile("fxsave %0" : "=m"(*image));
  asm volatile("ldmxcsr %0" ::"m"(mxcsr));
}

void restoreFpuState(void* scratchArea) {
  const FpuStateImage* image = imageIn(scratchArea);
  asm volatile("fxrstor %0" ::"m"(*image));
}
