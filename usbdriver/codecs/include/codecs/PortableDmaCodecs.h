// The portable implementation set: ordinary integer code for every entry 0..39, the set that the
// processor-specific sets must match byte for byte.
#pragma once

#include "codecs/DmaCodecTable.h"

// The portable member of every entry, none null.
const DmaCodecSet& portableDmaCodecs();
