/*
 * Sets a resolution on a fresh ChannelSettings through either the input or the output setter, then
 * checks that the value reads back unchanged and whether the shared log holds the resolution
 * message.
 */
#include "records/ChannelSettings.h"

#include <gtest/gtest.h>

#include "machine/LogSink.h"

namespace {

// Only an input resolution of 24 bits is logged; the output setter logs nothing.
TEST(ChannelSettings, AnInputResolutionOf24IsLogged) {
  struct Case {
    std::uint32_t bits;
    bool input;
    bool logged;
  };
  const Case cases[] = {{24, true, true}, {16, true, false}, {32, true, false}, {24, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << (c.input ? " in" : " out"));
    // The sink is one shared instance: the message from the first case would otherwise still be
    // there and fail the three that expect none.
    machine::LogSink::instance().clear();
    ChannelSettings channels{};
    c.input ? channels.setInResolution(c.bits) : channels.setOutResolution(c.bits);
    EXPECT_EQ(c.input ? channels.getInResolution() : channels.getOutResolution(), c.bits);
    EXPECT_EQ(machine::LogSink::instance().contains("resolution == 24\n"), c.logged);
  }
}

}  // namespace
