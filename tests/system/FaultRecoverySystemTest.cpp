// Each kind of fault the bus, the device or the kernel can commit while a host streams, on the soak's machine:
// the stream ends streaming again (the host hears its own signal again, told of a restart where the stream
// started anew) or the device is removed cleanly; no handle, locked page or driver memory is left (the machine's
// unload check).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "AsioHost.h"
#include "MachineTime.h"
#include "SoakFaults.h"
#include "SoakMachine.h"
#include "StreamHost.h"
#include "hardware/IsoFault.h"
#include "machine/LogSink.h"
#include "nt/MappingFaults.h"
#include "nt/PoolAccounting.h"
#include "testing/VirtualTime.h"
#include "usb/UsbDevice.h"

namespace systest {
namespace {

// The audio class 2 device: high speed, with explicit feedback.
constexpr std::size_t kDevice = 1;
constexpr LONGLONG kStreamMs = 400;
// What a fault is given to recover, and the stretch of streaming that must follow.
constexpr LONGLONG kRecoveryMs = 3000;
constexpr LONGLONG kProofMs = 500;
constexpr ULONG kMicroframesPerSecond = 8000;

enum class Outcome { streaming, removed };

class FaultRecoverySystemTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    mMachine = std::make_unique<soak::SoakMachine>();
    ASSERT_TRUE(mMachine->plug(kDevice)) << machine::LogSink::instance().text();
    ASSERT_NE(mMachine->setStreamFormat(kDevice, std::nullopt, 24), 0u);
    ASSERT_TRUE(mHost.open(mMachine->interfacePath(kDevice)));
    ASSERT_TRUE(mHost.attach(256));
    soak::sleepMs(kStreamMs);
    ASSERT_GT(mHost.counts().framesHeard, 0u) << "streaming before the fault\n" << machine::LogSink::instance().text();
  }

  void TearDown() override {
    mHost.quit();
    EXPECT_EQ(mHost.openHandles(), 0u);
    EXPECT_EQ(mHost.lockedPages(), 0u);
    EXPECT_EQ(machine::LogSink::instance().count("I/O count still"), 0u);
    mMachine.reset();  // unplugs and unloads: memory left is a bug check
  }

  // What a case injects through.
 public:
  UCHAR address(hardware::EndpointUse use) const { return mMachine->family(kDevice).role(use)->address; }
  usb::FaultPlan& busFaults() { return mMachine->controller().port(kDevice).device()->faults(); }
  hardware::IsoStreams& deviceFaults() { return mMachine->streams(kDevice); }
  ULONG frameIn(ULONG frames) const { return mMachine->controller().currentFrame() + frames; }

 protected:
  // The host hears its signal without a fault for kProofMs, once it was given kRecoveryMs.
  void expectStreamingAgain() {
    const LONGLONG until = soak::nowMs() + kRecoveryMs;
    while (soak::nowMs() < until && !hostHearsItself()) {
    }
    mHost.takeFaults();
    const soak::StreamHostCounts before = mHost.counts();
    soak::sleepMs(kProofMs);
    const soak::StreamHostCounts after = mHost.counts();
    EXPECT_GT(after.framesHeard, before.framesHeard + kProofMs * 40) << machine::LogSink::instance().text();
    EXPECT_EQ(after.faults, before.faults);
    for (const std::string& fault : mHost.takeFaults()) {
      ADD_FAILURE() << fault;
    }
  }

  // Whether the host heard itself in the next 100 ms without a fault.
  bool hostHearsItself() {
    const soak::StreamHostCounts before = mHost.counts();
    soak::sleepMs(100);
    const soak::StreamHostCounts after = mHost.counts();
    return after.framesHeard > before.framesHeard + 2000 && after.faults == before.faults;
  }

  std::unique_ptr<soak::SoakMachine> mMachine;
  soak::StreamHost mHost{1};
};

struct FaultCase {
  const char* name;
  bool onBus;  // planned on the bus, else committed by the device
  std::function<void(FaultRecoverySystemTest&)> inject;
};

class BusAndDeviceFaults : public FaultRecoverySystemTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BusAndDeviceFaults, TheStreamRecovers) {
  GetParam().inject(*this);
  expectStreamingAgain();
  EXPECT_EQ(deviceFaults().appliedFaults().empty(), GetParam().onBus) << "a device fault met its packets";
}

using hardware::EndpointUse;
using hardware::IsoFaultKind;

const FaultCase kBusAndDeviceFaults[] = {
    {"StalledOutput", true,
     [](FaultRecoverySystemTest& t) {
       t.busFaults().onEndpoint(t.address(EndpointUse::audioOut), usb::Fault::stall().hits(3));
     }},
    {"LateInput", true,
     [](FaultRecoverySystemTest& t) {
       t.busFaults().onEndpoint(t.address(EndpointUse::audioIn), usb::Fault::late(3).hits(4));
     }},
    {"ErroredInput", true,
     [](FaultRecoverySystemTest& t) {
       t.busFaults().onEndpoint(t.address(EndpointUse::audioIn),
                                usb::Fault::transferError(USBD_STATUS_XACT_ERROR).hits(3));
     }},
    {"CancelledOutput", true,
     [](FaultRecoverySystemTest& t) {
       t.busFaults().onEndpoint(t.address(EndpointUse::audioOut),
                                usb::Fault::requestStatus(USBD_STATUS_CANCELED).hits(2));
     }},
    {"ErroredFeedback", true,
     [](FaultRecoverySystemTest& t) {
       t.busFaults().onEndpoint(t.address(EndpointUse::feedback),
                                usb::Fault::transferError(USBD_STATUS_XACT_ERROR).hits(3));
     }},
    {"ShortInputPackets", false,
     [](FaultRecoverySystemTest& t) {
       t.deviceFaults().inject({t.address(EndpointUse::audioIn), t.frameIn(8), 0, IsoFaultKind::cutBytes, 5, 40});
     }},
    {"BabblingInputPackets", false,
     [](FaultRecoverySystemTest& t) {
       t.deviceFaults().inject({t.address(EndpointUse::audioIn), t.frameIn(8), 0, IsoFaultKind::frames, 64, 40});
     }},
    {"BabblingFeedback", true,
     [](FaultRecoverySystemTest& t) {
       t.busFaults().onEndpoint(t.address(EndpointUse::feedback), usb::Fault::longAnswer(64).hits(4));
     }},
    {"ShortInputTransfers", true,
     [](FaultRecoverySystemTest& t) {
       t.busFaults().onEndpoint(t.address(EndpointUse::audioIn), usb::Fault::shortAnswer(7).hits(4));
     }},
    {"EmptyInputPackets", false,
     [](FaultRecoverySystemTest& t) {
       t.deviceFaults().inject({t.address(EndpointUse::audioIn), t.frameIn(8), 0, IsoFaultKind::empty, 0, 40});
     }},
    {"DeviceSilentForTwoSeconds", false,
     [](FaultRecoverySystemTest& t) {
       for (const EndpointUse use : {EndpointUse::audioIn, EndpointUse::audioOut, EndpointUse::feedback}) {
         t.deviceFaults().inject(
             {t.address(use), t.frameIn(8), 0, IsoFaultKind::notResponding, 0, 2 * kMicroframesPerSecond});
       }
     }},
};

INSTANTIATE_TEST_SUITE_P(FaultRecovery, BusAndDeviceFaults, ::testing::ValuesIn(kBusAndDeviceFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The device pulled out while its input and output transfers are on the bus: the host is told (an attach is
// refused, a new file cannot be opened), and the removal leaves nothing behind once the host closed.
TEST_F(FaultRecoverySystemTest, SurpriseRemovalMidTransfer) {
  const std::u16string path = mMachine->interfacePath(kDevice);
  mMachine->controller().port(kDevice).unplug();
  soak::sleepMs(200);
  EXPECT_TRUE(mHost.detach()) << "a detach is always taken";
  EXPECT_FALSE(mHost.attach(256)) << "the host is told: an attach is refused";
  EXPECT_TRUE(mHost.close());
  EXPECT_FALSE(mHost.open(path));
  mMachine->manager().waitForIdle();
  EXPECT_FALSE(mMachine->isStarted(kDevice));
  EXPECT_TRUE(mMachine->interfacePath(kDevice).empty());
}

// The device drops off the bus for a second and comes back: it is removed, enumerated again, and a host that
// opens it anew streams.
TEST_F(FaultRecoverySystemTest, DeviceThatLeavesTheBusAndComesBack) {
  deviceFaults().inject({address(EndpointUse::audioIn), frameIn(8), 0, IsoFaultKind::leaveBus, 1000, 1});
  soak::sleepMs(50);
  mHost.close();
  mMachine->manager().waitForIdle();
  for (int poll = 0; poll < 100 && !mMachine->isStarted(kDevice); ++poll) {
    soak::sleepMs(50);
    mMachine->manager().waitForIdle();
  }
  ASSERT_TRUE(mMachine->isStarted(kDevice)) << machine::LogSink::instance().text();
  ASSERT_TRUE(mHost.open(mMachine->interfacePath(kDevice)));
  ASSERT_TRUE(mHost.attach(256));
  expectStreamingAgain();
}

// Allocation failures where a host attaches (the lock of its block: MDL and pool) and where it maps the shared
// block: the request fails, nothing is half made, and the host's next try streams.
TEST_F(FaultRecoverySystemTest, AllocationFailuresFailTheRequestAndTheNextTryStreams) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    bool atOpen;
  };
  const Case cases[] = {
      {"pool and MDL at attach", [] { nt::failNextPoolAllocations(1); }, false},
      {"two pool blocks at attach", [] { nt::failNextPoolAllocations(2); }, false},
      {"mapping of the shared block", [] { nt::failNextMappings(1); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mHost.detach();
    if (c.atOpen) {
      mHost.close();
      c.fail();
      EXPECT_FALSE(mHost.open(mMachine->interfacePath(kDevice)));
      ASSERT_TRUE(mHost.open(mMachine->interfacePath(kDevice)));
    } else {
      c.fail();
      if (!mHost.attach(256)) {
        mHost.detach();
      }
    }
    nt::failNextPoolAllocations(0);
    nt::failNextMappings(0);
    ASSERT_TRUE(mHost.attach(256));
    expectStreamingAgain();
  }
}

// Allocation failures while the stream starts anew after a rate change: the start fails or succeeds, and the
// next rate change streams.
TEST_F(FaultRecoverySystemTest, AllocationFailureAtARestartRecoversWithTheNextChange) {
  nt::failNextPoolAllocations(1);
  mMachine->setStreamFormat(kDevice, 48000, 24);
  nt::failNextPoolAllocations(0);
  ASSERT_EQ(mMachine->setStreamFormat(kDevice, 44100, 24), 44100u);
  expectStreamingAgain();
}

// Each fault of the soak's plan under an ASIO host that streams through tarvasi_x64 to the device: the host does
// nothing of its own, and once the fault was given its recovery time it hears its signal again without a fault.
// A reset the driver asks for is what a host does by itself, and is counted.
class AsioFaultRecovery : public FaultRecoverySystemTest, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  void joinAsio() {
    ASSERT_TRUE(mAsio.join(256));
    soak::sleepMs(kStreamMs);
    ASSERT_GT(mAsio.counts().framesHeard, 0u) << "the ASIO host streams before the fault";
  }

  void expectAsioHearsItselfAgain() {
    mAsio.takeFaults();
    const soak::StreamHostCounts before = mAsio.counts();
    soak::sleepMs(kProofMs);
    const soak::StreamHostCounts after = mAsio.counts();
    EXPECT_TRUE(mAsio.isStreaming());
    EXPECT_GT(after.framesHeard, before.framesHeard + kProofMs * 40) << machine::LogSink::instance().text();
    for (const std::string& fault : mAsio.takeFaults()) {
      ADD_FAILURE() << fault;
    }
  }

  void TearDown() override {
    mAsio.quit();
    FaultRecoverySystemTest::TearDown();
  }

  soak::AsioHost mAsio{3};
};

TEST_P(AsioFaultRecovery, TheAsioHostHearsItselfAgainByItself) {
  joinAsio();
  const std::string fault = soak::injectSoakFault(*mMachine, kDevice, GetParam());
  SCOPED_TRACE(fault);
  soak::sleepMs(kRecoveryMs);
  nt::failNextPoolAllocations(0);
  nt::failNextMappings(0);
  expectAsioHearsItselfAgain();
  EXPECT_EQ(mAsio.counts().restarts, 0u) << "the stream came back without a reset";
}

INSTANTIATE_TEST_SUITE_P(FaultRecovery, AsioFaultRecovery, ::testing::Range(0u, soak::kSoakFaultKinds));

// The device unplugged under a streaming ASIO host: the driver asks the host for a reset (its channels went with
// the device), the host sets itself up anew without a device, and once the device is back it hears itself again.
TEST_F(AsioFaultRecovery, AnUnpluggedDeviceAsksForAResetAndStreamsOnceBack) {
  joinAsio();
  mHost.close();
  mMachine->unplug(kDevice);
  soak::sleepMs(500);
  EXPECT_EQ(mAsio.counts().restarts, 1u) << "the host was told once" << machine::LogSink::instance().text();
  EXPECT_TRUE(mAsio.isStreaming()) << "the reset host started without a device";
  ASSERT_TRUE(mMachine->plug(kDevice));
  ASSERT_NE(mMachine->setStreamFormat(kDevice, std::nullopt, 24), 0u);
  soak::sleepMs(kRecoveryMs);
  expectAsioHearsItselfAgain();
}

}  // namespace
}  // namespace systest
