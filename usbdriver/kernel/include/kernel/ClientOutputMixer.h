// Mixing the output rings of every streaming client file into one device output buffer, once per output packet.
// Both walk the list inside one ObjectList::Reader (legal at DISPATCH_LEVEL) and allocate nothing. Sums saturate
// at the 32-bit range, so many loud clients cannot wrap around into the opposite sign; the sums and the clip run
// with SSE2 inside one SaturatedMixScope per call (which saves the vector state in 32-bit builds).
#pragma once

#include <cstdint>

#include "kernel/ClientOutputSource.h"
#include "kernel/ObjectList.h"

// Mixes into destination (frames x channels samples) and into each non-null one of the 16 mono destinations
// (frames samples each; monoDestinations may be null) the output of every entry that is streaming and, when
// onlyFile is not null, is that file; then clips every sample to -0x800000 .. 0x7FFFFF and shifts it left by 8.
// Without a writer the destinations are silence. Nothing happens without frames or destination. files holds
// ClientOutputSource entries only.
void mixClientOutputs(const ObjectList& files, std::int32_t* destination, std::int32_t* const* monoDestinations,
                      ULONG readPosition, ULONG frames, ULONG channels, const ClientOutputSource* onlyFile,
                      void* extraBlock);
// The same for every streaming entry, without mono destinations and extra bytes, and without the clip: the caller
// applies its own mixers and clipping.
void mixClientOutputsUnclipped(const ObjectList& files, std::int32_t* destination, ULONG readPosition, ULONG frames,
                               ULONG channels);
