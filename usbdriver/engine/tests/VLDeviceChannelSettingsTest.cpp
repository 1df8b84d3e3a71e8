// A client's stream format applied over a recording kernel device: what is refused, clamped or ignored, and
// which of the rate-only, restart and reconfiguration paths each family takes; the family rate requests and the
// performance data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DescriptorBytes.h"
#include "StreamControlFixture.h"
#include "devices/DeviceNames.h"
#include "engine/UsbInterface.h"
#include "engine/VLDeviceFile.h"
#include "records/DeviceSettings.h"

namespace {

using enginetest::kIsocIn;
using enginetest::kIsocOut;
using enginetest::StreamControlTest;
using Actions = std::vector<std::string>;

// Fixture for format requests made against a stored format. current() refers straight into the
// kernel device's settings, so a test can read what was stored and can also plant a starting
// value. request() fills in configuration 0 and 24 bits each way, so a call names only the fields
// it is about.
class ChannelSettingsTest : public StreamControlTest {
 protected:
  ChannelSettings& current() { return kernel().mSettings.mChannels; }
  ChannelSettings request(ULONG rate, ULONG in, ULONG out, ULONG configuration = 0, ULONG inBits = 24,
                          ULONG outBits = 24) {
    return ChannelSettings{rate, in, out, configuration, inBits, outBits};
  }
  // Takes the record by value, because setChannels() completes its argument in place: the caller's
  // record keeps what was asked for and can be compared with what was stored. A test that wants
  // the completed record calls setChannels() itself.
  NTSTATUS apply(ChannelSettings requested) { return device().setChannels(requested); }
};

// One request against the default settings. The actions are the complete list in order; an empty
// list means that the kernel device was asked for no hold, restart or reset at all.
struct PathCase {
  const char* name;
  KnownDevice device;
  ChannelSettings requested;
  Actions actions;
  bool rateSent;  // the rate reached the device on the running configuration
};

// Default settings: 44100 Hz, 2 in, 2 out, configuration 0, 24 bits.
TEST_F(ChannelSettingsTest, EachChangeTakesItsFamilysPath) {
  // The same 48000 Hz request appears with X66, X51 and X60 and takes three different paths, so
  // the family decides and not the size of the change. X66 leaves its rate-only path as soon as a
  // channel count differs too.
  const PathCase cases[] = {
      {"rate only, rate-only list", DeviceKeys::X66, {48000, 2, 2, 0, 24, 24}, {}, true},
      {"rate only, elsewhere", DeviceKeys::X51, {48000, 2, 2, 0, 24, 24}, {"hold", "restart", "release"}, false},
      {"channels, elsewhere", DeviceKeys::X66, {44100, 4, 2, 0, 24, 24}, {"hold", "restart", "release"}, false},
      {"configuration, elsewhere", DeviceKeys::X51, {44100, 2, 2, 1, 24, 24}, {"hold", "reset", "release"}, false},
      {"reconfigure list", DeviceKeys::X60, {48000, 2, 2, 0, 24, 24}, {"hold", "reset", "release"}, false},
      {"deconfigured first",
       DeviceKeys::X38,
       {44100, 2, 2, 1, 24, 24},
       {"hold", "deconfigure", "reset", "release"},
       false},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has to start from the defaults, since a request is compared with the stored format.
    // Without this, the 48000 Hz stored by the first row would make the second row's request
    // equal, and it would take no action.
    kernel().mSettings.init();
    kernel().mActions.clear();
    kernel().mFrequencies.clear();
    identify(c.device);
    givePipes(kIsocIn | kIsocOut);
    apply(c.requested);
    EXPECT_EQ(kernel().mActions, c.actions);
    EXPECT_EQ(current().mSampleRate, c.requested.mSampleRate);
    EXPECT_EQ(current().mInChannels, c.requested.mInChannels);
    EXPECT_EQ(current().mConfiguration, c.requested.mConfiguration);
    // For the rate-only row this is the sole sign that the device heard of the change, as its
    // action list is empty. The restart and reset rows expect no frequency to be sent during the
    // call itself.
    EXPECT_EQ(!kernel().mFrequencies.empty(), c.rateSent);
    EXPECT_GE(kernel().mSaves, 1);
  }
}

// Equality is judged on the completed record, not on the record as sent. Streaming runs
// beforehand, so that a needless stop would show.
TEST_F(ChannelSettingsTest, AnEqualRequestSendsAndSavesNothing) {
  identify(DeviceKeys::X51);
  givePipes(kIsocIn | kIsocOut);
  device().startStreaming();
  kernel().mRequests.clear();
  apply(request(44100, 2, 2));
  // A direction without channels takes the current resolution before the comparison.
  current().mInChannels = 0;
  // The input resolution 0 is replaced by the stored 24, after which all six fields match.
  // Compared as sent, 0 against 24 would count as a change and stop the stream.
  apply(request(44100, 0, 2, 0, 0, 24));
  EXPECT_EQ(device().isStreamingStarted(), 1);
  EXPECT_TRUE(kernel().mActions.empty());
  EXPECT_EQ(kernel().mSaves, 0);
}

TEST_F(ChannelSettingsTest, AResolutionWithoutSampleSizeIsIgnored) {
  identify(DeviceKeys::X51);
  givePipes(kIsocIn | kIsocOut);
  device().startStreaming();
  // Only the input resolution is unusable here; the other fields equal the stored ones. The check
  // has to come before the stream is stopped, or a refused record would still interrupt the
  // running clients.
  apply(request(44100, 2, 2, 0, 18, 24));
  EXPECT_EQ(device().isStreamingStarted(), 1) << "nothing stopped";
  EXPECT_EQ(current().mInResolution, 24u);
  EXPECT_EQ(kernel().mSaves, 0);
}

// Counts are held to 32 and a rate the device does not offer keeps the current one, before anything is stored.
TEST_F(ChannelSettingsTest, HostileCountsAndRatesAreClampedBeforeTheyAreStored) {
  identify(DeviceKeys::X51);
  givePipes(kIsocIn | kIsocOut);
  apply(request(7, 0xFFFFFFFF, 1000));
  EXPECT_EQ(current().mInChannels, 32u);
  EXPECT_EQ(current().mOutChannels, 32u);
  EXPECT_EQ(current().mSampleRate, 44100u);
  // Passed directly rather than through apply(), whose copy would hide the completion. 33 is the
  // smallest count over the limit, and 4000000000 fits an unsigned 32-bit rate but would be
  // negative in a signed comparison.
  ChannelSettings asked = request(4000000000u, 33, 2);
  device().setChannels(asked);
  EXPECT_EQ(asked.mInChannels, 32u) << "the request is completed in place";
  EXPECT_EQ(asked.mSampleRate, 44100u);
  // A rate of 0 is refused here like any rate that is not offered, whereas setPipeTransferSize()
  // reads 0 as the current rate.
  EXPECT_FALSE(device().setSampleRate(0));
  EXPECT_FALSE(device().setSampleRate(1));
  EXPECT_EQ(current().mSampleRate, 44100u);
}

// The answer says what was done: a change taken or nothing to change succeeds; a resolution without a sample
// size is refused; a rate the device does not offer is not taken, whatever else the record changed.
TEST_F(ChannelSettingsTest, TheAnswerIsTheStatusOfWhatWasDone) {
  // The rate and input count are those stored afterwards, which differ from the requested ones
  // wherever something was refused.
  struct Case {
    const char* name;
    ChannelSettings requested;
    NTSTATUS status;
    ULONG rate;  // in force after
    ULONG in;
  };
  // The last two rows both ask for 7 Hz and get the same failure, yet the last one stores 4 input
  // channels. A failure status therefore does not prove that the format is unchanged; a caller
  // that needs to know has to read it back.
  const Case cases[] = {
      {"a change", {48000, 4, 2, 0, 24, 24}, STATUS_SUCCESS, 48000, 4},
      {"no change", {44100, 2, 2, 0, 24, 24}, STATUS_SUCCESS, 44100, 2},
      {"a resolution without a sample size", {48000, 2, 2, 0, 18, 24}, STATUS_INVALID_PARAMETER, 44100, 2},
      {"a rate not offered alone", {7, 2, 2, 0, 24, 24}, STATUS_INVALID_PARAMETER, 44100, 2},
      {"a rate not offered with new channels", {7, 4, 2, 0, 24, 24}, STATUS_INVALID_PARAMETER, 44100, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kernel().mSettings.init();
    identify(DeviceKeys::X51);
    givePipes(kIsocIn | kIsocOut);
    EXPECT_EQ(apply(c.requested), c.status);
    EXPECT_EQ(current().mSampleRate, c.rate);
    EXPECT_EQ(current().mInChannels, c.in);
  }
}

// A streaming pipe is sized for one 1 ms packet of its alternate's format at the rate, with margin, never above
// its packet size; a rate without a row gives 0; an endpoint that asks for its packet size keeps it.
TEST_F(ChannelSettingsTest, APipeIsSizedForItsFormatAtTheRate) {
  // Builds interface 1 with an alternate 1 that carries 24-bit stereo, lists 48000 Hz alone and
  // has one isochronous input endpoint, 0x81. Bit 0x80 of the class endpoint's attributes is the
  // flag that asks for full packets.
  const auto alternate = [](USHORT packetSize, bool maxPacketsOnly) {
    DescriptorBytes bytes;
    bytes.configuration(1).audioStreaming(1, 0, 0).audioStreaming(1, 1, 1).streamingGeneral();
    bytes.format(2, 24, {48000}).isoIn(0x81, packetSize);
    bytes.classEndpoint(maxPacketsOnly ? 0x80 : 0x00, 0, 0);
    return parseConfiguration(bytes.bytes());
  };
  struct Case {
    const char* name;
    USHORT packetSize;
    bool maxPacketsOnly;
    ULONG rate;
    // A list holding 0 means that a size of 0 was stored; an empty list means that no size was
    // stored and the pipe keeps its own.
    std::vector<ULONG> sizes;  // stored
  };
  // A stereo frame of 24 bits takes 6 bytes. At 48000 Hz, 1 ms is 48 frames, and 300 bytes hold
  // 50; at the stored 44100 Hz the size holds 46 frames, 276 bytes, although the format lists only
  // 48000. With a packet size of 200 the 300 is cut to 200.
  const Case cases[] = {
      {"48 kHz, 24-bit stereo", 600, false, 48000, {300}}, {"held to the packet size", 200, false, 48000, {200}},
      {"a rate without a row", 600, false, 22050, {0}},    {"the current rate", 600, false, 0, {46 * 3 * 2}},
      {"max packets only", 600, true, 48000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto configuration = alternate(c.packetSize, c.maxPacketsOnly);
    UsbInterface* interface = configuration->findInterface(1);
    ASSERT_NE(interface, nullptr);
    UsbEndpoint* pipe = interface->findAlternate(1)->findEndpointByAddress(0x81);
    ASSERT_NE(pipe, nullptr);
    kernel().mTransferSizes.clear();
    EXPECT_TRUE(device().setPipeTransferSize(pipe, c.rate));
    EXPECT_EQ(kernel().mTransferSizes, c.sizes);
  }
  // A null pipe answers true, as do the rows above that store 0 or nothing, so the answer does not
  // say that a usable size was set.
  EXPECT_TRUE(device().setPipeTransferSize(nullptr, 48000));
}

TEST_F(ChannelSettingsTest, AForcedRateThatMakesTheRequestEqualIsIgnored) {
  identify(DeviceKeys::V14);
  givePipes(kIsocIn | kIsocOut);
  // The forced rate replaces the requested 48000 before the comparison, which then finds 44100 on
  // both sides. Compared first, the request would look like a change and disturb the device only
  // to arrive at the same format.
  kernel().mSettings.mMode.mForcedRate = 44100;
  apply(request(48000, 2, 2));
  EXPECT_TRUE(kernel().mActions.empty());
  EXPECT_EQ(current().mSampleRate, 44100u);
  EXPECT_EQ(kernel().mSaves, 0);
}

// A rate-only change leaves the stream stopped unless clients are attached: then it runs again at the new rate.
TEST_F(ChannelSettingsTest, ARateOnlyChangeRestartsAStreamThatClientsUse) {
  identify(DeviceKeys::X66);
  givePipes(kIsocIn | kIsocOut);
  device().startStreaming();
  apply(request(48000, 2, 2));
  EXPECT_EQ(device().isStreamingStarted(), 0) << "no client attached";
  EXPECT_EQ(device().isSuspended(), 0);

  // Adding the file to the attached list by hand is enough to count as a client: this needs
  // neither a KeFile nor an attach record with a mapped block.
  VLDeviceFile* file = device().createFile(nullptr, VLDeviceFile::kAsio, 0);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(device().attachedClients().add(file));
  // The previous change left the stream stopped, so it is started again; otherwise the next
  // request would not meet a running stream.
  device().startStreaming();
  apply(request(96000, 2, 2));
  EXPECT_EQ(device().isStreamingStarted(), 1);
  EXPECT_EQ(device().isSuspended(), 0);
  EXPECT_EQ(current().mSampleRate, 96000u);
  // Undoes the manual add before the file is deleted, so that the list is not left with a pointer
  // to a deleted file.
  device().attachedClients().remove(file);
  device().deleteFile(file);
}

// A change that restarts or reconfigures leaves the suspension set when streaming ran, for the format set-up
// after the configuration to resume it; a stopped stream stays stopped.
TEST_F(ChannelSettingsTest, TheSuspensionTellsTheRestartWhetherStreamingRan) {
  identify(DeviceKeys::X51);
  givePipes(kIsocIn | kIsocOut);
  apply(request(44100, 2, 2, 1));
  EXPECT_EQ(device().isSuspended(), 0);
  device().startStreaming();
  // Configuration 1 was stored by the first request, so going back to 0 is a change again. The
  // same path now meets a running stream: it ends stopped but suspended, where the first request
  // left the suspension clear.
  apply(request(44100, 2, 2, 0));
  EXPECT_EQ(device().isSuspended(), 1);
  EXPECT_EQ(device().isStreamingStarted(), 0);
}

TEST_F(ChannelSettingsTest, TheRecorderTakesRateCodesUntilItConfirmsOne) {
  identify(DeviceKeys::W01);
  givePipes(kIsocIn | kIsocOut);
  // The read-back gives 0, which never matches the code 193, so all attempts are used up and the
  // call fails.
  kernel().mInAnswer = {0};
  EXPECT_FALSE(device().setRecorderSampleRate(193));
  EXPECT_EQ(kernel().mRequests.size(), 10u) << "5 attempts of a write and its read-back";
  // Requests come in pairs: the write at the even index, its read-back at the odd one. The 0 read
  // back must not overwrite the code that the next attempt sends.
  for (std::size_t i = 0; i < kernel().mRequests.size(); i += 2) {
    EXPECT_EQ(kernel().mRequests[i].request, 1);
    EXPECT_EQ(kernel().mRequests[i].value, 0xF0);
    EXPECT_EQ(kernel().mRequests[i].index, 0x1F0);
    EXPECT_EQ(kernel().mRequests[i].data, std::vector<UCHAR>{193}) << "each attempt sends the code asked for";
    EXPECT_EQ(kernel().mRequests[i + 1].request, 0x81);
  }
  kernel().mRequests.clear();
  // 192 is the code sent for 48000 Hz, so the first read-back confirms it and one pair of requests
  // is enough.
  kernel().mInAnswer = {192};
  EXPECT_TRUE(device().setSampleRate(48000));
  EXPECT_EQ(kernel().mRequests.size(), 2u);
  kernel().mRequests.clear();
  // A rate without a code still succeeds, although nothing is sent; success here does not mean
  // that the recorder confirmed the rate.
  EXPECT_TRUE(device().setSampleRate(96000));
  EXPECT_TRUE(kernel().mRequests.empty()) << "no code for 96000 Hz";
  identify(DeviceKeys::X51);
  EXPECT_FALSE(device().setRecorderSampleRate(193));
  EXPECT_TRUE(kernel().mRequests.empty());
}

TEST_F(ChannelSettingsTest, TheSelectorDeviceSetsEachRateTwice) {
  identify(DeviceKeys::X13);
  givePipes(kIsocIn | kIsocOut);
  device().setRateByClassRequests();
  EXPECT_EQ(kernel().mFrequencies, (std::vector<ULONG>{44100, 44100, 44100, 44100}));
  EXPECT_TRUE(kernel().mRequests.empty());
  kernel().mFrequencies.clear();
  // With selectors set, the second frequency of each pair is 0 in place of the rate, and one
  // further request carries the byte 2. Without them, the four frequencies were all 44100 and no
  // such request was sent.
  device().setRateSelectors(2, 2);
  device().setRateByClassRequests();
  EXPECT_EQ(kernel().mFrequencies, (std::vector<ULONG>{44100, 0, 44100, 0}));
  ASSERT_EQ(kernel().mRequests.size(), 1u);
  EXPECT_EQ(kernel().mRequests[0].index, 0x0500);
  EXPECT_EQ(kernel().mRequests[0].data, std::vector<UCHAR>{2});
}

// One expected request of a start. Its data is described by the length alone, not by its contents.
struct StartRequest {
  UCHAR request;
  USHORT value;
  USHORT index;
  std::size_t length;
};

// The class requests a start sends by family, in order (Nodrel values at their registry defaults).
TEST_F(ChannelSettingsTest, AStartSendsTheFamilysClassRequests) {
  struct Case {
    KnownDevice device;
    std::vector<StartRequest> requests;
  };
  const Case cases[] = {
      {DeviceKeys::X52,
       {{1, 0x0201, 0x0900, 2},
        {1, 0x0202, 0x0900, 2},
        {1, 0x0100, 0x0900, 1},
        {1, 0x0200, 0x0A00, 2},
        {1, 0x0100, 0x0A00, 1},
        {1, 0x0700, 0x0A00, 1},
        {1, 0x0200, 0x0D00, 2},
        {1, 0x0100, 0x0D00, 1}}},
      {DeviceKeys::X55, {{1, 0x02FF, 0x0200, 4}}},
      {DeviceKeys::X51, {{1, 0x0A00, 0x0900, 1}}},
      {DeviceKeys::X56, {{1, 0x0201, 0x0900, 4}, {1, 0x0202, 0x0900, 4}}},
  };
  for (const Case& c : cases) {
    identify(c.device);
    givePipes(kIsocIn | kIsocOut);
    // Cleared just before the start, so that nothing sent while the device was identified or given
    // its pipes is counted.
    kernel().mRequests.clear();
    device().startStreaming();
    ASSERT_EQ(kernel().mRequests.size(), c.requests.size());
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(kernel().mRequests[i].type, 32);
      EXPECT_EQ(kernel().mRequests[i].recipient, 1);
      EXPECT_EQ(kernel().mRequests[i].value, c.requests[i].value);
      EXPECT_EQ(kernel().mRequests[i].index, c.requests[i].index);
      EXPECT_EQ(kernel().mRequests[i].data.size(), c.requests[i].length);
    }
    // Stops the stream so that the next row begins with a real start and not with a call on a
    // stream already running.
    device().stopStreaming(1, "test");
  }
  EXPECT_TRUE(logged("ADC_BOOST:0 VOLUME_OUT_L:0xFFC0 VOLUME_OUT_R:0xFFC0 VOLUME_ADC:0x0 VOLUME_MONITOR:0x2280\n"));
}

TEST_F(ChannelSettingsTest, AFrequencyRequestedOncePerConfigurationExceptForTheListed) {
  identify(DeviceKeys::X66);
  givePipes(kIsocIn | kIsocOut);
  device().startStreaming();
  EXPECT_EQ(kernel().mFrequencies, (std::vector<ULONG>{44100, 44100}));
  EXPECT_TRUE(logged("*** SETFREQ IN :44100\n"));
  device().stopStreaming(1, "test");
  device().startStreaming();
  // The second start runs in the same configuration, so the count stays at the 2 of the first
  // start, one for each direction.
  EXPECT_EQ(kernel().mFrequencies.size(), 2u);
  device().stopStreaming(1, "test");
  // Pipes and configuration stay as they were; only the identity changes. The two further
  // frequencies, 4 in all, therefore come from the family.
  identify(DeviceKeys::V14);
  device().startStreaming();
  EXPECT_EQ(kernel().mFrequencies.size(), 4u) << "sent again at every start";
}

TEST_F(ChannelSettingsTest, PerformanceDataOutOfRangeKeepsTheStoredValuesAndNotifiesNothing) {
  const PerformanceMode stored = kernel().mSettings.mPerformance;
  EXPECT_EQ(device().onSetPerformanceData(PerformanceMode{0, 0}), 0u);
  EXPECT_EQ(kernel().mSettings.mPerformance.mUsbLen, stored.mUsbLen);
  EXPECT_EQ(kernel().mSettings.mPerformance.mUsbNum, stored.mUsbNum);
  // Has to be checked before the next call, whose accepted value logs this very text.
  EXPECT_FALSE(logged("VLDevice::stcNotify what:8"));
  // The two fields are judged separately: 5 is taken while 9 is dropped, and one accepted field is
  // enough to notify. Both calls answer 0, so the result does not tell them apart.
  EXPECT_EQ(device().onSetPerformanceData(PerformanceMode{5, 9}), 0u);
  EXPECT_EQ(kernel().mSettings.mPerformance.mUsbLen, 5u);
  EXPECT_EQ(kernel().mSettings.mPerformance.mUsbNum, stored.mUsbNum);
  EXPECT_TRUE(logged("VLDevice::stcNotify what:8 value:0"));
}

TEST_F(ChannelSettingsTest, OpeningAClientSelectsTheStreamingAlternatesAndSizesThePipes) {
  identify(DeviceKeys::X17);
  givePipes(kIsocIn | kIsocOut);
  // X17 gets a request of its own besides the two alternate selections. Its byte is 3 for
  // streaming and 0 for idle, sent to the same index.
  device().selectStreamingAlternateSettings();
  EXPECT_EQ(kernel().mAlternateSelections, 2);
  ASSERT_EQ(kernel().mRequests.size(), 1u);
  EXPECT_EQ(kernel().mRequests[0].type, 64);
  EXPECT_EQ(kernel().mRequests[0].recipient, 1);
  EXPECT_EQ(kernel().mRequests[0].index, 6);
  EXPECT_EQ(kernel().mRequests[0].data, std::vector<UCHAR>{3});
}

// The counterpart of the streaming selection: idle selections have their own count, and the
// streaming count staying at 0 shows that the two are not mixed up.
TEST_F(ChannelSettingsTest, IdleAlternatesSendX17ItsIdleByte) {
  identify(DeviceKeys::X17);
  givePipes(kIsocIn | kIsocOut);
  device().selectIdleAlternateSettings();
  EXPECT_EQ(kernel().mIdleSelections, 2);
  EXPECT_EQ(kernel().mAlternateSelections, 0);
  ASSERT_EQ(kernel().mRequests.size(), 1u);
  EXPECT_EQ(kernel().mRequests[0].type, 64);
  EXPECT_EQ(kernel().mRequests[0].recipient, 1);
  EXPECT_EQ(kernel().mRequests[0].index, 6);
  EXPECT_EQ(kernel().mRequests[0].data, std::vector<UCHAR>{0});
}

}  // namespace
