/*
 * Takes a driver's URBs for one device, checks them and hands them on by function code. A refused
 * or immediately answered URB gets its status through finish, while the rest become Transfer
 * objects in the controller's scheduler and return STATUS_PENDING. The pipe table is shared state
 * under mLock, and faults to inject are taken per request or endpoint. Leaving the bus, resetting,
 * aborting and reselecting all end pending transfers through the scheduler, which picks them by
 * owner or pipe.
 */
#include "usb/UsbDevice.h"

#include <utility>
#include <variant>

#include "AbortTransfer.h"
#include "ControlCall.h"
#include "ControlTransfer.h"
#include "DataTransfer.h"
#include "IsochTransfer.h"
#include "PipeTable.h"
#include "TransferScheduler.h"
#include "nt/KernelRules.h"
#include "usb/HostController.h"
#include "usb/UrbRules.h"
#include "usb/UsbdNtStatus.h"

namespace usb {

namespace {

// Answers a URB within the submitting call, without calling its completion routine. The rule check
// runs first, so in strict mode a stale pipe handle stops there before the status is written.
NTSTATUS finish(URB& urb, USBD_STATUS status) {
  detail::verifyAnswer(urb, status);
  urb.UrbHeader.Status = status;
  return irpStatusOf(status);
}

// High speed needs both sides: a high-speed device on a full-speed bus runs at full speed.
hardware::UsbSpeed slowerOf(hardware::UsbSpeed bus, hardware::UsbSpeed device) {
  return bus == hardware::UsbSpeed::high && device == hardware::UsbSpeed::high ? hardware::UsbSpeed::high
                                                                               : hardware::UsbSpeed::full;
}

// These faults act through time, so they need a transfer that pends; submitControl makes one for
// them and sendRequest drops them.
bool isTiming(const std::optional<Fault>& fault) {
  return fault &&
         (fault->kind == FaultKind::timeout || fault->kind == FaultKind::late || fault->kind == FaultKind::delayed);
}

}  // namespace

UsbDevice::UsbDevice(HostController& controller, std::shared_ptr<hardware::UsbDeviceModel> model)
    : mController(controller),
      mModel(std::move(model)),
      mSpeed(slowerOf(controller.speed(), mModel->speed())),
      mPipes(std::make_unique<detail::PipeTable>()) {}

// Defined where PipeTable is a complete type, which deleting it through the unique_ptr requires.
UsbDevice::~UsbDevice() = default;

NTSTATUS UsbDevice::submit(PURB urb, UrbCompletion completion) {
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "IOCTL_INTERNAL_USB_SUBMIT_URB", __builtin_return_address(0));
  if (urb == nullptr || completion.routine == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  if (urb->UrbHeader.Length < sizeof(_URB_HEADER)) {
    return finish(*urb, USBD_STATUS_INVALID_PARAMETER);
  }
  // Must come before the isGone test, which would answer the URB with DEVICE_GONE and hide the
  // broken rule.
  detail::verifyNoTransferAfterRemoval(*urb, mRemovalReported.load(std::memory_order_acquire));
  if (isGone()) {
    return finish(*urb, USBD_STATUS_DEVICE_GONE);
  }
  detail::verifyUrbSubmission(mController.scheduler(), *urb);
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
      return selectConfiguration(*urb);
    case URB_FUNCTION_SELECT_INTERFACE:
      return selectInterface(*urb);
    case URB_FUNCTION_ABORT_PIPE:
      return abortPipe(*urb, completion);
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
      return resetPipe(*urb);
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
      return currentFrameNumber(*urb);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
      return submitBulkOrInterrupt(*urb, completion);
    case URB_FUNCTION_ISOCH_TRANSFER:
      return submitIsochronous(*urb, completion);
    // Every other function code is treated as a control request; controlCallOf decides whether it
    // can be turned into one.
    default:
      return submitControl(*urb, completion);
  }
}

bool UsbDevice::cancel(PURB urb) {
  return mController.scheduler().end(urb, USBD_STATUS_CANCELED);
}

ULONG UsbDevice::pendingTransfers() const {
  return mController.scheduler().pendingCount(
      [this](const detail::Transfer& transfer) { return transfer.owner() == this; });
}

void UsbDevice::leave() {
  // Set before the transfers are ended, so a submission that begins afterwards is refused instead
  // of staying pending on a device that has left.
  mGone.store(true, std::memory_order_release);
  mController.scheduler().endAll([this](const detail::Transfer& transfer) { return transfer.owner() == this; },
                                 USBD_STATUS_DEVICE_GONE);
}

NTSTATUS UsbDevice::resetInPlace() {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "IOCTL_INTERNAL_USB_RESET_PORT", __builtin_return_address(0));
  if (isGone()) {
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  // Held through the replay below, so pipe lookups and selections wait until the device is
  // configured again.
  std::lock_guard lock(mLock);
  mController.scheduler().endAll([this](const detail::Transfer& transfer) { return transfer.owner() == this; },
                                 USBD_STATUS_CANCELED);
  mModel->busReset();
  if (!mPipes->isConfigured()) {
    return STATUS_SUCCESS;
  }
  // The bus reset loses the device's configuration, so it is sent again from the pipe table. The
  // table itself is only read, which keeps the driver's pipe handles valid.
  USBD_STATUS status = sendRequest(
      detail::standardRequest(BMREQUEST_TO_DEVICE, USB_REQUEST_SET_CONFIGURATION, mPipes->configurationValue(), 0));
  for (const auto& [number, selected] : mPipes->interfaces()) {
    // Setting the configuration puts each interface at alternate 0, so only others need a request:
    // with interface 0 at 0 and interface 1 at 2, one SET_INTERFACE goes out, for interface 1.
    // After a failure no more are sent.
    if (USBD_SUCCESS(status) && selected.alternate != 0) {
      status = sendRequest(
          detail::standardRequest(BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, selected.alternate, number));
    }
  }
  return irpStatusOf(status);
}

NTSTATUS UsbDevice::submitControl(URB& urb, UrbCompletion completion) {
  auto parsed = detail::controlCallOf(urb);
  if (const auto* refusal = std::get_if<USBD_STATUS>(&parsed)) {
    return finish(urb, *refusal);
  }
  const detail::ControlCall& call = std::get<detail::ControlCall>(parsed);
  const std::optional<Fault> fault = mFaults.takeControl(call.setup);
  // Without a reason to pend, the request runs in the caller's thread and its result is returned
  // directly.
  const bool pends =
      mControlCompletion.load() == ControlCompletion::pending || isTiming(fault) || (fault && fault->pends);
  if (!pends) {
    return finish(urb, detail::runControl(*mModel, call, fault));
  }
  const LONG64 delay = fault && fault->kind == FaultKind::delayed ? fault->amount : 0;
  const BusClock& clock = mController.clock();
  // Due at the start of the next frame, plus the fault's delay in frames: submitted in frame 100
  // it is due at 101, or at 104 with a delay of 3.
  const machine::Ticks next = clock.frameStart(clock.frameIndexAt(machine::Clock::now()) + 1 + delay);
  mController.scheduler().add(
      std::make_unique<detail::ControlTransfer>(shared_from_this(), &urb, completion, fault, call, next));
  return STATUS_PENDING;
}

NTSTATUS UsbDevice::submitBulkOrInterrupt(URB& urb, UrbCompletion completion) {
  const auto& request = urb.UrbBulkOrInterruptTransfer;
  if (urb.UrbHeader.Length < sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)) {
    return finish(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  std::shared_ptr<detail::Pipe> pipe = pipeOf(request.PipeHandle);
  if (pipe == nullptr) {
    return finish(urb, USBD_STATUS_INVALID_PIPE_HANDLE);
  }
  const bool bulkOrInterrupt = pipe->type() == UsbdPipeTypeBulk || pipe->type() == UsbdPipeTypeInterrupt;
  // A null buffer is accepted when the length is zero, which makes a zero-length transfer.
  if (!bulkOrInterrupt || (request.TransferBufferLength > 0 && request.TransferBuffer == nullptr)) {
    return finish(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  // Taken only after the checks above, so a refused URB takes no fault.
  const std::optional<Fault> fault = mFaults.takeEndpoint(pipe->address());
  mController.scheduler().add(std::make_unique<detail::DataTransfer>(
      shared_from_this(), &urb, completion, fault, std::move(pipe), mController.clock(), machine::Clock::now()));
  return STATUS_PENDING;
}

NTSTATUS UsbDevice::submitIsochronous(URB& urb, UrbCompletion completion) {
  // Only the part ahead of the packet array is required here, enough to read the pipe handle.
  if (urb.UrbHeader.Length < offsetof(_URB_ISOCH_TRANSFER, IsoPacket)) {
    return finish(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  // Held until the transfer is added, so concurrent submissions are planned and queued in the same
  // order, and resetPipe cannot set nextSlot back in between.
  std::lock_guard lock(mLock);
  std::shared_ptr<detail::Pipe> pipe = mPipes->find(urb.UrbIsochronousTransfer.PipeHandle);
  if (pipe == nullptr) {
    return finish(urb, USBD_STATUS_INVALID_PIPE_HANDLE);
  }
  const std::optional<Fault> fault = mFaults.takeEndpoint(pipe->address());
  auto planned = detail::IsochTransfer::plan(shared_from_this(), &urb, completion, fault, std::move(pipe),
                                             mController.clock(), machine::Clock::now());
  if (const auto* refusal = std::get_if<USBD_STATUS>(&planned)) {
    return finish(urb, *refusal);
  }
  mController.scheduler().add(std::move(std::get<std::unique_ptr<detail::IsochTransfer>>(planned)));
  return STATUS_PENDING;
}

NTSTATUS UsbDevice::abortPipe(URB& urb, UrbCompletion completion) {
  if (urb.UrbHeader.Length < sizeof(_URB_PIPE_REQUEST)) {
    return finish(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  const std::shared_ptr<detail::Pipe> pipe = pipeOf(urb.UrbPipeRequest.PipeHandle);
  if (pipe == nullptr) {
    return finish(urb, USBD_STATUS_INVALID_PIPE_HANDLE);
  }
  // Built before it is known whether it will be needed, because the scheduler must take it in the
  // same call that ends the pipe's transfers.
  std::unique_ptr<detail::Transfer> abort =
      std::make_unique<detail::AbortTransfer>(shared_from_this(), &urb, completion, machine::Clock::now());
  mController.scheduler().endAll([&](const detail::Transfer& transfer) { return transfer.pipe() == pipe.get(); },
                                 USBD_STATUS_CANCELED, &abort);
  // The scheduler takes the abort only if it ended something. Null therefore means the abort
  // completes later, after the canceled transfers; otherwise the pipe was idle and the URB
  // succeeds at once.
  return abort == nullptr ? STATUS_PENDING : finish(urb, USBD_STATUS_SUCCESS);
}

NTSTATUS UsbDevice::resetPipe(URB& urb) {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL", __builtin_return_address(0));
  if (urb.UrbHeader.Length < sizeof(_URB_PIPE_REQUEST)) {
    return finish(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  std::lock_guard lock(mLock);
  // Searches the table directly, because pipeOf takes mLock itself.
  const std::shared_ptr<detail::Pipe> pipe = mPipes->find(urb.UrbPipeRequest.PipeHandle);
  if (pipe == nullptr) {
    return finish(urb, USBD_STATUS_INVALID_PIPE_HANDLE);
  }
  if (pipe->type() == UsbdPipeTypeIsochronous) {
    // An isochronous pipe gets no request to the device; its schedule just goes back to the value
    // of a fresh Pipe.
    pipe->nextSlot = detail::Pipe{}.nextSlot;
    return finish(urb, USBD_STATUS_SUCCESS);
  }
  return finish(urb, sendRequest(detail::standardRequest(BMREQUEST_TO_ENDPOINT, USB_REQUEST_CLEAR_FEATURE,
                                                         USB_FEATURE_ENDPOINT_STALL, pipe->address())));
}

NTSTATUS UsbDevice::currentFrameNumber(URB& urb) {
  if (urb.UrbHeader.Length < sizeof(_URB_GET_CURRENT_FRAME_NUMBER)) {
    return finish(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  urb.UrbGetCurrentFrameNumber.FrameNumber = mController.currentFrame();
  return finish(urb, USBD_STATUS_SUCCESS);
}

// Runs a request of the device's own making to its end in the calling thread. A timing fault that
// was taken is discarded, as there is no transfer to delay, while other faults still reach the
// request. It takes no lock, so callers may hold mLock.
USBD_STATUS UsbDevice::sendRequest(const detail::ControlCall& call) {
  std::optional<Fault> fault = mFaults.takeControl(call.setup);
  if (isTiming(fault)) {
    fault.reset();
  }
  return detail::runControl(*mModel, call, fault);
}

// The returned reference keeps the pipe alive after the lock is released, even if a selection
// drops it from the table.
std::shared_ptr<detail::Pipe> UsbDevice::pipeOf(USBD_PIPE_HANDLE handle) const {
  std::lock_guard lock(mLock);
  return mPipes->find(handle);
}

void UsbDevice::endPipeTransfers(std::optional<UCHAR> interfaceNumber, USBD_STATUS status) {
  mController.scheduler().endAll(
      [this, interfaceNumber](const detail::Transfer& transfer) {
        // Transfers without a pipe are left pending. With no interface number, those on all of
        // this device's pipes are ended.
        return transfer.owner() == this && transfer.pipe() != nullptr &&
               (!interfaceNumber || transfer.pipe()->interfaceNumber == *interfaceNumber);
      },
      status);
}

}  // namespace usb
