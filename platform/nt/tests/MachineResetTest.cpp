/*
 * Checks that nt::resetMachine brings back a machine on which no driver has been loaded. One test
 * loads a driver, lets it write to the registry and the log, unloads it and resets, twice in one
 * process, and expects the second pass to look like the first. The other resets while a driver
 * still holds pool and expects a bug check.
 */
#include "nt/MachineReset.h"

#include <gtest/gtest.h>

#include "machine/LogSink.h"
#include "machine/Registry.h"
#include "nt/DbgPrint.h"
#include "nt/DriverLoader.h"
#include "nt/Pool.h"
#include "nt/PoolAccounting.h"
#include "nt/RtlRegistry.h"

namespace {

NTSTATUS entryThatKeepsAValue(PDRIVER_OBJECT, PUNICODE_STRING) {
  // Allocation and free balance, so the driver holds no pool when it is unloaded.
  ExFreePool(ExAllocatePool(NonPagedPool, 16));
  ULONG value = 7;
  return RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"tarvreset", u"Kept", REG_DWORD, &value, sizeof value);
}

ULONG readKept() {
  ULONG value = 0;
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
  table[0].Name = const_cast<PWSTR>(u"Kept");
  table[0].EntryContext = &value;
  // A missing value or key reads as 0, which cannot be confused with the 7 that the driver stores.
  return NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"tarvreset", table, nullptr, nullptr)) ? value : 0;
}

TEST(MachineReset, EachRunLoadsItsDriverAsTheFirstOnAnEmptyMachine) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_NE(machine::Registry::instance().create(u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services", true),
              nullptr);
    nt::LoadedDriver driver("tarvreset", entryThatKeepsAValue);
    ASSERT_EQ(driver.entryStatus(), STATUS_SUCCESS);
    // Getting id 1 again in the second pass shows that the numbering restarted.
    EXPECT_EQ(driver.id(), static_cast<nt::DriverId>(1));
    EXPECT_EQ(readKept(), 7u);
    DbgPrint("run %d\n", run);
    driver.unload();
    nt::resetMachine();
    // With the registration gone, the id has a generic name instead of "tarvreset".
    EXPECT_EQ(nt::driverName(static_cast<nt::DriverId>(1)), "driver 1");
    EXPECT_EQ(readKept(), 0u) << "the registry is empty again";
    EXPECT_EQ(machine::LogSink::instance().text(), "");
  }
}

TEST(MachineReset, PoolThatADriverStillHoldsIsABugCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const nt::DriverId driver = nt::registerDriver("tarvheld", nullptr);
        {
          nt::DriverScope scope(driver);
          ExAllocatePool(NonPagedPool, 8);
        }
        nt::resetMachine();
      },
      "DRIVER_VERIFIER_DETECTED_VIOLATION.*driver tarvheld unloaded holding 1 pool block");
}

}  // namespace
