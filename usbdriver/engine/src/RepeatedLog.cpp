/*
 * Collapses back-to-back repeats of a message by comparing text pointers, not characters: a new
 * pointer prints at once, and clear() prints the total when it exceeds one.
 */
#include "engine/RepeatedLog.h"

#include "vncore/Trace.h"

void RepeatedLog::note(const char* text) {
  if (mpText.exchange(text, std::memory_order_acq_rel) == text) {
    mRepeats.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  mRepeats.store(1, std::memory_order_relaxed);
  Core::debugPrint("%s", text);
}

void RepeatedLog::clear() {
  const char* text = mpText.exchange(nullptr, std::memory_order_acq_rel);
  const LONG repeats = mRepeats.exchange(0, std::memory_order_relaxed);
  if (text != nullptr && repeats > 1) {
    Core::debugPrint("(%d passes) %s", static_cast<int>(repeats), text);
  }
}
