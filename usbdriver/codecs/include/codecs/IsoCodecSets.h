// The implementation sets of the isochronous converters and the choice between them.
//
//   set       members                    built
//   portable  every converter            every build
//   SSE2      every converter            x86 (32-bit builds: compiled with SSE2, run only where the processor has it)
//   SSSE3     every converter            x86, run only where the processor has SSSE3
//
// Every member of every set writes, for the same record and source, the destination bytes and the result of
// the portable member. The names of IsoCodecs.h run the chosen set: in 64-bit builds the SSE2 set until
// selectIsoCodecs finds SSSE3, in 32-bit builds the portable set (a 32-bit caller of the converters saves no
// vector state around them).
#pragma once

#include <array>

#include "codecs/IsoCodecs.h"

namespace IsoConverter {
enum : unsigned {
  kDecode16,
  kDecode16MonoToStereo,
  kDecode24,
  kDecode24_HLM,
  kDecode24_HML,
  kDecode24Expand2To4,
  kDecode24Expand2To6,
  kDecode24Expand4To6,
  kDecode32Msb,
  kDecode32,
  kEncode16,
  kEncode16Block4,
  kEncode24STD,
  kEncode24STD_Swap,
  kEncode24_HLM,
  kEncode24_HML,
  kEncode24Map4To2,
  kEncode24Map4To4Dup12,
  kEncode24Map4To4Swap,
  kEncode24Map4To4Dup34,
  kEncode24Map6To2,
  kEncode24Map6To4,
  kEncode32Msb,
  kEncode32,
  kCount
};
// Converters below this are input converters.
inline constexpr unsigned kFirstEncoder = kEncode16;
}  // namespace IsoConverter

// One implementation set, indexed by IsoConverter.
using IsoCodecSet = std::array<IsoCodecFn, IsoConverter::kCount>;

const IsoCodecSet& portableIsoCodecs();
#if defined(__i386__) || defined(__x86_64__)
const IsoCodecSet& sse2IsoCodecs();
const IsoCodecSet& ssse3IsoCodecs();
#endif

// The name of a converter, as IsoCodecs.h spells it.
const char* isoConverterName(unsigned converter);

// Chooses the set that the names of IsoCodecs.h run; 64-bit builds take the SSSE3 set when ssse3 is true.
// Called once at driver start, before any device exists; the converters are read without a lock afterwards.
void selectIsoCodecs(bool ssse3);
