// Internal: the I/O manager's record of every live IRP, so that an IRP completed twice, freed while a driver holds
// it, or no IRP at all, is caught before its memory is touched.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "IoRules.h"
#include "nt/BugCheck.h"
#include "nt/DriverContext.h"
#include "nt/Irp.h"
#include "nt/RuleBugCheck.h"

namespace machine {
class Event;
}

namespace nt::detail {

// Who made the IRP, and so who finishes it once it has completed to its end.
enum class IrpOrigin {
  driver,              // IoAllocateIrp: its originator's completion routine takes it back
  synchronousRequest,  // IoBuildDeviceIoControlRequest: the I/O manager copies back, signals and frees it
  systemCall,          // a system call's request: the thread that issued it finishes it
};

enum class IrpState {
  idle,        // with its originator: not sent yet, or returned by a completion routine
  sent,        // a driver holds it
  completing,  // its completion routines run
  completed,   // completed to its end, waiting for the thread that issued it
};

struct IrpRecord {
  IrpOrigin origin = IrpOrigin::driver;
  IrpState state = IrpState::idle;
  ULONG64 serial = 0;
  // Counts sends, completions and reuses, so that a completion that a routine overtook (by sending the IRP on or
  // reusing it) does not set the state back.
  ULONG64 generation = 0;
  DriverId allocator = DriverId::kernel;  // the driver that allocated the IRP
  DriverId cancelOwner = DriverId::kernel;
  std::vector<DriverId> completionOwners;  // by stack location, 0 for location 1
  std::vector<PDEVICE_OBJECT> sentTo;      // by stack location: the device IoCallDriver counted it on
  std::vector<bool> markedPending;         // by stack location: IoMarkIrpPending since it was sent there
  bool buffered = false;                   // METHOD_BUFFERED: IoStatus.Information may not exceed bufferedOutputLength
  ULONG bufferedOutputLength = 0;
  machine::Event* completed = nullptr;  // a system call's: set when the IRP has completed to its end
};

class IrpRegistry {
 public:
  static IrpRegistry& instance();

  // Records a new IRP; returns its serial.
  ULONG64 add(const IRP* irp, IrpRecord record);
  void remove(const IRP* irp);

  // Runs change(record) on the live record of irp under the registry's lock and returns its result. For an IRP that
  // is not live: bug check code with "<service> on an IRP that is not allocated (freed, or never an IRP)".
  template <class Change>
  auto update(const IRP* irp, ULONG code, const char* service, const void* caller, Change&& change) {
    std::lock_guard guard(mLock);
    const auto found = mRecords.find(irp);
    if (found == mRecords.end()) {
      bugCheck(code, std::string(service) + " on an IRP that is not allocated (freed, or never an IRP)", service,
               caller, reinterpret_cast<ULONG_PTR>(irp));
    }
    return change(found->second);
  }

  // Runs change(record) only while irp is still the IRP of that serial; false when it was freed meanwhile.
  template <class Change>
  bool updateIfLive(const IRP* irp, ULONG64 serial, Change&& change) {
    std::lock_guard guard(mLock);
    const auto found = mRecords.find(irp);
    if (found == mRecords.end() || found->second.serial != serial) {
      return false;
    }
    change(found->second);
    return true;
  }

 private:
  IrpRegistry() = default;
  std::mutex mLock;
  std::unordered_map<const IRP*, IrpRecord> mRecords;
  ULONG64 mNextSerial = 1;
};

// Allocates an IRP with stackSize locations for origin from non-paged pool (attributed as poolAllocate does for
// caller) and records it. Null when pool runs out.
PIRP allocateIrp(CCHAR stackSize, IrpOrigin origin, const char* service, const void* caller);
// Forgets the IRP and gives its memory back, as the kernel.
void releaseIrp(PIRP irp);

// The completion of an IRP of IoBuildDeviceIoControlRequest has reached its end: copies the buffered output back,
// stores the status, frees the IRP and sets the caller's event.
void finishSynchronousRequest(PIRP irp);

}  // namespace nt::detail
