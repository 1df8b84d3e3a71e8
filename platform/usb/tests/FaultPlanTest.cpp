/*
 * Checks how a fault plan picks the fault for a transfer or control request. Each test fills a
 * plan with rules, then calls the take methods as a host would and looks at which fault comes
 * back, if there is one. Rules carry a hit budget and a probability, and both are used up or drawn
 * inside the take calls, so the order of the calls matters.
 */
#include "usb/FaultPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using usb::Fault;
using usb::FaultKind;
using usb::FaultPlan;

USB_DEFAULT_PIPE_SETUP_PACKET setup(UCHAR requestType, UCHAR request) {
  USB_DEFAULT_PIPE_SETUP_PACKET packet{};
  packet.bmRequestType = requestType;
  packet.bRequest = request;
  return packet;
}

TEST(FaultPlan, AWildcardHitsEveryRequestOrEveryEndpointAndNothingElse) {
  FaultPlan controls;
  controls.onEveryControl(Fault::stall().always());
  // A standard, a vendor and a class request, so the match cannot depend on one request type.
  for (const auto& request : {setup(0x80, 6), setup(0xC0, 1), setup(0x21, 0x0B)}) {
    const auto fault = controls.takeControl(request);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->kind, FaultKind::stall);
  }
  EXPECT_FALSE(controls.takeEndpoint(0x81));

  FaultPlan endpoints;
  endpoints.onEveryEndpoint(Fault::notResponding().hits(2));
  EXPECT_TRUE(endpoints.takeEndpoint(0x81));
  EXPECT_TRUE(endpoints.takeEndpoint(0x02));
  EXPECT_FALSE(endpoints.takeEndpoint(0x81)) << "its two hits are used";
  EXPECT_FALSE(endpoints.takeControl(setup(0x80, 6)));
}

std::vector<bool> draws(FaultPlan& plan, std::uint64_t seed, int count) {
  // Seeding first restarts the draw sequence, so runs on the same plan can be compared.
  plan.seed(seed);
  std::vector<bool> hits;
  for (int at = 0; at < count; ++at) {
    hits.push_back(plan.takeEndpoint(0x84).has_value());
  }
  return hits;
}

TEST(FaultPlan, AProbabilityHitsAboutThatShareAndReplaysFromItsSeed) {
  FaultPlan plan;
  // With always() the rule has no budget to run out during the three runs of 400.
  plan.onEndpoint(0x84, Fault::transferError(USBD_STATUS_XACT_ERROR).always().withProbability(0.25));
  const std::vector<bool> first = draws(plan, 42, 400);
  EXPECT_EQ(draws(plan, 42, 400), first);
  EXPECT_NE(draws(plan, 43, 400), first);
  const auto hits = std::count(first.begin(), first.end(), true);
  // The expected count is 400 * 0.25 = 100, and the bounds leave 40 on either side.
  EXPECT_GT(hits, 60);
  EXPECT_LT(hits, 140);
}

TEST(FaultPlan, AMissedDrawFallsThroughToTheNextFaultAndUsesNoHit) {
  FaultPlan plan;
  plan.onEndpoint(0x81, Fault::stall().hits(1).withProbability(0.0));
  plan.onEndpoint(0x81, Fault::notResponding().hits(1));
  const auto fault = plan.takeEndpoint(0x81);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->kind, FaultKind::notResponding);
  // The second rule has spent its single hit, and the first still has its own but cannot win a
  // draw.
  EXPECT_FALSE(plan.takeEndpoint(0x81)) << "a fault of probability 0 never hits";
}

}  // namespace
