// The streaming modes: which one the pipes of the configuration give, and how each is started.
#include "engine/VLDevice.h"
#include "platform/Interlocked.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kIsocIn = 1;
constexpr ULONG kIsocOut = 2;
constexpr ULONG kBulkIn = 4;
constexpr ULONG kBulkOut = 8;
constexpr ULONG kInterruptIn = 16;
constexpr ULONG kInterruptOut = 32;

// A mode fits when the pipes hold every pipe of allOf, at least one of anyOf (unless empty) and none of noneOf.
struct ModeRule {
  VLDevice::StreamingMode mode;
  ULONG allOf;
  ULONG anyOf;
  ULONG noneOf;
  const char* log;
};

// First match wins.
constexpr ModeRule kModeRules[] = {
    {VLDevice::StreamingMode::interruptAudio, 0, kInterruptIn | kInterruptOut, 0, "Streaming: interrupt audio\n"},
    {VLDevice::StreamingMode::isocInBulkOut, kIsocIn | kBulkOut, 0, 0, "Streaming: isoc in, bulk out\n"},
    {VLDevice::StreamingMode::isocInIsocOut, kIsocIn | kIsocOut, 0, 0, "Streaming: isoc in, isoc out\n"},
    {VLDevice::StreamingMode::isocIn, kIsocIn, 0, 0, "Streaming: isoc in\n"},
    {VLDevice::StreamingMode::bulkAudio, 0, kBulkIn | kBulkOut, kIsocIn | kIsocOut, "Streaming: bulk audio\n"},
    {VLDevice::StreamingMode::isocOutBulkIn, kIsocOut | kBulkIn, 0, 0, "Streaming: isoc out, bulk in\n"},
    {VLDevice::StreamingMode::isocOut, kIsocOut, 0, 0, "Streaming: isoc out\n"},
};

bool fits(const ModeRule& rule, ULONG pipes) {
  return (pipes & rule.allOf) == rule.allOf && (rule.anyOf == 0 || (pipes & rule.anyOf) != 0) &&
         (pipes & rule.noneOf) == 0;
}

const ModeRule* ruleOf(VLDevice::StreamingMode mode) {
  for (const ModeRule& rule : kModeRules) {
    if (rule.mode == mode) {
      return &rule;
    }
  }
  return nullptr;
}

}  // namespace

VLDevice::StreamingMode VLDevice::chooseStreamingMode() const {
  const ULONG pipes = (mPipes.pipe(StreamPipe::isocIn) != nullptr ? kIsocIn : 0) | (mPipes.pipe(StreamPipe::isocOut) != nullptr ? kIsocOut : 0) |
                      (mPipes.pipe(StreamPipe::bulkIn) != nullptr ? kBulkIn : 0) | (mPipes.pipe(StreamPipe::bulkOut) != nullptr ? kBulkOut : 0) |
                      (mPipes.pipe(StreamPipe::interruptIn) != nullptr ? kInterruptIn : 0) |
                      (mPipes.pipe(StreamPipe::interruptOut) != nullptr ? kInterruptOut : 0);
  for (const ModeRule& rule : kModeRules) {
    if (fits(rule, pipes)) {
      return rule.mode;
    }
  }
  return StreamingMode::none;
}

void VLDevice::startStreamingMode(StreamingMode mode) {
  const ModeRule* rule = ruleOf(mode);
  // Only the mode in which the completions do the periodic work keeps the real-time thread idle.
  if (mode != StreamingMode::isocInIsocOut && mStream.mbThreadFuncDisabledByMode != 0) {
    mThreadBank.enableThreadFunc();
    mStream.mbThreadFuncDisabledByMode = 0;
  }
  if (rule == nullptr) {
    return;
  }
  Core::debugPrint("%s", rule->log);
  constexpr ULONG kToken = 0;
  switch (mode) {
    case StreamingMode::interruptAudio:
      interruptAudioRun(kToken);
      mThreadBank.setRtsFunc(nullptr);
      break;
    case StreamingMode::isocInBulkOut:
    case StreamingMode::isocOutBulkIn:
      mixedAudioRun(kToken);
      break;
    case StreamingMode::isocInIsocOut:
      mThreadBank.disableThreadFunc();
      mStream.mbThreadFuncDisabledByMode = 1;
      isocAudioRun(kToken, false);
      mThreadBank.setRtsFunc(nullptr);
      break;
    case StreamingMode::isocIn:
      isocAudioRun(kToken, false);
      mThreadBank.setRtsFunc(rtsServiceIsocIn);
      break;
    case StreamingMode::bulkAudio:
      bulkAudioRun(kToken);
      mThreadBank.setRtsFunc(rtsServiceBulkOutBulkIn);
      break;
    case StreamingMode::isocOut:
      isocAudioRun(kToken, true);
      break;
    case StreamingMode::none:
      return;
  }
  zvStreamingStarted();
  mStream.setModeInForce(mode);
  // A start that runs ends the count of failed starts, whatever the mode.
  if (mStream.isStreamingStarted() != 0) {
    mStream.clearStartLoopCount();
  }
}
