/*
 * Gives the converter operations fixed answers; only the two sinks do work, appending samples to
 * the queues an entry points to.
 */
#include "ArsConverter.h"

namespace {

constexpr int32_t kCannotOpen = -3;
constexpr int32_t kNoConverter = -2;

}  // namespace

int32_t arsOpen(ArsConverterEntry& entry) {
  // Cleared before failing, so that the entry reads as closed whatever it held before.
  entry.handle = nullptr;
  return kCannotOpen;
}

int32_t arsProcessBlock(ArsConverterEntry&, const int32_t*, int32_t, ArsSink) {
  return kNoConverter;
}

void arsClose(ArsConverterEntry&, ArsRelease) {}

int32_t arsSetMemoryFunctions(ArsAllocate, ArsRelease) {
  return 0;
}

void arsReleaseMemoryFunctions(ArsRelease) {}

int32_t arsInputSink(ArsConverterEntry* entry, const int32_t* samples, int32_t count) {
  // The pair is reached through the entry, so the entry is tested first.
  if (entry == nullptr || entry->pQueues == nullptr) {
    return kNoConverter;
  }
  entry->pQueues->input.writeSamplesAtomic(samples, count);
  return 0;
}

int32_t arsOutputSink(ArsConverterEntry* entry, const int32_t* samples, int32_t count) {
  if (entry == nullptr || entry->pQueues == nullptr) {
    return kNoConverter;
  }
  entry->pQueues->output.writeSamplesAtomic(samples, count);
  return 0;
}
