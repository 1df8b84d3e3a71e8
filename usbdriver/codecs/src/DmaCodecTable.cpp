/*
 * Overlays codec sets onto one table of entry points and holds its pair of hooks.
 */
#include "codecs/DmaCodecTable.h"

void DmaCodecTable::install(const DmaCodecSet& set) {
  for (ULONG entry = 0; entry < DmaCodecEntry::kCount; ++entry) {
    // A null entry means the set lacks that codec; the one installed earlier stays.
    if (set[entry] != nullptr) {
      mCodecs[entry] = set[entry];
    }
  }
}

void DmaCodecTable::setHooks(DmaCodecHookFn save, DmaCodecHookFn restore) {
  mSaveHook = save;
  mRestoreHook = restore;
}

void DmaCodecTable::clear() {
  mCodecs.fill(nullptr);
  mSaveHook = nullptr;
  mRestoreHook = nullptr;
}
