/*
 * Death tests of the bug check report: each statement must end its process, and the pattern is
 * matched against what that process wrote to stderr. The first test pins down the report line by
 * line, the second the code and parameters a driver passes itself.
 */
#include "nt/BugCheck.h"

#include <gtest/gtest.h>

#include "nt/DriverContext.h"
#include "nt/Pool.h"

// Outside an anonymous namespace, so that the test function is an exported symbol the message can name.
TEST(BugCheckDeathTest, NamesRuleServiceCallerAndDriver) {
  const nt::DriverId driver = nt::registerDriver("tarvtest", nullptr);
  EXPECT_DEATH(
      {
        nt::DriverScope scope(driver);
        ExFreePool(nullptr);
      },
      "\\*\\*\\* BUG CHECK 0x000000C2 BAD_POOL_CALLER\n"
      "    rule: freeing a null pool block\n"
      "    service: ExFreePool\n"
      "    caller: BugCheckDeathTest_NamesRuleServiceCallerAndDriver_Test::TestBody\\(\\)\\+0x[0-9a-f]+ "
      "\\(nt_tests\\+0x[0-9a-f]+\\)\n"
      "    driver: tarvtest\n"
      "    thread: PASSIVE_LEVEL, 0 spin lock\\(s\\) held\n"
      "    parameters: 0x46 0x0 0x0 0x0\n");
}

// Parameters are printed in lower-case hexadecimal without padding, so 0xABC reads 0xabc, while
// the code is padded to eight digits.
TEST(BugCheckDeathTest, KeBugCheckExCarriesTheDriversCodeAndParameters) {
  EXPECT_DEATH(KeBugCheckEx(0xE2, 1, 2, 3, 0xABC),
               "BUG CHECK 0x000000E2 DRIVER_BUG_CHECK\n    rule: the driver called KeBugCheckEx\n"
               "    service: KeBugCheckEx\n.*parameters: 0x1 0x2 0x3 0xabc");
}
