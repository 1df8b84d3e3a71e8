// The ARS path's sample-rate converters: one entry per channel and direction, the per-channel queue pair the
// converted samples go to, and the converter operations. No converter is built in: opening one always fails, so
// every ARS rate but 0 is refused and the path never runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vncore/AudioLoopBackQ.h"

struct ArsQueuePair;

struct ArsConverterEntry {
  uint64_t recordSize;  // sizeof(ArsConverterEntry)
  ArsQueuePair* pQueues;
  uint32_t inputRate;
  uint32_t outputRate;
  void* handle;          // null: closed
  uint32_t delayFrames;  // written by the converter
};

struct ArsQueuePair {
  const void* pDriver;
  int32_t channel;
  uint32_t reserved;
  AudioLoopBackQ input;   // converted input at the ARS rate
  AudioLoopBackQ output;  // converted output at the device rate
};

using ArsSink = int32_t (*)(ArsConverterEntry* entry, const int32_t* samples, int32_t count);
using ArsAllocate = void* (*)(size_t bytes);
using ArsRelease = void (*)(void* pointer);

// 0 and a handle when the converter opened; here always -3 and a null handle.
int32_t arsOpen(ArsConverterEntry& entry);
// Converts frames samples into sink; here always -2.
int32_t arsProcessBlock(ArsConverterEntry& entry, const int32_t* samples, int32_t frames, ArsSink sink);
void arsClose(ArsConverterEntry& entry, ArsRelease release);
int32_t arsSetMemoryFunctions(ArsAllocate allocate, ArsRelease release);
void arsReleaseMemoryFunctions(ArsRelease release);

// Append count samples to queue 1 (input) or queue 2 (output) of the entry's pair; -2 without a pair.
int32_t arsInputSink(ArsConverterEntry* entry, const int32_t* samples, int32_t count);
int32_t arsOutputSink(ArsConverterEntry* entry, const int32_t* samples, int32_t count);
