// Which driver a kernel call comes from, so that pool is counted per driver and bug checks name the driver.
//
// A call is attributed, in this order, to:
//  1. the driver context of the calling thread, entered with DriverScope. Whoever calls into a driver enters
//     the scope of that driver around the call: the machine around DriverEntry and DriverUnload, the I/O
//     manager around AddDevice, dispatch and completion routines, the DPC and timer machinery around each
//     routine, PsCreateSystemThread around the start routine. Each takes the driver that registered the
//     routine (the scope current when it was registered, or the owner of the driver object).
//  2. without a context, the registered driver whose image holds the caller's return address: the machine
//     loads every driver as its own shared library and registers it with an address inside it.
//  3. otherwise the kernel itself (DriverId::kernel): the platform, and test code outside any scope.
// Pool tags are recorded and reported, but do not attribute: most driver allocations carry no tag of their own.
#pragma once

#include <string>
#include <string_view>

#include "platform/WinTypes.h"

namespace nt {

enum class DriverId : ULONG { kernel = 0 };

// Registers a loaded driver. imageAddress, any address inside the driver's shared library (its DriverEntry),
// lets calls from that image be attributed to it without a context; null registers the name only.
DriverId registerDriver(std::string_view name, const void* imageAddress);
// The driver was unloaded: its image no longer attributes calls. Its pool usage stays queryable.
void unregisterDriver(DriverId driver);
// Whether the driver was unloaded: entering its scope then is a bug check.
bool isUnloaded(DriverId driver);
// "kernel" for the kernel; "driver N" for an id that was never registered.
std::string driverName(DriverId driver);

// The calling thread's driver context; the kernel outside every DriverScope.
DriverId currentDriver();
// The driver a call from the given return address is attributed to (the rules above).
DriverId attributeCall(const void* caller);

// Runs the calling thread in a driver's context for the scope's lifetime; scopes nest. Entering the scope of an
// unloaded driver (its timer, DPC or thread running on) is bug check
// DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS. A scope of
// DriverId::kernel leaves the thread without a context.
class DriverScope {
 public:
  explicit DriverScope(DriverId driver);
  ~DriverScope();
  DriverScope(const DriverScope&) = delete;
  DriverScope& operator=(const DriverScope&) = delete;

 private:
  DriverId mPrevious;
};

}  // namespace nt
