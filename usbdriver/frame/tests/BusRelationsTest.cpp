// The function device's bus relations: the children it lists (each marked reported), none while driver setup is
// active, and both once "DRIVERSETUP_REENUM" ends the setup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyStackFixture.h"
#include "frame/AudioSubDevice.h"
#include "frame/MidiSubDevice.h"
#include "frame/ServiceRegistry.h"
#include "machine/Registry.h"
#include "nt/DriverContext.h"
#include "nt/ObjectManager.h"
#include "nt/Pnp.h"
#include "nt/Pool.h"
#include "nt/RtlRegistry.h"
#include "testing/OriginatorIrp.h"

namespace frametest {
namespace {

using hardware::FamilyKey;

const std::u16string kService = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\tarvik";

class BusRelationsTest : public FamilyStackTest {
 protected:
  // The bus relations the function device answers: the device objects listed, their references given back.
  // A filter above may have put a list of its own (above) into the request already.
  std::vector<PDEVICE_OBJECT> busRelations(PDEVICE_RELATIONS above = nullptr) {
    testkit::OriginatorIrp request(mFdo, IRP_MJ_PNP);
    IoGetNextIrpStackLocation(request.irp())->MinorFunction = IRP_MN_QUERY_DEVICE_RELATIONS;
    IoGetNextIrpStackLocation(request.irp())->Parameters.QueryDeviceRelations.Type = BusRelations;
    request.irp()->IoStatus.Status = above != nullptr ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
    request.irp()->IoStatus.Information = reinterpret_cast<ULONG_PTR>(above);
    request.send();
    request.waitForCompletion();
    std::vector<PDEVICE_OBJECT> listed;
    auto* answer = reinterpret_cast<PDEVICE_RELATIONS>(request.irp()->IoStatus.Information);
    if (NT_SUCCESS(request.status()) && answer != nullptr) {
      // The references go back as plug and play gives them back: on the driver's account.
      nt::DriverScope owner(mDriver->id());
      for (ULONG i = 0; i < answer->Count; ++i) {
        listed.push_back(answer->Objects[i]);
        ObDereferenceObject(answer->Objects[i]);
      }
      ExFreePool(answer);
    }
    return listed;
  }
  static void writeDword(const char16_t* name, ULONG value) {
    machine::Registry::instance().create(kService, true);
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kService.c_str(), name, REG_DWORD, &value, sizeof value),
              STATUS_SUCCESS);
  }
};

TEST_F(BusRelationsTest, TheChildrenAreListedAndMarkedReported) {
  startFamily(FamilyKey::classCompliant);
  MidiSubDevice* midi = kernelDevice().midiChild();
  AudioSubDevice* audio = kernelDevice().audioChild(0);
  ASSERT_NE(midi, nullptr);
  ASSERT_NE(audio, nullptr);
  EXPECT_FALSE(midi->isReported());
  EXPECT_FALSE(audio->isReported());
  const std::vector<PDEVICE_OBJECT> listed = busRelations();
  EXPECT_EQ(listed, (std::vector<PDEVICE_OBJECT>{midi->deviceObject(), audio->deviceObject()}));
  EXPECT_TRUE(midi->isReported());
  EXPECT_TRUE(audio->isReported());
  audio->markStopped();
  EXPECT_FALSE(audio->isReported()) << "a stop clears the mark";
}

TEST_F(BusRelationsTest, DriverSetupListsNoChildUntilTheReenumerationValue) {
  writeDword(u"DRIVERSETUPACTIVE", 1);
  startFamily(FamilyKey::classCompliant);
  ASSERT_TRUE(kernelDevice().driverSetupActive());
  EXPECT_TRUE(busRelations().empty());
  EXPECT_TRUE(logged("...No Subdevices - mDriverSetupActive is true\n"));
  EXPECT_TRUE(kernelDevice().driverSetupActive()) << "no DRIVERSETUP_REENUM yet";

  writeDword(u"DRIVERSETUP_REENUM", 1);
  const std::vector<PDEVICE_OBJECT> listed = busRelations();
  EXPECT_FALSE(kernelDevice().driverSetupActive());
  EXPECT_EQ(readRegistryDword(kService.c_str(), u"DRIVERSETUP_REENUM", 0xFFFFFFFF), 0u);
  ASSERT_NE(kernelDevice().midiChild(), nullptr);
  ASSERT_NE(kernelDevice().audioChild(0), nullptr);
  EXPECT_EQ(listed, (std::vector<PDEVICE_OBJECT>{kernelDevice().midiChild()->deviceObject(),
                                                  kernelDevice().audioChild(0)->deviceObject()}));
}

// A filter above put its own relation into the request: the children follow it in the one list answered, and
// the filter's list is given back.
TEST_F(BusRelationsTest, TheChildrenFollowTheRelationsAFilterPutThere) {
  startFamily(FamilyKey::classCompliant);
  PDEVICE_RELATIONS above = nullptr;
  PDEVICE_OBJECT filterRelation = mFdo;
  {
    // Allocated and referenced as a filter of the same stack would be: on the driver's account.
    nt::DriverScope owner(mDriver->id());
    above = static_cast<PDEVICE_RELATIONS>(ExAllocatePool(PagedPool, sizeof(DEVICE_RELATIONS)));
    ASSERT_NE(above, nullptr);
    above->Count = 1;
    above->Objects[0] = filterRelation;
    ObReferenceObject(filterRelation);
  }
  const std::vector<PDEVICE_OBJECT> listed = busRelations(above);
  ASSERT_NE(kernelDevice().midiChild(), nullptr);
  ASSERT_NE(kernelDevice().audioChild(0), nullptr);
  EXPECT_EQ(listed, (std::vector<PDEVICE_OBJECT>{filterRelation, kernelDevice().midiChild()->deviceObject(),
                                                  kernelDevice().audioChild(0)->deviceObject()}));
}

}  // namespace
}  // namespace frametest

