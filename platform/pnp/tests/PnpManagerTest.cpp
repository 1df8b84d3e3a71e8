/*
 * Drives the plug and play manager with a modelled USB device and test drivers, and checks the
 * requests each event leads to. The manager's journal gives the requests per physical device,
 * while the log lines show what the driver itself saw. Requests are sent on the manager's own
 * thread, so a test has to wait for idle before it compares; plug and unplug already do. Tests
 * that compare the requests of a later event clear the journal after plugging, since it also holds
 * the start sequence.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PnpTestMachine.h"
#include "nt/IrpFunctions.h"
#include "nt/Irql.h"
#include "pnp/DeviceRelations.h"
#include "pnp/DriverImage.h"

namespace pnptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The requests after AddDevice that start a device, as Windows sends them.
const std::vector<std::string> kStartRequests{
    "QUERY_RESOURCE_REQUIREMENTS", "FILTER_RESOURCE_REQUIREMENTS", "START_DEVICE",
    "QUERY_CAPABILITIES",          "QUERY_PNP_DEVICE_STATE",       "QUERY_DEVICE_RELATIONS BusRelations"};

// head is taken by value, so the caller's list, such as the shared kStartRequests, is not changed.
std::vector<std::string> concat(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The log lines of the test driver, in order, without the other lines.
std::vector<std::string> driverLines(const std::string& log, const std::string& service) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Keeps what follows the first "service: " and drops any prefix, so a line ending in
    // "tarvpnptest: DriverUnload" yields "DriverUnload".
    if (line.find(service + ": ") != std::string::npos) {
      lines.push_back(line.substr(line.find(service + ": ") + service.size() + 2));
    }
    // A last line without a newline is still examined; start then moves to the end of the log and
    // the loop stops.
    start = end == std::string::npos ? log.size() : end + 1;
  }
  return lines;
}

using PnpManagerTest = PnpTestMachine;

TEST_F(PnpManagerTest, PlugLoadsTheBoundDriverAndStartsTheDeviceInOrder) {
  const PDEVICE_OBJECT device = plug();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(manager().state(device), pnp::DeviceState::started);
  EXPECT_EQ(manager().serviceOf(device), kService);
  EXPECT_TRUE(manager().isLoaded(kService));
  // QUERY_CAPABILITIES is expected twice: once at the end of the identification requests and again
  // after START_DEVICE, as part of kStartRequests.
  EXPECT_EQ(journalOf(device), concat({"QUERY_ID DeviceID", "QUERY_ID HardwareIDs", "QUERY_ID CompatibleIDs",
                                       "QUERY_ID InstanceID", "QUERY_CAPABILITIES"},
                                      kStartRequests));
  EXPECT_THAT(driverLines(log(), kService), ElementsAre("DriverEntry at 0", "AddDevice at 0", "START_DEVICE at 0",
                                                        "QUERY_CAPABILITIES at 0", "QUERY_DEVICE_RELATIONS at 0"));
  // Holds for the whole journal, not just this device's entries: each request is sent at
  // PASSIVE_LEVEL from the one plug and play thread.
  for (const pnp::PnpRecord& record : manager().journal().records()) {
    EXPECT_EQ(record.irql, PASSIVE_LEVEL) << record.text;
    EXPECT_EQ(record.threadId, manager().pnpThreadId()) << record.text;
  }
}

TEST_F(PnpManagerTest, UnplugIsSurpriseRemovalThenRemoveAndUnloadsTheDriver) {
  const PDEVICE_OBJECT device = plug();
  manager().journal().clear();
  unplug();
  EXPECT_THAT(journalOf(device), ElementsAre("SURPRISE_REMOVAL", "REMOVE_DEVICE"));
  // The manager still answers for the PDO after the unplug and reports it as removed.
  EXPECT_EQ(manager().state(device), pnp::DeviceState::removed);
  EXPECT_FALSE(manager().isLoaded(kService));
  EXPECT_THAT(log(), HasSubstr("tarvpnptest: DriverUnload"));
}

TEST_F(PnpManagerTest, RebalanceStopsAndStartsTheDeviceAgain) {
  const PDEVICE_OBJECT device = plug();
  manager().journal().clear();
  manager().rebalance(device);
  manager().waitForIdle();
  // The restart repeats all of kStartRequests but none of the QUERY_ID requests, so the device is
  // not identified a second time.
  EXPECT_EQ(journalOf(device), concat({"QUERY_STOP_DEVICE", "STOP_DEVICE"}, kStartRequests));
  EXPECT_EQ(manager().state(device), pnp::DeviceState::started);
}

TEST_F(PnpManagerTest, VetoedQueriesAreCancelled) {
  // Set before plug, because the driver reads its service values when it is loaded.
  setServiceValue(kService, u"VetoStop", 1);
  setServiceValue(kService, u"VetoRemove", 1);
  const PDEVICE_OBJECT device = plug();
  manager().journal().clear();
  manager().rebalance(device);
  manager().remove(device);
  manager().waitForIdle();
  // Each refused query is followed by its cancel request, and neither STOP_DEVICE nor
  // REMOVE_DEVICE is sent, which is why the device is still started below.
  EXPECT_THAT(journalOf(device),
              ElementsAre("QUERY_STOP_DEVICE", "CANCEL_STOP_DEVICE", "QUERY_REMOVE_DEVICE", "CANCEL_REMOVE_DEVICE"));
  EXPECT_EQ(manager().state(device), pnp::DeviceState::started);
}

TEST_F(PnpManagerTest, OrderlyRemoveKeepsThePdoUntilTheDeviceLeaves) {
  const PDEVICE_OBJECT device = plug();
  manager().journal().clear();
  manager().remove(device);
  manager().waitForIdle();
  EXPECT_THAT(journalOf(device), ElementsAre("QUERY_REMOVE_DEVICE", "REMOVE_DEVICE"));
  EXPECT_FALSE(manager().isLoaded(kService));
  unplug();
  // The journal was not cleared after the remove, so the unchanged list shows that the unplug sent
  // nothing more: a device already removed in order gets no SURPRISE_REMOVAL.
  EXPECT_THAT(journalOf(device), ElementsAre("QUERY_REMOVE_DEVICE", "REMOVE_DEVICE"));
}

TEST_F(PnpManagerTest, SleepAndWakeSendsSystemThenDevicePowerRequests) {
  const PDEVICE_OBJECT device = plug();
  manager().journal().clear();
  // The log needs clearing as well as the journal, because the exact driver lines are compared and
  // plug has already written DriverEntry and the start requests.
  machine::LogSink::instance().clear();
  manager().sleepAndWake();
  manager().waitForIdle();
  // Only the system state is queried first; the device states are set without a query. Each device
  // request follows the system request it belongs to: D3 after S3, D0 after S0.
  EXPECT_THAT(journalOf(device),
              ElementsAre("QUERY_POWER S3", "SET_POWER S3", "SET_POWER D3", "SET_POWER S0", "SET_POWER D0"));
  EXPECT_THAT(driverLines(log(), kService),
              ElementsAre("QUERY_POWER S3 at 0", "SET_POWER S3 at 0", "SET_POWER D3 at 0", "D3 done at 0",
                          "SET_POWER S0 at 0", "SET_POWER D0 at 0", "D0 done at 0"));
  for (const pnp::PnpRecord& record : manager().journal().records()) {
    EXPECT_EQ(record.status, STATUS_SUCCESS) << record.text;
    EXPECT_EQ(record.irql, PASSIVE_LEVEL) << record.text;
  }
}

TEST_F(PnpManagerTest, BusRelationsChildrenGetTheirOwnDriver) {
  setServiceValue(kService, u"Children", 2);
  const PDEVICE_OBJECT device = plug();
  const std::vector<PDEVICE_OBJECT> children = manager().childrenOf(device);
  ASSERT_EQ(children.size(), 2u);
  for (const PDEVICE_OBJECT child : children) {
    EXPECT_EQ(manager().serviceOf(child), kChildService);
    EXPECT_EQ(manager().state(child), pnp::DeviceState::started);
    // The top of the child's stack must belong to the child service's own driver object, not to
    // that of the parent's driver.
    EXPECT_EQ(manager().topOf(child)->DriverObject, manager().driverObject(kChildService));
  }
  EXPECT_EQ(driverLines(log(), kChildService).front(), "DriverEntry at 0");
  manager().journal().clear();
  unplug();
  // Children first: both are surprise removed and removed before their parent's requests.
  std::vector<std::string> order;
  // Reads the whole journal instead of journalOf, since the order between different devices is
  // what matters here.
  for (const pnp::PnpRecord& record : manager().journal().records()) {
    order.push_back((record.physicalDevice == device ? "parent " : "child ") + record.text);
  }
  // There are two passes over the tree: all three devices get SURPRISE_REMOVAL before the first
  // REMOVE_DEVICE, and in each pass the parent comes last.
  EXPECT_THAT(order, ElementsAre("child SURPRISE_REMOVAL", "child SURPRISE_REMOVAL", "parent SURPRISE_REMOVAL",
                                 "child REMOVE_DEVICE", "child REMOVE_DEVICE", "parent REMOVE_DEVICE"));
  EXPECT_FALSE(manager().isLoaded(kChildService));
  EXPECT_FALSE(manager().isLoaded(kService));
}

TEST_F(PnpManagerTest, InvalidatedBusRelationsBringTheNewChild) {
  setServiceValue(kService, u"Children", 1);
  const PDEVICE_OBJECT device = plug();
  ASSERT_EQ(manager().childrenOf(device).size(), 1u);
  setServiceValue(kService, u"Children", 2);
  // Changing the registry value alone tells the manager nothing; this call makes it ask for the
  // bus relations again. The child already known stays first in the list, so the new one is
  // children[1].
  IoInvalidateDeviceRelations(device, BusRelations);
  manager().waitForIdle();
  const std::vector<PDEVICE_OBJECT> children = manager().childrenOf(device);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(manager().state(children[1]), pnp::DeviceState::started);
  EXPECT_EQ(manager().serviceOf(children[1]), kChildService);
}

TEST_F(PnpManagerTest, ADeviceWithoutABoundDriverStaysWithoutOne) {
  // Replaces the binding that SetUp made for the same hardware ID. No key was installed for this
  // service, so serviceImagePath finds no path and the device ends up failed, with no stack above
  // its PDO.
  manager().bindHardwareId(u"USB\\VID_1234&PID_5678", "nosuchservice");
  const PDEVICE_OBJECT device = plug();
  EXPECT_EQ(manager().topOf(device), nullptr);
  EXPECT_EQ(manager().state(device), pnp::DeviceState::failed);
  EXPECT_THAT(log(), HasSubstr("service nosuchservice has no usable ImagePath"));
}

// No device is plugged, so the driver's log goes straight from DriverEntry to DriverUnload with no
// AddDevice between them.
TEST_F(PnpManagerTest, LoadAndUnloadThroughTheServiceKey) {
  EXPECT_EQ(manager().loadDriver(kService), STATUS_SUCCESS);
  EXPECT_TRUE(manager().isLoaded(kService));
  manager().unloadDriver(kService);
  EXPECT_FALSE(manager().isLoaded(kService));
  EXPECT_THAT(driverLines(log(), kService), ElementsAre("DriverEntry at 0", "DriverUnload"));
}

// Tests both sides of the limit: kMaximumImagePath characters are returned in full, one more gives
// no path at all. The second install overwrites the ImagePath of the first, and a service that was
// never installed also gives none.
TEST(PnpServiceKey, ImagePathIsReadWithABound) {
  pnp::installService("tarvpnpbound", std::string(pnp::kMaximumImagePath, 'a'));
  EXPECT_EQ(pnp::serviceImagePath("tarvpnpbound")->size(), pnp::kMaximumImagePath);
  pnp::installService("tarvpnpbound", std::string(pnp::kMaximumImagePath + 1, 'a'));
  EXPECT_FALSE(pnp::serviceImagePath("tarvpnpbound").has_value());
  EXPECT_FALSE(pnp::serviceImagePath("tarvpnpmissing").has_value());
}

// One way for the driver to leave something behind: value names the service value that switches
// the leak on, and message is the regular expression the death output must match, hence the
// escaped parentheses in the pool case.
struct LeakCase {
  const char* value;
  const char* message;
};

class PnpUnloadDeathTest : public PnpTestMachine, public ::testing::WithParamInterface<LeakCase> {};

TEST_P(PnpUnloadDeathTest, UnloadWithWorkLeftIsABugCheckNamingTheDriver) {
  // The threadsafe style runs the test afresh in the child process instead of only forking; a fork
  // would copy just the calling thread, and the manager works on another one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const LeakCase& leak = GetParam();
  // The leak is set up inside the statement, so it happens in the child process and the parent's
  // registry and manager are left as SetUp made them.
  EXPECT_DEATH(
      {
        setServiceValue(kService, std::u16string(leak.value, leak.value + std::char_traits<char>::length(leak.value)),
                        1);
        plug();
        unplug();
      },
      leak.message);
}

// Each case is named after its service value, so a failure shows as LeakDevice or LeakPool instead
// of an index; such a name may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Leaks, PnpUnloadDeathTest,
    ::testing::Values(LeakCase{"LeakDevice", "driver tarvpnptest is unloaded with a device object it did not delete"},
                      LeakCase{"LeakPool", "driver tarvpnptest unloaded holding 1 pool block\\(s\\), 64 bytes"}),
    [](const auto& info) { return std::string(info.param.value); });

}  // namespace
}  // namespace pnptest
