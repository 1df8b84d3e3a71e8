// The "bulk audio" service of one period at the widest bulk stream: 32 input channels (frame width 32, 4 frames
// a block) and 16 output channels at 96 kHz, a 256-frame period: 64 input blocks decoded and delivered into the
// input ring, 26 output blocks mixed (no client: silence) and encoded. Counter x_memcpy: the service's time over
// a memcpy of the host samples it moves.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>

#include "BenchKernelDevice.h"
#include "PageBuffer.h"
#include "codecs/DmaCodecSets.h"
#include "devices/DeviceCapabilities.h"
#include "devices/DeviceNames.h"
#include "engine/KernelDeviceLink.h"
#include "engine/UsbEndpoint.h"
#include "engine/VLDevice.h"
#include "frame/VlDriverSM.h"
#include "kernel/ByteReader.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "records/DeviceSettings.h"
#include "usbspec/UsbDescriptors.h"

namespace {

constexpr ULONG kRate = 96000;
constexpr ULONG kInChannels = 32;
constexpr ULONG kOutChannels = 16;
constexpr ULONG kPeriodFrames = 256;
// 256 / 4 = 64 input blocks. The output count rounds up, (256 + 9) / 10 = 26 blocks, which hold
// 260 frames, because 25 blocks would leave 6 frames of the period out.
constexpr ULONG kInBlocks = kPeriodFrames / 4;
constexpr ULONG kOutBlocks = (kPeriodFrames + 9) / 10;

// Builds an endpoint by parsing a hand-made descriptor: attribute 0x02 is bulk, and the
// little-endian bytes 0x00, 0x02 give a packet size of 512. The caller owns the result; the rig
// releases it with destroyAndDelete.
UsbEndpoint* bulkEndpoint(UCHAR address, HANDLE handle) {
  const UCHAR bytes[7] = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, address, 0x02, 0x00, 0x02, 0};
  ByteReader reader(bytes, sizeof bytes);
  auto* endpoint = new UsbEndpoint(nullptr);
  endpoint->parse(reader);
  endpoint->setPipeHandle(handle);
  return endpoint;
}

// A started bulk stream whose first input slot has its first kInBlocks blocks received, and one output slot.
class BulkRig {
 public:
  BulkRig() {
    initDmaCodecs(DmaCodecMode::kAutomatic);
    // These settings are written before the VLDevice is created on top of this kernel device.
    ChannelSettings& channels = mKernelDevice.mSettings.mChannels;
    channels.setDefaults();
    channels.mSampleRate = kRate;
    channels.mInChannels = kInChannels;
    channels.mOutChannels = kOutChannels;
    mBlock = VlDriverSM::create();
    mDevice = new (std::nothrow) VLDevice(mBlock, u"\\Registry\\Bench", &mKernelDevice, 0);
    // The identity is set by hand because the bench kernel device answers descriptor reads without
    // filling anything in.
    const DeviceIdentity identity = identityOf(DeviceKeys::V01);
    mDevice->deviceDescriptor().idVendor = identity.idVendor;
    mDevice->deviceDescriptor().idProduct = identity.idProduct;
    mDevice->setPipe(VLDevice::StreamPipe::bulkIn, mIn);
    mDevice->setPipe(VLDevice::StreamPipe::bulkOut, mOut);
    mBlock->inputRing().init(&mBlock->shared().mInputRing, kInChannels, 0, kRate, 0, AudioSMView::Positions::Private);
    mDevice->rtsResetService();
    mDevice->bulkAudioRun(0);
    BulkAudioRB& input = mDevice->bulkInSlot(0);
    // Blocks 0 to 63 get a 0x5A pattern and a zero mark byte; later blocks are zeroed up to the
    // mark, and their mark stays as it was. If the slot has no buffer the loop does nothing.
    for (ULONG block = 0; block < BulkAudioRB::kBlocks && input.data() != nullptr; ++block) {
      std::memset(input.block(block), block < kInBlocks ? 0x5A : 0, BulkAudioRB::kFillMarkOffset);
      if (block < kInBlocks) {
        input.block(block)[BulkAudioRB::kFillMarkOffset] = 0;
      }
    }
    // Releases the output slots after the start, so that arm() can claim slot 0.
    for (ULONG slot = 0; slot < VLDevice::kBulkSlots; ++slot) {
      mDevice->bulkOutSlot(slot).freeForSubmission();
      mDevice->bulkOutSlot(slot).clearInFlightSequence();
    }
  }
  // Streaming stops before anything is freed. The device goes before the block and the endpoints,
  // since it was given pointers to all of them.
  ~BulkRig() {
    mDevice->stopStreaming(0, "bench");
    delete mDevice;
    VlDriverSM::term(mBlock);
    mIn->destroyAndDelete(1);
    mOut->destroyAndDelete(1);
  }
  // The rig owns raw pointers, so a copy would free them twice.
  BulkRig(const BulkRig&) = delete;
  BulkRig& operator=(const BulkRig&) = delete;

  bool ready() const { return mDevice->isStreamingStarted() != 0 && mDevice->bulkInSlot(0).submitSequence() == 1; }
  // The period's blocks: the input slot from its start, an output slot completed with kOutBlocks left to fill.
  void arm() {
    // Rewinding the index makes the service decode the same 64 blocks again in every iteration.
    mDevice->bulkInSlot(0).mProcessedBlockA = 0;
    BulkAudioRB& output = mDevice->bulkOutSlot(0);
    UCHAR control = 0;
    output.clearInFlightSequence();
    // Each claim uses a new sequence number, the first being 101. If the claim is refused the slot
    // is not prepared, and the block counts checked in the benchmark loop are what can reveal it.
    if (output.useForOutput(++mSequence, nullptr, control)) {
      output.unuse();
      output.setDone();
      // Starting 26 blocks before the end leaves exactly one period for the service to fill.
      output.mProcessedBlockA = BulkAudioRB::kBlocks - kOutBlocks;
    }
  }
  VLDevice& device() { return *mDevice; }

 private:
  // Members are initialised in this order: the scope needs the driver id, and the endpoints must
  // exist before the constructor body hands them to the device.
  nt::DriverId mDriver = nt::registerDriver("bulk service benchmark", nullptr);
  nt::DriverScope mScope{mDriver};
  BenchKernelDevice mKernelDevice;
  UsbEndpoint* mIn = bulkEndpoint(0x86, reinterpret_cast<HANDLE>(0x8600));
  UsbEndpoint* mOut = bulkEndpoint(0x02, reinterpret_cast<HANDLE>(0x0200));
  VlDriverSM* mBlock = nullptr;
  VLDevice* mDevice = nullptr;
  ULONG mSequence = 100;
};

// The timing loop is written out here because runAgainstBaseline has no untimed step, and arm()
// must stay outside the clock.
void BM_BulkServicePeriod(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  BulkRig rig;
  if (!rig.ready()) {
    state.SkipWithError("the bulk stream did not start");
    return;
  }
  // Input gives 64 * 4 * 32 = 8192 samples and output 26 * 10 * 16 = 4160, so the baseline copies
  // 12352 samples.
  const std::size_t samples = std::size_t{kInBlocks} * 4 * kInChannels + std::size_t{kOutBlocks} * 10 * kOutChannels;
  PageBuffer<std::int32_t> source(samples);
  PageBuffer<std::int32_t> destination(samples);
  double measured = 0;
  double baseline = 0;
  KIRQL old;
  // The level is raised once around the whole loop. The way out after a failure is a break, not a
  // return, so that the level is lowered again before the rig is destroyed.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  for (auto _ : state) {
    rig.arm();
    const auto start = Clock::now();
    const ULONG in = rig.device().rtsProcessBulkIn();
    const ULONG out = rig.device().rtsProcessBulkOut();
    benchmark::ClobberMemory();
    const auto middle = Clock::now();
    std::memcpy(destination.data(), source.data(), samples * sizeof(std::int32_t));
    benchmark::ClobberMemory();
    const auto end = Clock::now();
    // A pass that moved fewer blocks would look faster than it is, so a wrong count ends the run.
    if (in != kInBlocks || out != kOutBlocks) {
      state.SkipWithError("the service did not take the period's blocks");
      break;
    }
    const double seconds = std::chrono::duration<double>(middle - start).count();
    measured += seconds;
    baseline += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(seconds);
  }
  KeLowerIrql(old);
  state.counters["x_memcpy"] = baseline > 0 ? measured / baseline : 0;
  // Items here are frames, not samples: 256 per iteration.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPeriodFrames);
}
BENCHMARK(BM_BulkServicePeriod)->UseManualTime();

}  // namespace
