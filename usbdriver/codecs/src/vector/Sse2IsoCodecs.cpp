// The SSE2 isochronous converters.
#include "IsoVectorConverters.h"

const IsoCodecSet& sse2IsoCodecs() {
  return IsoVector<Sse2>::kSet;
}
