// Internal: the rule that kernel code touches user pages only through guarded copies and locked, mapped MDLs
// (machine/UserPageSeal.h). Kernel code is a driver's routine (a DriverScope of a driver) or anything at
// DISPATCH_LEVEL and above.
#pragma once

namespace nt::detail {

// The calling thread is entering kernel code: seals every process's pages. The first call also installs the
// reports of those rules and of touches of unmapped views (machine/UnmappedViews.h).
void enterKernelCode();

}  // namespace nt::detail
