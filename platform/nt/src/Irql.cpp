/*
 * Reads, raises and lowers the calling thread's IRQL, passing on the service name and return
 * address with each change.
 */
#include "nt/Irql.h"

#include "ThreadState.h"

KIRQL KeGetCurrentIrql() {
  return nt::detail::threadState().irql;
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  nt::detail::raiseIrql(newIrql, oldIrql, "KeRaiseIrql", __builtin_return_address(0));
}

void KeLowerIrql(KIRQL newIrql) {
  nt::detail::lowerIrql(newIrql, "KeLowerIrql", __builtin_return_address(0));
}
