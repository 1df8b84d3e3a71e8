// Internal: the pending rules of the I/O manager. IoCallDriver keeps a frame per dispatch call on the calling
// thread, so that what the dispatch routine returns can be held against IoMarkIrpPending.
#pragma once

#include "nt/DriverContext.h"
#include "nt/Irp.h"

namespace nt::detail {

class DispatchFrame {
 public:
  // Entered by IoCallDriver around the dispatch routine of irp at its current location; sender: the driver
  // that called IoCallDriver.
  DispatchFrame(const IRP* irp, DriverId sender);
  ~DispatchFrame();
  DispatchFrame(const DispatchFrame&) = delete;
  DispatchFrame& operator=(const DispatchFrame&) = delete;

  // The dispatch routine returned status; markedInRecord: the IRP's record shows the mark (set on another thread).
  // STATUS_PENDING without the mark, or the mark with another status, is bug check
  // DRIVER_VERIFIER_IOMANAGER_VIOLATION naming the driver. A STATUS_PENDING passed up from the driver below needs
  // no mark of its own: the completion carries it up.
  void verifyReturn(NTSTATUS status, bool markedInRecord, DriverId driver, const void* caller);

  // IoMarkIrpPending on irp at location: marks the innermost frame of this thread for it.
  static void markPending(const IRP* irp, CHAR location);
  // The driver that sent the request whose dispatch routine the thread runs; the thread's driver outside any.
  static DriverId sendingDriver();

 private:
  const IRP* mIrp;
  CHAR mLocation;
  bool mMarked = false;
  bool mLowerPending = false;
  DriverId mSender;
  DispatchFrame* mOuter;
};

}  // namespace nt::detail
