// Frames lost on the bus while an ASIO host streams in loopback, in virtual time: the bus misses the isochronous
// schedule of a few frames of the input endpoint and, later, twice of the output endpoint, and completions of both
// are held past their frames. Every lost frame is seen: the device model counts the slots that passed without a
// packet, tarvusb logs each run of late output packets and repairs each late input packet with silence, and the
// host's recording holds exactly as many frames of silence in place of the signal, with the timeline kept: the ASIO
// driver underran nothing and its sample position counts every frame. The stream goes on bit-exact after each loss.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include "AsioLoopbackHost.h"
#include "AsioSystemMachine.h"
#include "LoopbackDevice.h"
#include "hardware/FamilyModel.h"
#include "hardware/IsoStreams.h"
#include "machine/LogSink.h"
#include "usb/UsbFault.h"
#include "usb/UsbdStatus.h"
#include "win32/MachineFiles.h"

namespace systest {
namespace {

using hardware::EndpointUse;

constexpr double kRate = 48000;
constexpr std::int64_t kStreamMs = 600;
// Bus frames missed on each endpoint, and where from the settled stream on.
constexpr ULONG kMissedFrames = 2;
constexpr ULONG kInputMissedAfter = 60;
constexpr ULONG kOutputMissedAfter[] = {200, 300};
constexpr ULONG kHeldFrames = 6;

class AsioLostFramesSystemTest : public AsioSystemMachine {
 protected:
  void SetUp() override {
    AsioSystemMachine::SetUp();
    win32::clearMachineFiles();
    ASSERT_TRUE(asiodemo::installAsioDriver(TARVASI_IMAGE)) << log();
    mFamily = hardware::familyModel(hardware::FamilyKey::classCompliant2);
    mIso = hardware::IsoStreams::attach(mFamily);
    asiodemo::loopBackWithConverters(*mIso);
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(hardware::FamilyKey::classCompliant2);
    bind(hardwareId(identity.idVendor, identity.idProduct));
    mDevice = plug(mFamily.device);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
  }

  void TearDown() override {
    AsioSystemMachine::TearDown();
    win32::clearMachineFiles();
  }

  UCHAR address(EndpointUse use) const { return mFamily.role(use)->address; }

  // At the settled stream: the bus will miss frames of each audio endpoint, and one completion of each is held.
  void injectFaults() {
    mIso->clearLogs();
    const ULONG now = controller().currentFrame();
    controller().missFrames(now + kInputMissedAfter, kMissedFrames, address(EndpointUse::audioIn));
    for (const ULONG after : kOutputMissedAfter) {
      controller().missFrames(now + after, kMissedFrames, address(EndpointUse::audioOut));
    }
    usb::FaultPlan& faults = controller().port(0).device()->faults();
    faults.onEndpoint(address(EndpointUse::audioIn), usb::Fault::late(kHeldFrames));
    faults.onEndpoint(address(EndpointUse::audioOut), usb::Fault::late(kHeldFrames));
  }

  // Pieces of the log from the settled stream to the stop that hold text.
  static std::size_t linesWith(const asiodemo::HostReport& report, const std::string& text) {
    const std::vector<std::string> pieces = machine::LogSink::instance().pieces();
    std::size_t count = 0;
    for (std::size_t at = report.logPiecesAtSettle; at < report.logPiecesAtStop && at < pieces.size(); ++at) {
      count += pieces[at].find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }

  hardware::FamilyModel mFamily;
  std::shared_ptr<hardware::IsoStreams> mIso;
};

TEST_F(AsioLostFramesSystemTest, EveryFrameLostOnTheBusIsReportedAndTheStreamGoesOn) {
  asiodemo::HostOptions options;
  options.rate = kRate;
  options.channels = 2;
  options.ms = kStreamMs;
  options.settled = [this] { injectFaults(); };
  hardware::IsoTotals in;
  hardware::IsoTotals out;
  options.stopping = [&] {
    in = mIso->totals(address(EndpointUse::audioIn));
    out = mIso->totals(address(EndpointUse::audioOut));
  };
  asiodemo::AsioLoopbackHost host(options);
  ASSERT_TRUE(host.start());
  const asiodemo::HostReport& report = host.finish();
  ASSERT_EQ(report.failure, "") << log();
  ASSERT_GE(report.roundTrip, 0) << "nothing came back";

  // The device: the missed frames' slots passed without a packet, 48 frames each at 48 kHz.
  const ULONG64 framesPerBusFrame = static_cast<ULONG64>(kRate) / 1000;
  EXPECT_EQ(in.missedFrames, kMissedFrames * framesPerBusFrame);
  EXPECT_EQ(in.missedRuns, 1u);
  EXPECT_GE(out.missedFrames, std::size(kOutputMissedAfter) * kMissedFrames * framesPerBusFrame);
  EXPECT_GE(out.missedRuns, std::size(kOutputMissedAfter));

  // tarvusb: every missed input packet repaired with silence; every run of late output packets logged.
  EXPECT_EQ(linesWith(report, "isocReadCompleteRegular repair len:0 "), in.missedPackets) << log();
  EXPECT_GE(linesWith(report, "error with status:C0050000"), out.missedRuns) << log();

  // The host: silence in place of exactly the lost frames, the timeline kept, everything else bit-exact.
  const std::uint64_t recorded = report.recording.size() / static_cast<std::size_t>(report.inputs);
  EXPECT_EQ(report.lostFrames, in.missedFrames + out.missedFrames);
  EXPECT_EQ(report.insertedSilence, 0u);
  EXPECT_EQ(report.mismatched, 0u) << "from recorded frame " << report.firstMismatch;
  EXPECT_EQ(report.verified + report.lostFrames, recorded - static_cast<std::uint64_t>(report.roundTrip));
  ASSERT_FALSE(report.runStarts.empty());
  EXPECT_GT(recorded - static_cast<std::uint64_t>(report.runStarts.back()), static_cast<std::uint64_t>(kRate) / 10)
      << "the stream went on after the last loss";

  // The ASIO driver: no frame failed to reach or leave the host's buffers, and the position counts every one.
  EXPECT_EQ(report.underruns, 0);
  EXPECT_EQ(report.samplePosition, static_cast<std::int64_t>(report.hostFrames));
}

}  // namespace
}  // namespace systest
