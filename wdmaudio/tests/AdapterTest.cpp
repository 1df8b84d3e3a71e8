// tarvwdm's adapter on a test audio child: start, the record exchange, teardown and the per-period exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestAudioChild.h"
#include "machine/LogSink.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "testing/MachineThreads.h"
#include "wdmaudio/MMEDMAEmulator.h"
#include "wdmaudio/MMETopology.h"
#include "wdmaudio/MMEWave.h"

namespace wdmtest {
namespace {

using AdapterTest = AudioChildTest;

// A good start sends exactly two codes, the registration and then the finished notice, and leaves
// both emulators in place. The two physical connections run in opposite directions: topology pin 1
// to wave pin 1, and wave pin 3 to topology pin 0.
TEST_F(AdapterTest, StartRegistersTheFiltersTheirConnectionsAndTellsTheChild) {
  ASSERT_EQ(start(), STATUS_SUCCESS);
  EXPECT_EQ(mCodes, (std::vector<ULONG>{MME_Register_MMEClient, MMEIOCode_MMEClientStartFinished}));
  EXPECT_EQ(mClient.mVersion, kMMEInterfaceVersion);
  ASSERT_NE(adapter(), nullptr);
  EXPECT_NE(adapter()->getCaptureEmulator(), nullptr);
  EXPECT_NE(adapter()->getRenderEmulator(), nullptr);
  const std::vector<ks::FilterEntry> filters = [] {
    // The references that come with the entries are given back at once, so a failing assertion
    // below cannot leave them held. Only the names in the copy are used afterwards.
    std::vector<ks::FilterEntry> entries = ks::registeredFilters();
    std::vector<ks::FilterEntry> copy = entries;
    ks::releaseFilters(entries);
    return copy;
  }();
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].name, u"Topology");
  EXPECT_EQ(filters[1].name, u"Wave");
  const std::vector<ks::PhysicalConnectionEntry> connections = ks::physicalConnections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0].fromFilter, u"Topology");
  EXPECT_EQ(connections[0].fromPin, 1u);
  EXPECT_EQ(connections[0].toFilter, u"Wave");
  EXPECT_EQ(connections[0].toPin, 1u);
  EXPECT_EQ(connections[1].fromFilter, u"Wave");
  EXPECT_EQ(connections[1].fromPin, 3u);
  EXPECT_EQ(connections[1].toPin, 0u);
  EXPECT_EQ(adapter()->start(nullptr), 1) << "a second start sends nothing";
  EXPECT_EQ(mCodes.size(), 2u);
  remove();
  EXPECT_EQ(mCodes.back(), static_cast<ULONG>(MMEIOCode_UnregisterMMEClient)) << "the adapter went with removal";
}

// With the target relation unanswered, the start finds no physical device object and gives up
// before an adapter registers, which the empty list of codes shows.
TEST_F(AdapterTest, AStartWithoutAPhysicalDeviceBelowFails) {
  mAnswerTargetRelation = false;
  machine::LogSink::instance().clear();
  EXPECT_EQ(start(), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(machine::LogSink::instance().contains("exit Error StartDevice - pPdo is NULL pFdo:"));
  EXPECT_TRUE(mCodes.empty()) << "no adapter registered";
}

// A topology subdevice whose registration fails skips the wave, yet the child hears the start finished; its port,
// miniport and adapter all go (the unload finds nothing of them left).
TEST_F(AdapterTest, AFailingTopologySubdeviceSkipsTheWaveAndLeavesNothingBehind) {
  // Takes the name Topology before the start, so that the adapter's own registration under that
  // name must fail.
  MMETopology* squatter = MMETopology::create();
  ASSERT_NE(squatter, nullptr);
  ASSERT_EQ(PcRegisterSubdevice(mAdapterDevice, u"Topology", static_cast<IMiniportTopology*>(squatter)),
            STATUS_SUCCESS);
  // Drops the test's own reference; from here on only the registration stands for the object.
  squatter->Release();
  EXPECT_FALSE(NT_SUCCESS(start()));
  // The failed start lets go of the adapter: nothing else holds it, so it unregisters from the child at once.
  EXPECT_EQ(mCodes, (std::vector<ULONG>{MME_Register_MMEClient, MMEIOCode_MMEClientStartFinished,
                                        MMEIOCode_UnregisterMMEClient}));
  std::vector<ks::FilterEntry> filters = ks::registeredFilters();
  EXPECT_EQ(filters.size(), 1u) << "only the name taken before the start";
  ks::releaseFilters(filters);
  EXPECT_TRUE(ks::physicalConnections().empty());
  remove();
}

// A wave subdevice whose registration fails after its Init: the start reports the failure, registers no physical
// connection, still tells the child it finished, and the wave's port, miniport and adapter all go with the removal
// (the unload finds no block of them left).
TEST_F(AdapterTest, AFailingWaveSubdeviceLeavesNothingBehind) {
  MMEWave* squatter = MMEWave::create();
  ASSERT_NE(squatter, nullptr);
  ASSERT_EQ(PcRegisterSubdevice(mAdapterDevice, u"Wave", static_cast<IMiniportWaveCyclic*>(squatter)),
            STATUS_SUCCESS);
  squatter->Release();
  EXPECT_FALSE(NT_SUCCESS(start()));
  // Unlike after the topology failure, no unregister code appears yet: the adapter is still there
  // and goes only with remove().
  EXPECT_EQ(mCodes, (std::vector<ULONG>{MME_Register_MMEClient, MMEIOCode_MMEClientStartFinished}));
  ASSERT_NE(adapter(), nullptr);
  EXPECT_EQ(adapter()->wave(), nullptr) << "the wave that failed to register is gone";
  std::vector<ks::FilterEntry> filters = ks::registeredFilters();
  std::vector<std::u16string> names;
  for (const ks::FilterEntry& entry : filters) {
    names.push_back(entry.name);
  }
  ks::releaseFilters(filters);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Topology", u"Wave"})) << "the topology and the name taken before";
  EXPECT_TRUE(ks::physicalConnections().empty());
  remove();
  EXPECT_EQ(mCodes.back(), static_cast<ULONG>(MMEIOCode_UnregisterMMEClient)) << "the adapter went with removal";
}

// An adapter that knows no physical device object has no request: every call to the child reports failure.
TEST_F(AdapterTest, AnAdapterWithoutAPhysicalDeviceSendsNothing) {
  // Created directly and not through start(), so the test owns this reference and must release it
  // at the end.
  MMEAdapter* orphan = createMMEAdapter(mAdapterDevice, nullptr);
  ASSERT_NE(orphan, nullptr);
  for (const std::uint32_t code : {MME_Register_MMEClient, MMEIOCode_MMEClientStartFinished, MMEIOCode_AttachMME}) {
    EXPECT_FALSE(orphan->callUSBDriver(code)) << code;
  }
  EXPECT_TRUE(mCodes.empty());
  orphan->Release();
}

// Status query 2 answers 0 before the attachment and 1 after it. Once power-off or removal has
// been signalled, setConfig must fail without another code reaching the child.
TEST_F(AdapterTest, TheStatusEntryReportsTheAttachmentAndARetiredRequestSendsNothing) {
  ASSERT_EQ(start(), STATUS_SUCCESS);
  EXPECT_EQ(mClient.mpStcCallback(mClient.mpContext, 2, 0), 0u);
  mClient.mpIrpControl(mClient.mpContext, kMMEAttached, &mCopy);
  EXPECT_EQ(mClient.mpStcCallback(mClient.mpContext, 2, 0), 1u);
  mClient.mpIrpControl(mClient.mpContext, kMMEPowerOffOrRemoval, &mCopy);
  std::uint32_t words[MMEAdapter::kConfigWords];
  adapter()->getConfig(words);
  words[0] = 96000;
  // The count is taken right before the call, so codes sent earlier by the start or the attachment
  // do not matter.
  const std::size_t sent = mCodes.size();
  EXPECT_FALSE(adapter()->setConfig(words, true));
  EXPECT_EQ(mCodes.size(), sent);
}

// Block and offset double with each rate family, so a block lasts about as long at every rate: 256
// frames at 48000 Hz and 1024 at 192000 Hz are both about 5.3 ms.
TEST_F(AdapterTest, BlockSizeAndRenderOffsetFollowTheRate) {
  ASSERT_EQ(start(), STATUS_SUCCESS);
  struct Case {
    std::uint32_t rate;
    std::uint32_t block;
    std::uint32_t offset;
  };
  for (const Case& c : {Case{44100, 256, 2000}, Case{48000, 256, 2000}, Case{88200, 512, 4000},
                        Case{96000, 512, 4000}, Case{176400, 1024, 8000}, Case{192000, 1024, 8000}}) {
    SCOPED_TRACE(c.rate);
    adapter()->wave()->setCurrentRate(c.rate);
    adapter()->setWaveRunning(true);
    EXPECT_EQ(adapter()->blockSize(), c.block);
    EXPECT_EQ(adapter()->renderOffset(), c.offset);
  }
  // setWaveRunning(true) ran six times, yet a single attach code was sent, as the wave was already
  // running from the second case on.
  EXPECT_EQ(std::count(mCodes.begin(), mCodes.end(), MMEIOCode_AttachMME), 1) << "attached on the change only";
}

// The frames add up over the periods: 255 are less than one block of 256, and 1893 more make 2148.
// Eight blocks take 2048 and leave 100, which the last 156 complete to a ninth block.
TEST_F(AdapterTest, APeriodMovesAtMostEightBlocksAndKeepsTheRest) {
  ASSERT_EQ(start(), STATUS_SUCCESS);
  adapter()->setWaveRunning(true);
  ASSERT_EQ(mRender->mReadCursor, 0);
  period(255);
  EXPECT_EQ(mRender->mReadCursor, 0) << "less than a block waits";
  period(8 * 256 + 100 - 255);
  EXPECT_EQ(mRender->mReadCursor, 8 * 256);
  period(0);
  EXPECT_EQ(mRender->mReadCursor, 8 * 256) << "100 frames are less than a block";
  period(156);
  EXPECT_EQ(mRender->mReadCursor, 9 * 256);
  // The reader is attached to check the render ring from outside; its write position must match
  // the nine blocks read from the input.
  EXPECT_EQ(mRenderReader.attach(&mRender->mRing), Core::Result{});
  EXPECT_EQ(mRender->mRing.getWritePosition(), 9u * 256) << "silence rendered while no stream runs";
}

// The exchange and the virtual cable act on the adapter's own attached byte, which only the request-control entry
// sets: tarvusb's copy of the record says nothing about it.
TEST_F(AdapterTest, OnlyTheRequestControlEntryAttachesTheExchange) {
  ASSERT_EQ(start(), STATUS_SUCCESS);
  adapter()->setWaveRunning(true);
  ASSERT_EQ(mRender->mReadCursor, 0);
  // Detaches through the entry only; mCopy is not changed, so the two now disagree.
  mClient.mpIrpControl(mClient.mpContext, kMMEDetached, &mCopy);
  period(512);
  EXPECT_EQ(mRender->mReadCursor, 0) << "detached, though the copy says attached";
  mClient.mpIrpControl(mClient.mpContext, kMMEAttached, &mCopy);
  mCopy.mAttached = 0;
  // No new frames are needed: the 512 that arrived while detached are still waiting and move now.
  period(0);
  EXPECT_EQ(mRender->mReadCursor, 512) << "attached, though the copy says not";
}

TEST_F(AdapterTest, ABlockWithoutTheInterfaceWordIsNoInputRing) {
  // Changed before the start, so the adapter sees the altered word from the beginning. Everything
  // else is set up as in the tests where frames do move.
  mShared->mInterfaceVersion = 0x200864;
  ASSERT_EQ(start(), STATUS_SUCCESS);
  adapter()->setWaveRunning(true);
  period(4 * 256);
  EXPECT_EQ(mRender->mReadCursor, 0) << "nothing read";
}

// The attached notice alone is not enough. setWaveRunning is never called here, so the cursor is
// still -1, where the other tests find 0 before their first period.
TEST_F(AdapterTest, NothingMovesBeforeTheChildPlacedTheCursor) {
  ASSERT_EQ(start(), STATUS_SUCCESS);
  mClient.mpIrpControl(mClient.mpContext, kMMEAttached, &mCopy);
  machine::LogSink::instance().clear();
  period(512);
  EXPECT_TRUE(machine::LogSink::instance().contains("MMEAdapter::checkExchangeData not attached yet\n"));
  EXPECT_EQ(mRender->mReadCursor, -1);
}

// A second thread holds the lock while a period arrives. The period must not wait: it logs the
// failed try and leaves its frames for later.
TEST_F(AdapterTest, APeriodIsSkippedWhileAStateChangeHoldsTheLock) {
  ASSERT_EQ(start(), STATUS_SUCCESS);
  adapter()->setWaveRunning(true);
  machine::LogSink::instance().clear();
  KEVENT held;
  KEVENT release;
  KeInitializeEvent(&held, NotificationEvent, FALSE);
  KeInitializeEvent(&release, NotificationEvent, FALSE);
  auto holder = testkit::startMachineThread([&]() -> std::uint32_t {
    adapter()->reqSync().lock();
    KeSetEvent(&held, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&release, Executive, KernelMode, FALSE, nullptr);
    adapter()->reqSync().unlock();
    return 0;
  });
  // Waiting for held makes sure the other thread owns the lock before the period runs; otherwise
  // the result would depend on scheduling.
  KeWaitForSingleObject(&held, Executive, KernelMode, FALSE, nullptr);
  period(256);
  EXPECT_EQ(mRender->mReadCursor, 0);
  EXPECT_TRUE(machine::LogSink::instance().contains(
      "MMEAdapter::checkExchangeDataFnc pAdapter->mReqSync.tryLock() failed\n"));
  KeSetEvent(&release, IO_NO_INCREMENT, FALSE);
  // Joining proves the unlock has happened, so the next period cannot fail its try again.
  testkit::join(*holder);
  period(0);
  EXPECT_EQ(mRender->mReadCursor, 256) << "the frames wait for the next period";
}

// tarvusb's period may interrupt the very thread that holds the lock (a DPC on its processor): the lock belongs to
// no thread, so that period skips as any other would.
TEST_F(AdapterTest, APeriodThatInterruptsTheHoldingThreadIsSkipped) {
  ASSERT_EQ(start(), STATUS_SUCCESS);
  adapter()->setWaveRunning(true);
  machine::LogSink::instance().clear();
  adapter()->reqSync().lock();
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // Runs on the thread that already owns the lock, at DISPATCH_LEVEL. A blocking lock() here would
  // never return, because the owner could not go on to unlock; tryLock simply fails.
  periodAtDispatch(256);
  KeLowerIrql(old);
  EXPECT_EQ(mRender->mReadCursor, 0) << "the period ran inside the holder";
  EXPECT_TRUE(
      machine::LogSink::instance().contains("MMEAdapter::checkExchangeDataFnc pAdapter->mReqSync.tryLock() failed\n"));
  adapter()->reqSync().unlock();
  period(0);
  EXPECT_EQ(mRender->mReadCursor, 256);
}

// Follows lock() through its slow path: the first message comes before the wait, the second only
// once the lock has been obtained.
TEST_F(AdapterTest, ALockThatMustWaitSaysSoAroundTheWait) {
  ASSERT_EQ(start(), STATUS_SUCCESS);
  machine::LogSink::instance().clear();
  adapter()->reqSync().lock();
  KEVENT waiting;
  KeInitializeEvent(&waiting, NotificationEvent, FALSE);
  auto waiter = testkit::startMachineThread([&]() -> std::uint32_t {
    // Set before lock() is entered, so the event shows only that the thread runs, not that it is
    // blocked already.
    KeSetEvent(&waiting, IO_NO_INCREMENT, FALSE);
    adapter()->reqSync().lock();
    adapter()->reqSync().unlock();
    return 0;
  });
  KeWaitForSingleObject(&waiting, Executive, KernelMode, FALSE, nullptr);
  // Polls for the first message, up to 100 times with 1 ms between, since only the log shows that
  // the waiter found the lock taken. The loop is bounded, so a missing message ends in a failed
  // assertion and not in a hang.
  for (int polls = 0; polls < 100 && !machine::LogSink::instance().contains("ReqSync::lock() is currently locked...");
       ++polls) {
    LARGE_INTEGER interval = testkit::relativeMs(1);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
  EXPECT_FALSE(machine::LogSink::instance().contains("...got it\n")) << "still waiting";
  adapter()->reqSync().unlock();
  testkit::join(*waiter);
  const std::string log = machine::LogSink::instance().text();
  const std::size_t waited = log.find("ReqSync::lock() is currently locked...");
  ASSERT_NE(waited, std::string::npos) << log;
  // The search starts at the first message, which checks the order as well as the presence of the
  // second.
  EXPECT_NE(log.find("...got it\n", waited), std::string::npos) << log;
  // A successful try shows that the waiter's unlock really freed the lock. It takes the lock
  // again, hence the unlock after it.
  EXPECT_TRUE(adapter()->reqSync().tryLock()) << "free again";
  adapter()->reqSync().unlock();
}

// A capture cursor more than one input ring behind would read frames already overwritten: the exchange skips to
// the newest input, and the render ring moves on alike, its next frames silent.
TEST_F(AdapterTest, ACursorMoreThanARingBehindSkipsToTheNewestInput) {
  ASSERT_EQ(start(), STATUS_SUCCESS);
  adapter()->setWaveRunning(true);
  ASSERT_EQ(mRenderReader.attach(&mRender->mRing), Core::Result{});
  const std::uint32_t ringFrames = mInputWriter.geometry().mRingFrames;
  const std::uint32_t renderBefore = mRender->mRing.getWritePosition();
  // Holding the lock makes this period skip its exchange while the input still advances, which
  // puts the cursor ringFrames + 512 frames behind, more than one ring.
  adapter()->reqSync().lock();
  period(ringFrames + 512);
  adapter()->reqSync().unlock();
  machine::LogSink::instance().clear();
  // Brings no new input; it is the first exchange to see the gap. The cursor jumps the whole
  // distance at once, beyond the eight blocks an ordinary period may move.
  period(0);
  EXPECT_EQ(mRender->mReadCursor, static_cast<std::int32_t>(ringFrames + 512)) << "at the newest input";
  EXPECT_TRUE(machine::LogSink::instance().contains("input overrun"));
  EXPECT_EQ(mRender->mRing.getWritePosition(), renderBefore + ringFrames + 512) << "the render ring kept in step";
  // Normal reading resumes after the skip: one more block of 256 takes the cursor from ringFrames
  // + 512 to ringFrames + 768.
  period(256);
  EXPECT_EQ(mRender->mReadCursor, static_cast<std::int32_t>(ringFrames + 768));
}

}  // namespace
}  // namespace wdmtest
