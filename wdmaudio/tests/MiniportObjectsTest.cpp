// The topology miniport's filter and the reference count the adapter objects share.
#include <gtest/gtest.h>

#include "machine/LogSink.h"
#include "nt/DriverContext.h"
#include "nt/DriverLoader.h"
#include "nt/PoolAccounting.h"
#include "vncore/Trace.h"
#include "wdmaudio/MMEDMAEmulator.h"
#include "wdmaudio/MMETopology.h"
#include "wdmaudio/WdmTopology.h"

namespace {

// The descriptor is built once and then stays at the same address, so the pointer taken at the
// start also shows nodes added later.
TEST(MMETopology, TheFilterPlacesMuteAndVolumeOnBothPaths) {
  WdmTopology topology;
  const PCFILTER_DESCRIPTOR* filter = topology.getDescriptor();
  EXPECT_EQ(topology.getDescriptor(), filter) << "built once";
  ASSERT_EQ(filter->PinCount, 4u);
  EXPECT_EQ(filter->PinSize, sizeof(PCPIN_DESCRIPTOR));
  EXPECT_EQ(filter->NodeSize, sizeof(PCNODE_DESCRIPTOR));
  ASSERT_EQ(filter->NodeCount, 4u);
  EXPECT_EQ(filter->Nodes[0].Type, &KSNODETYPE_MUTE);
  EXPECT_EQ(filter->Nodes[1].Name, &KSAUDFNAME_WAVE_VOLUME);
  EXPECT_EQ(filter->Nodes[3].Type, &KSNODETYPE_VOLUME);
  EXPECT_EQ(filter->Pins[2].KsPinDescriptor.Name, &KSAUDFNAME_LINE_IN);
  EXPECT_EQ(filter->Pins[3].KsPinDescriptor.Category, &KSNODETYPE_ROOM_SPEAKER);
  EXPECT_EQ(filter->Pins[1].KsPinDescriptor.DataFlow, KSPIN_DATAFLOW_OUT);
  ASSERT_EQ(filter->ConnectionCount, 6u);
  // The last connection leaves node 3, a volume node, for the filter's own pin 1, which is an
  // output.
  const PCCONNECTION_DESCRIPTOR& last = filter->Connections[5];
  EXPECT_EQ(last.FromNode, 3u);
  EXPECT_EQ(last.ToNode, PCFILTER_NODE);
  EXPECT_EQ(last.ToNodePin, 1u);
  const auto& range = *filter->Pins[0].KsPinDescriptor.DataRanges[0];
  EXPECT_EQ(range.FormatSize, 64u);
  EXPECT_TRUE(IsEqualGUID(range.SubFormat, KSDATAFORMAT_SUBTYPE_ANALOG));
  // Four nodes exist already, so sixteen more fill the table. The next one is refused and the
  // count stays at 20.
  for (ULONG node = 4; node < WdmTopology::kMaxNodes; ++node) {
    EXPECT_TRUE(topology.addNode(0, nullptr, &KSNODETYPE_MUTE, nullptr));
  }
  EXPECT_FALSE(topology.addNode(0, nullptr, &KSNODETYPE_MUTE, nullptr)) << "a 21st node";
  EXPECT_EQ(filter->NodeCount, 20u);
}

// A topology that was created but not initialised has to fail cleanly and still be releasable.
TEST(MMETopology, NoDescriptionBeforeInit) {
  // The entry point does nothing; the loaded driver only gives the objects an owner for their pool
  // memory.
  nt::LoadedDriver driver("tarvwdmobjects", [](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; });
  {
    // The inner block ends this scope before the driver is unloaded.
    nt::DriverScope scope(driver.id());
    MMETopology* topology = MMETopology::create();
    ASSERT_NE(topology, nullptr);
    // A non-null start value makes it visible that the failing call clears the pointer.
    PPCFILTER_DESCRIPTOR out = reinterpret_cast<PPCFILTER_DESCRIPTOR>(1);
    EXPECT_EQ(topology->GetDescription(&out), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(topology->DataRangeIntersection(0, nullptr, nullptr, 0, nullptr, nullptr), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(topology->Release(), 0u);
  }
  driver.unload();
}

// create() returns an object with one reference, which is why the first AddRef() answers 2. The
// object is a single pool block that must stay until the count reaches zero and be gone right
// after.
TEST(RefCountedBase, TheLastReleaseFreesTheObject) {
  nt::LoadedDriver driver("tarvwdmrefs", [](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; });
  {
    nt::DriverScope scope(driver.id());
    MMEDMAEmulator* emulator = MMEDMAEmulator::create(true);
    ASSERT_NE(emulator, nullptr);
    EXPECT_EQ(nt::poolUsage(driver.id()).blocks, 1u);
    EXPECT_EQ(emulator->AddRef(), 2u);
    EXPECT_EQ(emulator->AddRef(), 3u);
    EXPECT_EQ(emulator->Release(), 2u);
    EXPECT_EQ(emulator->Release(), 1u);
    EXPECT_EQ(emulator->Release(), 0u);
    EXPECT_EQ(nt::poolUsage(driver.id()).blocks, 0u);
  }
  driver.unload();
}

}  // namespace
