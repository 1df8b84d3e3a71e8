// Interrupt audio over a lower device that holds every transfer until the test completes it: the output
// transfers kept in flight, a lost one replaced at the next completion, and the maker's input format decoded
// only in whole blocks of what arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "FakeKernelDevice.h"
#include "HeldTransfers.h"
#include "IsocTestSupport.h"
#include "codecs/DmaCodecSets.h"
#include "devices/DeviceNames.h"
#include "engine/AudioInterruptRB.h"
#include "engine/VLDevice.h"
#include "frame/VlDriverSM.h"
#include "nt/IrpCancel.h"
#include "nt/Irql.h"
#include "testing/DeviceStack.h"

namespace {

using heldtest::LowerKernelDevice;

class VLDeviceInterruptStreamingTest : public isoctest::DriverPoolTest {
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
    mKernel.mInAnswer = {0x20};  // the CPLD byte: input frame width 16
    ChannelSettings& channels = mKernel.mSettings.mChannels;
    channels.setDefaults();
    channels.mSampleRate = 48000;
    channels.mInChannels = 16;
    channels.mOutChannels = 16;
    mBlock = VlDriverSM::create();
    ASSERT_NE(mBlock, nullptr);
    mDevice = new (std::nothrow) VLDevice(mBlock, u"\\Registry\\Test", &mKernel, 0);
    ASSERT_NE(mDevice, nullptr);
    ASSERT_EQ(mBlock->inputRing().init(&mBlock->shared().mInputRing, 16, 0, 48000, 0, AudioSMView::Positions::Private),
              Core::Result::Success);
    mDevice->rtsResetService();
  }

  void TearDown() override {
    mDevice->stopStreaming(0, "test");
    for (PIRP irp : takeAll()) {
      complete(irp, STATUS_CANCELLED);
    }
    mDevice->cancelInterruptTransfers(true);
    delete mDevice;
    VlDriverSM::term(mBlock);
    mIn.reset();
    mOut.reset();
    DriverPoolTest::TearDown();
  }

  // A bulk platform device at high speed: the maker's packet format over its interrupt pipes.
  void makerDevice() {
    const DeviceIdentity identity = identityOf(DeviceKeys::V01);
    mDevice->deviceDescriptor().idVendor = identity.idVendor;
    mDevice->deviceDescriptor().idProduct = identity.idProduct;
    mDevice->deviceDescriptor().bcdDevice = identity.bcdDevice;
    mDevice->setHighSpeed(1);
    // As a resume does: the output lead is watched over a second of frames.
    mDevice->frameDiffCounter().init(&mDevice->streamingParams().mStreamingOMax, 48000);
  }

  std::vector<PIRP> held() {
    std::lock_guard<std::mutex> hold(mLock);
    return mHeld;
  }
  std::vector<PIRP> takeAll() {
    std::lock_guard<std::mutex> hold(mLock);
    std::vector<PIRP> all;
    all.swap(mHeld);
    return all;
  }
  // The oldest held transfer of that direction, taken out of the list.
  PIRP takeOldest(UsbEndpoint* pipe) {
    std::lock_guard<std::mutex> hold(mLock);
    for (auto at = mHeld.begin(); at != mHeld.end(); ++at) {
      const auto* urb = static_cast<const _URB_BULK_OR_INTERRUPT_TRANSFER*>(
          IoGetCurrentIrpStackLocation(*at)->Parameters.Others.Argument1);
      if (urb != nullptr && urb->PipeHandle == pipe->pipeHandle()) {
        PIRP irp = *at;
        mHeld.erase(at);
        return irp;
      }
    }
    return nullptr;
  }
  std::size_t heldFor(UsbEndpoint* pipe) {
    std::lock_guard<std::mutex> hold(mLock);
    return static_cast<std::size_t>(std::count_if(mHeld.begin(), mHeld.end(), [pipe](PIRP irp) {
      const auto* urb = static_cast<const _URB_BULK_OR_INTERRUPT_TRANSFER*>(
          IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
      return urb != nullptr && urb->PipeHandle == pipe->pipeHandle();
    }));
  }
  // Completes at DISPATCH_LEVEL, as the USB stack does.
  void complete(PIRP irp, NTSTATUS status, ULONG bytes = 0xFFFFFFFF) {
    ASSERT_NE(irp, nullptr);
    auto* urb =
        static_cast<_URB_BULK_OR_INTERRUPT_TRANSFER*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    if (bytes != 0xFFFFFFFF && urb != nullptr) {
      urb->TransferBufferLength = bytes;
    }
    heldtest::completeAtDispatch(irp, status);
  }

  testkit::DeviceStack mStack{1};
  std::mutex mLock;
  std::vector<PIRP> mHeld;
  LowerKernelDevice mKernel;
  isoctest::EndpointPtr mIn = isoctest::makeEndpoint(0x86, 0x03, 1024, 1, reinterpret_cast<HANDLE>(0x8600));
  isoctest::EndpointPtr mOut = isoctest::makeEndpoint(0x02, 0x03, 512, 1, reinterpret_cast<HANDLE>(0x0200));
  VlDriverSM* mBlock = nullptr;
  VLDevice* mDevice = nullptr;
};

// Three output transfers stay in flight; one lost (cancelled, so not renewed) is replaced by two sends at the next
// completion.
TEST_F(VLDeviceInterruptStreamingTest, ALostOutputTransferIsReplacedAtTheNextCompletion) {
  makerDevice();
  mDevice->setPipe(VLDevice::StreamPipe::interruptOut, mOut.get());
  mDevice->interruptAudioRun(0);
  ASSERT_EQ(mDevice->isStreamingStarted(), 1) << machine::LogSink::instance().text();
  ASSERT_EQ(heldFor(mOut.get()), 3u) << "mStreamingOMax transfers";
  complete(takeOldest(mOut.get()), STATUS_SUCCESS);
  EXPECT_EQ(heldFor(mOut.get()), 3u) << "one completion, one send";
  complete(takeOldest(mOut.get()), STATUS_CANCELLED);
  EXPECT_EQ(heldFor(mOut.get()), 2u) << "a cancelled transfer is not renewed";
  complete(takeOldest(mOut.get()), STATUS_SUCCESS);
  EXPECT_EQ(heldFor(mOut.get()), 3u) << "two sends replace the lost one";
  EXPECT_TRUE(isoctest::logged("VLDevice::interruptOutEvent() - send one more irp\n"));
}

// 700 bytes received in the maker's format: one 512-byte block of 8 frames is decoded, the rest ignored.
TEST_F(VLDeviceInterruptStreamingTest, APartialInputBlockIsNotDecoded) {
  makerDevice();
  mDevice->setPipe(VLDevice::StreamPipe::interruptIn, mIn.get());
  mDevice->interruptAudioRun(0);
  ASSERT_EQ(mDevice->isStreamingStarted(), 1) << machine::LogSink::instance().text();
  ASSERT_EQ(heldFor(mIn.get()), 4u);
  complete(takeOldest(mIn.get()), STATUS_SUCCESS, 700);
  EXPECT_EQ(mBlock->inputRing().getWritePosition(), 8u);
  EXPECT_EQ(heldFor(mIn.get()), 4u) << "the input transfer is renewed";
}

}  // namespace
