// The port class under a test adapter: its device above the physical device, start and removal, subdevices and
// physical connections, and ports that keep their miniports.
#include <gtest/gtest.h>

#include <vector>

#include "FakeMiniports.h"
#include "ks/FilterDirectory.h"
#include "ks/FilterPort.h"
#include "ks/PortClass.h"
#include "nt/DriverLoader.h"
#include "testing/DeviceStack.h"
#include "testing/OriginatorIrp.h"
#include "testing/VirtualTime.h"

namespace {

// Fixture tests load a driver whose entry, add-device and start routines are plain functions, so
// those routines reach the test's state through a global pointer to the fixture's record. Each
// test sends PnP requests with pnp() to the adapter's device, which sits above one physical
// device. A start request ends in startDevice, which makes, initializes and registers a topology
// port, while the physical device's handler logs the minor codes that reach it. SetUp must set the
// pointer before any start, and TearDown removes the device before it unloads the driver and
// clears the pointer.
struct StartRecord {
  std::vector<UCHAR> lowerMinors;  // what the physical device saw
  // Differs from PASSIVE_LEVEL, so the level check fails if the start routine never ran.
  KIRQL startIrql = 0xFF;
  bool lowerStartedFirst = false;
  PDEVICE_OBJECT startDevice = nullptr;
  // Starts non-null, so a later null proves that the start routine was given null.
  PRESOURCELIST resources = reinterpret_cast<PRESOURCELIST>(1);
  // Starts away from 0, so the removal check cannot pass unless the physical device really saw the
  // removal.
  ULONG topologyReferencesAtLowerRemove = ~0u;
  kstest::TopologyMiniport topology;
  kstest::Adapter adapter;
  NTSTATUS registerStatus = STATUS_UNSUCCESSFUL;
};

// The start routine's signature has no context argument, hence a global. It is null outside SetUp
// and TearDown, and startDevice dereferences it without a check.
StartRecord* gRecord = nullptr;

// Returns the result of making or initializing the port, which becomes the start request's status.
// The registration's result goes only to the record, so tests must check it there.
NTSTATUS startDevice(PDEVICE_OBJECT device, PIRP, PRESOURCELIST resources) {
  StartRecord& record = *gRecord;
  record.startIrql = KeGetCurrentIrql();
  // The start must be the last minor logged so far. The empty check comes first because back() on
  // an empty vector is undefined.
  record.lowerStartedFirst = !record.lowerMinors.empty() && record.lowerMinors.back() == IRP_MN_START_DEVICE;
  record.startDevice = device;
  record.resources = resources;
  PPORT port = nullptr;
  NTSTATUS status = PcNewPort(&port, CLSID_PortTopology);
  if (NT_SUCCESS(status)) {
    status = port->Init(device, nullptr, &record.topology, &record.adapter, resources);
  }
  if (NT_SUCCESS(status)) {
    record.registerStatus = PcRegisterSubdevice(device, u"Topology", port);
  }
  // Drops the creation reference on success and failure alike. After a registration the port lives
  // on without it; after a failed Init nothing else holds the port, so its miniport goes too.
  if (port != nullptr) {
    port->Release();
  }
  return status;
}

NTSTATUS addDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical) {
  // The 2 is the number of subdevices the device can register; a third is refused.
  return PcAddAdapterDevice(driver, physical, startDevice, 2, 0);
}

NTSTATUS adapterEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  return PcInitializeAdapterDriver(driver, path, addDevice);
}

class PortClassTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    gRecord = &mRecord;
    // Installed before the adapter's device is added, so no request gets past the log. It
    // completes everything with success, so a failure that pnp() returns comes from the adapter's
    // side.
    testkit::testDevice(mPhysical.device(0)).handler = [this](PDEVICE_OBJECT, PIRP irp) {
      const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
      mRecord.lowerMinors.push_back(minor);
      if (minor == IRP_MN_REMOVE_DEVICE) {
        // Sampled while the removal is being handled here, since a count read after pnp() returns
        // could not show which happened first.
        mRecord.topologyReferencesAtLowerRemove = mRecord.topology.references();
      }
      return testkit::complete(irp, STATUS_SUCCESS);
    };
    ASSERT_EQ(mDriver.entryStatus(), STATUS_SUCCESS);
    ASSERT_EQ(mDriver.addDevice(mPhysical.device(0)), STATUS_SUCCESS);
    // Adding the device attached it directly above the physical one, which makes it the top of the
    // stack and the target of pnp().
    mAdapterDevice = mPhysical.device(0)->AttachedDevice;
    ASSERT_NE(mAdapterDevice, nullptr);
  }

  void TearDown() override {
    // A test that already sent the removal left this null, so the device is not removed twice.
    if (mAdapterDevice != nullptr) {
      EXPECT_EQ(pnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    }
    mDriver.unload();
    gRecord = nullptr;
  }

  NTSTATUS pnp(UCHAR minor) {
    testkit::OriginatorIrp request(mAdapterDevice, IRP_MJ_PNP);
    // PnP requests start out as not supported, so one that no driver handles is reported that way.
    request.irp()->IoStatus.Status = STATUS_NOT_SUPPORTED;
    // The next stack location is the one the receiving driver sees as its current one.
    IoGetNextIrpStackLocation(request.irp())->MinorFunction = minor;
    request.send();
    request.waitForCompletion();
    if (minor == IRP_MN_REMOVE_DEVICE) {
      // The removal ends the device's life, so the pointer must not be used again.
      mAdapterDevice = nullptr;
    }
    return request.status();
  }

  // Declared first and so destroyed last: the handler and the ports use the record's objects until
  // the driver and the devices are gone.
  StartRecord mRecord;
  testkit::DeviceStack mPhysical{1};
  nt::LoadedDriver mDriver{"tarvpcadapter", adapterEntry};
  PDEVICE_OBJECT mAdapterDevice = nullptr;
};

TEST_F(PortClassTest, TheAdapterDriverGetsThePortClassDispatchAndUnload) {
  const PDRIVER_OBJECT driver = mDriver.driverObject();
  EXPECT_EQ(driver->DriverExtension->AddDevice, addDevice);
  EXPECT_NE(driver->DriverUnload, nullptr);
  // The adapter's device needs one stack location of its own on top of those the device below
  // needs.
  EXPECT_EQ(mAdapterDevice->StackSize, mPhysical.device(0)->StackSize + 1);
  // An add-device routine must clear this flag once its device is ready, or the device cannot be
  // opened.
  EXPECT_EQ(mAdapterDevice->Flags & DO_DEVICE_INITIALIZING, 0u);
  EXPECT_EQ(PcInitializeAdapterDriver(driver, nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(PortClassTest, StartRunsTheAdapterAtPassiveLevelAfterTheDeviceBelowStarted) {
  ASSERT_EQ(pnp(IRP_MN_START_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(mRecord.startIrql, PASSIVE_LEVEL);
  EXPECT_TRUE(mRecord.lowerStartedFirst);
  EXPECT_EQ(mRecord.startDevice, mAdapterDevice);
  // pnp() puts no resources in the request, and the start routine then gets null.
  EXPECT_EQ(mRecord.resources, nullptr);
  EXPECT_EQ(mRecord.registerStatus, STATUS_SUCCESS);
  EXPECT_EQ(mRecord.topology.mInitAdapter, &mRecord.adapter);
  EXPECT_NE(mRecord.topology.mInitPort, nullptr);
  // startDevice has already released its own port reference, so these counts show what the
  // registered port itself holds.
  EXPECT_EQ(mRecord.topology.references(), 1u) << "the port keeps its miniport";
  EXPECT_EQ(mRecord.adapter.references(), 1u) << "and the adapter's object";
}

TEST_F(PortClassTest, RemovalLetsGoOfThePortsBeforeThePhysicalDeviceSeesIt) {
  ASSERT_EQ(pnp(IRP_MN_START_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(pnp(IRP_MN_QUERY_CAPABILITIES), STATUS_SUCCESS) << "other requests go down";
  ASSERT_EQ(pnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
  // The value was taken when the removal reached the physical device, so 0 means that the port had
  // gone by then.
  EXPECT_EQ(mRecord.topologyReferencesAtLowerRemove, 0u);
  EXPECT_EQ(mRecord.adapter.references(), 0u);
  EXPECT_EQ(mRecord.lowerMinors,
            (std::vector<UCHAR>{IRP_MN_START_DEVICE, IRP_MN_QUERY_CAPABILITIES, IRP_MN_REMOVE_DEVICE}));
  EXPECT_EQ(mPhysical.device(0)->AttachedDevice, nullptr);
  EXPECT_TRUE(ks::registeredFilters().empty());
}

TEST_F(PortClassTest, AMiniportThatFailsItsInitIsLetGo) {
  // Must be set before the start, because the port calls the miniport's Init within it. The status
  // travels through Init and startDevice to the start request.
  mRecord.topology.mInitStatus = STATUS_INSUFFICIENT_RESOURCES;
  EXPECT_EQ(pnp(IRP_MN_START_DEVICE), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(mRecord.topology.references(), 0u);
  EXPECT_EQ(mRecord.adapter.references(), 0u);
  EXPECT_TRUE(ks::registeredFilters().empty());
}

TEST_F(PortClassTest, SubdevicesAndConnectionsAreCheckedAndListed) {
  ASSERT_EQ(pnp(IRP_MN_START_DEVICE), STATUS_SUCCESS);
  // A local object, so the port that holds it must be gone before the test ends. That is why the
  // removal is sent here and not left to TearDown.
  kstest::TopologyMiniport second;
  PPORT port = nullptr;
  ASSERT_EQ(PcNewPort(&port, CLSID_PortTopology), STATUS_SUCCESS);
  ASSERT_EQ(port->Init(mAdapterDevice, nullptr, &second, nullptr, nullptr), STATUS_SUCCESS);
  // The start took one of the two places under this name. The refused duplicate uses up no place,
  // so "Wave" still fits and "Third" does not.
  EXPECT_EQ(PcRegisterSubdevice(mAdapterDevice, u"Topology", port), STATUS_INVALID_PARAMETER) << "name taken";
  EXPECT_EQ(PcRegisterSubdevice(mAdapterDevice, u"Wave", port), STATUS_SUCCESS);
  EXPECT_EQ(PcRegisterSubdevice(mAdapterDevice, u"Third", port), STATUS_INSUFFICIENT_RESOURCES) << "beyond 2";
  // The physical device is not one that the port class made, so it cannot take subdevices.
  EXPECT_EQ(PcRegisterSubdevice(mPhysical.device(0), u"Other", port), STATUS_INVALID_PARAMETER);

  std::vector<ks::FilterEntry> filters = ks::registeredFilters();
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].name, u"Topology");
  EXPECT_EQ(filters[1].name, u"Wave");
  void* identity = nullptr;
  // A port may be named by its IUnknown as well as by its port pointer; the connection below mixes
  // both forms.
  ASSERT_EQ(port->QueryInterface(IID_IUnknown, &identity), STATUS_SUCCESS);
  EXPECT_EQ(PcRegisterPhysicalConnection(mAdapterDevice, filters[0].port, 1, static_cast<PUNKNOWN>(identity), 3),
            STATUS_SUCCESS);
  // The adapter's object is no registered port. The refused call adds nothing, so one connection
  // is listed below.
  EXPECT_EQ(PcRegisterPhysicalConnection(mAdapterDevice, &mRecord.adapter, 1, port, 3), STATUS_INVALID_PARAMETER);
  static_cast<PUNKNOWN>(identity)->Release();
  const std::vector<ks::PhysicalConnectionEntry> connections = ks::physicalConnections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].fromFilter, u"Topology");
  EXPECT_EQ(connections[0].fromPin, 1u);
  EXPECT_EQ(connections[0].toFilter, u"Wave");
  EXPECT_EQ(connections[0].toPin, 3u);
  // The list's references and the local one go first, so the removal drops the last hold on the
  // port and with it on its miniport.
  ks::releaseFilters(filters);
  port->Release();
  EXPECT_EQ(pnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(second.references(), 0u);
}

TEST_F(PortClassTest, APortIntersectsWhereItsMiniportLeavesItToThePort) {
  ASSERT_EQ(pnp(IRP_MN_START_DEVICE), STATUS_SUCCESS);
  std::vector<ks::FilterEntry> filters = ks::registeredFilters();
  ASSERT_EQ(filters.size(), 1u);
  void* view = nullptr;
  ASSERT_EQ(filters[0].port->QueryInterface(ks::IID_KsFilterPort, &view), STATUS_SUCCESS);
  auto* filter = static_cast<ks::IFilterPort*>(view);
  const PCFILTER_DESCRIPTOR* description = nullptr;
  ASSERT_EQ(filter->description(&description), STATUS_SUCCESS);
  // The same pointer, not an equal copy: the port passes on the miniport's own descriptor.
  ASSERT_EQ(description, &mRecord.topology.mFilter);

  KSDATARANGE client = kstest::analogRange();
  ULONG length = 0;
  // A size of 0 asks only for the length. The second call passes a buffer of that size and gets
  // the format.
  EXPECT_EQ(filter->intersect(0, &client, &mRecord.topology.mRange, 0, nullptr, &length), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(length, sizeof(KSDATAFORMAT));
  KSDATAFORMAT format{};
  EXPECT_EQ(filter->intersect(0, &client, &mRecord.topology.mRange, sizeof(format), &format, &length), STATUS_SUCCESS);
  EXPECT_TRUE(IsEqualGUID(format.SubFormat, KSDATAFORMAT_SUBTYPE_ANALOG));
  // The miniport's range is analog, so a PCM client range has nothing in common with it.
  client.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  EXPECT_EQ(filter->intersect(0, &client, &mRecord.topology.mRange, sizeof(format), &format, &length), STATUS_NO_MATCH);
  filter->Release();
  ks::releaseFilters(filters);
}

TEST(PortClass, PortsAndMiniportsItDoesNotMake) {
  // Starts non-null to show that a failed call clears the caller's pointer; the miniport check
  // below does the same.
  PPORT port = reinterpret_cast<PPORT>(1);
  EXPECT_EQ(PcNewPort(&port, KSCATEGORY_AUDIO), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(port, nullptr);
  PMINIPORT miniport = reinterpret_cast<PMINIPORT>(1);
  // This class ID names a port, and asking for a miniport by it is refused.
  EXPECT_EQ(PcNewMiniport(&miniport, CLSID_PortWaveCyclic), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(miniport, nullptr);
}

}  // namespace
