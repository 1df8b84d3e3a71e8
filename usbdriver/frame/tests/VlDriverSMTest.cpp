/*
 * Tests a memory block that a driver shares with client processes. A client's path is the same
 * throughout: fileCreate gives it a slot, mapToUser gives a read-only view of the shared part in
 * its process, and fileClose gives up the slot and the view. The driver writes audio through
 * inputRing, and clients read the same frames through their views. Process context matters,
 * because a view belongs to the process it was mapped in, so the helpers run each step in a thread
 * of a given process. Open slots hold references to the block, which can therefore outlive term.
 */
#include "frame/VlDriverSM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "machine/AddressSpace.h"
#include "machine/LogSink.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "nt/DriverContext.h"
#include "nt/GuardedAccess.h"
#include "nt/Irql.h"
#include "nt/MappingFaults.h"
#include "nt/PoolAccounting.h"
#include "testing/KernelAlias.h"
#include "testing/MachineThreads.h"

namespace {

using machine::AddressSpace;
using machine::Process;
using testkit::runIn;

// The defaults form a request that is accepted, so a test changes one argument to get one refusal.
// The result words start as non-zero patterns, so a zero address read back later was written by
// the driver.
VnIOCTL mapRequest(std::uint32_t memoryType = 1, std::uint32_t size = VlDriverSM::kSharedBytes) {
  return VnIOCTL{24, VnIOCTL::kMapSharedPart, memoryType, size, 0xAAAAAAAA, 0xBBBBBBBB};
}

// Joins the two halves of the address: low 0x10 and high 0x1 give 0x100000010. The high word is
// widened before the shift, since shifting a 32-bit value by 32 is undefined.
void* resultAddress(const VnIOCTL& record) {
  const std::uint64_t value = record.mResultLow | static_cast<std::uint64_t>(record.mResultHigh) << 32;
  return reinterpret_cast<void*>(static_cast<ULONG_PTR>(value));
}

// A block of a driver, and client processes; nothing of the driver may stay behind.
class VlDriverSMTest : public ::testing::Test {
 protected:
  // mDriver and mScope are initialised before this body runs, so the block is created in the
  // driver's scope.
  VlDriverSMTest() { mBlock = VlDriverSM::create(); }
  void TearDown() override {
    // A test that calls term itself sets mBlock to null, so the reference is not given up twice.
    if (mBlock != nullptr) {
      VlDriverSM::term(mBlock);
    }
    EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u) << nt::poolReport(mDriver);
  }

  // Runs body in a thread of process, in the driver's scope, as a client's request runs.
  void inClient(const std::shared_ptr<Process>& process, std::function<void()> body) {
    // The body runs in another thread than the one that set up mScope, so it opens a driver scope
    // of its own.
    runIn(process, [&] {
      nt::DriverScope scope(mDriver);
      body();
    });
  }

  // Runs body in a thread of process as the client's own code.
  void asClient(const std::shared_ptr<Process>& process, std::function<void()> body) { runIn(process, body); }

  // Returns null when no slot is given; the reason is in status if the caller passed one.
  KeFile* openIn(const std::shared_ptr<Process>& process, NTSTATUS* status = nullptr) {
    KeFile* file = nullptr;
    inClient(process, [&] { file = mBlock->fileCreate(status); });
    return file;
  }

  // Success is expected even when the mapping itself fails, because the driver reports that case
  // by address zero; callers have to look at the returned pointer.
  void* mapIn(const std::shared_ptr<Process>& process, KeFile* file) {
    VnIOCTL record = mapRequest();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    inClient(process, [&] { status = VlDriverSM::mapToUser(mBlock, file, &record); });
    EXPECT_EQ(status, STATUS_SUCCESS);
    return resultAddress(record);
  }

  void closeIn(const std::shared_ptr<Process>& process, KeFile* file) {
    inClient(process, [&] { mBlock->fileClose(file); });
  }

  nt::DriverId mDriver = nt::registerDriver("driver block test", nullptr);
  nt::DriverScope mScope{mDriver};
  VlDriverSM* mBlock = nullptr;
};

TEST_F(VlDriverSMTest, TheSharedPartHoldsTheInterfaceWordAndTheInputRingAndThePrivatePartItsOwnPages) {
  ASSERT_NE(mBlock, nullptr);
  // 1581056 is 386 pages of 4096 bytes, so the private part starts on a page boundary and a
  // mapping can end before it.
  EXPECT_EQ(VlDriverSM::kPrivateOffset, 1581056u);
  const auto* shared = reinterpret_cast<const BYTE*>(&mBlock->shared());
  // The block pointer points at the private part; the shared part lies kPrivateOffset bytes below
  // it.
  EXPECT_EQ(reinterpret_cast<const BYTE*>(mBlock), shared + VlDriverSM::kPrivateOffset);
  EXPECT_EQ(mBlock->shared().mInterfaceVersion, 0x00200865u);
  EXPECT_EQ(mBlock->inputRing().geometry().nChannels, 2u);
  EXPECT_EQ(mBlock->shared().mInputRing.mSampleRate, 44100u);
}

TEST_F(VlDriverSMTest, AViewReachesTheSharedPartOnly) {
  auto client = Process::create();
  KeFile* file = openIn(client);
  ASSERT_NE(file, nullptr);
  auto* view = static_cast<BYTE*>(mapIn(client, file));
  ASSERT_NE(view, nullptr);
  inClient(client, [&] {
    EXPECT_TRUE(client->addressSpace().isAccessible(view, VlDriverSM::kSharedBytes, AddressSpace::Access::read));
    EXPECT_FALSE(client->addressSpace().isAccessible(view, 1, AddressSpace::Access::write)) << "a read-only view";
    // This is where the private part would appear if the mapping ran on past the shared part.
    EXPECT_FALSE(client->addressSpace().isAccessible(view + VlDriverSM::kPrivateOffset, 1, AddressSpace::Access::read))
        << "no page of the private part is in the view";
  });
  closeIn(client, file);
  EXPECT_EQ(client->addressSpace().viewCount(), 0u);
}

TEST_F(VlDriverSMTest, MapRequestsAreCheckedAndASecondRequestGivesTheSameView) {
  auto client = Process::create();
  KeFile* file = openIn(client);
  struct Case {
    const char* what;
    VlDriverSM* block;
    KeFile* file;
    VnIOCTL record;
    NTSTATUS expected;
  };
  // A KeFile that the block did not hand out, so it has to be refused by its address.
  KeFile stranger;
  const Case cases[] = {
      {"no block", nullptr, file, mapRequest(), STATUS_NO_SUCH_DEVICE},
      {"not a slot", mBlock, &stranger, mapRequest(), STATUS_NO_SUCH_FILE},
      {"memory type 2", mBlock, file, mapRequest(2), STATUS_INVALID_PARAMETER},
      {"size 1577036", mBlock, file, mapRequest(1, 1577036), STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copied because the cases are const and mapToUser writes its result into the record.
    VnIOCTL record = c.record;
    NTSTATUS status = STATUS_SUCCESS;
    inClient(client, [&] { status = VlDriverSM::mapToUser(c.block, c.file, &record); });
    EXPECT_EQ(status, c.expected);
    // A request refused for its parameters still has its result words set to zero, replacing the
    // patterns from mapRequest. The result is not checked for the missing block or the foreign
    // file.
    if (c.block != nullptr && c.file == file) {
      EXPECT_EQ(resultAddress(record), nullptr);
    }
  }
  void* first = mapIn(client, file);
  EXPECT_NE(first, nullptr);
  // The same address and a view count of one show that the slot remembers its view instead of
  // mapping again.
  EXPECT_EQ(mapIn(client, file), first);
  EXPECT_EQ(client->addressSpace().viewCount(), 1u);
  closeIn(client, file);
}

TEST_F(VlDriverSMTest, AFailedMappingAnswersSuccessWithAddressZero) {
  auto client = Process::create();
  KeFile* file = openIn(client);
  // Just the next mapping fails, so the second mapIn below can succeed.
  nt::failNextMappings(1);
  EXPECT_EQ(mapIn(client, file), nullptr);
  // The slot must not record the failed attempt as its view, or the next request would be answered
  // with address zero again.
  EXPECT_FALSE(file->hasUserView());
  EXPECT_NE(mapIn(client, file), nullptr) << "the next request maps";
  closeIn(client, file);
}

TEST_F(VlDriverSMTest, SixteenSlotsAtMostFourPerProcess) {
  std::vector<std::shared_ptr<Process>> processes;
  std::vector<std::pair<std::shared_ptr<Process>, KeFile*>> open;
  for (int p = 0; p < 4; ++p) {
    processes.push_back(Process::create());
    for (int i = 0; i < 4; ++i) {
      KeFile* file = openIn(processes.back());
      ASSERT_NE(file, nullptr);
      open.emplace_back(processes.back(), file);
    }
    NTSTATUS status = STATUS_SUCCESS;
    // For the fourth process all 16 slots are taken as well, yet the answer is still the limit per
    // process, so that limit takes precedence over a full table.
    EXPECT_EQ(openIn(processes.back(), &status), nullptr);
    EXPECT_EQ(status, STATUS_TOO_MANY_OPENED_FILES) << "a fifth slot for one process";
  }
  NTSTATUS status = STATUS_SUCCESS;
  // A new process holds no slot, so only the full table can be the reason here.
  EXPECT_EQ(openIn(Process::create(), &status), nullptr);
  EXPECT_EQ(status, STATUS_NO_MORE_FILES);

  KeFile* given = open.front().second;
  closeIn(open.front().first, given);
  EXPECT_FALSE(mBlock->isValidFile(given));
  KeFile* again = openIn(Process::create(), &status);
  EXPECT_EQ(again, given) << "the first free slot";
  // The pair still names the first process although another one opened the slot. No view was
  // mapped in this test, so the close below has nothing to unmap and the process does not matter.
  open.front().second = again;
  for (auto& [process, file] : open) {
    closeIn(process, file);
  }
}

TEST_F(VlDriverSMTest, TwentyCycleThroughTheSlotsLoseNone) {
  auto client = Process::create();
  // With at most four slots per process, a single slot lost in one cycle would make an open fail
  // in the next.
  for (int cycle = 0; cycle < 20; ++cycle) {
    std::vector<KeFile*> files;
    for (int i = 0; i < 4; ++i) {
      files.push_back(openIn(client));
      ASSERT_NE(files.back(), nullptr) << "cycle " << cycle;
      mapIn(client, files.back());
    }
    for (KeFile* file : files) {
      closeIn(client, file);
    }
  }
  // The one reference left is the fixture's own, which TearDown gives up through term.
  EXPECT_EQ(mBlock->references(), 1);
  EXPECT_EQ(client->addressSpace().viewCount(), 0u);
}

TEST_F(VlDriverSMTest, TheRingMappedIntoTwoProcessesReadsTheSameFrames) {
  auto first = Process::create();
  auto second = Process::create();
  KeFile* a = openIn(first);
  KeFile* b = openIn(second);
  // The ring follows the four-byte interface version word, hence the offset of 4 into the view.
  auto* viewA = static_cast<AudioSM*>(static_cast<void*>(static_cast<BYTE*>(mapIn(first, a)) + 4));
  auto* viewB = static_cast<AudioSM*>(static_cast<void*>(static_cast<BYTE*>(mapIn(second, b)) + 4));
  ASSERT_NE(viewA, viewB);

  std::int32_t frames[64 * 2];
  for (int i = 0; i < 128; ++i) {
    // No sample is zero (they run from 7 to 127007), so a read that copies nothing cannot match
    // the zero-filled buffer.
    frames[i] = i * 1000 + 7;
  }
  // 64 frames of two channels use up the 128 samples.
  mBlock->inputRing().writeFramesNoOffset(frames, nullptr, 64, nullptr);

  auto readBack = [&](const std::shared_ptr<Process>& process, AudioSM* view) {
    std::vector<std::int32_t> read(128, 0);
    asClient(process, [&] {
      AudioSMView reader;
      ASSERT_TRUE(Core::succeeded(reader.attach(view)));
      // Position 0 is where the first write into the new ring started.
      std::uint32_t position = 0;
      reader.readFrames(position, read.data(), nullptr, 64, copyingWith(copySamples), nullptr, nullptr);
    });
    return read;
  };
  const std::vector<std::int32_t> expected(frames, frames + 128);
  EXPECT_EQ(readBack(first, viewA), expected);
  EXPECT_EQ(readBack(second, viewB), expected);
  closeIn(first, a);
  closeIn(second, b);
}

TEST_F(VlDriverSMTest, AHostileClientRewritingGeometryAndOwnerWordsMovesNoKernelWrite) {
  auto hostile = Process::create();
  auto honest = Process::create();
  KeFile* h = openIn(hostile);
  KeFile* o = openIn(honest);
  auto* hostileView = static_cast<BYTE*>(mapIn(hostile, h));
  auto* honestView = static_cast<AudioSM*>(static_cast<void*>(static_cast<BYTE*>(mapIn(honest, o)) + 4));

  // The view is read-only: the words are rewritten through a writable alias of its frames.
  testkit::KernelAlias alias(*hostile, hostileView, VlDriverSM::kSharedBytes);
  ASSERT_TRUE(alias.mapped());
  std::atomic<bool> stop{false};
  // Overwrites the ring's geometry, write offset and owner words for as long as the driver writes
  // frames. The driver's writes must not depend on these words.
  auto vandal = machine::Thread::start(hostile, [&] {
    // Turns the address in the read-only view into the matching address in the writable alias.
    auto* ring = alias.at(reinterpret_cast<AudioSM*>(hostileView + 4));
    std::uint32_t garbage = 0xFFFFFFFF;
    while (!stop.load()) {
      ring->mRingFrames = garbage;
      ring->nChannels = garbage;
      ring->mFrameBytes = garbage;
      ring->mChannelBytes = garbage;
      ring->mRingBytes = garbage;
      ring->mMonoChannels = garbage;
      ring->mExtraBytes = garbage;
      ring->mExtraRingOffset = garbage;
      ring->mWriteOffset = garbage;
      ring->mExclusiveOwner.store(0x1234);
      ring->mExclusiveTag.store(0x5678);
      // Walks from 0xFFFFFFFF through 0x7FFFFFFF and smaller values down to 0 and starts again, so
      // huge, plausible and zero values all get their turn.
      garbage = garbage == 0 ? 0xFFFFFFFF : garbage >> 1;
      machine::yield();
    }
    return 0u;
  });
  ASSERT_TRUE(vandal);
  std::int32_t frames[256 * 2];
  for (std::uint32_t round = 0; round < 200; ++round) {
    for (int i = 0; i < 512; ++i) {
      // Each round has its own numbers, so frames left from an earlier round would show: the last
      // one, 199, holds 101888 to 102399.
      frames[i] = static_cast<std::int32_t>(round * 512 + i);
    }
    mBlock->inputRing().writeFramesNoOffset(frames, nullptr, 256, nullptr);
    machine::yield();
  }
  stop = true;
  // The thread uses stop and alias by reference, so it has to end before they go out of scope.
  testkit::join(*vandal);

  // The honest reader uses the geometry it learnt from the driver, not the block's words.
  std::vector<std::int32_t> read(512, 0);
  asClient(honest, [&] {
    AudioSMView reader;
    // The geometry is passed in because the words in the block now hold whatever was written last.
    ASSERT_TRUE(Core::succeeded(reader.attach(honestView, mBlock->inputRing().geometry())));
    // The last of the 200 rounds starts at frame 199 * 256 = 50944, and frames still holds its
    // samples.
    std::uint32_t position = 199 * 256;
    reader.readFrames(position, read.data(), nullptr, 256, copyingWith(copySamples), nullptr, nullptr);
  });
  EXPECT_EQ(read, std::vector<std::int32_t>(frames, frames + 512));
  // 200 rounds of 256 frames make 51200, although mWriteOffset in the block was being overwritten.
  EXPECT_EQ(mBlock->inputRing().getWritePosition(), 200u * 256u);
  closeIn(hostile, h);
  closeIn(honest, o);
}

// A client writing anywhere into its view meets an access violation and cannot make the view writable; the
// ring goes on and another client reads it bit-exact through the block's own geometry words.
TEST_F(VlDriverSMTest, AClientsWritesIntoItsViewFaultAndTheOthersReadOnBitExact) {
  auto hostile = Process::create();
  auto honest = Process::create();
  KeFile* h = openIn(hostile);
  KeFile* o = openIn(honest);
  auto* hostileView = static_cast<BYTE*>(mapIn(hostile, h));
  auto* honestView = static_cast<AudioSM*>(static_cast<void*>(static_cast<BYTE*>(mapIn(honest, o)) + 4));
  ASSERT_NE(hostileView, nullptr);

  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> rounds{0};
  auto vandal = machine::Thread::start(hostile, [&] {
    const std::vector<BYTE> garbage(VlDriverSM::kSharedBytes, 0xA5);
    // The body runs before stop is looked at, so at least one round happens even if the writer
    // finishes first; the check on rounds relies on this.
    do {
      EXPECT_EQ(nt::guardedCopyToUser(hostileView, garbage.data(), garbage.size()), STATUS_ACCESS_VIOLATION);
      // The version word, the first samples, and the ring's words from the exclusive tag on.
      for (std::size_t offset = 0; offset < VlDriverSM::kSharedBytes;
           offset = offset < 64 ? offset + 4 : std::max(offset + 4, 4 + offsetof(AudioSM, mExclusiveTag))) {
        // The offset goes 0, 4 and so on to 64, then jumps to the exclusive tag, whose place in
        // the view is its offset in AudioSM plus the 4 bytes of the version word. The max keeps
        // the offset growing, so from there it goes on in steps of 4 to the end of the shared
        // part.
        EXPECT_EQ(nt::guardedWrite(reinterpret_cast<std::uint32_t*>(hostileView + offset), 0xFFFFFFFFu),
                  STATUS_ACCESS_VIOLATION)
            << offset;
      }
      EXPECT_FALSE(
          hostile->addressSpace().protect(hostileView, VlDriverSM::kSharedBytes, AddressSpace::Protection::readWrite));
      rounds.fetch_add(1);
      machine::yield();
    } while (!stop.load());
    return 0u;
  });
  ASSERT_TRUE(vandal);
  std::int32_t frames[256 * 2];
  for (std::uint32_t round = 0; round < 100; ++round) {
    for (int i = 0; i < 512; ++i) {
      frames[i] = static_cast<std::int32_t>(round * 512 + i);
    }
    mBlock->inputRing().writeFramesNoOffset(frames, nullptr, 256, nullptr);
    machine::yield();
  }
  stop = true;
  testkit::join(*vandal);
  EXPECT_GT(rounds.load(), 0u);

  std::vector<std::int32_t> read(512, 0);
  asClient(honest, [&] {
    AudioSMView reader;
    // Attaches without a geometry, so the reader takes it from the block's own words; this works
    // because none of the writes reached them.
    ASSERT_TRUE(Core::succeeded(reader.attach(honestView)));
    EXPECT_EQ(reader.geometry().nChannels, 2u);
    EXPECT_EQ(honestView->getWritePosition(), 100u * 256u);
    // The last of the 100 rounds starts at frame 99 * 256 = 25344.
    std::uint32_t position = 99 * 256;
    reader.readFrames(position, read.data(), nullptr, 256, copyingWith(copySamples), nullptr, nullptr);
  });
  EXPECT_EQ(read, std::vector<std::int32_t>(frames, frames + 512));
  EXPECT_EQ(mBlock->shared().mInterfaceVersion, 0x00200865u);
  closeIn(hostile, h);
  closeIn(honest, o);
}

TEST_F(VlDriverSMTest, NotificationsAccumulateUntilTakenAndReachOnlySlotsInUse) {
  auto client = Process::create();
  KeFile* file = openIn(client);
  mBlock->notifyAll(NotificationCode::kSampleRate, 48000);
  mBlock->notifyAll(NotificationCode::kPerformance, 0);
  VnIOCTL take{24, VnIOCTL::kTakeNotification, 0, 0, 0, 0};
  file->getNotificationCode(take);
  // Codes collect as bits, so the two calls together give 9, which is 8 + 1. The other result word
  // reads 0, as passed by the later call, and not the earlier 48000.
  EXPECT_EQ(take.mResultLow, 9u);
  EXPECT_EQ(take.mResultHigh, 0u);
  // Taking clears what was pending, so a second take finds nothing.
  file->getNotificationCode(take);
  EXPECT_EQ(take.mResultLow, 0u);
  EXPECT_EQ(take.mResultHigh, 0u);

  // One file is open, and it got the first free slot, so slot 5 is not in use.
  KeFile& unused = mBlock->slot(5);
  mBlock->notifyAll(NotificationCode::kDeviceName, 3);
  // Both start at 1, so a zero code shows that takeNotification stored it.
  std::uint32_t code = 1;
  std::uint32_t value = 1;
  unused.takeNotification(code, value);
  EXPECT_EQ(code, 0u) << "a free slot gets nothing";
  closeIn(client, file);
}

TEST_F(VlDriverSMTest, NotificationsFromDispatchLevelRaceCreatesAndCloses) {
  auto client = Process::create();
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> sent{0};
  auto notifier = testkit::startMachineThread([&] {
    nt::DriverScope scope(mDriver);
    while (!stop.load()) {
      KIRQL old;
      // At DISPATCH_LEVEL a thread may not block or touch paged-out memory, so notifyAll has to
      // manage without either while slots are being opened and closed.
      KeRaiseIrql(DISPATCH_LEVEL, &old);
      mBlock->notifyAll(NotificationCode::kDeviceControls, sent.fetch_add(1));
      KeLowerIrql(old);
      machine::yield();
    }
    return 0u;
  });
  ASSERT_TRUE(notifier);
  for (int cycle = 0; cycle < 50; ++cycle) {
    KeFile* file = openIn(client);
    ASSERT_NE(file, nullptr);
    closeIn(client, file);
  }
  stop = true;
  testkit::join(*notifier);
  // Shows that the notifier did run; otherwise the cycles would have raced with nothing.
  EXPECT_GT(sent.load(), 0u);
  // Every create and close pair must leave the count where it was, with the fixture's reference
  // alone.
  EXPECT_EQ(mBlock->references(), 1);
}

TEST_F(VlDriverSMTest, TheBlockStaysUntilTheLastGenericFileIsClosed) {
  auto client = Process::create();
  KeFile* file = openIn(client);
  auto* view = static_cast<BYTE*>(mapIn(client, file));
  VlDriverSM* block = mBlock;
  // Gives up the fixture's reference while the open file still holds one, so the block, its slot
  // and the client's view must all stay usable.
  VlDriverSM::term(block);
  // Keeps TearDown from calling term a second time; it also means closeIn, which goes through
  // mBlock, cannot be used below.
  mBlock = nullptr;
  asClient(client, [&] { EXPECT_EQ(*reinterpret_cast<std::uint32_t*>(view), 0x00200865u); });
  // The slot lives in the block, so this write needs the block to be still there.
  file->notify(NotificationCode::kStreamBroken, 0);
  // Closing the last file frees the block, so neither block nor file may be used afterwards. The
  // pool check in TearDown shows that it is gone.
  inClient(client, [&] { block->fileClose(file); });
  EXPECT_EQ(client->addressSpace().viewCount(), 0u);
}

TEST_F(VlDriverSMTest, ACloseInAnotherProcessOrASystemThreadUnmapsNothingThere) {
  auto owner = Process::create();
  auto other = Process::create();
  KeFile* file = openIn(owner);
  auto* view = static_cast<BYTE*>(mapIn(owner, file));
  // The close runs in the wrong address space, so it leaves the owner's view alone and logs that
  // instead.
  closeIn(other, file);
  EXPECT_TRUE(machine::LogSink::instance().contains("not unmapped in process"));
  EXPECT_EQ(owner->addressSpace().viewCount(), 1u) << "the owner keeps its view";
  // The view can still be read after the close, so the memory under it must not have been
  // released.
  asClient(owner, [&] { EXPECT_EQ(*reinterpret_cast<std::uint32_t*>(view), 0x00200865u); });
  // The driver unmaps it when it next runs in the owner's process.
  KeFile* next = openIn(owner);
  // Opening a slot in the owner's process is enough to remove the leftover view; no new view was
  // asked for.
  EXPECT_EQ(owner->addressSpace().viewCount(), 0u);
  closeIn(owner, next);

  KeFile* second = openIn(owner);
  mapIn(owner, second);
  // The same with a thread that belongs to no client: fileClose is called directly, under a driver
  // scope but without entering the owner's process.
  auto system = testkit::startMachineThread([&] {
    nt::DriverScope scope(mDriver);
    mBlock->fileClose(second);
    return 0u;
  });
  testkit::join(*system);
  EXPECT_EQ(owner->addressSpace().viewCount(), 1u);
  // Again the next open in the owner's process clears the view left behind, which has to happen
  // before the fixture's pool check.
  KeFile* last = openIn(owner);
  EXPECT_EQ(owner->addressSpace().viewCount(), 0u);
  closeIn(owner, last);
}

}  // namespace
