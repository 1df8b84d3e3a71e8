// Isochronous streaming on the simulated bus, in virtual time: requests back to back from the bus frame on,
// output following the device clock, headered packets, input delivered to the input ring, and the recovery from
// device and bus faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FamilyStackFixture.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"
#include "frame/VlDriverSM.h"
#include "hardware/IsoStreams.h"
#include "machine/LogSink.h"
#include "nt/KeWait.h"
#include "records/DeviceSettings.h"
#include "usb/UsbDevice.h"
#include "usb/UsbFault.h"
#include "usb/UsbdStatus.h"

namespace frametest {
namespace {

using hardware::EndpointUse;
using hardware::FamilyKey;
using hardware::IsoPacketRecord;

class IsocStreamingTest : public FamilyStackTest {
 protected:
  // Plugs the family, sets the rate and the device clock, and starts streaming after beforeStart.
  void start(FamilyKey key, ULONG rate, LONG ppm = 0, std::optional<ULONG> loopbackFrames = std::nullopt,
             const std::function<void(VLDevice&)>& beforeStart = {}) {
    startFamily(key);
    mStreams = hardware::IsoStreams::attach(family());
    mStreams->setClockPpm(ppm);
    mStreams->setLoopback(loopbackFrames);
    locked([this, rate, &beforeStart](VLKernelDevice& kernel, VLDevice& device) {
      ChannelSettings channels = kernel.settings().mSettings.mChannels;
      channels.mSampleRate = rate;
      channels.mInChannels = 2;
      channels.mOutChannels = mOutputs;
      device.setChannels(channels);
      // The model speaks the format the driver chose.
      const PcmFormat& in = device.inputFormat();
      const PcmFormat& out = device.outputFormat();
      mStreams->setFormat(address(EndpointUse::audioIn), {in.mWireChannels, in.mBytesPerSample});
      mStreams->setFormat(address(EndpointUse::audioOut), {out.mWireChannels, out.mBytesPerSample});
      if (beforeStart) {
        beforeStart(device);
      }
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
  // True when one print wrote exactly line.
  static bool loggedLine(std::string_view line) {
    const std::vector<std::string> pieces = machine::LogSink::instance().pieces();
    return std::find(pieces.begin(), pieces.end(), line) != pieces.end();
  }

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
        ADD_FAILURE() << "gap after frame " << at->frame << "." << int(at->microframe) << " to " << next->frame << "."
                      << int(next->microframe);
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
  ULONG mOutputs = 2;  // the output channels start asks for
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
    SCOPED_TRACE(testing::Message() << hardware::familyIdentity(c.key).device << " " << c.rate << " Hz " << c.ppm
                                    << " ppm");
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
    // The requests still queued at the stop come back to a stream that no longer runs.
    EXPECT_TRUE(loggedLine(c.key == FamilyKey::spanholt1
                               ? "VLKernelDevice::isocReadComplete ignore ISOC-RB started:0 hw-error:0 suspended:0\n"
                               : "VLKernelDevice::isocReadComplete !m_bStreamingStarted\n"))
        << log();
    EXPECT_TRUE(loggedLine("VLKernelDevice::isocWriteComplete_CallbackBased !m_bStreamingStarted\n")) << log();
    stopFamily();
  }
}

// A full-speed feedback endpoint answers 3 bytes a packet; its counts size the output as input packets would, so
// that without an input the output follows the device clock. (The test binds the feedback pipe and drops the
// input pipe.)
TEST_F(IsocStreamingTest, ThreeByteFullSpeedFeedbackSizesTheOutput) {
  constexpr ULONG kRate = 48000;
  constexpr LONG kPpm = 1000;
  start(FamilyKey::classCompliant, kRate, kPpm, std::nullopt, [this](VLDevice& device) {
    UsbEndpoint* pipe = device.outInterface()->findEndpointByAddress(address(EndpointUse::feedback));
    ASSERT_NE(pipe, nullptr);
    ASSERT_EQ(pipe->packetSize(), 3);
    device.setPipe(VLDevice::StreamPipe::feedback, pipe);
    ASSERT_TRUE(device.feedbackPool().setPipe(pipe));
    device.setPipe(VLDevice::StreamPipe::isocIn, nullptr);
  });
  ASSERT_TRUE(device().isStreamingStarted()) << log();
  constexpr ULONG kSettleMs = 1000;
  constexpr ULONG kWindowMs = 2000;
  const ULONG64 first = ULONG64{kernelDevice().getCurrentFrame()} * 8;
  runMs(kSettleMs + kWindowMs + 10);
  const auto out = packets(EndpointUse::audioOut);
  const ULONG64 windowStart = first + ULONG64{kSettleMs} * 8;
  const double clockFrames = double(kRate) * kWindowMs / 1000.0 * (1.0 + kPpm / 1e6);
  const double outFrames = double(framesBetween(out, windowStart, windowStart + ULONG64{kWindowMs} * 8));
  EXPECT_NEAR(outFrames, clockFrames, 3.0);
  EXPECT_GT(std::abs(outFrames - double(kRate) * kWindowMs / 1000.0), 50.0) << "output kept the nominal rate";
  EXPECT_FALSE(logged("ISOC_FEEDBACK_MAX_ERR")) << log();
  stop();
}

// A headered output packet: frame count, 0xFF (no client data), the running frame counter big-endian, 98
// private bytes, then the samples; packets follow each other in their request without a gap.
TEST_F(IsocStreamingTest, HeaderedOutputPacketsCountTheirFramesBigEndian) {
  start(FamilyKey::spanholt1, 48000);
  runMs(300);
  stop();
  const auto out = packets(EndpointUse::audioOut);
  ASSERT_GT(out.size(), 200u);
  const ULONG frameSize = device().outputFormat().mBytesPerFrame;
  ULONG counter = 0;
  for (const IsoPacketRecord& packet : out) {
    ASSERT_EQ(packet.bytes.size(), packet.bytes[0] * frameSize + 104);
    EXPECT_EQ(packet.bytes[1], 0xFF);
    counter += packet.bytes[0];
    const ULONG sent =
        ULONG{packet.bytes[2]} << 24 | ULONG{packet.bytes[3]} << 16 | ULONG{packet.bytes[4]} << 8 | packet.bytes[5];
    ASSERT_EQ(sent, counter) << "at frame " << packet.frame;
  }
}

// A Spanholt generation 1 stream without output channels sends headers alone: 104 bytes each, the frame count in
// byte 0 and the running counter after it, as many frames as a stereo stream would count.
TEST_F(IsocStreamingTest, HeaderedOutputWithoutChannelsSendsItsHeaders) {
  mOutputs = 0;
  start(FamilyKey::spanholt1, 48000);
  runMs(300);
  stop();
  ASSERT_EQ(machine::LogSink::instance().count("request does not fit"), 0u);
  const auto out = packets(EndpointUse::audioOut);
  ASSERT_GT(out.size(), 200u);
  ULONG counter = 0;
  for (const IsoPacketRecord& packet : out) {
    ASSERT_EQ(packet.bytes.size(), 104u);
    EXPECT_TRUE(packet.bytes[0] == 48 || packet.bytes[0] == 49) << int{packet.bytes[0]};
    counter += packet.bytes[0];
    const ULONG sent =
        ULONG{packet.bytes[2]} << 24 | ULONG{packet.bytes[3]} << 16 | ULONG{packet.bytes[4]} << 8 | packet.bytes[5];
    ASSERT_EQ(sent, counter) << "at frame " << packet.frame;
  }
}

// Without a client the device plays silence, and what comes back is delivered to the shared input ring: its
// write position moves on by every frame the input packets carried, but for the requests the stop left queued.
// Without an output pipe ("isoc in") each block is decoded once, by its completion.
TEST_F(IsocStreamingTest, InputReachesTheInputRingAndOutputIsSilenceWithoutAClient) {
  struct Case {
    FamilyKey key;
    ULONG rate;
    bool inputOnly;
  };
  const Case cases[] = {
      {FamilyKey::classCompliant, 48000, false}, {FamilyKey::classCompliant2, 96000, false},
      {FamilyKey::classCompliant2, 48000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << hardware::familyIdentity(c.key).device << (c.inputOnly ? " input only" : ""));
    start(c.key, c.rate, 0, 2, [&c](VLDevice& device) {
      if (c.inputOnly) {
        device.setPipe(VLDevice::StreamPipe::isocOut, nullptr);
      }
    });
    EXPECT_EQ(device().streamingModeInForce(),
              c.inputOnly ? VLDevice::StreamingMode::isocIn : VLDevice::StreamingMode::isocInIsocOut);
    runMs(300);
    stop();
    ULONG64 received = 0;
    for (const IsoPacketRecord& packet : packets(EndpointUse::audioIn)) {
      received += packet.frames;
    }
    EXPECT_GT(received, ULONG64{c.rate} / 10);
    // The requests still queued at the stop came back undecoded: at most 9 requests' frames.
    const ULONG64 delivered = device().driverSM()->inputRing().getWritePosition();
    const ULONG64 queued = 9 * ULONG64{device().streamingParams().mUSBHeartBeatTimeMS} * (c.rate / 1000 + 1);
    EXPECT_LE(delivered, received);
    EXPECT_GE(delivered + queued, received);
    for (const IsoPacketRecord& packet : packets(EndpointUse::audioOut)) {
      ASSERT_TRUE(std::all_of(packet.bytes.begin(), packet.bytes.end(), [](BYTE b) { return b == 0; }))
          << "at frame " << packet.frame;
    }
    stopFamily();
  }
}

struct FaultCase {
  const char* name;
  FamilyKey key;
  std::optional<hardware::IsoFaultKind> deviceFault;
  std::optional<usb::Fault> busFault;
  ULONG value;  // the device fault's value; the bus fault's hits (0: one)
  bool restarts;
  // Lines a restart prints, each by one print: the stop, its caller and the restart's origin.
  std::vector<const char*> lines = {};
};

// Errored, short and miscounted packets are repaired and the stream goes on; a late, cancelled or refused
// request stops the stream, which starts again once its requests have come back, within a few requests' time.
TEST_F(IsocStreamingTest, FaultsAreRepairedOrTheStreamRestarts) {
  using hardware::IsoFaultKind;
  const FaultCase cases[] = {
      {"bad frame count", FamilyKey::classCompliant, IsoFaultKind::frames, std::nullopt, 7, false},
      {"short packets", FamilyKey::classCompliant, IsoFaultKind::cutBytes, std::nullopt, 3, false},
      {"errored packets", FamilyKey::classCompliant, IsoFaultKind::notResponding, std::nullopt, 0, false},
      {"errored request", FamilyKey::classCompliant, std::nullopt, usb::Fault::transferError(USBD_STATUS_XACT_ERROR), 0,
       true,
       {"Isoc Read Completion Unsuccess Status:C0000001 Cancel:0 URBStat:C0000B00 URBFlags:00000003\n",
        "STOPPING due to URBStatus:C0000B00\n",
        "VLDevice::stopStream called from VLKernelDevice::isocReadCompleteRegular-2\n",
        "VLKernelDevice::onStreamingDone mStreamingDoneCode:7 from :VLKernelDevice::isocReadCompleteRegular\n"}},
      {"header overstating its frames", FamilyKey::spanholt1, IsoFaultKind::headerFrames, std::nullopt, 250, false},
      {"errored headered request", FamilyKey::spanholt1, std::nullopt,
       usb::Fault::transferError(USBD_STATUS_XACT_ERROR), 0, true,
       {"Isoc Read Completion Unsuccess Status:C0000001 Cancel:0 URBStat:C0000B00 URBFlags:00000003\n",
        "STOPPING due to URBStatus:C0000B00\n",
        "VLDevice::stopStream called from VLKernelDevice::isocReadCompleteVostrel-2\n",
        "VLKernelDevice::onStreamingDone mStreamingDoneCode:7 from :VLKernelDevice::isocReadCompleteVostrel\n"}},
      {"late completions", FamilyKey::classCompliant, std::nullopt, usb::Fault::late(60), usb::Fault::kEveryTransfer,
       true,
       {"VLDevice::stopStream called from initNextTransactionInRegular\n",
        "VLKernelDevice::onStreamingDone mStreamingDoneCode:7 from :initNextTransactionInRegular\n"}},
      {"cancelled request", FamilyKey::classCompliant2, std::nullopt, usb::Fault::requestStatus(USBD_STATUS_CANCELED),
       0, true,
       {"Isoc Read Completion Unsuccess Status:C0000120 Cancel:0 URBStat:C0010000 URBFlags:00000003\n",
        "STOPPING due to URBStatus:C0010000\n",
        "VLDevice::stopStream called from VLKernelDevice::isocReadCompleteRegular-3\n",
        "VLKernelDevice::onStreamingDone mStreamingDoneCode:7 from :VLKernelDevice::isocReadCompleteRegular\n"}},
      {"refused request", FamilyKey::classCompliant, std::nullopt,
       usb::Fault::requestStatus(USBD_STATUS_INVALID_PARAMETER), 0, true,
       {"Isoc Read Completion Unsuccess Status:C000000D Cancel:0 URBStat:80000300 URBFlags:00000003\n",
        "STOPPING due to URBStatus:80000300\n",
        "VLDevice::stopStream called from VLKernelDevice::isocReadCompleteRegular\n",
        "VLKernelDevice::onStreamingDone mStreamingDoneCode:7 from :VLKernelDevice::isocReadCompleteRegular\n"}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.key, 48000);
    runMs(200);
    const UCHAR in = address(EndpointUse::audioIn);
    const ULONG at = kernelDevice().getCurrentFrame() + 50;
    if (c.deviceFault) {
      // Fewer packets than one request holds: a request whose every packet fails is a failed request.
      mStreams->inject({in, at, 0, *c.deviceFault, c.value, 2});
    } else {
      usb::Fault fault = *c.busFault;
      fault.times = c.value != 0 ? c.value : 1;
      mController.port(0).device()->faults().onEndpoint(in, fault);
    }
    if (c.restarts) {
      EXPECT_TRUE(waitForLog("DO_WORK_RESTART_STREAM done", 1, 500)) << log();
      for (const char* line : c.lines) {
        EXPECT_TRUE(loggedLine(line)) << line << log();
      }
      mController.port(0).device()->faults().clear();
      runMs(300);
    } else {
      runMs(200);
      EXPECT_FALSE(logged("STOPPING")) << log();
      EXPECT_EQ(mStreams->pendingFaults(), 0u);
    }
    EXPECT_EQ(device().hasHardwareFailure(), 0);
    ASSERT_TRUE(device().isStreamingStarted()) << log();
    const ULONG64 resumed = ULONG64{kernelDevice().getCurrentFrame() + 8} * 8;
    runMs(300);
    EXPECT_TRUE(backToBack(packets(EndpointUse::audioIn), resumed, slotStep()));
    stop();
    EXPECT_TRUE(device().isocPoolsDrained());
    stopFamily();
  }
}

// An output request the stack refuses as malformed restarts the stream as a refused read does, instead of
// ending the output queue while the input runs on.
TEST_F(IsocStreamingTest, ARefusedOutputRequestRestartsTheStream) {
  start(FamilyKey::classCompliant, 48000);
  runMs(200);
  usb::Fault fault = usb::Fault::requestStatus(USBD_STATUS_INVALID_PARAMETER);
  fault.times = 1;
  mController.port(0).device()->faults().onEndpoint(address(EndpointUse::audioOut), fault);
  EXPECT_TRUE(waitForLog("DO_WORK_RESTART_STREAM done", 1, 500)) << log();
  for (const char* line : {"STOPPING due to URBStatus:80000300\n",
                           "VLDevice::stopStream called from VLKernelDevice::isocWriteComplete_CallbackBased\n",
                           "VLKernelDevice::onStreamingDone mStreamingDoneCode:7 from "
                           ":VLKernelDevice::isocWriteComplete_CallbackBased\n"}) {
    EXPECT_TRUE(loggedLine(line)) << line << log();
  }
  mController.port(0).device()->faults().clear();
  const ULONG64 resumed = ULONG64{kernelDevice().getCurrentFrame() + 8} * 8;
  runMs(300);
  EXPECT_TRUE(backToBack(packets(EndpointUse::audioOut), resumed, slotStep()));
  EXPECT_EQ(device().hasHardwareFailure(), 0);
  stop();
}

// Output completions held past the lead of the output queue (3 requests of 3 frames at the defaults): the refill
// that the first of them makes starts at a frame the bus has passed, and the stack refuses it. Like a late renewal
// of the other kinds it stops the stream, which starts again once its requests are back; the output goes on.
TEST_F(IsocStreamingTest, ALateOutputRequestRestartsTheStream) {
  start(FamilyKey::classCompliant, 48000);
  runMs(200);
  constexpr ULONG kHeldFrames = 20;
  constexpr ULONG kQueuedFrames = 9;  // the frames the held request's successors still covered
  constexpr ULONG kRequestFrames = 3;
  usb::Fault fault = usb::Fault::late(kHeldFrames);
  fault.times = 3;
  mController.port(0).device()->faults().onEndpoint(address(EndpointUse::audioOut), fault);
  EXPECT_TRUE(waitForLog("DO_WORK_RESTART_STREAM done", 1, 500)) << log();
  // The held request completes kHeldFrames after its end; the refill's frame lay kQueuedFrames after its start.
  const int diff = static_cast<int>(kRequestFrames + kHeldFrames - kQueuedFrames);
  const std::string late = "requestIsocOut to late current:";
  const std::vector<std::string> pieces = machine::LogSink::instance().pieces();
  const auto line = std::find_if(pieces.begin(), pieces.end(),
                                 [&](const std::string& piece) { return piece.rfind(late, 0) == 0; });
  ASSERT_NE(line, pieces.end()) << log();
  EXPECT_NE(line->find(" diff:" + std::to_string(diff) + " "), std::string::npos) << *line;
  EXPECT_NE(line->find(" lostFrames:" + std::to_string(diff + 2) + "\n"), std::string::npos) << *line;
  for (const char* text : {"VLDevice::stopStream called from requestIsocOut\n",
                           "VLKernelDevice::onStreamingDone mStreamingDoneCode:7 from :requestIsocOut\n"}) {
    EXPECT_TRUE(loggedLine(text)) << text << log();
  }
  mController.port(0).device()->faults().clear();
  ASSERT_TRUE(device().isStreamingStarted()) << log();
  const ULONG64 resumed = ULONG64{kernelDevice().getCurrentFrame() + 8} * 8;
  runMs(300);
  EXPECT_TRUE(backToBack(packets(EndpointUse::audioOut), resumed, slotStep()));
  EXPECT_TRUE(backToBack(packets(EndpointUse::audioIn), resumed, slotStep()));
  EXPECT_EQ(device().hasHardwareFailure(), 0);
  stop();
  EXPECT_TRUE(device().isocPoolsDrained());
}

// While the output pool has no free block a refill leaves its request's slot empty and the requests that follow
// keep their frames: the output has gaps of whole requests (3 frames at the defaults), never a late request, and
// runs back to back again once blocks are free.
TEST_F(IsocStreamingTest, AnOutputRequestWithoutABlockLeavesItsSlotEmpty) {
  start(FamilyKey::classCompliant, 48000);
  runMs(200);
  constexpr ULONG kRequestFrames = 3;
  // 3 requests in flight and the completing one leave one of the 5 blocks; two held leave none.
  VLIsocRB* held[2] = {device().isocOutPool().claimForWrite(0), device().isocOutPool().claimForWrite(0)};
  ASSERT_NE(held[0], nullptr);
  ASSERT_NE(held[1], nullptr);
  const ULONG holdFrom = kernelDevice().getCurrentFrame() + 10;
  runMs(100);
  const ULONG holdTo = kernelDevice().getCurrentFrame();
  for (VLIsocRB* block : held) {
    block->unuse();
  }
  EXPECT_TRUE(loggedLine("VLDevice::requestIsocOut() no free-irp found\n")) << log();
  const ULONG64 resumed = ULONG64{kernelDevice().getCurrentFrame() + 10} * 8;
  runMs(200);
  const std::vector<IsoPacketRecord> out = packets(EndpointUse::audioOut);
  ULONG gaps = 0;
  for (auto at = from(out, ULONG64{holdFrom} * 8); at + 1 != out.end() && at->frame < holdTo; ++at) {
    const ULONG missing = (at + 1)->frame > at->frame ? (at + 1)->frame - at->frame - 1 : 0;
    EXPECT_EQ(missing % kRequestFrames, 0u) << "after frame " << at->frame;
    gaps += missing != 0 ? 1 : 0;
  }
  EXPECT_GT(gaps, 0u);
  EXPECT_FALSE(logged("to late")) << log();
  EXPECT_FALSE(logged("DO_WORK_RESTART_STREAM")) << log();
  EXPECT_TRUE(backToBack(out, resumed, slotStep()));
  stop();
  EXPECT_TRUE(device().isocPoolsDrained());
}

// A device that leaves the bus mid-stream: the failure is recorded, the stream ends and its requests all come
// back; nothing is restarted and nothing is left allocated.
TEST_F(IsocStreamingTest, ADeviceGoneMidStreamEndsTheStream) {
  start(FamilyKey::classCompliant2, 48000);
  runMs(200);
  mStreams->inject({address(EndpointUse::audioIn), kernelDevice().getCurrentFrame() + 20, 0,
                    hardware::IsoFaultKind::leaveBus, 0, 1});
  runMs(300);
  EXPECT_NE(device().hasHardwareFailure(), 0);
  EXPECT_FALSE(device().isStreamingStarted());
  EXPECT_TRUE(device().isocPoolsDrained());
  EXPECT_FALSE(logged("DO_WORK_RESTART_STREAM done")) << log();
  EXPECT_TRUE(loggedLine("VLDevice::stopStream called from VLKernelDevice::isocReadCompleteRegular\n")) << log();
  EXPECT_TRUE(loggedLine("KernelThread::queueCmd cmd:5 from:isocReadCompleteRegular\n")) << log();
}

// Feedback packets of another length than 3 count as errors until the feedback pattern locks; at the 41st the
// stream is broken and handed to the recovery. (The test binds the feedback pipe as the configuration would.)
TEST_F(IsocStreamingTest, FortyOneFeedbackErrorsBreakTheStream) {
  start(FamilyKey::classCompliant, 48000, 0, std::nullopt, [this](VLDevice& device) {
    const UCHAR feedback = address(EndpointUse::feedback);
    UsbEndpoint* pipe = device.outInterface()->findEndpointByAddress(feedback);
    ASSERT_NE(pipe, nullptr);
    device.setPipe(VLDevice::StreamPipe::feedback, pipe);
    ASSERT_TRUE(device.feedbackPool().setPipe(pipe));
    // Every feedback packet of the start: values out of range keep the pattern from locking, and a 2-byte
    // length makes each packet an error. One fault per frame, since the first request's frame is not known yet.
    const ULONG now = kernelDevice().getCurrentFrame();
    for (ULONG frame = now; frame < now + 100; ++frame) {
      mStreams->inject({feedback, frame, 0, hardware::IsoFaultKind::feedbackValue, 0, 1});
      mStreams->inject({feedback, frame, 0, hardware::IsoFaultKind::feedbackLength, 2, 1});
    }
  });
  EXPECT_TRUE(waitForLog("isocReadCompleteFeedback-ISOC_FEEDBACK_MAX_ERR", 1, 200)) << log();
  EXPECT_TRUE(waitForLog("VLKernelDevice::handleStreamBroken", 1, 500)) << log();
}

}  // namespace
}  // namespace frametest
