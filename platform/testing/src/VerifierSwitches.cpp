// Every test program runs its drivers under the verifier's strictest settings: the URB answers that the stack
// otherwise only reports with a status are bug checks, and paged pool is paged out whenever a thread raises to
// DISPATCH_LEVEL. Compiled into each test program, so the switches are set before any test runs (death tests
// included, which start the program again).
#include "nt/ForcedIrqlChecking.h"
#include "usb/UrbRules.h"

namespace {

const bool kVerifierSwitchedOn = [] {
  usb::detail::setStrictUrbRules(true);
  nt::setForcedIrqlChecking(true);
  return true;
}();

}  // namespace
