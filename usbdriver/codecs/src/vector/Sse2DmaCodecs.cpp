// The SSE2 block codecs.
#include "DmaVectorCodecs.h"
#include "codecs/DmaCodecSets.h"

const DmaCodecSet& sse2DmaCodecs() {
  return DmaVector<Sse2>::set();
}
