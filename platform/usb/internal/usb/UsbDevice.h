// A device on a port as the USB stack sees it, from its arrival until it leaves: the URBs a driver sends it
// (the hub port's IOCTL_INTERNAL_USB_SUBMIT_URB), its configuration with the handles given out, and the
// faults a test plans for its transfers. A port makes a new UsbDevice at each arrival.
//
// Timing: bulk, interrupt and isochronous transfers always pend and are exchanged with the device at frame
// boundaries; control transfers complete at once or pend to the next frame boundary, as the test chooses for the
// device (setControlCompletion) or per request (Fault::pending, Fault::delayed).
// SELECT_CONFIGURATION, SELECT_INTERFACE, SYNC_RESET_PIPE_AND_CLEAR_STALL and GET_CURRENT_FRAME_NUMBER
// always complete at once; ABORT_PIPE pends while it has transfers to end, and completes after them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "hardware/UsbDeviceModel.h"
#include "nt/NtStatus.h"
#include "usb/FaultPlan.h"
#include "usb/Urb.h"
#include "usb/UrbCompletion.h"

namespace usb {

class HostController;

namespace detail {
class PipeTable;
struct ControlCall;
struct Pipe;
}  // namespace detail

enum class ControlCompletion { synchronous, pending };

class UsbDevice : public std::enable_shared_from_this<UsbDevice> {
 public:
  UsbDevice(HostController& controller, std::shared_ptr<hardware::UsbDeviceModel> model);
  ~UsbDevice();
  UsbDevice(const UsbDevice&) = delete;
  UsbDevice& operator=(const UsbDevice&) = delete;

  // At IRQL <= DISPATCH_LEVEL (selections and pipe resets at PASSIVE_LEVEL). STATUS_PENDING: the
  // completion runs later, exactly once. Any other result: the URB is done and no completion runs.
  NTSTATUS submit(PURB urb, UrbCompletion completion);
  // Ends a pending URB with USBD_STATUS_CANCELED; its completion follows on the bus thread. False when the
  // URB is not pending here.
  bool cancel(PURB urb);

  hardware::UsbDeviceModel& model() const { return *mModel; }
  // The slower of the bus and the device.
  hardware::UsbSpeed speed() const { return mSpeed; }
  bool isHighSpeed() const { return mSpeed == hardware::UsbSpeed::high; }
  HostController& controller() const { return mController; }
  bool isGone() const { return mGone.load(std::memory_order_acquire); }
  FaultPlan& faults() { return mFaults; }
  void setControlCompletion(ControlCompletion completion) { mControlCompletion.store(completion); }
  ULONG pendingTransfers() const;

  // The port's side. The device left the bus: pending transfers end with USBD_STATUS_DEVICE_GONE, and so
  // does every later URB.
  void leave();
  // A reset of the port in place: pending transfers end with USBD_STATUS_CANCELED, then the configuration
  // and alternate settings in use are selected again; every handle stays valid.
  NTSTATUS resetInPlace();
  // The device's PDO received IRP_MN_SURPRISE_REMOVAL or IRP_MN_REMOVE_DEVICE (reported), or a new START_DEVICE:
  // from a report on, the driver above has been told, and in strict mode a transfer is a bug check.
  void setRemovalReported(bool reported) { mRemovalReported.store(reported, std::memory_order_release); }

 private:
  NTSTATUS submitControl(URB& urb, UrbCompletion completion);
  NTSTATUS submitBulkOrInterrupt(URB& urb, UrbCompletion completion);
  NTSTATUS submitIsochronous(URB& urb, UrbCompletion completion);
  NTSTATUS abortPipe(URB& urb, UrbCompletion completion);
  NTSTATUS resetPipe(URB& urb);
  NTSTATUS selectConfiguration(URB& urb);
  NTSTATUS selectInterface(URB& urb);
  NTSTATUS currentFrameNumber(URB& urb);
  // The stack's own control request: the immediate faults planned for it apply.
  USBD_STATUS sendRequest(const detail::ControlCall& call);
  std::shared_ptr<detail::Pipe> pipeOf(USBD_PIPE_HANDLE handle) const;
  // Ends the pending transfers on the pipes of that interface (none: of every interface) with status.
  void endPipeTransfers(std::optional<UCHAR> interfaceNumber, USBD_STATUS status);

  HostController& mController;
  const std::shared_ptr<hardware::UsbDeviceModel> mModel;
  const hardware::UsbSpeed mSpeed;
  FaultPlan mFaults;
  std::atomic<ControlCompletion> mControlCompletion{ControlCompletion::synchronous};
  std::atomic<bool> mGone{false};
  std::atomic<bool> mRemovalReported{false};
  mutable std::mutex mLock;  // the configuration; held across a selection, taken before the scheduler's lock
  std::unique_ptr<detail::PipeTable> mPipes;
};

}  // namespace usb
