// The call record and the function types shared by every block codec of the codec table.
#pragma once

#include "platform/Layout.h"
#include "platform/WinTypes.h"

// One codec call. The record belongs to the caller, lives on its stack and serves one call at a time;
// it must be writable, since hand-written codecs keep registers in the scratch words. A codec never
// advances source or destination: the caller does that between calls.
struct DmaCodecArgs {
  // Input block (decoders) or interleaved host samples (encoders); null: no input.
  const void* mpSource;
  // Interleaved host samples (decoders), output block or interrupt output packet (encoders); null: no output.
  void* mpDestination;
  // Word kept by the caller across calls; read and written only by the delayed-channel encoders.
  ULONG* mpCarry;
  // Free for the call's use: the caller sets nothing here and reads nothing back.
  ULONG_PTR mScratch[6];
  ULONG_PTR mCounter;
};
LAYOUT_SIZE(DmaCodecArgs, layout::byWidth(40, 80));
LAYOUT_OFFSET(DmaCodecArgs, mpSource, 0);
LAYOUT_OFFSET(DmaCodecArgs, mpDestination, layout::byWidth(4, 8));
LAYOUT_OFFSET(DmaCodecArgs, mpCarry, layout::byWidth(8, 16));
LAYOUT_OFFSET(DmaCodecArgs, mScratch, layout::byWidth(12, 24));
LAYOUT_OFFSET(DmaCodecArgs, mCounter, layout::byWidth(36, 72));

// A block codec. Returns its entry's fixed count (decoders: host samples written; encoders: host bytes
// consumed), the same for a null record, a null source, a null destination and a full conversion.
using DmaCodecFn = ULONG (*)(DmaCodecArgs* args);

// The save or restore hook around a batch of codec calls; takes the batch's scratch area.
using DmaCodecHookFn = void (*)(void* scratchArea);
