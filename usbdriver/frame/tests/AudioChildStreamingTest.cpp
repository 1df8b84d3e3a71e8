// The audio child as a streaming client of its device: the attach through the child's requests, the period
// service calling the client's exchange callback while the device streams, the action lock shared with the
// detach, the configuration change and the device families that keep their own settings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ChildRequests.h"
#include "FamilyStackFixture.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "frame/AudioSubDevice.h"
#include "frame/KeFile.h"
#include "frame/VlDriverSM.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "records/DeviceSettings.h"
#include "testing/SystemThread.h"

namespace frametest {
namespace {

using hardware::FamilyKey;

// What the client's callbacks saw; the exchange comes from the streaming context.
struct Client {
  // Guards the two vectors, which callbacks fill while the test thread reads them; the atomics do
  // without it.
  std::mutex lock;
  std::vector<std::uint32_t> irpControl;
  std::atomic<int> exchanges{0};
  // Set by a test once the client must no longer be called; exchanges from then on are counted
  // apart.
  std::atomic<bool> gone{false};
  std::atomic<int> exchangesAfterGone{0};
  // What the client answers to a status call, and the calls it got as {what, value}.
  std::atomic<std::uint32_t> stcAnswer{0};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stcCalls;
};

void onIrpControl(void* context, std::uint32_t what, MMEClientRecord*) {
  auto& client = *static_cast<Client*>(context);
  std::lock_guard guard(client.lock);
  client.irpControl.push_back(what);
}

std::uint32_t onStc(void* context, std::uint32_t what, std::uint32_t value) {
  auto& client = *static_cast<Client*>(context);
  std::lock_guard guard(client.lock);
  client.stcCalls.emplace_back(what, value);
  return client.stcAnswer.load();
}

// The period thread calls this at DISPATCH_LEVEL, so it touches only atomics and takes no lock. An
// exchange without a render block is counted with the late ones, so one check for zero covers both
// mistakes.
void onExchange(void* context, MMEClientRecord* copy) {
  auto& client = *static_cast<Client*>(context);
  client.exchanges.fetch_add(1);
  if (client.gone.load() || copy->mpRenderBlock == nullptr) {
    client.exchangesAfterGone.fetch_add(1);
  }
}

// Plays the client of the first audio child: requests go in through the child's device object, and
// the answers are seen in mRecord and in what the callbacks noted in mClient.
class AudioChildStreamingTest : public FamilyStackTest {
 protected:
  // Ends with a registered but not yet attached client; each test sends the request that attaches
  // it. The callbacks are entered in the record before the registration that hands it over.
  void start(FamilyKey key) {
    startFamily(key);
    mChild = kernelDevice().audioChild(0);
    ASSERT_NE(mChild, nullptr);
    ASSERT_EQ(sendChildPnp(mChild->deviceObject(), IRP_MN_START_DEVICE), STATUS_SUCCESS);
    mRecord = MMEClientRecord{};
    mRecord.mpContext = &mClient;
    mRecord.mpIrpControl = onIrpControl;
    mRecord.mpStcCallback = onStc;
    mRecord.mpCheckExchangeData = onExchange;
    mRecord.mVersion = kMMEInterfaceVersion;
    ASSERT_EQ(request(MME_Register_MMEClient), STATUS_SUCCESS);
  }
  // Runs the period service every millisecond, at DISPATCH_LEVEL through the engine's link as its real-time
  // pass calls it, until stopPeriods.
  void startPeriods() {
    mPeriods = std::make_unique<testkit::SystemThread>([this] {
      VLDevice& model = *kernelDevice().device();
      KernelDeviceLink& link = *model.kernelDevice();
      while (!mStopPeriods.load()) {
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        link.servicePeriod(model, model.driverSM()->inputRing());
        KeLowerIrql(irql);
        // The pause follows the return to the old IRQL, since a thread must not wait at
        // DISPATCH_LEVEL.
        runMs(1);
      }
    });
  }
  // The flag has to be set before the thread object is destroyed, as nothing else ends its loop.
  void stopPeriods() {
    mStopPeriods = true;
    mPeriods.reset();
  }
  // The period thread works on the device, so it must be finished before the base fixture takes
  // the device stack down.
  void TearDown() override {
    if (mPeriods != nullptr) {
      stopPeriods();
    }
    FamilyStackTest::TearDown();
  }
  // Every request carries the same mRecord, so an answer overwrites what the test put there, the
  // configuration included.
  NTSTATUS request(ULONG code) { return sendChildInternal(mChild->deviceObject(), code, &mRecord); }
  static void runMs(LONGLONG ms) {
    LARGE_INTEGER interval = testkit::relativeMs(ms);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
  ULONG slotsInUse() {
    VlDriverSM* block = kernelDevice().device()->driverSM();
    ULONG used = 0;
    for (ULONG index = 0; index < VlDriverSM::kFileSlots; ++index) {
      used += block->slot(index).mInUse != 0 ? 1 : 0;
    }
    return used;
  }
  // Returns a copy made under the lock, so that a comparison does not run against a vector that is
  // still growing.
  std::vector<std::uint32_t> irpControls() {
    std::lock_guard guard(mClient.lock);
    return mClient.irpControl;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stcCalls() {
    std::lock_guard guard(mClient.lock);
    return mClient.stcCalls;
  }

  Client mClient;
  // Declared before mPeriods and therefore destroyed after it, so the thread never reads a flag
  // that is gone.
  std::atomic<bool> mStopPeriods{false};
  std::unique_ptr<testkit::SystemThread> mPeriods;
  MMEClientRecord mRecord{};
  AudioSubDevice* mChild = nullptr;
};

// Follows one client through its whole life: attach, a second attach that must change nothing, a
// stretch of streaming, and the unregistration that must end the calls.
TEST_F(AudioChildStreamingTest, AStartedClientIsAttachedOnceAndExchangesEveryPeriod) {
  start(FamilyKey::classCompliant);
  startPeriods();
  ASSERT_EQ(request(MMEIOCode_MMEClientStartFinished), STATUS_SUCCESS);
  ASSERT_TRUE(mChild->isAttached()) << log();
  EXPECT_EQ(irpControls(), std::vector<std::uint32_t>{kMMEAttached});
  EXPECT_NE(mChild->record().mpRenderBlock, nullptr) << "the copy names the render block";
  EXPECT_TRUE(mChild->clientFile()->hasBlock()) << "the render block is taken without a user probe";
  EXPECT_TRUE(kernelDevice().device()->isStreamingStarted()) << log();

  ASSERT_EQ(request(MMEIOCode_AttachMME), STATUS_SUCCESS);
  EXPECT_TRUE(logged("...MME already started\n"));
  EXPECT_EQ(kernelDevice().device()->countClients(), 1u) << "no second file";
  EXPECT_EQ(slotsInUse(), 1u);
  EXPECT_EQ(irpControls().size(), 1u);

  // With a period each millisecond, 200 ms allow about 200 exchanges; asking for more than 100
  // leaves room for slow scheduling.
  const int before = mClient.exchanges.load();
  runMs(200);
  EXPECT_GT(mClient.exchanges.load(), before + 100) << "one exchange per period";

  ASSERT_EQ(request(MMEIOCode_UnregisterMMEClient), STATUS_SUCCESS);
  // Set only after the request has returned, so an exchange that runs while the client is being
  // unregistered does not count as late.
  mClient.gone = true;
  EXPECT_FALSE(mChild->isAttached());
  runMs(100);
  EXPECT_EQ(mClient.exchangesAfterGone.load(), 0) << "no call after the unregistration";
  EXPECT_EQ(slotsInUse(), 0u) << "the file's slot is given back";
  EXPECT_EQ(kernelDevice().device()->countClients(), 0u);
  EXPECT_EQ(irpControls(), std::vector<std::uint32_t>{kMMEAttached}) << "unregistering tells the client nothing";
}

// Fifty rounds make a slot or client file that is not given back show up in the final counts. The
// period service does not run here, so only the attach and detach paths are exercised.
TEST_F(AudioChildStreamingTest, RepeatedAttachAndDetachLeaveNoSlotTaken) {
  start(FamilyKey::classCompliant);
  for (int cycle = 0; cycle < 50; ++cycle) {
    ASSERT_EQ(request(MMEIOCode_MMEClientStartFinished), STATUS_SUCCESS);
    ASSERT_TRUE(mChild->isAttached()) << "cycle " << cycle << "\n" << log();
    // Rounds 0, 10, 20, 30 and 40 stream for 20 ms, the others for 1 ms, so the detach meets the
    // stream at different stages.
    runMs(cycle % 10 == 0 ? 20 : 1);
    // A client registering again gives its attachment up first.
    ASSERT_EQ(request(MME_Register_MMEClient), STATUS_SUCCESS);
    ASSERT_FALSE(mChild->isAttached());
  }
  EXPECT_EQ(slotsInUse(), 0u);
  EXPECT_EQ(kernelDevice().device()->countClients(), 0u);
}

// The removal arrives with exchanges in full flow. Once it has returned no further call may come,
// and the client must have been told of the removal before the detach.
TEST_F(AudioChildStreamingTest, ASurpriseRemovalWhileThePeriodServiceRunsEndsTheCallsFirst) {
  start(FamilyKey::classCompliant);
  startPeriods();
  ASSERT_EQ(request(MMEIOCode_MMEClientStartFinished), STATUS_SUCCESS);
  runMs(50);
  ASSERT_GT(mClient.exchanges.load(), 0);
  ASSERT_EQ(sendPnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  mClient.gone = true;
  runMs(50);
  // Ending the thread first makes the counter final before it is checked.
  stopPeriods();
  EXPECT_EQ(mClient.exchangesAfterGone.load(), 0);
  EXPECT_EQ(irpControls(), (std::vector<std::uint32_t>{kMMEAttached, kMMEPowerOffOrRemoval, kMMEDetached}));
}

// The same change is requested twice, first with an ASIO file open and then with it closed, so the
// open file is the only reason for the refusal.
TEST_F(AudioChildStreamingTest, AConfigurationChangeIsRefusedWhileAnAsioFileIsOpen) {
  start(FamilyKey::classCompliant);
  VLDeviceFile* asio = nullptr;
  KeFile* slot = nullptr;
  locked([&](VLKernelDevice&, VLDevice& device) {
    slot = device.driverSM()->fileCreate();
    asio = device.createFile(slot, VLDeviceFile::kAsio, 0);
  });
  ASSERT_NE(asio, nullptr);
  ChannelSettings wanted = kernelDevice().settings().mSettings.mChannels;
  wanted.mSampleRate = 48000;
  std::memcpy(mRecord.mConfiguration, &wanted, sizeof wanted);
  EXPECT_EQ(request(MMEIOCode_ConfigChange), STATUS_INVALID_DEVICE_STATE);
  // The refusal also writes to the record, which is why the wanted configuration is copied in
  // again before the second try.
  EXPECT_EQ(mRecord.mConfiguration[0], 44100u) << "the configuration in force comes back";

  // The device file was created on the slot, so it is deleted before the slot is closed.
  locked([&](VLKernelDevice&, VLDevice& device) {
    device.deleteFile(asio);
    device.driverSM()->fileClose(slot);
  });
  std::memcpy(mRecord.mConfiguration, &wanted, sizeof wanted);
  EXPECT_EQ(request(MMEIOCode_ConfigChange), STATUS_SUCCESS) << log();
  EXPECT_EQ(mRecord.mConfiguration[0], 48000u);
  EXPECT_EQ(kernelDevice().settings().mSettings.mChannels.mSampleRate, 48000u);
}

// The mode that a firmware-update preparation sets keeps the audio child off the device: no attach, no new
// configuration, until the device starts anew.
TEST_F(AudioChildStreamingTest, FirmwareUpdateModeRefusesTheAttachAndTheConfigurationChange) {
  start(FamilyKey::classCompliant);
  locked([](VLKernelDevice&, VLDevice& device) { device.enterFirmwareUpdateMode(); });
  // This request reports success even though no attach follows; the explicit attach below returns
  // the refusal.
  ASSERT_EQ(request(MMEIOCode_MMEClientStartFinished), STATUS_SUCCESS);
  std::memcpy(mRecord.mConfiguration, &kernelDevice().settings().mSettings.mChannels, sizeof(ChannelSettings));
  EXPECT_EQ(request(MMEIOCode_AttachMME), STATUS_INVALID_DEVICE_STATE);
  EXPECT_FALSE(mChild->isAttached());
  EXPECT_EQ(slotsInUse(), 0u) << "no client file was made";
  ChannelSettings wanted = kernelDevice().settings().mSettings.mChannels;
  wanted.mSampleRate = 48000;
  std::memcpy(mRecord.mConfiguration, &wanted, sizeof wanted);
  EXPECT_EQ(request(MMEIOCode_ConfigChange), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(kernelDevice().settings().mSettings.mChannels.mSampleRate, 44100u) << "the rate stays";
}

// The test holds the action lock itself in place of a detach. The attach tries at 0, 200 and 400
// ms and finds it taken; the release comes at 500 ms, so the try at 600 ms succeeds.
TEST_F(AudioChildStreamingTest, AnAttachWaitsInStepsForADetachHoldingTheActionLock) {
  start(FamilyKey::classCompliant);
  std::atomic<ULONG>& actionLock = kernelDevice().mmeActionLock();
  actionLock.store(1);
  const machine::Ticks started = machine::Clock::now();
  machine::Ticks attachedAt = 0;
  NTSTATUS status = STATUS_PENDING;
  testkit::SystemThread attacher([&] {
    status = request(MMEIOCode_AttachMME);
    attachedAt = machine::Clock::now();
  });
  runMs(500);
  EXPECT_FALSE(mChild->isAttached()) << "still waiting for the lock";
  actionLock.store(0);
  // The thread writes status and attachedAt, so they may be read only after the join.
  attacher.join();
  EXPECT_EQ(status, STATUS_SUCCESS) << log();
  EXPECT_TRUE(mChild->isAttached());
  const machine::Ticks waited = attachedAt - started;
  EXPECT_GE(waited, 600 * testkit::kTicksPerMs) << "the next try after the release, 200 ms apart";
  // The upper limit lies below the following try at 800 ms, so a missed turn would fail here.
  EXPECT_LT(waited, 700 * testkit::kTicksPerMs);
  EXPECT_EQ(actionLock.load(), 0u);
}

// Both requests succeed yet change nothing: the record comes back with the settings of the device,
// and the stored ones stay the same byte for byte.
TEST_F(AudioChildStreamingTest, AVostrelSpanholtDeviceNeverTakesTheClientsSettings) {
  start(FamilyKey::spanholt1);
  const ChannelSettings current = kernelDevice().settings().mSettings.mChannels;
  ChannelSettings wanted = current;
  // Picks a rate that differs from the current one whatever that is; otherwise the comparisons
  // below would prove nothing.
  wanted.mSampleRate = current.mSampleRate == 48000 ? 44100 : 48000;
  wanted.mOutChannels = 1;
  // The order matters: the first request attaches the child, and the second then finds it
  // attached.
  for (const ULONG code : {ULONG{MMEIOCode_AttachMME}, ULONG{MMEIOCode_ConfigChange}}) {
    SCOPED_TRACE(code);
    std::memcpy(mRecord.mConfiguration, &wanted, sizeof wanted);
    EXPECT_EQ(request(code), STATUS_SUCCESS) << log();
    EXPECT_EQ(std::memcmp(mRecord.mConfiguration, &current, sizeof current), 0) << "the device's own settings back";
    EXPECT_EQ(std::memcmp(&kernelDevice().settings().mSettings.mChannels, &current, sizeof current), 0);
  }
  EXPECT_TRUE(mChild->isAttached());
  EXPECT_TRUE(logged("Vostrel-no config change from mme during attachAudioSubDevice"));
  EXPECT_TRUE(logged("Vostrel-no config change from mme"));
}

// A broken stream: the device is configured again and the first child's client is asked (code 2, value 0)
// whether it is attached. Its 1 detaches the children and attaches them again with the settings in force, which
// the child's record then carries.
TEST_F(AudioChildStreamingTest, AfterABrokenStreamAnAttachedClientIsAttachedAgain) {
  start(FamilyKey::classCompliant);
  ASSERT_EQ(request(MMEIOCode_MMEClientStartFinished), STATUS_SUCCESS);
  ASSERT_TRUE(mChild->isAttached()) << log();
  // Another rate in force than the one the child was attached at: the attach after the break carries it.
  locked([](VLKernelDevice& kernel, VLDevice&) { kernel.settings().mSettings.mChannels.mSampleRate = 48000; });
  const ChannelSettings inForce = kernelDevice().settings().mSettings.mChannels;
  ASSERT_NE(std::memcmp(mChild->record().mConfiguration, &inForce, sizeof inForce), 0);
  mClient.stcAnswer = 1;
  // Drops the messages of the first attach, so the ones checked below can come only from the
  // handling of the break.
  clearLog();
  kernelDevice().dispatchHandleStreamBroken();
  EXPECT_TRUE(logged("configureDevice returned 00000000\n")) << log();
  EXPECT_EQ(stcCalls(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 0}}));
  EXPECT_TRUE(logged("WORK_RESUME_MME\n"));
  const std::string rate = std::to_string(inForce.mSampleRate);
  EXPECT_TRUE(logged("WORK_RESUME_MME before attachAudioSubDevice at:" + rate + " Hz\n"));
  EXPECT_TRUE(logged("WORK_RESUME_MME attachAudioSubDevice returned:1 at:" + rate + " Hz\n"));
  // The first entry is from the attach at the start; the detach and the second attach come from
  // the break.
  EXPECT_EQ(irpControls(), (std::vector<std::uint32_t>{kMMEAttached, kMMEDetached, kMMEAttached}));
  EXPECT_TRUE(mChild->isAttached());
  EXPECT_EQ(std::memcmp(mChild->record().mConfiguration, &inForce, sizeof inForce), 0);
  EXPECT_TRUE(kernelDevice().device()->isStreamingStarted()) << "the attach started the stream again";
  EXPECT_EQ(slotsInUse(), 1u) << "the detached file gave its slot back";
}

// A client that answers anything but 1 is left as it is: the device is configured again, but no child is
// detached or attached, and the stream stays stopped.
TEST_F(AudioChildStreamingTest, AfterABrokenStreamAClientThatIsNotAttachedStaysDetached) {
  start(FamilyKey::classCompliant);
  ASSERT_EQ(request(MMEIOCode_MMEClientStartFinished), STATUS_SUCCESS);
  ASSERT_TRUE(mChild->isAttached()) << log();
  // Zero and two stand for the answers other than 1. Both rounds use the same attachment, so the
  // second begins with the stream already stopped.
  for (const std::uint32_t answer : {0u, 2u}) {
    SCOPED_TRACE(answer);
    mClient.stcAnswer = answer;
    clearLog();
    kernelDevice().dispatchHandleStreamBroken();
    EXPECT_TRUE(logged("configureDevice returned 00000000\n")) << log();
    EXPECT_FALSE(logged("WORK_RESUME_MME"));
    // The list grows over the whole test, so a single entry in either round shows that nothing was
    // added since the start.
    EXPECT_EQ(irpControls(), std::vector<std::uint32_t>{kMMEAttached}) << "neither detached nor attached again";
    EXPECT_FALSE(kernelDevice().device()->isStreamingStarted());
  }
  // One status call for each of the two breaks.
  EXPECT_EQ(stcCalls().size(), 2u);
}

}  // namespace
}  // namespace frametest
