// tarvwdm sharing tarvusb with others while it streams: the shared input block rewritten under a client's read-only
// view or written by the client and refused, stream state changes racing the per-period exchange, and an ASIO host
// whose output tarvusb mixes with tarvwdm's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VLAsioDriver.h"
#include "WdmAudioMachine.h"
#include "asio/AsioTestHost.h"
#include "frame/ClientRecords.h"
#include "frame/VlIoctlCodes.h"
#include "machine/Thread.h"
#include "machine/AddressSpace.h"
#include "nt/DeviceInstances.h"
#include "nt/GuardedAccess.h"
#include "testing/KernelAlias.h"
#include "vncore/AudioSM.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"
#include "win32/Threads.h"

namespace systest {
namespace {

using machine::Process;

constexpr std::uint32_t kSharedBytes = 1577040;  // the version word and the input ring

constexpr ULONG kRate = 44100;

std::u16string tarvusbPath() {
  const std::vector<std::u16string> interfaces = nt::enabledDeviceInterfaces(kTarvikInterfaceClass);
  return interfaces.size() == 1 ? u"\\\\?\\" + interfaces.front().substr(4) : std::u16string();
}

// A client process that maps tarvusb's shared block, as any client may; the test rewrites the input ring's geometry
// (and its positions too, when asked) every millisecond of machine time through a writable alias of the view.
class SharedBlockRewriter {
 public:
  explicit SharedBlockRewriter(const std::u16string& path) {
    testkit::runIn(mProcess, [&] {
      mGeneric = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(mGeneric, INVALID_HANDLE_VALUE);
      VnIOCTL record{24, VnIOCTL::kMapSharedPart, VnIOCTL::kMemoryTypeShared, kSharedBytes, 0, 0};
      DWORD bytes = 0;
      ASSERT_TRUE(DeviceIoControl(mGeneric, VLIOCTL_GENERIC_REQUEST, &record, sizeof record, &record, sizeof record,
                                  &bytes, nullptr));
      const auto address = static_cast<uintptr_t>(static_cast<uint64_t>(record.mResultHigh) << 32 | record.mResultLow);
      mRing = reinterpret_cast<AudioSM*>(address + 4);
    });
    if (mRing != nullptr) {
      mAlias = std::make_unique<testkit::KernelAlias>(*mProcess, view(), kSharedBytes);
    }
  }
  ~SharedBlockRewriter() {
    stop();
    testkit::runIn(mProcess, [&] { EXPECT_TRUE(CloseHandle(mGeneric)); });
    while (mProcess.use_count() > 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  bool mapped() const { return mAlias != nullptr && mAlias->mapped(); }

  // In the client: writing the whole view, or any word of the ring's geometry and positions, meets an access
  // violation, and the view cannot be made writable.
  void expectWritesRefused() {
    testkit::runIn(mProcess, [&] {
      const std::vector<BYTE> garbage(kSharedBytes, 0xA5);
      EXPECT_EQ(nt::guardedCopyToUser(view(), garbage.data(), garbage.size()), STATUS_ACCESS_VIOLATION);
      for (std::uint32_t* word : ringWords(*mRing, true)) {
        EXPECT_EQ(nt::guardedWrite(word, 0xFFFFFFFFu), STATUS_ACCESS_VIOLATION);
      }
      EXPECT_FALSE(mProcess->addressSpace().protect(view(), kSharedBytes,
                                                    machine::AddressSpace::Protection::readWrite));
    });
  }

  void start(bool positionsToo) {
    mThread = machine::Thread::start(mProcess, [this, positionsToo]() -> std::uint32_t {
      std::uint32_t garbage = 0x2545F491;
      // The view is read-only: the words are rewritten through a writable alias of its frames.
      const std::vector<std::uint32_t*> words = ringWords(*mAlias->at(mRing), positionsToo);
      while (!mDone) {
        for (std::uint32_t* word : words) {
          garbage = garbage * 1664525u + 1013904223u;
          *static_cast<volatile std::uint32_t*>(word) = garbage;
        }
        Sleep(1);
      }
      return 0;
    });
  }

  void stop() {
    if (mThread != nullptr) {
      mDone = true;
      testkit::join(*mThread);
      mThread.reset();
    }
  }

 private:
  static std::vector<std::uint32_t*> ringWords(AudioSM& ring, bool positionsToo) {
    std::vector<std::uint32_t*> words = {&ring.mRingFrames,          &ring.nChannels,         &ring.mMonoChannels,
                                         &ring.mFrameBytes,          &ring.mChannelBytes,     &ring.mRingBytes,
                                         &ring.mExclusiveOwner.mLow, &ring.mExclusiveTag.mLow};
    if (positionsToo) {
      words.push_back(&ring.mWritePosition);
      words.push_back(&ring.mWriteOffset);
    }
    return words;
  }

  BYTE* view() const { return reinterpret_cast<BYTE*>(mRing) - 4; }

  std::shared_ptr<Process> mProcess = Process::create();
  HANDLE mGeneric = INVALID_HANDLE_VALUE;
  AudioSM* mRing = nullptr;
  std::unique_ptr<testkit::KernelAlias> mAlias;
  std::atomic<bool> mDone{false};
  std::shared_ptr<machine::Thread> mThread;
};

class WdmAudioSharingSystemTest : public WdmAudioMachine {
 protected:
  void SetUp() override {
    WdmAudioMachine::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    mStreams = hardware::IsoStreams::attach(mFamily);
    mOut = mFamily.role(hardware::EndpointUse::audioOut)->address;
    mStreams->setFormat(mOut, {2, 2});
  }

  // Discovers the filters and opens both streams at the rate in stereo 24 bits.
  static void openBoth(ks::SoundService& service) {
    ASSERT_EQ(service.discover(), STATUS_SUCCESS);
    for (const bool capture : {false, true}) {
      KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
      ASSERT_EQ(service.negotiate(capture, kRate, &format), STATUS_SUCCESS);
      ASSERT_EQ(service.open(capture, format), STATUS_SUCCESS);
    }
  }

  std::shared_ptr<hardware::IsoStreams> mStreams;
  UCHAR mOut = 0;
};

// Rewritten geometry words of the shared ring: tarvwdm reads the ring through the geometry it
// validated once, so its capture runs on and its render reaches the device bit-exact.
TEST_F(WdmAudioSharingSystemTest, AClientRewritingTheRingGeometryChangesNothingForTheStreams) {
  SharedBlockRewriter rewriter(tarvusbPath());
  ASSERT_TRUE(rewriter.mapped());
  const std::vector<BYTE> audio = testSignal(kRate / 2);
  ULONGLONG captured = 0;
  inService([&](ks::SoundService& service) {
    openBoth(service);
    service.play(audio);
    for (const bool capture : {false, true}) {
      ASSERT_EQ(service.setState(capture, KSSTATE_RUN), STATUS_SUCCESS) << log();
    }
    EXPECT_TRUE(service.run(6 * 1024, 1000)) << "streaming before the rewriting starts";
    rewriter.start(false);
    EXPECT_TRUE(service.run(16384, 3000));
    rewriter.stop();
    captured = service.captured().size();
    service.close();
  });
  expectReceived(*mStreams, mOut, audio);
  EXPECT_GE(captured, 16384u);
}

// A client's writes into its read-only view fault and change nothing: the capture runs on and the render reaches
// the device bit-exact.
TEST_F(WdmAudioSharingSystemTest, AClientsWritesIntoItsViewFaultAndTheStreamsStayBitExact) {
  SharedBlockRewriter client(tarvusbPath());
  ASSERT_TRUE(client.mapped());
  const std::vector<BYTE> audio = testSignal(kRate / 2);
  ULONGLONG captured = 0;
  inService([&](ks::SoundService& service) {
    openBoth(service);
    service.play(audio);
    for (const bool capture : {false, true}) {
      ASSERT_EQ(service.setState(capture, KSSTATE_RUN), STATUS_SUCCESS) << log();
    }
    for (int round = 0; round < 4; ++round) {
      client.expectWritesRefused();
      EXPECT_TRUE(service.run(4096, 1000)) << round;
    }
    captured = service.captured().size();
    service.close();
  });
  expectReceived(*mStreams, mOut, audio);
  EXPECT_GE(captured, 16384u);
}

// With the positions rewritten as well the capture side may read nothing it can use, but nothing faults, each
// period moves at most what the staging holds, and the streams stop and close as the service asks.
TEST_F(WdmAudioSharingSystemTest, RewrittenPositionsNeverFaultTheExchange) {
  SharedBlockRewriter rewriter(tarvusbPath());
  ASSERT_TRUE(rewriter.mapped());
  inService([&](ks::SoundService& service) {
    openBoth(service);
    service.play(testSignal(kRate / 4));
    for (const bool capture : {false, true}) {
      ASSERT_EQ(service.setState(capture, KSSTATE_RUN), STATUS_SUCCESS) << log();
    }
    rewriter.start(true);
    service.run(~0u, 300);
    rewriter.stop();
    for (const bool capture : {false, true}) {
      EXPECT_EQ(service.setState(capture, KSSTATE_STOP), STATUS_SUCCESS);
    }
    service.close();
  });
  EXPECT_GT(mStreams->totals(mOut).packets, 0u);
}

// The service drives both streams through their states while tarvusb's periods run the exchange: a period meeting
// a state change is skipped, never run against half a change, and the streams then carry audio as before.
TEST_F(WdmAudioSharingSystemTest, StateChangesRacingThePeriodsLeaveTheStreamsWhole) {
  const std::vector<BYTE> audio = testSignal(kRate / 2);
  ULONGLONG captured = 0;
  inService([&](ks::SoundService& service) {
    openBoth(service);
    for (int round = 0; round < 40; ++round) {
      for (const KSSTATE state : {KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_STOP}) {
        ASSERT_EQ(service.setState(round % 2 == 0, state), STATUS_SUCCESS) << round;
        ASSERT_EQ(service.setState(round % 2 != 0, state == KSSTATE_STOP ? KSSTATE_RUN : state), STATUS_SUCCESS);
        sleepMs(round % 3);
      }
    }
    for (const bool capture : {false, true}) {
      ASSERT_EQ(service.setState(capture, KSSTATE_STOP), STATUS_SUCCESS);
    }
    service.play(audio);
    for (const bool capture : {false, true}) {
      ASSERT_EQ(service.setState(capture, KSSTATE_RUN), STATUS_SUCCESS) << log();
    }
    EXPECT_TRUE(service.run(16384, 3000));
    captured = service.captured().size();
    service.close();
  });
  expectReceived(*mStreams, mOut, audio);
  EXPECT_GE(captured, 16384u);
}

// An ASIO host plays a constant on each channel while the service plays another: tarvusb mixes the two clients'
// rings, so the device receives their sum, exactly, for as long as both play. The host has the driver write its
// output as far ahead of the device's read position as tarvwdm writes its own (the private command 11).
TEST_F(WdmAudioSharingSystemTest, TheSoundServiceAndAnAsioHostAreMixedInTheEngine) {
  constexpr std::int32_t kAsio[2] = {0x10000000, 0x20000000};  // 32-bit host samples, 24 bits reach the ring
  constexpr BYTE kWdmFrame[6] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x03};  // 0x010000 and 0x030000
  constexpr ULONG kMix[2] = {0x11000000, 0x23000000};  // the sums, shifted to the device's 16-bit samples
  asiohost::AsioTestHost host;
  auto* driver = new VLAsioDriver(nullptr);
  driver->AddRef();
  host.adopt(driver);
  ASSERT_EQ(host.driver()->init(nullptr), ASIOTrue) << log();
  ASSERT_EQ(host.createBuffers(2, 2, 256), ASE_OK) << log();
  AsioPrivateCommand offset{};
  offset.tag = kAsioPrivateCommandTag;
  offset.command = 11;
  offset.parameter = 2000;
  ASSERT_EQ(host.driver()->future(4097, &offset), ASE_OK);
  for (const ASIOBufferInfo& info : host.buffers()) {
    if (info.isInput == ASIOFalse) {
      for (void* half : info.buffers) {
        std::fill_n(static_cast<std::int32_t*>(half), 256, kAsio[info.channelNum]);
      }
    }
  }
  ASSERT_EQ(host.driver()->start(), ASE_OK) << log();

  std::vector<BYTE> audio;
  for (ULONG frame = 0; frame < kRate / 2; ++frame) {
    audio.insert(audio.end(), std::begin(kWdmFrame), std::end(kWdmFrame));
  }
  inService([&](ks::SoundService& service) {
    openBoth(service);
    service.play(audio);
    for (const bool capture : {false, true}) {
      ASSERT_EQ(service.setState(capture, KSSTATE_RUN), STATUS_SUCCESS) << log();
    }
    EXPECT_TRUE(service.run(0, 3000));
    service.close();
  });
  EXPECT_GT(host.switches().size(), kRate / 4 / 256) << "the host streamed all along";
  EXPECT_EQ(host.driver()->stop(), ASE_OK);
  EXPECT_EQ(host.driver()->disposeBuffers(), ASE_OK);
  EXPECT_EQ(host.unload(), 0u);

  const std::vector<ULONG> received = mStreams->receivedSamples(mOut);
  std::size_t longest = 0;
  std::size_t run = 0;
  for (std::size_t at = 0; at + 1 < received.size(); at += 2) {
    run = received[at] == kMix[0] && received[at + 1] == kMix[1] ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_GT(longest, kRate / 4) << "frames of the exact mix in a row";
}

}  // namespace
}  // namespace systest
