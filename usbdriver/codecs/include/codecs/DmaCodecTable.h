// The codec table: 40 block codec entries and the save and restore hooks, through which the streaming
// paths call whichever implementation set the processor allows.
#pragma once

#include <array>
#include <span>

#include "codecs/DmaCodecArgs.h"

// Entry numbers of the codec table. Decoders: 0..2 and 6..21; encoders: 3..5 and 22..39.
namespace DmaCodecEntry {
inline constexpr ULONG kDecodePlain08 = 0;   // packed PCM decoders, 8, 16, 32 channels: 0..2
inline constexpr ULONG kEncodePlain08 = 3;   // packed PCM encoders, 8, 16, 32 channels: 3..5
inline constexpr ULONG kDecode16To02 = 6;    // frame width 16, 2..16 channels: 6..13
inline constexpr ULONG kDecode32To18 = 14;   // frame width 32, 18..32 channels: 14..21
inline constexpr ULONG kEncode02 = 22;       // output block, 2..8 channels: 22..25
inline constexpr ULONG kEncode06Int = 26;    // interrupt packet, 6 and 8 channels: 26, 27
inline constexpr ULONG kEncode10Int = 28;    // interrupt packet, 10 and 16 channels: 28, 29
inline constexpr ULONG kEncode10 = 30;       // output block, 10..16 channels: 30..33
inline constexpr ULONG kEncode08Mode0 = 34;  // output block, 8 host onto 10 device channels, output mode 0..3: 34..37
inline constexpr ULONG kEncodeOrvista = 38;
inline constexpr ULONG kEncodeOrvistaInt = 39;
inline constexpr ULONG kCount = 40;
}  // namespace DmaCodecEntry

// Bytes of the hook scratch area that every batch reserves on its stack.
inline constexpr ULONG kDmaCodecHookScratchBytes = 528;

// One implementation set, indexed by entry; a null member leaves the table's entry as it is.
using DmaCodecSet = std::array<DmaCodecFn, DmaCodecEntry::kCount>;

// A set whose entries from first on are members, in entry order, and whose other entries are null.
constexpr DmaCodecSet dmaCodecSetFrom(ULONG first, std::span<const DmaCodecFn> members) {
  DmaCodecSet set{};
  for (DmaCodecFn member : members) {
    set.at(first++) = member;
  }
  return set;
}

// All entries are null until filled. The driver fills its table once at start and reads it without a
// lock afterwards; a table can be cleared and filled again, which tests use to force a set.
class DmaCodecTable {
 public:
  // The codec of an entry; null while unfilled and for entries at or above kCount.
  DmaCodecFn codec(ULONG entry) const { return entry < DmaCodecEntry::kCount ? mCodecs[entry] : nullptr; }
  DmaCodecHookFn saveHook() const { return mSaveHook; }
  DmaCodecHookFn restoreHook() const { return mRestoreHook; }

  // Writes every non-null member of the set into its entry.
  void install(const DmaCodecSet& set);
  void setHooks(DmaCodecHookFn save, DmaCodecHookFn restore);
  // Back to all null.
  void clear();

 private:
  DmaCodecSet mCodecs{};
  DmaCodecHookFn mSaveHook = nullptr;
  DmaCodecHookFn mRestoreHook = nullptr;
};
