// The implementation sets of the codec table and how initDmaCodecs fills the table from them.
//
//   set        filler            entries written                           built
//   portable   useCDmaCodecs     0..39                                     every build
//   plain x86  useX86DmaCodecs   0..5 (the portable ones), 6..27, 34..38   32-bit x86 only
//   MMX/SSE    useMmxDmaCodecs   6..39                                     32-bit x86 only
//   SSE2       sse2DmaCodecs     0..39                                     x86; installed by 64-bit builds only
//   SSSE3      ssse3DmaCodecs    0..39                                     x86; installed by 64-bit builds only
//   GFNI       gfniDmaCodecs     0..39                                     x86; installed by 64-bit builds only
//
// Every member of every set produces, for the same record, source and carry value, the destination
// bytes, the carry value and the count of the portable member. The hand-written members also write
// the record's scratch and counter words; the MMX/SSE members leave the MMX state empty and need the
// save and restore hooks around their batch. A 64-bit build fills the table with the portable set in
// mode kPortable, and otherwise with the SSE2 set, then the SSSE3 set where the processor has SSSE3 and the
// GFNI set where it has SSSE3 and GFNI; its hooks
// are empty in every mode, since these sets use the SSE registers only, which a 64-bit caller may use freely.
#pragma once

#include "codecs/DmaCodecTable.h"
#include "codecs/ProcessorFeature.h"

namespace DmaCodecMode {
inline constexpr ULONG kAutomatic = 0;  // as kFastest, like every number not named here
inline constexpr ULONG kPortable = 1;   // the portable set, empty hooks
inline constexpr ULONG kPlainX86 = 2;   // the plain x86 set over the portable one, empty hooks
inline constexpr ULONG kFastest = 3;    // kPlainX86, then the MMX/SSE set and the state hooks if the probe allows
}  // namespace DmaCodecMode

// The driver's table: all null until initDmaCodecs, read without a lock afterwards.
DmaCodecTable& dmaCodecTable();

// Fills the driver's table with the real probe. Called once, at driver start, before any device
// exists.
void initDmaCodecs(ULONG mode);

// Fills table for the mode, asking probe whether the SSE integer instructions work (modes other than
// kPortable and kPlainX86 only; feature kMmx is never asked, and a 64-bit build asks nothing). Every
// entry and both hooks are set after.
void initDmaCodecs(DmaCodecTable& table, ULONG mode, ProcessorFeatureProbe probe);

void useCDmaCodecs(DmaCodecTable& table);

#if defined(__i386__) || defined(__x86_64__)
// The members of the SSE2 and SSSE3 sets, none null. 32-bit builds compile them for the tests and install
// neither.
const DmaCodecSet& sse2DmaCodecs();
const DmaCodecSet& ssse3DmaCodecs();
// Needs SSSE3 and GFNI.
const DmaCodecSet& gfniDmaCodecs();
#endif

#if defined(__i386__)
// The members of the plain x86 set, null where it has none.
const DmaCodecSet& x86DmaCodecs();
// The members of the MMX/SSE set, null for entries 0..5.
const DmaCodecSet& mmxDmaCodecs();

void useX86DmaCodecs(DmaCodecTable& table);
void useMmxDmaCodecs(DmaCodecTable& table);
#endif
