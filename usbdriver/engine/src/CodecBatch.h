// The codec table's hooks around the codec calls of one service pass (internal to the engine's sources).
#pragma once

#include "codecs/DmaCodecSets.h"

// The codec table's save hook before the first codec call of a pass and its restore hook at the end.
class CodecBatch {
 public:
  CodecBatch() = default;
  ~CodecBatch() {
    if (mbSaved && dmaCodecTable().restoreHook() != nullptr) {
      dmaCodecTable().restoreHook()(mScratch);
    }
  }
  CodecBatch(const CodecBatch&) = delete;
  CodecBatch& operator=(const CodecBatch&) = delete;

  void begin() {
    if (!mbSaved && dmaCodecTable().saveHook() != nullptr) {
      dmaCodecTable().saveHook()(mScratch);
    }
    mbSaved = true;
  }

 private:
  alignas(16) UCHAR mScratch[kDmaCodecHookScratchBytes];
  bool mbSaved = false;
};
