// Service groups and the wave-cyclic port's pins: a notification at DISPATCH_LEVEL is serviced on the DPC thread,
// where a render pin refills what the stream played and a capture pin takes what it recorded.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "FakeMiniports.h"
#include "ks/FilterPort.h"
#include "ks/PortClass.h"
#include "ks/WavePin.h"
#include "nt/KeDpc.h"
#include "nt/KeWait.h"
#include "testing/DeviceStack.h"
#include "testing/VirtualTime.h"

namespace {

// Checks a service group by itself, then render and capture pins over a ring of this many bytes.
// The fake stream's mPosition plays the hardware's place in the ring, and a test moves it before
// it calls notifyAndWait. The service then handles the bytes between the previous position and the
// new one, going round the end if needed, and sets the pin's event. Only after that wait does a
// test compare the ring, the captured data or the counters.
constexpr ULONG kBuffer = 64;

// Notes the level and the call before it sets the event, so a thread woken by mDone sees both. The
// test must initialize mDone before the sink joins a group.
class Sink : public kstest::TestUnknown<IServiceSink> {
 public:
  Sink() : TestUnknown({IID_IUnknown, IID_IServiceSink}) {}
  void RequestService() override {
    mIrql = KeGetCurrentIrql();
    ++mCalls;
    KeSetEvent(&mDone, IO_NO_INCREMENT, FALSE);
  }
  KEVENT mDone;
  std::atomic<ULONG> mCalls{0};
  std::atomic<KIRQL> mIrql{PASSIVE_LEVEL};
};

// The null timeout waits without limit. A failed ASSERT leaves only this helper, so the calling
// test goes on.
void waitFor(PKEVENT event) {
  ASSERT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
}

TEST(ServiceGroup, ARequestAtDispatchLevelCallsItsMembersFromTheDpc) {
  // This test has no fixture, so it switches to virtual time itself, until the end of its scope.
  machine::ScopedClockMode virtualTime{machine::ClockMode::Virtual};
  PSERVICEGROUP group = nullptr;
  ASSERT_EQ(PcNewServiceGroup(&group, nullptr), STATUS_SUCCESS);
  Sink sink;
  // A synchronization event resets itself when a wait is satisfied, so one wait uses up one
  // service call.
  KeInitializeEvent(&sink.mDone, SynchronizationEvent, FALSE);
  ASSERT_EQ(group->AddMember(&sink), STATUS_SUCCESS);
  EXPECT_EQ(sink.references(), 1u);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  group->RequestService();
  // Lowered before the wait, because a thread must not block at DISPATCH_LEVEL.
  KeLowerIrql(old);
  waitFor(&sink.mDone);
  EXPECT_EQ(sink.mIrql, DISPATCH_LEVEL);
  group->RemoveMember(&sink);
  EXPECT_EQ(sink.references(), 0u);
  group->RequestService();
  // Lets any DPC the request queued finish; otherwise the unchanged count below would prove
  // nothing.
  KeFlushQueuedDpcs();
  EXPECT_EQ(sink.mCalls, 1u) << "a member that left is not called";
  EXPECT_EQ(group->Release(), 0u);
  EXPECT_EQ(PcNewServiceGroup(&group, &sink), STATUS_INVALID_PARAMETER) << "no aggregation";
}

// Holds one wave-cyclic port over the fake miniport. Each test closes the pins it opened, since
// TearDown expects every reference to the stream and the channel to be gone.
class WavePinTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(PcNewPort(&mPort, CLSID_PortWaveCyclic), STATUS_SUCCESS);
    ASSERT_EQ(mPort->Init(mDevice.device(0), nullptr, &mMiniport, nullptr, nullptr), STATUS_SUCCESS);
    void* pins = nullptr;
    ASSERT_EQ(mPort->QueryInterface(ks::IID_KsWavePins, &pins), STATUS_SUCCESS);
    mPins = static_cast<ks::IWavePins*>(pins);
  }

  void TearDown() override {
    // The view and the miniport's group go before the port, whose Release must report that nobody
    // else holds it.
    mPins->Release();
    mMiniport.releaseGroup();
    EXPECT_EQ(mPort->Release(), 0u);
    EXPECT_EQ(mMiniport.references(), 0u);
    EXPECT_EQ(mMiniport.mStream.references(), 0u);
    EXPECT_EQ(mMiniport.mChannel.references(), 0u);
  }

  ks::WavePin* open(ULONG pin, BOOLEAN capture) {
    KSDATAFORMAT format{sizeof(KSDATAFORMAT),
                        0,
                        0,
                        0,
                        KSDATAFORMAT_TYPE_AUDIO,
                        KSDATAFORMAT_SUBTYPE_PCM,
                        KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    ks::WavePin* opened = nullptr;
    // EXPECT, as ASSERT cannot be used in a function that returns a value. On failure the result
    // stays null, which callers check.
    EXPECT_EQ(mPins->openPin(pin, capture, &format, 10, &opened), STATUS_SUCCESS);
    return opened;
  }

  // The miniport's notification from DISPATCH_LEVEL, as a period callback gives it, and its service.
  void notifyAndWait(ks::WavePin& pin) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    mMiniport.mPort->Notify(mMiniport.mGroup);
    // Back to the old level first: the wait below may block.
    KeLowerIrql(old);
    waitFor(pin.servicedEvent());
  }

  // The channel's own storage, not a copy, so capture tests write their recording straight into
  // it.
  std::vector<BYTE>& buffer() { return mMiniport.mChannel.mBuffer; }

  testkit::DeviceStack mDevice{1};
  kstest::WaveMiniport mMiniport{kBuffer};
  PPORT mPort = nullptr;
  ks::IWavePins* mPins = nullptr;
};

TEST_F(WavePinTest, RenderRefillsWhatWasPlayedAndSilencesWhatTheClientDidNotGive) {
  ks::WavePin* pin = open(1, FALSE);
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(mMiniport.mOpenedPin, 1u);
  EXPECT_EQ(mMiniport.mFormatSize, sizeof(KSDATAFORMAT));
  EXPECT_EQ(pin->framingBytes(), 64u);
  // Two rings' worth, numbered 1 to 128, so that each byte shows where it came from. All of it is
  // queued before the pin runs.
  std::vector<BYTE> audio(128);
  std::iota(audio.begin(), audio.end(), BYTE{1});
  EXPECT_EQ(pin->write(audio.data(), 128), 128u);
  // Starting fills the ring with the first 64 bytes and leaves 64 in the queue.
  ASSERT_EQ(pin->setState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(std::vector<BYTE>(buffer().begin(), buffer().end()),
            std::vector<BYTE>(audio.begin(), audio.begin() + kBuffer))
      << "the whole buffer filled at the start";

  // Bytes 0 to 15 have been played, so they are refilled with audio bytes 64 to 79, which leaves
  // 48 queued.
  mMiniport.mStream.mPosition = 16;
  notifyAndWait(*pin);
  EXPECT_EQ(mMiniport.mStream.mPositionIrql, DISPATCH_LEVEL);
  EXPECT_EQ(std::vector<BYTE>(buffer().begin(), buffer().begin() + 16),
            std::vector<BYTE>(audio.begin() + 64, audio.begin() + 80));

  mMiniport.mStream.mPosition = 8;  // round the end: 56 bytes played, 48 left in the queue
  notifyAndWait(*pin);
  // The played part is 16 to 63 and then 0 to 7. The 48 queued bytes fill the first stretch
  // exactly, and the 8 bytes after the wrap get zeros.
  EXPECT_EQ(std::vector<BYTE>(buffer().begin() + 16, buffer().end()),
            std::vector<BYTE>(audio.begin() + 80, audio.end()));
  EXPECT_EQ(std::vector<BYTE>(buffer().begin(), buffer().begin() + 8), std::vector<BYTE>(8, 0));
  const ks::WavePin::Counters counters = pin->counters();
  EXPECT_EQ(counters.underrun, 8u);
  // 64 at the start, 16 and then 48; the 8 bytes of silence count only as underrun.
  EXPECT_EQ(counters.transferred, 128u);
  pin->close();
  // Running was entered in one step, but closing goes down through each state in between.
  EXPECT_EQ(mMiniport.mStream.mStates,
            (std::vector<KSSTATE>{KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_STOP}));
}

TEST_F(WavePinTest, CaptureTakesWhatWasRecordedSinceTheLastService) {
  ks::WavePin* pin = open(0, TRUE);
  ASSERT_NE(pin, nullptr);
  std::iota(buffer().begin(), buffer().end(), BYTE{1});
  // Set before the pin runs, so that recording counts from 60 and the older bytes are not taken.
  mMiniport.mStream.mPosition = 60;
  ASSERT_EQ(pin->setState(KSSTATE_RUN), STATUS_SUCCESS);
  // Round the end: 4 bytes from 60 to 63 and 20 from 0 to 19 make the 24 that read returns, though
  // 100 were asked for.
  mMiniport.mStream.mPosition = 20;
  notifyAndWait(*pin);
  std::vector<BYTE> captured(100);
  ASSERT_EQ(pin->read(captured.data(), 100), 24u);
  std::vector<BYTE> expected(buffer().begin() + 60, buffer().end());
  expected.insert(expected.end(), buffer().begin(), buffer().begin() + 20);
  captured.resize(24);
  EXPECT_EQ(captured, expected);
  pin->close();
}

TEST_F(WavePinTest, OpeningIsRefusedForABadFormatAnUnknownPinOrTooManyInstances) {
  // One byte less than the structure, the largest size that is still too small.
  KSDATAFORMAT small{sizeof(KSDATAFORMAT) - 1, 0, 0, 0, {}, {}, {}};
  ks::WavePin* opened = nullptr;
  EXPECT_EQ(mPins->openPin(0, TRUE, &small, 10, &opened), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(mPins->openPin(0, TRUE, nullptr, 10, &opened), STATUS_INVALID_PARAMETER);
  KSDATAFORMAT format{sizeof(KSDATAFORMAT), 0, 0, 0, {}, {}, {}};
  // The format's size is right here, so the refusal is about the pin: an unknown pin has no
  // instances to give and fails like a full one.
  EXPECT_EQ(mPins->openPin(2, TRUE, &format, 10, &opened), STATUS_INSUFFICIENT_RESOURCES);
  ks::WavePin* first = open(0, TRUE);
  ASSERT_NE(first, nullptr);
  // Pin 0 allows a single instance, and the first is still open.
  EXPECT_EQ(mPins->openPin(0, TRUE, &format, 10, &opened), STATUS_INSUFFICIENT_RESOURCES);
  first->close();
  ks::WavePin* again = open(0, TRUE);
  ASSERT_NE(again, nullptr) << "a closed pin frees its instance";
  again->close();
}

}  // namespace
