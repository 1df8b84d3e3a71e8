// The bulk output service driven directly over two ready clients: an output transfer's blocks are filled only as
// far as every ready client has written, and completely once the transfer is done.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "FakeKernelDevice.h"
#include "codecs/DmaCodecSets.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "frame/KeFile.h"
#include "frame/VlDriverSM.h"
#include "machine/LogSink.h"
#include "machine/Process.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "nt/PoolAccounting.h"
#include "records/DeviceSettings.h"
#include "records/ModeSettings.h"
#include "testing/MachineThreads.h"
#include "testing/SoleOwner.h"
#include "testing/VirtualTime.h"

namespace {

using machine::Process;

// Two clients, each with its own ring, feed one output slot, and the test calls the service by
// hand so that it can check how many blocks each pass fills. The fixture builds the device,
// addClient makes a process with its ring and file, and clientWrites advances one ring. The test
// attaches the files, arms slot 0 and alternates writes with passes; the slot's block count and
// the device's read position advance together, 10 frames a block.
constexpr ULONG kFramesPerBlock = 10;

// block points into memory allocated from the address space of process, so it is dereferenced only
// inside runIn for that process. keFile is owned here, while file is released through the device's
// deleteFile.
struct Client {
  std::shared_ptr<Process> process = Process::create();
  ClientStreamSM* block = nullptr;
  std::unique_ptr<KeFile> keFile = std::make_unique<KeFile>();
  VLDeviceFile* file = nullptr;
};

class VLDeviceBulkServiceTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    machine::LogSink::instance().clear();
    initDmaCodecs(DmaCodecMode::kPortable);
    mBlock = VlDriverSM::create();
    ASSERT_NE(mBlock, nullptr);
    mDevice = new (std::nothrow) VLDevice(mBlock, u"\\Registry\\Test", &mKernelDevice, 0);
    ASSERT_NE(mDevice, nullptr);
    ChannelSettings& channels = mKernelDevice.mSettings.mChannels;
    channels.setDefaults();
    channels.mInChannels = 2;
    channels.mOutChannels = 2;
    ModeSettings mode;
    mDevice->prepareStreamingFormat(2, channels, mode, mKernelDevice.capabilities());
    mDevice->rtsResetService();
  }
  // Each file is deleted while its process still exists, and the process is dropped only once
  // awaitSoleOwner returns. The device goes before the block it was built on, and the pool check
  // follows all these releases.
  void TearDown() override {
    for (auto& client : mClients) {
      mDevice->deleteFile(client->file);
      testkit::awaitSoleOwner(client->process, "the client's process");
      client->process.reset();
    }
    mClients.clear();
    delete mDevice;
    VlDriverSM::term(mBlock);
    nt::verifyPoolReleased(mDriver);
  }

  // A client with its block attached; ready once the pending files are attached.
  Client& addClient() {
    // The client lives on the heap, so the returned reference stays valid when mClients grows for
    // the next one; the test holds two at once.
    auto client = std::make_unique<Client>();
    Client& c = *client;
    testkit::runIn(c.process, [&] {
      c.block = static_cast<ClientStreamSM*>(Process::current().addressSpace().allocate(sizeof(ClientStreamSM)));
      c.block->mTriggerFrames = 64;
      c.block->mAttachRequest = 1;
      nt::DriverScope scope(mDriver);
      c.keFile->captureCaller(ClientFileType::asioStream, false, true, true);
    });
    c.file = mDevice->createFile(c.keFile.get(), VLDeviceFile::kAsio, 0);
    EXPECT_NE(c.file, nullptr);
    // The record carries the address as two 32-bit halves, low one first: 0x123456000 goes as
    // 0x23456000 and 0x1.
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(c.block));
    const StreamInfoStruct record{1, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(address >> 32)};
    testkit::runIn(c.process, [&] {
      nt::DriverScope scope(mDriver);
      c.file->transmitStreamInfo(record, nullptr);
    });
    mClients.push_back(std::move(client));
    return c;
  }
  // The client writes frames of a constant stereo signal into its ring, from its own process.
  void clientWrites(Client& c, std::uint32_t frames) {
    const std::vector<std::int32_t> samples(std::size_t{frames} * 2, 0x1234);
    testkit::runIn(c.process, [&] {
      AudioSMView view;
      ASSERT_EQ(view.attach(&c.block->mRing), Core::Result::Success);
      view.writeFrames(samples.data(), nullptr, frames, 0, nullptr);
    });
  }
  ULONG processAtDispatch() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const ULONG filled = mDevice->rtsProcessBulkOut();
    KeLowerIrql(old);
    return filled;
  }

  nt::DriverId mDriver = nt::registerDriver("bulk service test", nullptr);
  nt::DriverScope mScope{mDriver};
  FakeKernelDevice mKernelDevice;
  VlDriverSM* mBlock = nullptr;
  VLDevice* mDevice = nullptr;
  std::vector<std::unique_ptr<Client>> mClients;
};

TEST_F(VLDeviceBulkServiceTest, OutputIsFilledOnlyAsFarAsEveryReadyClientWrote) {
  bool ok = false;
  mDevice->chooseDMAEncoder(ok);
  ASSERT_TRUE(ok);
  Client& slow = addClient();
  Client& fast = addClient();
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  mDevice->rtsAttachPendingFiles();
  KeLowerIrql(old);
  ASSERT_EQ(slow.file->isFileReady(), 1);
  clientWrites(slow, 25);
  clientWrites(fast, 100);
  BulkAudioRB& slot = mDevice->bulkOutSlot(0);
  slot.prepareOutBuffer();
  UCHAR control = 0;
  ASSERT_TRUE(slot.useForOutput(1, nullptr, control));

  // The slower client sets the limit: its 25 frames hold two whole blocks of 10, and the 5 left
  // over wait for its next write.
  EXPECT_EQ(processAtDispatch(), 2u) << "25 frames ahead: two blocks";
  EXPECT_EQ(slot.mProcessedBlockA, 2u);
  EXPECT_EQ(mDevice->outputReadPosition(), 2 * kFramesPerBlock);
  EXPECT_EQ(processAtDispatch(), 0u) << "5 frames ahead: less than a block";
  // slow now stands at 125 frames and fast at 100, so fast is the limit: 100 less the 20 already
  // read gives 8 blocks.
  clientWrites(slow, 100);
  EXPECT_EQ(processAtDispatch(), 8u) << "the other client is 80 frames ahead";
  EXPECT_EQ(slot.mProcessedBlockA, 10u);

  // The ten blocks have used up all 100 frames of fast, so the remaining ones get filled only
  // because a done slot no longer waits for client data.
  slot.setDone();
  EXPECT_EQ(processAtDispatch(), BulkAudioRB::kBlocks - 10);
  EXPECT_EQ(slot.mProcessedBlockA, BulkAudioRB::kBlocks);
  EXPECT_EQ(slot.submitSequence(), 0u) << "free for the next transfer";
  EXPECT_EQ(mDevice->outputReadPosition(), BulkAudioRB::kBlocks * kFramesPerBlock);
}

}  // namespace
