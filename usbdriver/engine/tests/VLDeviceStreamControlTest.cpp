// Streaming control of the device object over a recording kernel device: the mode each set of pipes gives, the
// start, suspend, resume and stop sequences with their counters, the recovery commands, and the mode change.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeKernelDevice.h"
#include "StreamControlFixture.h"
#include "codecs/DmaCodecSets.h"
#include "devices/DeviceNames.h"
#include "frame/KernelDeviceWorkCommands.h"
#include "machine/LogSink.h"
#include "nt/Irql.h"

namespace {

using enginetest::StreamControlTest;
using Mode = VLDevice::StreamingMode;
using enginetest::kBulkIn;
using enginetest::kBulkOut;
using enginetest::kInterruptIn;
using enginetest::kInterruptOut;
using enginetest::kIsocIn;
using enginetest::kIsocOut;

struct ModeCase {
  ULONG pipes;
  Mode mode;
  const char* log;
  KernelThreadBank::RtsFunction service;
  bool threadIdle;  // the completions do the periodic work
};

// Which mode each set of pipes starts, first match wins, with the real-time routine it leaves installed.
TEST_F(StreamControlTest, ThePipesChooseTheModeItsLogAndItsServiceRoutine) {
  const ModeCase cases[] = {
      {kInterruptIn, Mode::interruptAudio, "Streaming: interrupt audio\n", nullptr, false},
      {kInterruptOut | kIsocIn | kIsocOut, Mode::interruptAudio, "Streaming: interrupt audio\n", nullptr, false},
      {kInterruptIn | kBulkIn | kBulkOut, Mode::interruptAudio, "Streaming: interrupt audio\n", nullptr, false},
      {kIsocIn | kBulkOut, Mode::isocInBulkOut, "Streaming: isoc in, bulk out\n", VLDevice::rtsServiceMixedBulk, false},
      {kIsocIn | kBulkOut | kIsocOut, Mode::isocInBulkOut, "Streaming: isoc in, bulk out\n",
       VLDevice::rtsServiceMixedBulk, false},
      {kIsocIn | kIsocOut, Mode::isocInIsocOut, "Streaming: isoc in, isoc out\n", nullptr, true},
      {kIsocIn, Mode::isocIn, "Streaming: isoc in\n", VLDevice::rtsServiceIsocIn, false},
      {kIsocIn | kBulkIn, Mode::isocIn, "Streaming: isoc in\n", VLDevice::rtsServiceIsocIn, false},
      {kBulkIn | kBulkOut, Mode::bulkAudio, "Streaming: bulk audio\n", VLDevice::rtsServiceBulkOutBulkIn, false},
      {kBulkOut, Mode::bulkAudio, "Streaming: bulk audio\n", VLDevice::rtsServiceBulkOutBulkIn, false},
      {kIsocOut | kBulkIn, Mode::isocOutBulkIn, "Streaming: isoc out, bulk in\n", VLDevice::rtsServiceMixedBulk, false},
      {kIsocOut, Mode::isocOut, "Streaming: isoc out\n", nullptr, false},
      {kIsocOut | kBulkOut, Mode::isocOut, "Streaming: isoc out\n", nullptr, false},
  };
  // The bulk modes start only with codecs for the channel counts.
  initDmaCodecs(DmaCodecMode::kPortable);
  kernel().mSettings.mChannels.setDefaults();
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.log);
    givePipes(c.pipes);
    clearLog();
    EXPECT_EQ(device().chooseStreamingMode(), c.mode);
    device().startStreaming();
    EXPECT_TRUE(logged(c.log)) << log();
    EXPECT_EQ(device().isStreamingStarted(), 1);
    EXPECT_EQ(device().streamingModeInForce(), c.mode);
    EXPECT_EQ(device().threadBank().rtsFunc(), c.service);
    EXPECT_EQ(device().threadBank().isThreadFuncDisabled(), c.threadIdle);
    EXPECT_EQ(device().streamStartLoopCount(), 0);
    device().stopStreaming(1, "test");
    EXPECT_EQ(device().isStreamingStarted(), 0);
    EXPECT_EQ(device().streamingModeInForce(), Mode::none);
    EXPECT_EQ(device().threadBank().rtsFunc(), nullptr);
  }
}

TEST_F(StreamControlTest, WithoutAudioPipesNothingStarts) {
  givePipes(0);
  device().startStreaming();
  EXPECT_EQ(device().chooseStreamingMode(), Mode::none);
  EXPECT_EQ(device().isStreamingStarted(), 0);
  EXPECT_FALSE(logged("Streaming:"));
}

// The idle real-time thread of "isoc in, isoc out" runs again once another configuration brings another mode.
TEST_F(StreamControlTest, LeavingTheCompletionDrivenModeWakesTheThreadFunctionAgain) {
  givePipes(kIsocIn | kIsocOut);
  device().startStreaming();
  EXPECT_TRUE(device().threadBank().isThreadFuncDisabled());
  device().stopStreaming(1, "test");
  givePipes(kBulkIn | kBulkOut);
  device().startStreaming();
  EXPECT_FALSE(device().threadBank().isThreadFuncDisabled());
  EXPECT_EQ(device().threadBank().rtsFunc(), VLDevice::rtsServiceBulkOutBulkIn);
}

TEST_F(StreamControlTest, SuspendAndResumeMoveBetweenTheStates) {
  givePipes(kIsocIn | kIsocOut);
  EXPECT_FALSE(device().suspendStreaming()) << "a stopped stream is not suspended";
  EXPECT_EQ(device().isSuspended(), 0);
  device().startStreaming();
  ASSERT_EQ(device().isStreamingStarted(), 1);
  EXPECT_TRUE(device().suspendStreaming());
  EXPECT_EQ(device().isStreamingStarted(), 0);
  EXPECT_EQ(device().isSuspended(), 1);
  EXPECT_FALSE(device().suspendStreaming());
  clearLog();
  const std::size_t requests = kernel().mRequests.size();
  device().startStreaming();
  EXPECT_EQ(device().isStreamingStarted(), 0) << "a suspended stream is not started";
  EXPECT_EQ(kernel().mRequests.size(), requests);
  // The resume holds the stored performance record to its ranges, the buffer size with it.
  kernel().mSettings.mBufferSize.mDefBufferSize = 1;
  kernel().mSettings.mPerformance.mUsbLen = 9;
  device().resumeStreaming();
  EXPECT_EQ(device().isStreamingStarted(), 1);
  EXPECT_EQ(device().isSuspended(), 0);
  EXPECT_EQ(kernel().mSettings.mBufferSize.mDefBufferSize, BufferSizeSetting::kMinSize);
  EXPECT_EQ(device().streamingParams().mUSBHeartBeatTimeMS, 5u);
  EXPECT_TRUE(logged("VLDevice::resumeStreaming iip:"));
  EXPECT_TRUE(logged("VLDevice::stcNotify what:1 value:44100"));
  // A stop keeps a suspension until the next resume.
  EXPECT_TRUE(device().suspendStreaming());
  device().stopStreaming(1, "test");
  EXPECT_EQ(device().isSuspended(), 1);
}

TEST_F(StreamControlTest, SuspendAbovePassiveLevelChangesNothing) {
  givePipes(kIsocIn);
  device().startStreaming();
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  const bool suspended = device().suspendStreaming();
  KeLowerIrql(old);
  EXPECT_FALSE(suspended);
  EXPECT_EQ(device().isStreamingStarted(), 1);
  EXPECT_EQ(device().isSuspended(), 0);
  EXPECT_TRUE(logged("VLDevice::suspendStreaming() - invalid IRQ Level 2"));
}

TEST_F(StreamControlTest, AStartWhileRunningSendsNothing) {
  identify(DeviceKeys::X51);
  givePipes(kIsocIn | kIsocOut);
  device().startStreaming();
  const std::size_t requests = kernel().mRequests.size();
  const std::size_t rates = kernel().mFrequencies.size();
  device().startStreaming();
  EXPECT_EQ(kernel().mRequests.size(), requests);
  EXPECT_EQ(kernel().mFrequencies.size(), rates);
}

// Each suspend and resume on a healthy stream counts starts and stops; a start that runs clears the count, so
// the recovery that resets the user's settings is never queued.
TEST_F(StreamControlTest, RepeatedSuspendAndResumeNeverQueueTheRecovery) {
  initDmaCodecs(DmaCodecMode::kPortable);
  kernel().mSettings.mChannels.setDefaults();
  givePipes(kBulkIn | kBulkOut);
  device().startStreaming();
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(device().suspendStreaming());
    device().resumeStreaming();
  }
  EXPECT_EQ(device().isStreamingStarted(), 1);
  EXPECT_TRUE(kernel().mCommands.empty());
}

TEST_F(StreamControlTest, TheClearThatPassesTwoHundredQueuesTheRecoveryOnce) {
  for (int i = 0; i < 200; ++i) {
    device().setStreamingStarted(i % 2, "test");
  }
  EXPECT_EQ(device().streamStartLoopCount(), 200);
  device().setStreamingStarted(1, "test");
  EXPECT_TRUE(kernel().mCommands.empty()) << "a set that passes 200 queues nothing";
  device().setStreamingStarted(0, "test");
  EXPECT_EQ(kernel().mCommands, std::vector<UCHAR>{kWorkInitRecovery});
  EXPECT_EQ(device().streamStartLoopCount(), 0);
}

// A resume that cannot stream still ends the suspension, so that a later start is not refused for ever.
TEST_F(StreamControlTest, AResumeThatReturnsEarlyClearsTheSuspension) {
  identify(DeviceLists::kSpanholt1[0].device, 0x0002);
  givePipes(kIsocIn | kIsocOut);
  device().setStreamingStarted(1, "test");
  ASSERT_TRUE(device().suspendStreaming());
  device().resumeStreaming();
  EXPECT_TRUE(logged("---unsupported bcd device: 0002, expected:0003\n"));
  EXPECT_EQ(device().isSuspended(), 0);
  EXPECT_EQ(device().isStreamingStarted(), 0);
  clearLog();
  device().startStreaming();
  EXPECT_TRUE(logged("---unsupported bcd device")) << "the start went on to the resume";
}

// A request of the last stream still out: the resume waits for it, then refuses rather than reset its pool.
TEST_F(StreamControlTest, AResumeNeverResetsAPoolWithARequestInFlight) {
  givePipes(kIsocIn | kIsocOut);
  VLIsocRB* block = device().isocInPool().block(0);
  ASSERT_NE(block, nullptr);
  ASSERT_TRUE(block->claim(100));
  device().resumeStreaming();
  EXPECT_EQ(device().isStreamingStarted(), 0);
  EXPECT_EQ(device().isSuspended(), 0);
  EXPECT_TRUE(logged("VLDevice::resumeStreaming refused"));
  EXPECT_TRUE(block->isInUse());
  block->unuse();
  device().resumeStreaming();
  EXPECT_EQ(device().isStreamingStarted(), 1);
}

// A regular input request that is not sent leaves its slot empty and the next one moves on; a headered one asks
// for the same frame again.
TEST_F(StreamControlTest, ARefusedHeaderedInputRequestKeepsItsFrame) {
  givePipes(kIsocIn);
  ASSERT_TRUE(device().isocInPool().setPipe(device().pipe(VLDevice::StreamPipe::isocIn)));
  device().setStreamingStarted(1, "test");
  const ULONG heartBeat = device().streamingParams().mUSBHeartBeatTimeMS;
  device().requestIsocIn();
  device().requestIsocIn();
  ASSERT_EQ(kernel().mSubmittedFrames.size(), 2u);
  EXPECT_EQ(kernel().mSubmittedFrames[1], kernel().mSubmittedFrames[0] + heartBeat);
  device().requestIsocInVostrel();
  device().requestIsocInVostrel();
  ASSERT_EQ(kernel().mSubmittedFrames.size(), 4u);
  EXPECT_EQ(kernel().mSubmittedFrames[2], kernel().mSubmittedFrames[1] + heartBeat);
  EXPECT_EQ(kernel().mSubmittedFrames[3], kernel().mSubmittedFrames[2]);
  device().stopStreaming(1, "test");
}

// The bus frame number wraps at 2^32: a renewal is late when the current frame is at or past the next one by
// the difference taken as a signed number, so that a stream that crosses the wrap keeps running and one that
// has fallen behind across it restarts.
TEST_F(StreamControlTest, LatenessIsJudgedAcrossTheWrapOfTheFrameNumber) {
  givePipes(kIsocIn);
  ASSERT_TRUE(device().isocInPool().setPipe(device().pipe(VLDevice::StreamPipe::isocIn)));
  kernel().mCurrentFrame = 0xFFFFFFFC;
  device().isocAudioRun(0, false);
  ASSERT_EQ(device().isStreamingStarted(), 1);
  ASSERT_FALSE(kernel().mSubmittedFrames.empty());
  EXPECT_EQ(kernel().mSubmittedFrames.front(), 0u) << "the first request 4 frames on, past the wrap";
  const ULONG next = kernel().mSubmittedFrames.back() + device().streamingParams().mUSBHeartBeatTimeMS;
  kernel().mCurrentFrame = 0xFFFFFFFE;
  device().initNextTransactionInRegular();
  EXPECT_EQ(device().isStreamingStarted(), 1) << "before the next frame, across the wrap";
  EXPECT_EQ(kernel().mSubmittedFrames.back(), next);
  kernel().mCurrentFrame = next + device().streamingParams().mUSBHeartBeatTimeMS;
  device().initNextTransactionInRegular();
  EXPECT_EQ(device().isStreamingStarted(), 0);
  EXPECT_TRUE(logged("initNextTransactionIn to late current:"));
  EXPECT_EQ(kernel().mStreamingDoneCode, 7u);
}

TEST_F(StreamControlTest, AStreamBrokenAtDispatchLevelStopsAndHandsTheRecoveryToTheThread) {
  givePipes(kIsocIn);
  device().startStreaming();
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  device().irqlOnStreamBroken("test completion");
  KeLowerIrql(old);
  EXPECT_EQ(device().isStreamingStarted(), 0);
  EXPECT_EQ(device().threadBank().rtsFunc(), nullptr);
  EXPECT_TRUE(logged("VLDevice::irqlOnStreamBroken from test completion\n"));
  EXPECT_TRUE(kernel().waitForHandled(1));
}

TEST_F(StreamControlTest, TheResumeSetsTheInputRingUpForTheSpanholtHeaders) {
  struct Case {
    KnownDevice device;
    USHORT release;
    ULONG extraBytes;
  };
  const Case cases[] = {
      {DeviceLists::kSpanholt1[0].device, 0x0003, 2},
      {DeviceLists::kSpanholt2[0].device, 0x0001, 4},
      {DeviceKeys::X51, 0x0100, 0},
  };
  for (const Case& c : cases) {
    identify(c.device, c.release);
    givePipes(kIsocIn | kIsocOut);
    kernel().mSettings.mChannels.mInChannels = 6;
    device().startStreaming();
    ASSERT_EQ(device().isStreamingStarted(), 1);
    EXPECT_EQ(driverBlock().inputRing().geometry().mExtraBytes, c.extraBytes);
    EXPECT_EQ(driverBlock().inputRing().geometry().nChannels, 6u);
    device().stopStreaming(1, "test");
  }
}

TEST_F(StreamControlTest, TheReplugRequestGoesOnlyToTrellisCompatibleDevices) {
  identify(DeviceKeys::X51);
  EXPECT_FALSE(device().sendReplugCommand(1));
  EXPECT_TRUE(logged("!isTrellisCompatible()\n"));
  EXPECT_TRUE(kernel().mRequests.empty());
  identify(DeviceKeys::V18);
  EXPECT_TRUE(device().sendReplugCommand(1));
  EXPECT_TRUE(device().sendReplugCommand(0));
  ASSERT_EQ(kernel().mRequests.size(), 2u);
  EXPECT_EQ(kernel().mRequests[0].request, 0x72);
  EXPECT_EQ(kernel().mRequests[1].request, 0x52);
  EXPECT_EQ(kernel().mRequests[0].type, 64);
  EXPECT_EQ(kernel().mRequests[0].retries, 5u);
  EXPECT_TRUE(logged("deviceRequest for long wait returned:00000000\n"));
}

// The mode word is compared after validation: a mode moved back into range is no change.
TEST_F(StreamControlTest, AStreamingModeChangeIsJudgedAfterValidation) {
  identify(DeviceKeys::X51);
  EXPECT_EQ(device().setStreamingMode(1), 0u) << "not a Zelm 2.x device";
  EXPECT_EQ(kernel().mStreamingMode, 2u);
  identify(DeviceKeys::V18);
  kernel().mHasMainThread = true;
  EXPECT_EQ(device().setStreamingMode(7), 2u);
  EXPECT_EQ(device().setStreamingMode(2), 2u);
  EXPECT_FALSE(logged("STREAMING MODE CHANGED"));
  EXPECT_EQ(kernel().mPosts, 0);
  EXPECT_EQ(kernel().mSaves, 0);
  EXPECT_EQ(device().setStreamingMode(1), 1u);
  EXPECT_TRUE(logged("STREAMING MODE CHANGED\n"));
  EXPECT_EQ(kernel().mSaves, 1);
  EXPECT_EQ(kernel().mPosts, 1);
  EXPECT_EQ(kernel().mActions, std::vector<std::string>{"removal"});
  EXPECT_EQ(kernel().mIoCount, 1) << "held until the main thread has sent the replug request";
  kernel().mPostSucceeds = false;
  EXPECT_EQ(device().setStreamingMode(2), 2u);
  EXPECT_EQ(kernel().mIoCount, 1) << "a refused post gives its reference back";
}

TEST_F(StreamControlTest, TheMainThreadSendsTheReplugUnderTheLockAndGivesTheReferenceBack) {
  identify(DeviceKeys::V18);
  kernel().mIoCount = 1;
  EXPECT_EQ(VLDevice::MsgFunction_StreamingModeChanged(&device()), 0);
  EXPECT_TRUE(logged("processing device reset stage 0\n"));
  ASSERT_EQ(kernel().mRequests.size(), 1u);
  EXPECT_EQ(kernel().mRequests[0].request, 0x72);
  EXPECT_EQ(kernel().mIoCount, 0);
  EXPECT_EQ(kernel().mLockDepth, 0);
}

}  // namespace
