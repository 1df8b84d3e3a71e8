// Isochronous streaming on the simulated bus, in virtual time: requests back to back from the bus frame on,
// output following the device clock, headered packets, the loopback bit-exact, and the recovery from device and
// bus faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "FamilyStackFixture.h"
#include "engine/VLDevice.h"
#include "hardware/IsoStreams.h"
#include "nt/KeWait.h"
#include "records/DeviceSettings.h"
#include "usb/UsbDevice.h"

namespace frametest {
namespace {

using hardware::EndpointUse;
using hardware::FamilyKey;
using hardware::IsoPacketRecord;

class IsocStreamingTest : public FamilyStackTest {
 protected:
  // Plugs the family, sets the rate and the device clock, and starts streaming.
  void start(FamilyKey key, ULONG rate, LONG ppm = 0, std::optional<ULONG> loopbackFrames = std::nullopt) {
    startFamily(key);
    mStreams = hardware::IsoStreams::attach(family());
    mStreams->setClockPpm(ppm);
    mStreams->setLoopback(loopbackFrames);
    locked([this, rate](VLKernelDevice& kernel, VLDevice& device) {
      ChannelSettings channels = kernel.settings().mSettings.mChannels;
      channels.mSampleRate = rate;
      channels.mInChannels = 2;
      channels.mOutChannels = 2;
      device.setChannels(channels);
      // The model speaks the format the driver chose.
      const PcmFormat& in = device.inputFormat();
      const PcmFormat& out = device.outputFormat();
      mStreams->setFormat(address(EndpointUse::audioIn), {in.mWireChannels, in.mBytesPerSample});
      mStreams->setFormat(address(EndpointUse::audioOut), {out.mWireChannels, out.mBytesPerSample});
      device.startStreaming();
    });
  }
  static void runMs(LONGLONG ms) {
    LARGE_INTEGER interval = testkit::relativeMs(ms);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
  void stop() {
    locked([](VLKernelDevice&, VLDevice& device) { device.stopStreaming(1, "IsocStreamingTest"); });
  }
  UCHAR address(EndpointUse use) { return family().role(use)->address; }
  VLDevice& device() { return *kernelDevice().device(); }
  bool highSpeed() { return device().isHighSpeed() != 0; }
  std::vector<IsoPacketRecord> packets(EndpointUse use) { return mStreams->packets(address(use)); }
  // Microframe slots between packets of an endpoint served every (micro)frame.
  ULONG64 slotStep() { return highSpeed() ? 1 : 8; }
  static ULONG64 slotOf(const IsoPacketRecord& packet) { return ULONG64{packet.frame} * 8 + packet.microframe; }

  // The first packet at or after slot, else the end.
  static std::vector<IsoPacketRecord>::const_iterator from(const std::vector<IsoPacketRecord>& list, ULONG64 slot) {
    auto at = list.begin();
    while (at != list.end() && slotOf(*at) < slot) {
      ++at;
    }
    return at;
  }
  // True when every packet from slot on follows the one before by step, with no slot left out.
  static bool backToBack(const std::vector<IsoPacketRecord>& list, ULONG64 slot, ULONG64 step) {
    auto at = from(list, slot);
    if (at == list.end()) {
      return false;
    }
    for (auto next = at + 1; next != list.end(); ++at, ++next) {
      if (slotOf(*next) != slotOf(*at) + step) {
        ADD_FAILURE() << "gap after frame " << at->frame << "." << int(at->microframe) << " to " << next->frame
                      << "." << int(next->microframe);
        return false;
      }
    }
    return true;
  }
  static ULONG64 framesBetween(const std::vector<IsoPacketRecord>& list, ULONG64 first, ULONG64 end) {
    ULONG64 frames = 0;
    for (const IsoPacketRecord& packet : list) {
      if (slotOf(packet) >= first && slotOf(packet) < end) {
        frames += packet.frames;
      }
    }
    return frames;
  }

  std::shared_ptr<hardware::IsoStreams> mStreams;
};

struct StreamCase {
  FamilyKey key;
  ULONG rate;
  LONG ppm;
};

// Input and output requests follow each other without a gap in bus frames, and the output packets carry what
// the device's clock counts (the input's frame counts go into the output's pattern).
TEST_F(IsocStreamingTest, RequestsRunBackToBackAndTheOutputFollowsTheDeviceClock) {
  const StreamCase cases[] = {
      {FamilyKey::classCompliant, 44100, 100},   {FamilyKey::classCompliant, 48000, -100},
      {FamilyKey::classCompliant2, 44100, -100}, {FamilyKey::classCompliant2, 48000, 100},
      {FamilyKey::classCompliant2, 96000, 100},  {FamilyKey::classCompliant2, 96000, -100},
      {FamilyKey::spanholt1, 48000, 100},
  };
  constexpr ULONG kSettleMs = 1000;
  constexpr ULONG kWindowMs = 2000;
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(testing::Message() << hardware::familyIdentity(c.key).device << " " << c.rate << " Hz "
                                    << c.ppm << " ppm");
    start(c.key, c.rate, c.ppm);
    ASSERT_TRUE(device().isStreamingStarted()) << log();
    const ULONG64 first = ULONG64{kernelDevice().getCurrentFrame()} * 8;
    runMs(kSettleMs + kWindowMs + 10);
    const auto in = packets(EndpointUse::audioIn);
    const auto out = packets(EndpointUse::audioOut);
    EXPECT_TRUE(backToBack(in, first + 4 * 8, slotStep()));
    EXPECT_TRUE(backToBack(out, first + 4 * 8, slotStep()));
    const ULONG64 windowStart = first + ULONG64{kSettleMs} * 8;
    const ULONG64 windowEnd = windowStart + ULONG64{kWindowMs} * 8;
    const double clockFrames = double(c.rate) * kWindowMs / 1000.0 * (1.0 + c.ppm / 1e6);
    const double outFrames = double(framesBetween(out, windowStart, windowEnd));
    EXPECT_NEAR(outFrames, clockFrames, 3.0);
    EXPECT_GT(std::abs(outFrames - double(c.rate) * kWindowMs / 1000.0), 5.0) << "output kept the nominal rate";
    EXPECT_FALSE(logged("no free-irp found")) << log();
    EXPECT_FALSE(logged("STOPPING")) << log();
    stop();
    EXPECT_TRUE(device().isocPoolsDrained());
    stopFamily();
  }
}

}  // namespace
}  // namespace frametest
