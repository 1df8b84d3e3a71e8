// ASIO hosts end to end: each in a process of its own loads tarvasi_x64 through COM, streams through tarvusb to a
// simulated device in loopback and plays a keyed ramp on every channel. What returns in the host's input buffers
// must be the ramp bit for bit; two hosts at once are mixed by the system, and the driver's reported latencies
// equal the round trip measured in frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AsioLoopbackHost.h"
#include "AsioSystemMachine.h"
#include "LoopbackDevice.h"
#include "hardware/BulkStreams.h"
#include "hardware/FamilyModel.h"
#include "hardware/IsoStreams.h"
#include "machine/LogSink.h"
#include "machine/Registry.h"
#include "nt/ZwRegistry.h"
#include "win32/MachineFiles.h"

namespace systest {
namespace {

using hardware::FamilyKey;

constexpr std::int64_t kStreamMs = 300;

struct LoopCase {
  const char* name;
  FamilyKey family;
  double rate;
  std::int32_t channels;
  // Silent frames the device may put between two returned frames: the bulk model sends back the output it has
  // received and silence while none waits, so its round trip may grow by a few frames mid-stream.
  std::uint64_t silenceAllowed;
  std::uint32_t wireBits = 24;  // the top bits of each sample that the device's wire format keeps
};

// Audio class 2 streams 2 channels isochronously with a fixed loopback delay (bus frames and converters), the bulk
// platform 16 channels; the first Spanholt generation's packed copies give its 2 channels to the host's active ones.
const LoopCase kLoopCases[] = {
    {"Class2At44100", FamilyKey::classCompliant2, 44100, 2, 0},
    {"Class2At48000", FamilyKey::classCompliant2, 48000, 2, 0},
    {"Class2At96000", FamilyKey::classCompliant2, 96000, 2, 0},
    {"Bulk16At44100", FamilyKey::bulkPlatform, 44100, 16, 16},
    {"Bulk16At48000", FamilyKey::bulkPlatform, 48000, 16, 16},
    {"Bulk16At96000", FamilyKey::bulkPlatform, 96000, 16, 16},
    {"Spanholt1At48000", FamilyKey::spanholt1, 48000, 2, 0, 16},
};

// Where a host's field of interleaved samples (audio in bits 31..8) carries its ramp: the frames that carry it, and
// whether they form one unbroken run that goes on frame by frame.
struct FieldRun {
  std::size_t frames = 0;
  std::size_t first = 0;
  bool unbroken = true;
};

FieldRun fieldRun(const std::vector<std::uint32_t>& words, std::size_t stride, std::uint32_t channels,
                  const asiodemo::LoopbackSignal& signal) {
  FieldRun run;
  bool ended = false;
  std::uint64_t n = 0;
  for (std::size_t p = 0; p * stride + stride <= words.size(); ++p) {
    const std::uint32_t* frame = &words[p * stride];
    bool present = false;
    for (std::uint32_t c = 0; c < channels; ++c) {
      present = present || ((frame[c] >> 8) & signal.maskOf(c)) != 0;
    }
    if (!present) {
      ended = run.frames != 0;
      continue;
    }
    if (run.frames == 0) {
      run.first = p;
      n = signal.counterIn(frame[channels - 1] >> 8) - 1;
    }
    run.unbroken = run.unbroken && !ended;
    for (std::uint32_t c = 0; c < channels; ++c) {
      const std::uint32_t mask = signal.maskOf(c);
      run.unbroken =
          run.unbroken && ((frame[c] >> 8) & mask) == (static_cast<std::uint32_t>(signal.valueAt(n, c, 0)) & mask);
    }
    ++n;
    ++run.frames;
  }
  return run;
}

class AsioLoopbackSystemTest : public AsioSystemMachine {
 protected:
  void SetUp() override {
    AsioSystemMachine::SetUp();
    win32::clearMachineFiles();
    ASSERT_TRUE(asiodemo::installAsioDriver(TARVASI_IMAGE)) << log();
  }

  void TearDown() override {
    AsioSystemMachine::TearDown();
    win32::clearMachineFiles();
  }

  // Plugs the family's device with its output looped back to its input at rate: the isochronous one through the
  // demo's converters, each endpoint in the format of the alternate the driver selected.
  void plugLoopback(FamilyKey key, double rate) { plugLoopback(hardware::familyModel(key), rate); }
  void plugLoopback(hardware::FamilyModel family, double rate) {
    const FamilyKey key = family.key;
    mFamily = std::move(family);
    if (key == FamilyKey::bulkPlatform) {
      mBulk = hardware::BulkStreams::attach(mFamily);
      ASSERT_NE(mBulk, nullptr);
      mBulk->setLoopback(true);
      mBulk->setRate(static_cast<ULONG>(rate));
    } else {
      mIso = hardware::IsoStreams::attach(mFamily);
      mIso->setLogCapacity(1 << 20);
      asiodemo::loopBackWithConverters(*mIso);
    }
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(key);
    if (key == FamilyKey::spanholt1) {
      storeUnitOutputs(identity, 2);
    }
    bind(hardwareId(identity.idVendor, identity.idProduct));
    mDevice = plug(mFamily.device);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
  }

  // The output channels a user of the unit set up: the first Spanholt generation stores none, and its stream has
  // no output until they are set.
  static void storeUnitOutputs(const hardware::FamilyIdentity& identity, ULONG outputs) {
    char key[112];
    std::snprintf(key, sizeof key,
                  "\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\tarvusb\\Parameters_%04X_%04X_"
                  "0000000000000000",
                  identity.idVendor, identity.idProduct);
    const std::shared_ptr<machine::RegistryKey> unit = machine::Registry::instance().create(machine::widen(key), true);
    ASSERT_NE(unit, nullptr);
    unit->setValue(u"OutChannels", REG_DWORD, &outputs, sizeof outputs);
  }

  static asiodemo::HostOptions hostOptions(double rate, std::int32_t channels) {
    asiodemo::HostOptions options;
    options.rate = rate;
    options.channels = channels;
    options.ms = kStreamMs;
    return options;
  }

  // Every frame from the first return on is the next output frame, bit for bit, or silence the device put between.
  static void expectBitExact(const asiodemo::HostReport& report, const char* who, std::uint64_t silenceAllowed = 0,
                             const asiodemo::LoopbackSignal& signal = {}) {
    SCOPED_TRACE(who);
    ASSERT_EQ(report.failure, "") << log();
    ASSERT_GE(report.roundTrip, 0) << "nothing came back";
    const std::uint64_t recorded = report.recording.size() / static_cast<std::size_t>(report.inputs);
    EXPECT_EQ(report.mismatched, 0u) << "from recorded frame " << report.firstMismatch;
    EXPECT_EQ(report.verified + report.insertedSilence, recorded - static_cast<std::uint64_t>(report.roundTrip));
    EXPECT_LE(report.insertedSilence, silenceAllowed);
    EXPECT_GE(report.verified, static_cast<std::uint64_t>(report.rate) / 10);
    const auto channels = static_cast<std::size_t>(report.inputs);
    for (std::size_t at = 0; at < static_cast<std::size_t>(report.roundTrip) * channels; ++at) {
      const std::uint32_t mask = signal.maskOf(static_cast<std::uint32_t>(at % channels));
      ASSERT_EQ((report.recording[at] >> 8) & mask, 0u) << "silence before the return, sample " << at;
    }
  }

  hardware::FamilyModel mFamily;
  std::shared_ptr<hardware::IsoStreams> mIso;
  std::shared_ptr<hardware::BulkStreams> mBulk;
};

class AsioLoopbackCaseTest : public AsioLoopbackSystemTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(AsioLoopbackCaseTest, ARampThroughTheHostBuffersComesBackBitExact) {
  const LoopCase& test = GetParam();
  plugLoopback(test.family, test.rate);
  asiodemo::HostOptions options = hostOptions(test.rate, test.channels);
  options.signal = asiodemo::LoopbackSignal::forWireBits(test.wireBits, false);
  asiodemo::AsioLoopbackHost host(options);
  ASSERT_TRUE(host.start());
  const asiodemo::HostReport& report = host.finish();
  ASSERT_EQ(report.failure, "") << log();
  EXPECT_EQ(report.rate, test.rate);
  EXPECT_EQ(report.inputs, test.channels);
  expectBitExact(report, test.name, test.silenceAllowed, options.signal);
  EXPECT_EQ(report.underruns, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, AsioLoopbackCaseTest, ::testing::ValuesIn(kLoopCases),
                         [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// Two hosts in two processes stream at once, each its ramp in a field of its own: the device receives the exact sum of
// both, each heard from one frame on without a gap, and each host reads every input frame, its own ramp bit-exact
// and the other's unbroken.
TEST_F(AsioLoopbackSystemTest, TwoHostsInTwoProcessesAreMixedExactly) {
  plugLoopback(FamilyKey::classCompliant2, 48000);
  asiodemo::LoopbackSignal fields[2];
  std::vector<std::unique_ptr<asiodemo::AsioLoopbackHost>> hosts;
  for (std::uint32_t h = 0; h < 2; ++h) {
    fields[h].counterBits = 10;
    fields[h].channelBits = 1;
    fields[h].shift = 11 * h;
    asiodemo::HostOptions options = hostOptions(48000, 2);
    options.signal = fields[h];
    hosts.push_back(std::make_unique<asiodemo::AsioLoopbackHost>(options));
  }
  for (auto& host : hosts) {
    ASSERT_TRUE(host->start());
  }
  const asiodemo::HostReport& first = hosts[0]->finish();
  const asiodemo::HostReport& second = hosts[1]->finish();
  expectBitExact(first, "first host", 0, fields[0]);
  expectBitExact(second, "second host", 0, fields[1]);
  EXPECT_EQ(first.underruns, 0);
  EXPECT_EQ(second.underruns, 0);
  for (const asiodemo::HostReport* report : {&first, &second}) {
    const asiodemo::LoopbackSignal& other = fields[report == &first ? 1 : 0];
    const FieldRun heard = fieldRun(report->recording, 2, 2, other);
    EXPECT_TRUE(heard.unbroken) << "the other host's ramp in this host's input";
    EXPECT_GE(heard.frames, 4800u);
  }

  const std::vector<ULONG> received = mIso->receivedSamples(mFamily.role(hardware::EndpointUse::audioOut)->address);
  const std::vector<std::uint32_t> words(received.begin(), received.end());
  const FieldRun runs[2] = {fieldRun(words, 2, 2, fields[0]), fieldRun(words, 2, 2, fields[1])};
  for (const FieldRun& run : runs) {
    EXPECT_TRUE(run.unbroken) << "each host heard from one frame on, exactly";
    EXPECT_GE(run.frames, 4800u);
  }
  const std::size_t bothFrom = runs[0].first > runs[1].first ? runs[0].first : runs[1].first;
  const std::size_t firstEnd = runs[0].first + runs[0].frames;
  const std::size_t secondEnd = runs[1].first + runs[1].frames;
  EXPECT_GE((firstEnd < secondEnd ? firstEnd : secondEnd), bothFrom + 4800) << "both heard together";
  const std::uint32_t outside =
      ~(fields[0].maskOf(0) | fields[0].maskOf(1) | fields[1].maskOf(0) | fields[1].maskOf(1));
  for (std::size_t at = 0; at < words.size(); ++at) {
    ASSERT_EQ((words[at] >> 8) & outside & 0xFFFFFF, 0u) << "nothing but the two ramps, sample " << at;
  }
}

// The audio class 2 device with both audio endpoints served every 2^(bInterval - 1) microframes, each packet
// sized for the frames of that many microframes at 48 kHz (and one more).
hardware::FamilyModel classCompliant2Every(UCHAR bInterval) {
  hardware::FamilyShape shape = hardware::familyShape(FamilyKey::classCompliant2);
  const auto addressOf = [&shape](hardware::EndpointUse use) {
    for (const hardware::EndpointRole& role : shape.roles) {
      if (role.use == use) {
        return role.address;
      }
    }
    return UCHAR{0};
  };
  const UCHAR audio[] = {addressOf(hardware::EndpointUse::audioIn), addressOf(hardware::EndpointUse::audioOut)};
  constexpr ULONG kFrameBytes = 2 * 4;
  const ULONG packetBytes = ((48000 / 8000u << (bInterval - 1)) + 1) * kFrameBytes;
  for (std::vector<BYTE>& configuration : shape.descriptors.configurations) {
    for (std::size_t at = 0; at + 7 <= configuration.size() && configuration[at] != 0; at += configuration[at]) {
      const bool endpoint = configuration[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE;
      if (endpoint && (configuration[at + 2] == audio[0] || configuration[at + 2] == audio[1])) {
        configuration[at + 4] = static_cast<BYTE>(packetBytes & 0xFF);
        configuration[at + 5] = static_cast<BYTE>(packetBytes >> 8);
        configuration[at + 6] = bInterval;
      }
    }
  }
  return hardware::familyModel(FamilyKey::classCompliant2, std::move(shape));
}

// A high-speed device whose audio endpoints are served once a millisecond (bInterval 4, every 8 microframes)
// streams as one served every microframe does: the ramp comes back bit-exact, and no input packet is taken for a
// bad one.
TEST_F(AsioLoopbackSystemTest, EndpointsServedOnceAMillisecondComeBackBitExact) {
  plugLoopback(classCompliant2Every(4), 48000);
  asiodemo::AsioLoopbackHost host(hostOptions(48000, 2));
  ASSERT_TRUE(host.start());
  const asiodemo::HostReport& report = host.finish();
  expectBitExact(report, "loopback");
  EXPECT_EQ(report.underruns, 0);
  EXPECT_FALSE(machine::LogSink::instance().contains("isocReadCompleteRegular repair")) << log();
}

// An audio class 1 device at full speed whose clock runs 0.1 % fast, its input sending what that clock counts,
// streams a host for a minute without a slip: no underrun, no restart, no repaired input packet, and over the
// last ten seconds its output carried the frames its own clock counted, not the nominal ones.
TEST_F(AsioLoopbackSystemTest, AFullSpeedDeviceOffByATenthPercentStreamsAMinuteWithoutASlip) {
  constexpr double kRate = 48000;
  constexpr LONG kPpm = 1000;
  // Its 24-bit alternate carries 3 bytes a sample.
  plugLoopback(FamilyKey::classCompliant, kRate);
  mIso->setLoopback(std::nullopt);
  mIso->setClockPpm(kPpm);
  asiodemo::HostOptions options = hostOptions(kRate, 2);
  options.ms = 60000;
  asiodemo::AsioLoopbackHost host(options);
  ASSERT_TRUE(host.start());
  const asiodemo::HostReport& report = host.finish();
  ASSERT_EQ(report.failure, "") << log();
  EXPECT_EQ(report.underruns, 0);
  EXPECT_GE(report.recording.size() / 2, static_cast<std::size_t>(kRate) * 59);
  EXPECT_FALSE(machine::LogSink::instance().contains("STOPPING")) << log();
  EXPECT_FALSE(machine::LogSink::instance().contains("DO_WORK_RESTART_STREAM")) << log();
  EXPECT_FALSE(machine::LogSink::instance().contains("repair len")) << log();

  const std::vector<hardware::IsoPacketRecord> out =
      mIso->packets(mFamily.role(hardware::EndpointUse::audioOut)->address);
  ASSERT_FALSE(out.empty());
  constexpr ULONG kWindowMs = 10000;
  const ULONG end = out.back().frame - 1000;
  ULONG64 frames = 0;
  for (const hardware::IsoPacketRecord& packet : out) {
    if (packet.frame >= end - kWindowMs && packet.frame < end) {
      frames += packet.frames;
    }
  }
  EXPECT_NEAR(double(frames), kRate * kWindowMs / 1000.0 * (1.0 + kPpm / 1e6), 3.0);
}

struct RoundTripCase {
  const char* name;
  double rate;
  std::int32_t bufferFrames;
  ULONG deviceFrames;  // the device's loopback: 2 bus frames and the converters
};

const RoundTripCase kRoundTripCases[] = {
    {"At44100Buffer256", 44100, 256, 340},   {"At48000Buffer64", 48000, 64, 340},
    {"At48000Buffer256", 48000, 256, 340},   {"At48000Buffer1024", 48000, 1024, 340},
    {"At96000Buffer512", 96000, 512, 359},
};

class AsioRoundTripTest : public AsioLoopbackSystemTest, public ::testing::WithParamInterface<RoundTripCase> {};

// An output frame the host writes returns in its input the driver's output offset plus the device's loopback delay
// later, to the frame, whatever the buffer size: its 2 bus frames and its converters, which make it the device delay
// the latency model adds to the output offset. The reported input + output latency is that round trip exactly.
TEST_P(AsioRoundTripTest, TheReportedLatenciesAreTheMeasuredRoundTrip) {
  const RoundTripCase& test = GetParam();
  plugLoopback(FamilyKey::classCompliant2, test.rate);
  asiodemo::HostOptions options = hostOptions(test.rate, 2);
  options.bufferFrames = test.bufferFrames;
  asiodemo::AsioLoopbackHost host(options);
  ASSERT_TRUE(host.start());
  const asiodemo::HostReport& report = host.finish();
  expectBitExact(report, test.name);
  ASSERT_GE(report.outputOffset, 0);
  EXPECT_EQ(report.bufferFrames, test.bufferFrames);
  const auto rate = static_cast<ULONG>(test.rate);
  EXPECT_EQ(asiodemo::deviceLoopbackFrames(rate), test.deviceFrames);
  EXPECT_EQ(report.roundTrip, report.outputOffset + std::int64_t{test.deviceFrames});
  EXPECT_EQ(std::int64_t{report.inputLatency} + report.outputLatency, report.roundTrip);
  RecordProperty("outputOffset", report.outputOffset);
  RecordProperty("inputLatency", report.inputLatency);
  RecordProperty("outputLatency", report.outputLatency);
  RecordProperty("measuredRoundTrip", static_cast<int>(report.roundTrip));
}

INSTANTIATE_TEST_SUITE_P(Buffers, AsioRoundTripTest, ::testing::ValuesIn(kRoundTripCases),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace systest
