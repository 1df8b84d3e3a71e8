// The isochronous completions over a kernel device that keeps every submitted request until the test completes
// it: the output queue refilled to its depth, a feedback packet of a device that no longer answers, and the
// restart of a stream whose feedback locked only after many errors at its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "StreamControlFixture.h"
#include "engine/IsocStreamState.h"
#include "engine/UsbEndpoint.h"
#include "engine/VLDevice.h"
#include "engine/VLIsocRB.h"
#include "frame/KernelDeviceWorkCommands.h"
#include "kernel/ByteReader.h"
#include "usb/Urb.h"
#include "usb/UsbdStatus.h"
#include "usbspec/UsbDescriptors.h"

namespace enginetest {
namespace {

constexpr USBD_STATUS kNotResponding = static_cast<USBD_STATUS>(0xC0000005);
constexpr USBD_STATUS kOtherPacketError = static_cast<USBD_STATUS>(0xC0000011);

class IsocCompletionTest : public StreamControlTest {
 protected:
  void SetUp() override {
    StreamControlTest::SetUp();
    // The completions alone renew what the test completes: the real-time thread runs no job.
    device().stopThreadBank();
    kernel().mHoldSubmitted = true;
  }
  void TearDown() override {
    device().stopStreaming(0, "IsocCompletionTest");
    // What is still held comes back cancelled, so that every block is free again.
    while (!kernel().mHeldBlocks.empty()) {
      complete(kernel().mHeldBlocks.front(), STATUS_CANCELLED);
    }
    device().setPipe(VLDevice::StreamPipe::feedback, nullptr);
    if (mFeedback != nullptr) {
      mFeedback->destroyAndDelete(1);
    }
    StreamControlTest::TearDown();
  }

  // The held blocks of a pool, oldest first.
  std::vector<VLIsocRB*> held(VLIsocRBPool& pool) {
    std::vector<VLIsocRB*> found;
    for (VLIsocRB* block : kernel().mHeldBlocks) {
      for (LONG i = 0; i < pool.count(); ++i) {
        if (pool.block(i) == block) {
          found.push_back(block);
        }
      }
    }
    return found;
  }

  void complete(VLIsocRB* block, NTSTATUS status, IsocRoutine routine = IsocRoutine::writeCallback) {
    auto& list = kernel().mHeldBlocks;
    list.erase(std::remove(list.begin(), list.end(), block), list.end());
    PIRP irp = block->getIrp();
    irp->IoStatus.Status = status;
    if (isFeedback(block)) {
      routine = IsocRoutine::feedback;
    } else if (isInput(block)) {
      routine = IsocRoutine::readRegular;
    }
    device().onIsocComplete(routine, *block, irp);
  }

  bool isFeedback(const VLIsocRB* block) { return contains(device().feedbackPool(), block); }
  bool isInput(const VLIsocRB* block) { return contains(device().isocInPool(), block); }
  static bool contains(VLIsocRBPool& pool, const VLIsocRB* block) {
    for (LONG i = 0; i < pool.count(); ++i) {
      if (pool.block(i) == block) {
        return true;
      }
    }
    return false;
  }

  // A feedback endpoint of 4-byte packets polled at bInterval 4, bound with its pool.
  void giveFeedbackPipe() {
    const UCHAR bytes[7] = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x85, 0x11, 4, 0, 4};
    ByteReader reader(bytes, sizeof bytes);
    mFeedback = new UsbEndpoint(nullptr);
    ASSERT_TRUE(mFeedback->parse(reader));
    mFeedback->setPipeHandle(reinterpret_cast<HANDLE>(0x5085));
    device().setPipe(VLDevice::StreamPipe::feedback, mFeedback);
    ASSERT_TRUE(device().feedbackPool().setPipe(mFeedback));
  }

  // Fills a feedback block as the stack would: every packet received with length bytes whose first is value,
  // packet failed one with packetStatus.
  static void answerFeedback(VLIsocRB* block, UCHAR value, ULONG length, ULONG failed = ~0u,
                             USBD_STATUS packetStatus = USBD_STATUS_SUCCESS) {
    _URB_ISOCH_TRANSFER& request = block->getUrb()->UrbIsochronousTransfer;
    for (ULONG i = 0; i < request.NumberOfPackets; ++i) {
      USBD_ISO_PACKET_DESCRIPTOR& packet = request.IsoPacket[i];
      std::memset(block->dataBuffer() + packet.Offset, 0, 4);
      block->dataBuffer()[packet.Offset] = value;
      packet.Length = length;
      packet.Status = i == failed ? packetStatus : USBD_STATUS_SUCCESS;
    }
  }

  LONG outstandingOutput() { return device().streamingParams().mOutstanding[static_cast<ULONG>(IsocKind::output)]; }

  UsbEndpoint* mFeedback = nullptr;
};

// Three output requests are kept in flight: a completion that finds all three sends exactly one; after one was
// lost (two in flight) the next completion sends two, and the queue is three deep again.
TEST_F(IsocCompletionTest, AnOutputCompletionRefillsTheQueueToItsDepth) {
  givePipes(kIsocOut);
  ASSERT_TRUE(device().isocOutPool().setPipe(device().pipe(VLDevice::StreamPipe::isocOut)));
  ASSERT_EQ(device().streamingParams().mStreamingOMax, 3);
  device().isocAudioRun(0, false);
  ASSERT_EQ(device().isStreamingStarted(), 1);
  ASSERT_EQ(held(device().isocOutPool()).size(), 3u);
  EXPECT_EQ(outstandingOutput(), 3);

  complete(held(device().isocOutPool())[0], STATUS_SUCCESS);
  EXPECT_EQ(kernel().mSubmittedFrames.size(), 4u) << "one new request";
  EXPECT_EQ(outstandingOutput(), 3);

  complete(held(device().isocOutPool())[0], STATUS_CANCELLED);
  EXPECT_EQ(kernel().mSubmittedFrames.size(), 4u) << "a cancelled request has no successor";
  EXPECT_EQ(outstandingOutput(), 2);

  complete(held(device().isocOutPool())[0], STATUS_SUCCESS);
  EXPECT_EQ(kernel().mSubmittedFrames.size(), 6u) << "two new requests";
  EXPECT_EQ(outstandingOutput(), 3);
  const ULONG heartBeat = device().streamingParams().mUSBHeartBeatTimeMS;
  EXPECT_EQ(kernel().mSubmittedFrames[5], kernel().mSubmittedFrames[4] + heartBeat);
}

// A feedback packet that reports a device no longer answering, in a request that failed, records that failure
// and leaves the feedback unevaluated; another packet error, or the same packet in a request that succeeded, is
// feedback like any.
TEST_F(IsocCompletionTest, AFeedbackPacketOfADeviceNotRespondingIsAFailureOnlyInAFailedRequest) {
  struct Case {
    const char* name;
    NTSTATUS request;
    USBD_STATUS packet;
    bool failure;
  };
  // The failure stays with the device, so its case comes last.
  const Case cases[] = {
      {"other packet error, request failed", STATUS_UNSUCCESSFUL, kOtherPacketError, false},
      {"not responding, request succeeded", STATUS_SUCCESS, kNotResponding, false},
      {"not responding, request failed", STATUS_UNSUCCESSFUL, kNotResponding, true},
  };
  givePipes(kIsocIn);
  giveFeedbackPipe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device().isocAudioRun(0, false);
    ASSERT_EQ(device().isStreamingStarted(), 1);
    const std::vector<VLIsocRB*> feedback = held(device().feedbackPool());
    ASSERT_FALSE(feedback.empty());
    const LONG jobs = device().threadBank().jobCount(KernelThreadBank::kJobFeedbackRenewal);
    answerFeedback(feedback[0], 44, IsocStreamState::kFeedbackPacketBytes, 2, c.packet);
    complete(feedback[0], c.request);
    EXPECT_EQ(device().hasHardwareFailure() != 0, c.failure);
    if (c.failure) {
      EXPECT_EQ(device().hardwareFailureStatus(), static_cast<NTSTATUS>(0xC0000005));
    }
    EXPECT_EQ(device().threadBank().jobCount(KernelThreadBank::kJobFeedbackRenewal), jobs + (c.failure ? 0 : 1))
        << "the feedback is evaluated only without the failure";
    device().stopStreaming(0, "test");
    while (!kernel().mHeldBlocks.empty()) {
      complete(kernel().mHeldBlocks.front(), STATUS_CANCELLED);
    }
  }
}

// The feedback of a bInterval-4 endpoint that locks while the stream starts after more than 20 errors restarts
// the stream; after 20 it does not. Each bad request carries 5 packets of 2 bytes, out of range.
TEST_F(IsocCompletionTest, FeedbackLockedAfterMoreThanTwentyErrorsAtTheStartRestartsTheStream) {
  kernel().mSettings.mChannels.setDefaults();
  givePipes(kIsocIn);
  giveFeedbackPipe();
  const ULONG framesPerMs = kernel().mSettings.mChannels.mSampleRate / 1000;
  for (const ULONG badRequests : {4u, 5u}) {
    SCOPED_TRACE(badRequests);
    clearLog();
    kernel().mCommands.clear();
    device().startStreaming();
    ASSERT_EQ(device().isStreamingStarted(), 1) << log();
    std::vector<VLIsocRB*> feedback = held(device().feedbackPool());
    ASSERT_EQ(feedback.size(), IsocStreamState::kStartRequests);
    for (ULONG k = 0; k < feedback.size(); ++k) {
      if (k < badRequests) {
        answerFeedback(feedback[k], 0, 2);
      } else {
        answerFeedback(feedback[k], static_cast<UCHAR>(framesPerMs), IsocStreamState::kFeedbackPacketBytes);
      }
      complete(feedback[k], STATUS_SUCCESS);
    }
    const bool restarts = badRequests * 5 > 20;
    EXPECT_TRUE(logged("FEEDBACK FramePattern Locked")) << log();
    EXPECT_EQ(logged("out of sync during start 25 errors\n"), restarts) << log();
    EXPECT_EQ(std::count(kernel().mCommands.begin(), kernel().mCommands.end(), kWorkRestartStream), restarts ? 1 : 0);
    EXPECT_FALSE(logged("ISOC_FEEDBACK_MAX_ERR"));
    device().stopStreaming(0, "test");
    while (!kernel().mHeldBlocks.empty()) {
      complete(kernel().mHeldBlocks.front(), STATUS_CANCELLED);
    }
  }
}

}  // namespace
}  // namespace enginetest
