// The real-time work of one period as tarvusb does it: 16 channels at 96 kHz, high speed, 24-bit both ways.
// Input: the packets of the period (12 frames each, so 36 frames for a 32-frame period and 264 for 256) checked,
// decoded into the staging buffer and delivered into the input ring, then the attach and the period signal of
// the ready files. Output: the period's frames fetched from 4 attached clients in their own processes, mixed,
// clipped and encoded. Counters: x_memcpy against memcpy of the host samples moved (the input frames into the
// ring and the 4 client periods), and period_pct, the CPU time as a share of the period's duration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "BaselineRatio.h"
#include "BenchKernelDevice.h"
#include "PageBuffer.h"
#include "codecs/DmaCodecSets.h"
#include "devices/DeviceCapabilities.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "frame/KeFile.h"
#include "frame/VlDriverSM.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "records/DeviceSettings.h"
#include "records/ModeSettings.h"

namespace {

constexpr ULONG kRate = 96000;
constexpr ULONG kChannels = 16;
// High speed has 8000 microframes a second, so a packet carries 96000 / 8000 = 12 frames. A rate
// that is not a multiple of 8000 would be cut off here.
constexpr ULONG kFramesPerPacket = kRate / 8000;
constexpr int kClients = 4;

// Runs the body on a new thread of the given process and waits for it, so capturing the body by
// reference is sound. Code that needs a client's address space goes through here.
template <typename Body>
void runIn(const std::shared_ptr<machine::Process>& process, Body body) {
  auto thread = machine::Thread::start(process, [&body] {
    body();
    return 0u;
  });
  machine::wait(*thread, machine::kNoDeadline);
}

// One device streaming to 4 clients, each in its own process, whose rings always hold the next frames.
class PeriodRig {
 public:
  PeriodRig() {
    // The codec choice that DriverEntry makes.
    initDmaCodecs(DmaCodecMode::kAutomatic);
    ChannelSettings& channels = mKernelDevice.mSettings.mChannels;
    channels.setDefaults();
    channels.mSampleRate = kRate;
    channels.mInChannels = kChannels;
    channels.mOutChannels = kChannels;
    mBlock = VlDriverSM::create();
    mDevice = new (std::nothrow) VLDevice(mBlock, u"\\Registry\\Bench", &mKernelDevice, 0);
    mDevice->setHighSpeed(1);
    ModeSettings mode;
    mDevice->prepareStreamingFormat(2, channels, mode, mKernelDevice.capabilities());
    // The 3s are the bytes of a 24-bit sample in each direction. They must agree with
    // kWireFrameBytes in the benchmark, 16 * 3 = 48.
    mDevice->initFramePattern(kRate, 3, kChannels, 3, kChannels);
    mBlock->inputRing().init(&mBlock->shared().mInputRing, kChannels, 0, kRate, 0, AudioSMView::Positions::Private);
    for (int index = 0; index < kClients; ++index) {
      addClient();
    }
    KIRQL old;
    // The service calls run at DISPATCH_LEVEL, here as in the measurement. The level is lowered
    // before the next runIn, because a thread must not block while it is raised.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    mDevice->rtsAttachPendingFiles();
    KeLowerIrql(old);
    for (Client& client : mClients) {
      runIn(client.process, [&] {
        AudioSMView view;
        view.attach(&client.block->mRing);
        // One full ring of samples: the client writes once, and later periods read the same frames
        // again as the position wraps.
        std::vector<std::int32_t> samples(std::size_t{view.geometry().mRingFrames} * kChannels);
        for (std::size_t i = 0; i < samples.size(); ++i) {
          // Spreads the samples over the full 24-bit range, -8388608 to 8388607. The low 24 bits
          // of the product are shifted down by half the range: index 0 gives -8388608, index 1
          // gives 3635633 - 8388608 = -4752975.
          samples[i] = static_cast<std::int32_t>((i * 2654435761u) & 0xFFFFFF) - 0x800000;
        }
        view.writeFrames(samples.data(), nullptr, view.geometry().mRingFrames, 0, nullptr);
        // Far ahead: the service never finds a frame missing.
        view.setWritePosition(1u << 30);
      });
    }
  }
  // Tears down in reverse: the files belong to the device, and the device was built on the block,
  // so the block goes last.
  ~PeriodRig() {
    for (Client& client : mClients) {
      mDevice->deleteFile(client.file);
    }
    delete mDevice;
    VlDriverSM::term(mBlock);
  }
  PeriodRig(const PeriodRig&) = delete;
  PeriodRig& operator=(const PeriodRig&) = delete;

  VLDevice& device() { return *mDevice; }
  // A file that was not created counts as not ready, so the benchmark stops with an error instead
  // of timing a service with fewer clients.
  bool allReady() const {
    for (const Client& client : mClients) {
      if (client.file == nullptr || client.file->isFileReady() == 0) {
        return false;
      }
    }
    return true;
  }

 private:
  struct Client {
    std::shared_ptr<machine::Process> process = machine::Process::create();
    ClientStreamSM* block = nullptr;
    // On the heap so that its address stays the same when mClients grows and moves its elements;
    // the device is given that pointer in createFile.
    std::unique_ptr<KeFile> keFile = std::make_unique<KeFile>();
    VLDeviceFile* file = nullptr;
  };

  void addClient() {
    // This reference holds only until the next emplace_back, so nothing may keep it beyond this
    // call.
    Client& client = mClients.emplace_back();
    // The block is allocated through Process::current(), so this must run on a thread of the
    // client's process. The pointer it yields belongs to that address space.
    runIn(client.process, [&] {
      client.block =
          static_cast<ClientStreamSM*>(machine::Process::current().addressSpace().allocate(sizeof(ClientStreamSM)));
      client.block->mTriggerFrames = 1u << 20;
      client.block->mAttachRequest = 1;
      nt::DriverScope scope(mDriver);
      client.keFile->captureCaller(ClientFileType::asioStream, false, true, true);
    });
    client.file = mDevice->createFile(client.keFile.get(), VLDeviceFile::kAsio, 0);
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(client.block));
    // The record carries the address as two 32-bit halves, low half first: 0x00007F1234567000
    // becomes 0x34567000 and 0x00007F12.
    const StreamInfoStruct record{1, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(address >> 32)};
    runIn(client.process, [&] {
      nt::DriverScope scope(mDriver);
      client.file->transmitStreamInfo(record, nullptr);
    });
  }

  nt::DriverId mDriver = nt::registerDriver("real-time service benchmark", nullptr);
  // Declared before mKernelDevice, so the scope is open while the kernel device and the rest of
  // the rig are built and closes only after they are destroyed.
  nt::DriverScope mScope{mDriver};
  BenchKernelDevice mKernelDevice;
  VlDriverSM* mBlock = nullptr;
  VLDevice* mDevice = nullptr;
  std::vector<Client> mClients;
};

void BM_RealTimePeriod(benchmark::State& state) {
  const auto periodFrames = static_cast<ULONG>(state.range(0));
  // Rounded up to whole packets, so the input covers at least the period: 32 frames take (32 + 11)
  // / 12 = 3 packets, 256 take 22.
  const ULONG packets = (periodFrames + kFramesPerPacket - 1) / kFramesPerPacket;
  const ULONG inputFrames = packets * kFramesPerPacket;
  constexpr ULONG kWireFrameBytes = kChannels * 3;
  PeriodRig rig;
  if (!rig.allReady()) {
    state.SkipWithError("the clients did not attach");
    return;
  }
  PageBuffer<UCHAR> input(std::size_t{packets} * VLIsocRB::kPacketSlotBytes);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<UCHAR>(i * 131);
  }
  PageBuffer<UCHAR> output(std::size_t{periodFrames} * kWireFrameBytes);
  const std::size_t hostBytes = std::size_t{kChannels} * sizeof(std::int32_t);
  // Holds the input frames followed by one period per client. For a 32-frame period that is (36 +
  // 4 * 32) * 16 = 2624 samples.
  PageBuffer<std::int32_t> copySource(std::size_t{inputFrames + kClients * periodFrames} * kChannels);
  PageBuffer<std::int32_t> copyDestination(copySource.size());
  VLDevice& device = rig.device();
  double periodWorkSeconds = 0;
  KIRQL old;
  // Raised once around the whole measurement, so that changing the level is not part of the timed
  // work. The return for missing clients comes before it and has nothing to undo.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  runAgainstBaseline(
      state, "memcpy",
      [&] {
        // This clock covers the service alone, without the memcpy baseline, and feeds period_pct.
        const auto start = std::chrono::steady_clock::now();
        IsocPacketList list;
        list.mpBuffer = input.data();
        list.mBufferBytes = static_cast<ULONG>(input.size());
        list.mSlotBytes = VLIsocRB::kPacketSlotBytes;
        list.mCount = packets;
        for (ULONG p = 0; p < packets; ++p) {
          // Each packet starts at its own slot but fills only 12 * 48 = 576 bytes of it.
          list.mPackets[p] = {p * VLIsocRB::kPacketSlotBytes, kFramesPerPacket * kWireFrameBytes};
        }
        device.rtsIsocInputRegular(list);
        device.rtsAttachPendingFiles();
        device.rtsUpdateStreamingParams();
        device.rtsProduceOutput(output.data(), static_cast<ULONG>(output.size()), periodFrames);
        benchmark::DoNotOptimize(output.data());
        periodWorkSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      },
      [&] {
        std::memcpy(copyDestination.data(), copySource.data(), std::size_t{inputFrames} * hostBytes);
        for (int client = 0; client < kClients; ++client) {
          // The client periods follow the input frames: with 32-frame periods, client 1 starts at
          // sample (36 + 32) * 16 = 1088.
          const std::size_t at = (inputFrames + std::size_t(client) * periodFrames) * kChannels;
          std::memcpy(copyDestination.data() + at, copySource.data() + at, std::size_t{periodFrames} * hostBytes);
          // Makes the compiler treat the copied memory as read, so it cannot drop or merge the
          // copies.
          benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(copyDestination.data());
      });
  KeLowerIrql(old);
  const double periodSeconds = static_cast<double>(periodFrames) / kRate;
  // Falls back to 1 so that a run without iterations does not divide by zero.
  const double iterations = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1;
  // A 32-frame period lasts 333 us, so 10 us of work per iteration would show as 3 percent.
  state.counters["period_pct"] = 100.0 * periodWorkSeconds / iterations / periodSeconds;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * periodFrames);
}
BENCHMARK(BM_RealTimePeriod)->Arg(32)->Arg(256)->UseManualTime();

}  // namespace
