// The system sound service on tarvwdm over a test audio child: discovery of the wave and topology filters and
// their connections, format negotiation, and render and capture while tarvusb's periods run.
#include <gtest/gtest.h>

#include <vector>

#include "TestAudioChild.h"
#include "engine/ClientStreamSM.h"
#include "ks/SoundService.h"
#include "vncore/SampleArray.h"

namespace wdmtest {
namespace {

using SoundServiceTest = AudioChildTest;

// The service must find everything through the registered filters alone. Negotiation is checked on
// success, which yields stereo at 24 bits, and with a rate that finds no match.
TEST_F(SoundServiceTest, FindsBothFiltersTheirPathAndAFormatForEachStream) {
  ASSERT_EQ(start(), STATUS_SUCCESS);
  ks::SoundService service;
  ASSERT_EQ(service.discover(), STATUS_SUCCESS);
  EXPECT_EQ(service.discovery().wave, u"Wave");
  EXPECT_EQ(service.discovery().topology, u"Topology");
  EXPECT_EQ(service.discovery().renderPin, 2u);
  EXPECT_EQ(service.discovery().capturePin, 0u);
  EXPECT_TRUE(service.discovery().renderReachesTopology);
  EXPECT_TRUE(service.discovery().captureComesFromTopology);
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
  ASSERT_EQ(service.negotiate(false, 48000, &format), STATUS_SUCCESS);
  EXPECT_EQ(format.WaveFormatExt.Format.nChannels, 2);
  EXPECT_EQ(format.WaveFormatExt.Format.wBitsPerSample, 24);
  EXPECT_EQ(service.negotiate(true, 32000, &format), STATUS_NO_MATCH);
}

// State changes run on this thread while another one delivers periods, so both meet in the driver.
// Afterwards the same pins must still carry a full transfer.
TEST_F(SoundServiceTest, RendersAndCapturesWhileStateChangesRaceThePeriods) {
  ASSERT_EQ(start(), STATUS_SUCCESS);
  ks::SoundService service;
  ASSERT_EQ(service.discover(), STATUS_SUCCESS);
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
  ASSERT_EQ(service.negotiate(false, 48000, &format), STATUS_SUCCESS);
  ASSERT_EQ(service.open(false, format), STATUS_SUCCESS);
  ASSERT_EQ(service.negotiate(true, 48000, &format), STATUS_SUCCESS);
  ASSERT_EQ(service.open(true, format), STATUS_SUCCESS);
  // Periods start before the first state change, so the changes below overlap with them.
  startPeriods();
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(service.setState(false, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(service.setState(true, KSSTATE_RUN), STATUS_SUCCESS);
    // Render returns only to PAUSE while capture goes down to STOP, so the rounds cover a resumed
    // and a restarted stream.
    ASSERT_EQ(service.setState(false, KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(service.setState(true, KSSTATE_STOP), STATUS_SUCCESS);
  }
  // A tenth of a second at 48000 Hz is 4800 frames, or 28800 bytes at 6 bytes per frame.
  std::vector<BYTE> audio(6 * 48000 / 10);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    audio[i] = static_cast<BYTE>(i * 13 + 1);
  }
  ASSERT_EQ(service.setState(false, KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(service.setState(true, KSSTATE_RUN), STATUS_SUCCESS);
  service.play(audio);
  EXPECT_TRUE(service.run(6 * 4800, 2000));
  // Joining the period thread first keeps the counts below from moving while they are compared.
  stopPeriods();
  EXPECT_EQ(service.playedBytes(), audio.size());
  // Capture may run on past the requested amount until the periods stop, so only a lower bound
  // holds.
  EXPECT_GE(service.captured().size(), 6u * 4800);
  // The service lets go of its pins before TearDown removes the device beneath them.
  service.close();
}

}  // namespace
}  // namespace wdmtest
