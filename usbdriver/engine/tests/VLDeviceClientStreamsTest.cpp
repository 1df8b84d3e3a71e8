// Client streams: attach and detach records with blocks in client processes, the attach at a period boundary, the
// period signal, detaching all files but one, and clients that rewrite their blocks or go while passes run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DeviceModelTest.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "frame/KeFile.h"
#include "frame/VlDriverSM.h"
#include "kernel/ClientOutputMixer.h"
#include "machine/LogSink.h"
#include "machine/Process.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "nt/PoolAccounting.h"
#include "platform/Layout.h"
#include "testing/MachineThreads.h"
#include "testing/SoleOwner.h"
#include "testing/VirtualTime.h"
#include "win32/HandleDuplication.h"
#include "win32/Handles.h"
#include "win32/Synchronization.h"
#include "win32/Threads.h"

namespace {

using machine::Process;

// A stream client: its process, its output block there, its open's KeFile with a registered audio event, and
// the device's file for it.
struct Client {
  std::shared_ptr<Process> process = Process::create();
  ClientStreamSM* block = nullptr;
  std::unique_ptr<KeFile> keFile = std::make_unique<KeFile>();
  HANDLE event = nullptr;
  VLDeviceFile* file = nullptr;
};

class VLDeviceClientStreamsTest : public DeviceModelTest {
 protected:
  VLDeviceClientStreamsTest() : DeviceModelTest("client streams test") {}

  void TearDown() override {
    for (auto& client : mClients) {
      mDevice->deleteFile(client->file);
      endProcess(client->process);
    }
    mClients.clear();
    DeviceModelTest::TearDown();
  }

  // A client whose block holds trigger frames, a cursor of garbage and no attach request, with its audio event
  // registered on a stream file.
  Client& addClient(std::uint32_t triggerFrames = 256) {
    auto client = std::make_unique<Client>();
    Client& c = *client;
    testkit::runIn(c.process, [&] {
      c.block = static_cast<ClientStreamSM*>(Process::current().addressSpace().allocate(sizeof(ClientStreamSM)));
      c.block->mTriggerFrames = triggerFrames;
      c.block->mReadCursor = 12345;
      c.block->mAttachRequest = 0;
      c.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      nt::DriverScope scope(mDriver);
      c.keFile->captureCaller(ClientFileType::asioStream, false, true, true);
    });
    c.file = mDevice->createFile(c.keFile.get(), VLDeviceFile::kAsio, 0);
    EXPECT_NE(c.file, nullptr);
    mClients.push_back(std::move(client));
    return c;
  }

  // Registers a thread of the client with its event, as the client does after its attach record (which closes the
  // registrations of the file).
  void registerAudio(Client& c) {
    testkit::runIn(c.process, [&] {
      HANDLE thread = nullptr;
      ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS));
      nt::DriverScope scope(mDriver);
      EXPECT_EQ(c.keFile->registerAudioClient(thread, c.event), STATUS_SUCCESS);
      // The registration holds the thread; a handle left would keep the process alive through it.
      CloseHandle(thread);
    });
  }

  // Sends a record from the client's thread, as its request would.
  void transmit(Client& c, std::uint32_t run, std::uint64_t value) {
    const StreamInfoStruct record{run, static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
    testkit::runIn(c.process, [&] {
      nt::DriverScope scope(mDriver);
      c.file->transmitStreamInfo(record, nullptr);
    });
  }
  void attach(Client& c) { transmit(c, 1, reinterpret_cast<std::uintptr_t>(c.block)); }

  // A word of the client's block, read or written by the client.
  template <typename T>
  T clientRead(Client& c, const T& word) {
    T value{};
    testkit::runIn(c.process, [&] { value = *static_cast<const volatile T*>(&word); });
    return value;
  }
  void askForAttach(Client& c) {
    testkit::runIn(c.process, [&] { c.block->mAttachRequest = 1; });
  }
  bool wasSignalled(Client& c) {
    bool signalled = false;
    testkit::runIn(c.process, [&] { signalled = WaitForSingleObject(c.event, 0) == WAIT_OBJECT_0; });
    return signalled;
  }

  // One period at DISPATCH_LEVEL: frames more input, the attach of waiting files, the signal.
  void period(std::uint32_t frames) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    mBlock->inputRing().writeSilence(frames, 0);
    mDevice->rtsAttachPendingFiles();
    mDevice->rtsSignalReadyFiles(mBlock->inputRing());
    KeLowerIrql(old);
  }

  static void endProcess(std::shared_ptr<Process>& process) {
    testkit::awaitSoleOwner(process, "the process");
    process.reset();
  }

  std::vector<std::unique_ptr<Client>> mClients;
};

TEST_F(VLDeviceClientStreamsTest, AnAttachedFileWaitsForItsClientThenAttachesAtThePeriodBoundary) {
  Client& c = addClient();
  attach(c);
  EXPECT_EQ(mDevice->attachedClientCount(), 1);
  EXPECT_TRUE(mDevice->attachedClients().contains(c.file));
  EXPECT_TRUE(c.file->hasBlock());
  EXPECT_EQ(clientRead(c, c.block->mReadCursor), -1);
  EXPECT_EQ(clientRead(c, c.block->mRing.nChannels), 2u);
  EXPECT_EQ(c.file->isFileReady(), 0);

  period(256);
  EXPECT_EQ(c.file->isFileReady(), 0) << "no attach request yet";
  EXPECT_EQ(mDevice->isAttachPending(), 1);
  askForAttach(c);
  period(256);
  EXPECT_EQ(c.file->isFileReady(), 1);
  EXPECT_EQ(mDevice->isAttachPending(), 0);
  EXPECT_EQ(clientRead(c, c.block->mReadCursor), 512);
  EXPECT_EQ(clientRead(c, c.block->mRing.mWritePosition), 512u);
  EXPECT_EQ(count("VLDeviceFile::rtsAttach rtsFramePosIn:512 mTriggerFrames:256\n"), 1u);
  EXPECT_EQ(count("Found File to attach\n"), 1u);

  transmit(c, 0, 0);
  EXPECT_EQ(c.file->isFileReady(), 0);
  EXPECT_FALSE(c.file->hasBlock());
  EXPECT_EQ(mDevice->attachedClientCount(), 0);
  EXPECT_FALSE(mDevice->attachedClients().contains(c.file));
  EXPECT_EQ(c.process->addressSpace().lockedPages(), 0u);
}

// Only a user range of the sending process that holds a whole block is mapped; no other record becomes ready.
TEST_F(VLDeviceClientStreamsTest, RecordsWithoutAUsableBlockEnterTheListButNeverBecomeReady) {
  static ClientStreamSM kernelBlock;
  Client& c = addClient();
  struct Case {
    const char* name;
    std::uintptr_t address;
  };
  const Case cases[] = {
      {"no address", 0},
      {"a kernel address", reinterpret_cast<std::uintptr_t>(&kernelBlock)},
      {"a block running past its range", reinterpret_cast<std::uintptr_t>(c.block) + 4096},
      {"a block off its alignment, within its range", reinterpret_cast<std::uintptr_t>(c.block) + 1},
      {"another process's block", 0},
  };
  Client& other = addClient();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::uintptr_t address = std::string(test.name) == "another process's block"
                                       ? reinterpret_cast<std::uintptr_t>(other.block)
                                       : test.address;
    transmit(c, 1, address);
    EXPECT_TRUE(mDevice->attachedClients().contains(c.file));
    EXPECT_FALSE(c.file->hasBlock());
    askForAttach(c);
    period(64);
    EXPECT_EQ(c.file->isFileReady(), 0);
    EXPECT_EQ(mDevice->isAttachPending(), 1);
  }
  // The first record starts the stream, whose resume synchronises the attached file once more.
  EXPECT_EQ(count("VLDeviceFile::setSynchronized - pXSharedMemory is NULL\n"), std::size(cases) + 1);
  EXPECT_EQ(c.process->addressSpace().lockedPages(), 0u);
}

// A 64-bit driver takes all 64 bits of the record's address, a 32-bit one the low half.
TEST_F(VLDeviceClientStreamsTest, TheRecordsAddressIsAsWideAsTheDriversAddresses) {
  Client& c = addClient();
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(c.block));
  transmit(c, 1, address ^ (std::uint64_t{1} << 40));
  EXPECT_EQ(c.file->hasBlock(), layout::is32Bit);
  transmit(c, 1, address);
  EXPECT_TRUE(c.file->hasBlock());
}

TEST_F(VLDeviceClientStreamsTest, ADetachRecordWithAnAddressLeavesThatBlockMappedButNotAttached) {
  Client& c = addClient();
  attach(c);
  transmit(c, 0, reinterpret_cast<std::uintptr_t>(c.block));
  EXPECT_FALSE(mDevice->attachedClients().contains(c.file));
  EXPECT_GT(c.process->addressSpace().lockedPages(), 0u);
  EXPECT_FALSE(c.file->hasBlock()) << "mapped, not synchronised";
  mDevice->deleteFile(c.file);
  c.file = nullptr;
  EXPECT_EQ(c.process->addressSpace().lockedPages(), 0u);
}

// Two clients in two processes, trigger 256 and 512: each is signalled in every period in which its unread input
// reaches its trigger, a lagging one again and again until it catches up.
TEST_F(VLDeviceClientStreamsTest, ThePeriodSignalReachesEachClientByItsOwnLag) {
  Client& fast = addClient(256);
  Client& slow = addClient(512);
  for (Client* c : {&fast, &slow}) {
    attach(*c);
    registerAudio(*c);
    askForAttach(*c);
  }
  period(0);
  ASSERT_EQ(fast.file->isFileReady(), 1);
  ASSERT_EQ(slow.file->isFileReady(), 1);
  struct Step {
    std::uint32_t frames;   // more input this period
    std::int32_t fastRead;  // frames the fast client has read since its attach
    bool fastSignalled;
    bool slowSignalled;
  };
  const Step steps[] = {
      {100, 0, false, false}, {156, 0, true, false}, {44, 0, true, false},
      {0, 45, false, false},  {212, 45, true, true}, {0, 300, false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.frames);
    testkit::runIn(fast.process, [&] { fast.block->mReadCursor = step.fastRead; });
    period(step.frames);
    EXPECT_EQ(wasSignalled(fast), step.fastSignalled);
    EXPECT_EQ(wasSignalled(slow), step.slowSignalled);
  }
}

TEST_F(VLDeviceClientStreamsTest, DetachingOtherFilesKeepsOnlyTheOneGiven) {
  struct Case {
    int keep;  // index of the file kept, -1 for none
  };
  for (const Case test : {Case{0}, Case{1}, Case{2}, Case{-1}}) {
    SCOPED_TRACE(test.keep);
    std::vector<Client*> clients;
    for (int index = 0; index < 3; ++index) {
      clients.push_back(&addClient());
      attach(*clients.back());
    }
    VLDeviceFile* keep = test.keep >= 0 ? clients[static_cast<std::size_t>(test.keep)]->file : nullptr;
    mDevice->detachOtherFiles(keep);
    for (Client* c : clients) {
      EXPECT_EQ(mDevice->attachedClients().contains(c->file), c->file == keep);
      EXPECT_EQ(c->file->hasBlock(), c->file == keep);
    }
    EXPECT_EQ(mDevice->attachedClientCount(), keep != nullptr ? 1 : 0);
    mDevice->detachOtherFiles(nullptr);
  }
}

TEST_F(VLDeviceClientStreamsTest, AResumeSynchronisesReadyFilesAgainAndTheyAttachAtTheNextPass) {
  Client& c = addClient();
  attach(c);
  askForAttach(c);
  period(300);
  ASSERT_EQ(c.file->isFileReady(), 1);
  mDevice->resynchronizeAttachedFiles();
  EXPECT_EQ(c.file->isFileReady(), 0);
  EXPECT_EQ(clientRead(c, c.block->mReadCursor), -1);
  EXPECT_EQ(mDevice->isAttachPending(), 1);
  period(10);
  EXPECT_EQ(c.file->isFileReady(), 1);
  EXPECT_EQ(clientRead(c, c.block->mReadCursor), 310);
}

// The output read: at most the ring's frames, the rest of a copied destination and copied mono destinations
// silence, nothing for another channel count, and frames the client has not written counted as underruns.
TEST_F(VLDeviceClientStreamsTest, AnOutputReadStaysInsideTheRingAndTheDestination) {
  Client& c = addClient();
  attach(c);
  askForAttach(c);
  period(0);
  std::uint32_t ringFrames = 0;
  {
    VLDeviceFile::RingUse use(*c.file);
    ASSERT_TRUE(use);
    ringFrames = use.ring().geometry().mRingFrames;
  }
  const std::uint32_t frames = ringFrames + 100;
  std::vector<std::int32_t> samples(std::size_t{frames} * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int32_t>(i + 1);
  }
  testkit::runIn(c.process, [&] {
    AudioSMView view;
    ASSERT_EQ(view.attach(&c.block->mRing), Core::Result::Success);
    view.writeFrames(samples.data(), nullptr, ringFrames, 0, nullptr);
  });

  std::vector<std::int32_t> destination(samples.size(), -7);
  std::vector<std::int32_t> mono(frames, -7);
  std::int32_t* monoDestinations[VLDeviceFile::kMonoChannels] = {mono.data()};
  EXPECT_FALSE(c.file->readOutput(destination.data(), nullptr, 0, 16, 4, copyingWith(copySamples), nullptr));
  EXPECT_EQ(destination.front(), -7) << "another channel count reads nothing";
  ASSERT_TRUE(
      c.file->readOutput(destination.data(), monoDestinations, 0, frames, 2, copyingWith(copySamples), nullptr));
  EXPECT_TRUE(std::equal(destination.begin(), destination.begin() + static_cast<std::ptrdiff_t>(ringFrames) * 2,
                         samples.begin()));
  EXPECT_TRUE(std::all_of(destination.begin() + static_cast<std::ptrdiff_t>(ringFrames) * 2, destination.end(),
                          [](std::int32_t sample) { return sample == 0; }));
  EXPECT_TRUE(std::all_of(mono.begin(), mono.end(), [](std::int32_t sample) { return sample == 0; }));
  EXPECT_EQ(clientRead(c, c.block->mUnderrunCounter), 0);

  ASSERT_TRUE(
      c.file->readOutput(destination.data(), nullptr, ringFrames - 10, 30, 2, copyingWith(copySamples), nullptr));
  EXPECT_EQ(clientRead(c, c.block->mUnderrunCounter), 20) << "20 frames past what the client wrote";
}

// A client that rewrites every geometry word, position and count of its block while the kernel reads it: the
// kernel's view keeps its geometry, nothing faults, and the other client's output arrives exact.
TEST_F(VLDeviceClientStreamsTest, AHostileClientRewritingItsBlockChangesNothingTheKernelUses) {
  Client& hostile = addClient();
  Client& honest = addClient();
  for (Client* c : {&hostile, &honest}) {
    attach(*c);
    askForAttach(*c);
  }
  period(0);
  ASSERT_EQ(honest.file->isFileReady(), 1);
  const AudioSMGeometry before = [&] {
    VLDeviceFile::RingUse use(*hostile.file);
    return use.ring().geometry();
  }();

  constexpr std::uint32_t kFrames = 128;
  std::vector<std::int32_t> ramp(kFrames * 2);
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    ramp[i] = static_cast<std::int32_t>(i * 3 + 1);
  }
  testkit::runIn(honest.process, [&] {
    AudioSMView view;
    ASSERT_EQ(view.attach(&honest.block->mRing), Core::Result::Success);
    view.writeFrames(ramp.data(), nullptr, kFrames, 0, nullptr);
  });

  std::atomic<bool> done{false};
  auto rewriter = machine::Thread::start(hostile.process, [&]() -> std::uint32_t {
    std::uint32_t garbage = 0x9E3779B9;
    while (!done) {
      AudioSM& ring = hostile.block->mRing;
      for (std::uint32_t* word : {&ring.nChannels, &ring.mRingFrames, &ring.mChannelBytes, &ring.mFrameBytes,
                                  &ring.mExtraBytes, &ring.mExtraRingOffset, &ring.mRingBytes, &ring.mWritePosition,
                                  &ring.mWriteOffset, &hostile.block->mTriggerFrames, &hostile.block->mAttachRequest}) {
        garbage = garbage * 1664525u + 1013904223u;
        *static_cast<volatile std::uint32_t*>(word) = garbage;
      }
      hostile.block->mReadCursor = static_cast<std::int32_t>(garbage);
    }
    return 0;
  });
  std::vector<std::int32_t> mixed(kFrames * 2);
  for (int pass = 0; pass < 200; ++pass) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    mixClientOutputsUnclipped(mDevice->attachedClients(), mixed.data(), 0, kFrames, 2);
    mDevice->rtsSignalReadyFiles(mBlock->inputRing());
    KeLowerIrql(old);
    std::vector<std::int32_t> honestOnly(kFrames * 2);
    ASSERT_TRUE(honest.file->readOutput(honestOnly.data(), nullptr, 0, kFrames, 2, copyingWith(copySamples), nullptr));
    EXPECT_EQ(honestOnly, ramp);
  }
  done = true;
  testkit::join(*rewriter);
  VLDeviceFile::RingUse use(*hostile.file);
  ASSERT_TRUE(use);
  EXPECT_EQ(use.ring().geometry(), before);
}

// Passes at DISPATCH_LEVEL on another thread while files come, attach and go: a pass never reads a file after
// its deletion (the sanitizer build catches a read of freed memory). A file that stays attached keeps the stream
// started, so that no start resets the input ring under the passes, as none does while the stream runs.
TEST_F(VLDeviceClientStreamsTest, AFileDeletedWhilePassesRunIsNeverReadAfterItGoes) {
  Client& keeper = addClient();
  attach(keeper);
  askForAttach(keeper);
  Client& c = addClient();
  std::atomic<bool> done{false};
  auto passes = testkit::startMachineThread([&] {
    std::vector<std::int32_t> mixed(64 * 2);
    while (!done) {
      KIRQL old;
      KeRaiseIrql(DISPATCH_LEVEL, &old);
      mDevice->rtsAttachPendingFiles();
      mixClientOutputs(mDevice->attachedClients(), mixed.data(), nullptr, 0, 64, 2, nullptr, nullptr);
      mDevice->rtsSignalReadyFiles(mBlock->inputRing());
      KeLowerIrql(old);
    }
    return 0u;
  });
  askForAttach(c);
  for (int round = 0; round < 30; ++round) {
    attach(c);
    mDevice->deleteFile(c.file);
    c.file = mDevice->createFile(c.keFile.get(), VLDeviceFile::kAsio, 0);
    ASSERT_NE(c.file, nullptr);
  }
  done = true;
  testkit::join(*passes);
  EXPECT_EQ(mDevice->attachedClientCount(), 1);
  EXPECT_EQ(keeper.file->isFileReady(), 1);
  EXPECT_EQ(c.process->addressSpace().lockedPages(), 0u);
}

}  // namespace

TEST_F(VLDeviceClientStreamsTest, AnUnpluggedDeviceReleasesEveryBlockAndKeepsTheFilesOpen) {
  Client& first = addClient();
  Client& second = addClient();
  attach(first);
  attach(second);
  askForAttach(first);
  period(256);
  ASSERT_NE(first.file->isFileReady(), 0);
  mDevice->deviceUnplugged();
  for (Client* c : {&first, &second}) {
    EXPECT_FALSE(c->file->hasBlock());
    EXPECT_EQ(c->file->isFileReady(), 0);
    EXPECT_TRUE(mDevice->isClientFile(c->file)) << "closed by its client, not by the unplug";
  }
  period(256);
  EXPECT_FALSE(wasSignalled(first));
}
