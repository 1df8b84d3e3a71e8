/*
 * Builds the DMA codec table in layers: the portable set goes in early, and each later set
 * overwrites just the entries it provides, so the others keep their fallback. The one-argument
 * initDmaCodecs fills the shared driver table and then picks the isochronous set; it has to run
 * before codecs are taken from that table.
 */
#include "codecs/DmaCodecSets.h"

#include "codecs/DmaCodecHooks.h"
#include "codecs/IsoCodecSets.h"
#include "codecs/PortableDmaCodecs.h"

namespace {

constinit DmaCodecTable sDriverTable;

bool hasSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}

#if defined(__x86_64__)
// Also demands SSSE3, so the GFNI set goes in only on top of the SSSE3 one.
bool hasGfni() {
  __builtin_cpu_init();
  return hasSsse3() && __builtin_cpu_supports("gfni") != 0;
}
#endif

}  // namespace

DmaCodecTable& dmaCodecTable() {
  return sDriverTable;
}

void initDmaCodecs(ULONG mode) {
  initDmaCodecs(sDriverTable, mode, isProcessorFeaturePresent);
  selectIsoCodecs(hasSsse3());
}

void useCDmaCodecs(DmaCodecTable& table) {
  table.install(portableDmaCodecs());
}

#if defined(__i386__)

void useX86DmaCodecs(DmaCodecTable& table) {
  table.install(x86DmaCodecs());
}

void useMmxDmaCodecs(DmaCodecTable& table) {
  table.install(mmxDmaCodecs());
}

void initDmaCodecs(DmaCodecTable& table, ULONG mode, ProcessorFeatureProbe probe) {
  table.setHooks(emptyFunction, emptyFunction);
  useCDmaCodecs(table);
  useX86DmaCodecs(table);
  switch (mode) {
    case DmaCodecMode::kPortable:
      useCDmaCodecs(table);
      return;
    case DmaCodecMode::kPlainX86:
      useX86DmaCodecs(table);
      return;
    case DmaCodecMode::kFastest:
      break;
    // An unknown mode takes the x86 set but, unlike kPlainX86, still goes on to the MMX probe.
    default:
      useX86DmaCodecs(table);
      break;
  }
  if (probe(ProcessorFeature::kSseInteger) != 0) {
    // MMX registers alias the x87 stack, so the MMX set comes with hooks that preserve the FPU
    // state.
    table.setHooks(saveFpuState, restoreFpuState);
    useMmxDmaCodecs(table);
  }
}

#else

void initDmaCodecs(DmaCodecTable& table, ULONG mode, ProcessorFeatureProbe) {
  table.setHooks(emptyFunction, emptyFunction);
  useCDmaCodecs(table);
  if (mode == DmaCodecMode::kPortable) {
    return;
  }
#if defined(__x86_64__)
  table.install(sse2DmaCodecs());
  if (hasSsse3()) {
    table.install(ssse3DmaCodecs());
  }
  if (hasGfni()) {
    table.install(gfniDmaCodecs());
  }
#endif
}

#endif
