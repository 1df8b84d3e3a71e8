// A resolution change on a running stream, found by the soak: the stream starts again with packets sized for the
// new format, and the host's signal comes back bit-exact.
#include <gtest/gtest.h>

#include "MachineTime.h"
#include "SoakMachine.h"
#include "StreamHost.h"
#include "machine/LogSink.h"
#include "testing/VirtualTime.h"

namespace systest {
namespace {

class SoakFormatChangeSystemTest : public testkit::VirtualTimeTest {};

TEST_F(SoakFormatChangeSystemTest, MoreBitsOnARunningStreamResizeItsPackets) {
  soak::SoakMachine machine;
  ASSERT_TRUE(machine.plug(0)) << machine::LogSink::instance().text();
  const UCHAR out = machine.family(0).role(hardware::EndpointUse::audioOut)->address;
  ASSERT_EQ(machine.setStreamFormat(0, std::nullopt, 16), 44100u);
  soak::StreamHost host(0);
  ASSERT_TRUE(host.open(machine.interfacePath(0)));
  ASSERT_TRUE(host.attach(256));
  soak::sleepMs(300);
  ASSERT_EQ(machine.setStreamFormat(0, std::nullopt, 24), 44100u);
  soak::sleepMs(500);
  const std::vector<hardware::IsoPacketRecord> packets = machine.streams(0).packets(out);
  ASSERT_FALSE(packets.empty());
  std::size_t misfit = 0;
  for (const hardware::IsoPacketRecord& packet : packets) {
    misfit += packet.bytes.size() != 44 * 6 && packet.bytes.size() != 45 * 6 ? 1 : 0;
  }
  EXPECT_EQ(misfit, 0u) << "44 or 45 frames of 2 x 24 bits per millisecond, last packet " << packets.back().bytes.size()
                        << " bytes";
  const soak::StreamHostCounts before = host.counts();
  soak::sleepMs(300);
  EXPECT_GT(host.counts().framesHeard, before.framesHeard + 10000);
  EXPECT_EQ(host.counts().faults, 0u);
  for (const std::string& fault : host.takeFaults()) {
    ADD_FAILURE() << fault;
  }
  host.quit();
}

// A configuration change on a running stream takes the port reset, which configures the device again: the stream
// comes back by itself and the host hears its signal again.
TEST_F(SoakFormatChangeSystemTest, AConfigurationChangeOnARunningStreamComesBack) {
  soak::SoakMachine machine;
  ASSERT_TRUE(machine.plug(0)) << machine::LogSink::instance().text();
  ASSERT_EQ(machine.setStreamFormat(0, std::nullopt, 24), 44100u);
  soak::StreamHost host(0);
  ASSERT_TRUE(host.open(machine.interfacePath(0)));
  ASSERT_TRUE(host.attach(256));
  soak::sleepMs(800);
  const soak::StreamHostCounts streaming = host.counts();
  ASSERT_GT(streaming.framesHeard, 10000u) << "streaming before the change";
  machine::LogSink::instance().clear();
  EXPECT_EQ(machine.setStreamFormat(0, std::nullopt, 24, 1), 44100u);
  EXPECT_TRUE(machine::LogSink::instance().contains("VLDevice::stopStream called from VLDevice::setChannels"));
  soak::sleepMs(300);
  const soak::StreamHostCounts before = host.counts();
  soak::sleepMs(300);
  EXPECT_GT(host.counts().framesHeard, before.framesHeard + 10000) << "the stream came back";
  EXPECT_EQ(host.counts().faults, 0u);
  for (const std::string& fault : host.takeFaults()) {
    ADD_FAILURE() << fault;
  }
  host.quit();
}

}  // namespace
}  // namespace systest
