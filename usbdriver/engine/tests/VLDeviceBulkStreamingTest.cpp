// Bulk audio over a lower device that holds every transfer until the test completes it: the start, input
// decoded block by block as the device fills it, the renewal of completed slots by the real-time thread, the
// MIDI bytes merged into the output the device plays next, and the completions that break or end the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "FakeKernelDevice.h"
#include "HeldTransfers.h"
#include "IsocTestSupport.h"
#include "codecs/DmaCodecSets.h"
#include "devices/DeviceNames.h"
#include "engine/VLDevice.h"
#include "frame/VlDriverSM.h"
#include "nt/IrpCancel.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "testing/DeviceStack.h"
#include "testing/VirtualTime.h"

namespace {

constexpr ULONG kChannels = 16;
constexpr ULONG kRate = 44100;
constexpr ULONG kFramesPerBlock = 8;

// Counts the pipe resets the device asks for.
class ResettingKernelDevice : public heldtest::LowerKernelDevice {
 public:
  NTSTATUS resetPipe(UsbEndpoint*) override {
    ++mResets;
    return STATUS_SUCCESS;
  }
  int mResets = 0;
};

// The host word of channel c in frame f of the test signal: a 24-bit ramp per channel.
std::int32_t signal(ULONG frame, ULONG channel) {
  return static_cast<std::int32_t>(((frame * 16 + channel) & 0xFFFFFF) << 8);
}

// An input block of frame width 16: 8 frames of two halves of 24 data lane bytes and 8 spare ones; lane j of
// half h has bit k set when bit 31 - j of channel 2k + h's word is set.
void writeInputBlock(UCHAR* block, ULONG firstFrame) {
  std::memset(block, 0, 512);
  for (ULONG f = 0; f < kFramesPerBlock; ++f) {
    for (ULONG half = 0; half < 2; ++half) {
      UCHAR* lanes = block + f * 64 + half * 32;
      for (ULONG k = 0; k < 8; ++k) {
        const auto word = static_cast<std::uint32_t>(signal(firstFrame + f, 2 * k + half));
        for (ULONG j = 0; j < 24; ++j) {
          if ((word >> (31 - j)) & 1) {
            lanes[j] = static_cast<UCHAR>(lanes[j] | (1 << k));
          }
        }
      }
    }
  }
}

class VLDeviceBulkStreamingTest : public isoctest::DriverPoolTest {
 protected:
  void SetUp() override {
    DriverPoolTest::SetUp();
    initDmaCodecs(DmaCodecMode::kPortable);
    mStack.setHandler(0, [this](PDEVICE_OBJECT, PIRP irp) {
      IoMarkIrpPending(irp);
      std::lock_guard<std::mutex> hold(mLock);
      mHeld.push_back(irp);
      return STATUS_PENDING;
    });
    mKernel.mLower = mStack.device(0);
    mKernel.mInAnswer = {0};
    ChannelSettings& channels = mKernel.mSettings.mChannels;
    channels.setDefaults();
    channels.mInChannels = kChannels;
    channels.mOutChannels = kChannels;
    channels.mSampleRate = kRate;
    mBlock = VlDriverSM::create();
    ASSERT_NE(mBlock, nullptr);
    mDevice = new (std::nothrow) VLDevice(mBlock, u"\\Registry\\Test", &mKernel, 0);
    ASSERT_NE(mDevice, nullptr);
    const DeviceIdentity identity = identityOf(DeviceKeys::V01);
    mDevice->deviceDescriptor().idVendor = identity.idVendor;
    mDevice->deviceDescriptor().idProduct = identity.idProduct;
    mDevice->deviceDescriptor().bcdDevice = identity.bcdDevice;
    mDevice->setPipe(VLDevice::StreamPipe::bulkIn, mIn.get());
    mDevice->setPipe(VLDevice::StreamPipe::bulkOut, mOut.get());
    ASSERT_EQ(
        mBlock->inputRing().init(&mBlock->shared().mInputRing, kChannels, 0, kRate, 0, AudioSMView::Positions::Private),
        Core::Result::Success);
    mDevice->rtsResetService();
  }

  void TearDown() override {
    mDevice->stopStreaming(0, "test");
    for (PIRP irp : held()) {
      complete(irp, STATUS_CANCELLED);
    }
    mDevice->cancelBulkTransfers(1);
    delete mDevice;
    VlDriverSM::term(mBlock);
    mIn.reset();
    mOut.reset();
    DriverPoolTest::TearDown();
  }

  // The ZV unit of a bulk platform device whose output interface has no endpoint of the unit's own.
  void bulkPlatformUnit() {
    ZvProfile profile;
    profile.varnelBulk = true;
    mDevice->zv().configure(nullptr, nullptr, true);
    mDevice->zv().init(1, 1, profile);
  }

  void start() {
    mDevice->bulkAudioRun(0);
    mDevice->threadBank().setRtsFunc(VLDevice::rtsServiceBulkOutBulkIn);
  }

  std::vector<PIRP> held() {
    std::lock_guard<std::mutex> hold(mLock);
    return mHeld;
  }
  // Takes the held transfer of that slot out of the list; null when it is not held.
  PIRP take(BulkAudioRB& slot) {
    std::lock_guard<std::mutex> hold(mLock);
    auto found = std::find(mHeld.begin(), mHeld.end(), slot.irp());
    if (found == mHeld.end()) {
      return nullptr;
    }
    mHeld.erase(found);
    return slot.irp();
  }
  BulkAudioRB* slotOf(bool output, ULONG sequence) {
    for (ULONG i = 0; i < VLDevice::kBulkSlots; ++i) {
      BulkAudioRB& slot = output ? mDevice->bulkOutSlot(i) : mDevice->bulkInSlot(i);
      if (slot.useCount() == 1 && slot.sequence() == sequence) {
        return &slot;
      }
    }
    return nullptr;
  }
  // Completes at DISPATCH_LEVEL, as the USB stack does.
  void complete(BulkAudioRB* slot, NTSTATUS status, ULONG bytes) {
    ASSERT_NE(slot, nullptr);
    PIRP irp = take(*slot);
    ASSERT_NE(irp, nullptr);
    slot->transfer().TransferBufferLength = bytes;
    complete(irp, status);
  }
  void complete(PIRP irp, NTSTATUS status) { heldtest::completeAtDispatch(irp, status); }
  // Lets machine time pass until done() holds, at most limitMs.
  template <typename Done>
  bool waitFor(Done done, LONGLONG limitMs = 1000) {
    for (LONGLONG waited = 0; waited < limitMs; ++waited) {
      if (done()) {
        return true;
      }
      LARGE_INTEGER interval = testkit::relativeMs(1);
      KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    return done();
  }
  ULONG written() { return mBlock->inputRing().getWritePosition(); }
  std::vector<std::int32_t> readInputRing(std::uint32_t position, std::uint32_t frames) {
    AudioSMView reader;
    EXPECT_EQ(reader.attach(&mBlock->shared().mInputRing, mBlock->inputRing().geometry()), Core::Result::Success);
    std::vector<std::int32_t> samples(std::size_t{frames} * reader.getChannelCount());
    reader.readFrames(position, samples.data(), nullptr, frames, copyingWith(copySamples), nullptr, nullptr);
    return samples;
  }
  void expectSignal(ULONG frames) {
    const std::vector<std::int32_t> samples = readInputRing(0, frames);
    for (ULONG f = 0; f < frames; ++f) {
      for (ULONG c = 0; c < kChannels; ++c) {
        ASSERT_EQ(samples[f * kChannels + c], signal(f, c)) << "frame " << f << " channel " << c;
      }
    }
  }

  testkit::DeviceStack mStack{1};
  std::mutex mLock;
  std::vector<PIRP> mHeld;
  ResettingKernelDevice mKernel;
  isoctest::EndpointPtr mIn = isoctest::makeEndpoint(0x86, 0x02, 512, 0, reinterpret_cast<HANDLE>(0x8600));
  isoctest::EndpointPtr mOut = isoctest::makeEndpoint(0x02, 0x02, 512, 0, reinterpret_cast<HANDLE>(0x0200));
  VlDriverSM* mBlock = nullptr;
  VLDevice* mDevice = nullptr;
};

TEST_F(VLDeviceBulkStreamingTest, AStartSendsSevenTransfersEachWayInSequence) {
  start();
  EXPECT_EQ(mDevice->isStreamingStarted(), 1);
  EXPECT_EQ(mKernel.mResets, 2);
  ASSERT_EQ(held().size(), 2 * VLDevice::kBulkTransfersInFlight);
  for (bool output : {false, true}) {
    for (ULONG sequence = 1; sequence <= VLDevice::kBulkTransfersInFlight; ++sequence) {
      BulkAudioRB* slot = slotOf(output, sequence);
      ASSERT_NE(slot, nullptr) << sequence;
      EXPECT_EQ(slot->transfer().TransferBufferLength, BulkAudioRB::kDataBytes);
      EXPECT_EQ(slot->transfer().PipeHandle, (output ? mOut : mIn)->pipeHandle());
    }
  }
  EXPECT_EQ(mDevice->bulkInSlot(7).useCount(), 0) << "one slot per direction stays free";
}

TEST_F(VLDeviceBulkStreamingTest, InputIsDeliveredAsItsBlocksArriveAndACompletedSlotIsRenewed) {
  start();
  BulkAudioRB* first = slotOf(false, 1);
  ASSERT_NE(first, nullptr);
  mDevice->threadBank().wake();
  waitFor([] { return false; }, 5);
  EXPECT_EQ(written(), 0u) << "every block still carries its marks";
  for (ULONG block = 0; block < 10; ++block) {
    writeInputBlock(first->block(block), block * kFramesPerBlock);
  }
  mDevice->threadBank().wake();
  ASSERT_TRUE(waitFor([&] { return written() == 10 * kFramesPerBlock; })) << written();
  for (ULONG block = 10; block < BulkAudioRB::kBlocks; ++block) {
    writeInputBlock(first->block(block), block * kFramesPerBlock);
  }
  complete(first, STATUS_SUCCESS, BulkAudioRB::kDataBytes);
  ASSERT_TRUE(waitFor([&] { return held().size() == 2 * VLDevice::kBulkTransfersInFlight; }));
  EXPECT_NE(slotOf(false, 8), nullptr) << "the completion's job sent the next transfer";
  EXPECT_EQ(written(), BulkAudioRB::kBlocks * kFramesPerBlock);
  expectSignal(BulkAudioRB::kBlocks * kFramesPerBlock);
}

TEST_F(VLDeviceBulkStreamingTest, AShortCompletedTransferDeliversOnlyTheBlocksItMoved) {
  start();
  BulkAudioRB* first = slotOf(false, 1);
  ASSERT_NE(first, nullptr);
  for (ULONG block = 0; block < 3; ++block) {
    writeInputBlock(first->block(block), block * kFramesPerBlock);
  }
  complete(first, STATUS_SUCCESS, 3 * BulkAudioRB::kBlockBytes + 100);
  ASSERT_TRUE(waitFor([&] { return slotOf(false, 8) != nullptr; }));
  EXPECT_EQ(written(), 3 * kFramesPerBlock);
  expectSignal(3 * kFramesPerBlock);
}

TEST_F(VLDeviceBulkStreamingTest, MidiBytesGoIntoTheOutputTheDevicePlaysFourToEightMillisecondsOn) {
  // The unit of a bulk platform device without an OUT endpoint of its own, as its stream start leaves it.
  bulkPlatformUnit();
  start();
  mDevice->zv().packetPattern().build(kRate, mDevice->bulkOutFramesPerBlock());
  const UCHAR midi[] = {0x90, 0x3C, 0x64};
  ASSERT_EQ(mDevice->zv().queueMidiPort1(midi, 3), 3u);
  BulkAudioRB* first = slotOf(true, 1);
  BulkAudioRB* second = slotOf(true, 2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  complete(first, STATUS_SUCCESS, BulkAudioRB::kDataBytes);
  ASSERT_TRUE(waitFor([&] { return slotOf(true, 8) != nullptr; }));
  EXPECT_EQ(mDevice->lastCompletedOutSequence(), 1u);
  // 4410 blocks a second: the window starts 4 ms on, at block 17 of the next transfer, and ends by block 52.
  std::vector<UCHAR> found;
  for (ULONG block = 0; block < BulkAudioRB::kBlocks; ++block) {
    const UCHAR byte = second->block(block)[480];
    if (byte != 0xFD) {
      EXPECT_GE(block, 17u);
      EXPECT_LT(block, 52u);
      found.push_back(byte);
    }
  }
  ASSERT_GE(found.size(), 2u);
  EXPECT_TRUE(std::equal(found.begin(), found.end(), midi)) << "in order, none lost";
}

TEST_F(VLDeviceBulkStreamingTest, ATransferThatFailsWhileStreamingBreaksTheStream) {
  start();
  complete(slotOf(false, 1), static_cast<NTSTATUS>(0xC0000001), 0);
  EXPECT_EQ(mDevice->isStreamingStarted(), 0);
  EXPECT_TRUE(mKernel.waitForHandled(1));
}

TEST_F(VLDeviceBulkStreamingTest, ADeviceGoneOrCancelledTransferIsOnlyReleased) {
  start();
  for (NTSTATUS status : {STATUS_DEVICE_NOT_CONNECTED, STATUS_CANCELLED}) {
    const ULONG sequence = status == STATUS_CANCELLED ? 2 : 1;
    BulkAudioRB* slot = slotOf(true, sequence);
    ASSERT_NE(slot, nullptr);
    complete(slot, status, 0);
    EXPECT_EQ(slot->useCount(), 0);
    EXPECT_FALSE(slot->isDone());
  }
  EXPECT_EQ(mDevice->isStreamingStarted(), 1);
  EXPECT_EQ(mDevice->threadBank().jobCount(KernelThreadBank::kJobBulkOut), 0);
}

TEST_F(VLDeviceBulkStreamingTest, AStreamWithoutACodecStaysStoppedAndSendsNothing) {
  mKernel.mSettings.mChannels.mOutChannels = 11;
  start();
  EXPECT_EQ(mDevice->isStreamingStarted(), 0);
  EXPECT_TRUE(held().empty());
}

TEST_F(VLDeviceBulkStreamingTest, AStopCancelsEveryTransferAndWaitsForItsCompletion) {
  mStack.setHandler(0, [this](PDEVICE_OBJECT, PIRP irp) {
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP cancelled) {
      IoReleaseCancelSpinLock(cancelled->CancelIrql);
      testkit::complete(cancelled, STATUS_CANCELLED);
    });
    std::lock_guard<std::mutex> hold(mLock);
    mHeld.push_back(irp);
    return STATUS_PENDING;
  });
  start();
  ASSERT_EQ(held().size(), 2 * VLDevice::kBulkTransfersInFlight);
  mDevice->stopStreaming(1, "test");
  for (ULONG i = 0; i < VLDevice::kBulkSlots; ++i) {
    EXPECT_EQ(mDevice->bulkInSlot(i).useCount(), 0);
    EXPECT_EQ(mDevice->bulkOutSlot(i).useCount(), 0);
  }
  std::lock_guard<std::mutex> hold(mLock);
  mHeld.clear();
}

// A device with only a bulk output pipe prepares and sends only output transfers; the input submission refuses.
TEST_F(VLDeviceBulkStreamingTest, OnlyAnOutputPipeSendsOnlyOutputTransfers) {
  mDevice->setPipe(VLDevice::StreamPipe::bulkIn, nullptr);
  start();
  EXPECT_EQ(held().size(), VLDevice::kBulkTransfersInFlight);
  EXPECT_NE(slotOf(true, VLDevice::kBulkTransfersInFlight), nullptr);
  EXPECT_TRUE(machine::LogSink::instance().contains("VLDevice::bulkAudioIn() StreamingSuspended:"));
}

// Seven in flight leave one slot; a submission that finds none free says so and sends nothing.
TEST_F(VLDeviceBulkStreamingTest, ASubmissionWithoutAFreeSlotSaysSo) {
  start();
  mDevice->bulkAudioOut();
  EXPECT_NE(slotOf(true, 8), nullptr) << "the last free slot";
  EXPECT_FALSE(machine::LogSink::instance().contains("VLDevice::bulkAudioOut() no free-irp found\n"));
  mDevice->bulkAudioOut();
  mDevice->bulkAudioIn();
  mDevice->bulkAudioIn();
  EXPECT_TRUE(machine::LogSink::instance().contains("VLDevice::bulkAudioOut() no free-irp found\n"));
  EXPECT_TRUE(machine::LogSink::instance().contains("VLDevice::bulkAudioIn() no free-irp found\n"));
  EXPECT_EQ(held().size(), 2 * VLDevice::kBulkSlots);
}

// A cancel without wait only asks: it returns while the transfers are still in flight.
TEST_F(VLDeviceBulkStreamingTest, ACancelWithoutWaitReturnsAtOnce) {
  start();
  mDevice->cancelBulkTransfers(0);
  for (PIRP irp : held()) {
    EXPECT_NE(irp->Cancel, 0);
  }
  EXPECT_EQ(mDevice->bulkInSlot(0).useCount(), 1) << "still in flight";
}

// Each output block takes one byte of the unit's control FIFO into byte 481, with bits 3 and 4 set; once the FIFO
// is empty the last byte is repeated, also in later transfers.
TEST_F(VLDeviceBulkStreamingTest, ControlBytesGoOneABlockAndTheLastIsRepeated) {
  bulkPlatformUnit();
  const UCHAR bytes[] = {0x40, 0x01, 0x82};
  ASSERT_EQ(mDevice->zv().controlFifo()->write(bytes, 3), 3u);
  start();
  BulkAudioRB* first = slotOf(true, 1);
  BulkAudioRB* second = slotOf(true, 2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const UCHAR expected[] = {0x58, 0x19, 0x9A};
  for (ULONG block = 0; block < BulkAudioRB::kBlocks; ++block) {
    ASSERT_EQ(first->block(block)[481], block < 3 ? expected[block] : 0x9A) << block;
    ASSERT_EQ(second->block(block)[481], 0x9A) << block;
    ASSERT_EQ(first->block(block)[480], 0xFD) << block;
  }
}

}  // namespace
