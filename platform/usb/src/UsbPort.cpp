/*
 * Puts device models on a port and takes them off, telling the listener of both. Arrivals go
 * through attach and departures through detach, whether they are asked for directly or run as
 * steps planned with mReturn. The lock guards the port's fields and is released before the
 * listener or the device is called.
 */
#include "usb/UsbPort.h"

#include <utility>

#include "PortReturn.h"
#include "usb/UsbIoctl.h"

namespace usb {

UsbPort::UsbPort(HostController& controller, ULONG number)
    : mController(controller), mNumber(number), mReturn(std::make_unique<detail::PortReturn>()) {}

UsbPort::~UsbPort() {
  // Goes first, while the lock and the device fields still exist, because planned steps capture
  // this port.
  mReturn.reset();
}

std::shared_ptr<UsbDevice> UsbPort::plug(std::shared_ptr<hardware::UsbDeviceModel> model) {
  // Drops a planned leave or return, so that it does not act on the port after this model is
  // attached.
  mReturn->cancel();
  return attach(std::move(model));
}

void UsbPort::unplug() {
  mReturn->cancel();
  detach();
}

std::shared_ptr<UsbDevice> UsbPort::attach(std::shared_ptr<hardware::UsbDeviceModel> model) {
  detach();
  model->busReset();
  auto device = std::make_shared<UsbDevice>(mController, model);
  // The weak pointer keeps the hook from holding the device alive, and lets onLeftBus recognise a
  // call that belongs to an earlier arrival.
  model->setBusHook([this, arrival = std::weak_ptr<UsbDevice>(device)](std::optional<ULONG> returnAfterMs) {
    onLeftBus(arrival, returnAfterMs);
  });
  PortListener* listener;
  {
    // The listener is copied here and called after the lock is released, so it can call back into
    // the port.
    std::lock_guard lock(mLock);
    mModel = std::move(model);
    mDevice = device;
    mEnabled = true;
    listener = mListener;
  }
  if (listener != nullptr) {
    listener->onArrival(*this, device);
  }
  return device;
}

void UsbPort::detach(const std::shared_ptr<UsbDevice>& only) {
  std::shared_ptr<UsbDevice> device;
  std::shared_ptr<hardware::UsbDeviceModel> model;
  {
    std::lock_guard lock(mLock);
    // A planned leave names its device; if another has taken its place by then, nothing happens.
    if (only != nullptr && mDevice != only) {
      return;
    }
    // Swapped out under the lock, so of two concurrent calls only one gets the device and reports
    // its removal.
    device = std::exchange(mDevice, nullptr);
    model = std::exchange(mModel, nullptr);
    mEnabled = false;
  }
  if (model != nullptr) {
    model->setBusHook(nullptr);
  }
  notifyRemoval(device);
}

void UsbPort::onLeftBus(const std::weak_ptr<UsbDevice>& left, std::optional<ULONG> returnAfterMs) {
  std::shared_ptr<UsbDevice> device = left.lock();
  std::shared_ptr<hardware::UsbDeviceModel> model;
  {
    std::lock_guard lock(mLock);
    if (device == nullptr || mDevice != device) {
      return;
    }
    model = mModel;
  }
  const machine::Ticks at = machine::Clock::deadlineAfter(returnAfterMs.value_or(0) * machine::kTicksPerMillisecond);
  // The detach is handed over as a step, not done here inside the model's own bus hook, which
  // detach clears. Without a return time the model is null and no arrival is planned.
  planReturn(
      returnAfterMs ? std::move(model) : nullptr, [this, device] { detach(device); }, at);
}

void UsbPort::planReturn(std::shared_ptr<hardware::UsbDeviceModel> model, std::function<void()> leave,
                         machine::Ticks at) {
  detail::PortReturn::Step arrive;
  if (model != nullptr) {
    arrive = [this, model = std::move(model)] {
      // A device that was plugged in meanwhile keeps the port.
      if (device() == nullptr) {
        attach(model);
      }
    };
  }
  mReturn->plan(std::move(leave), at, std::move(arrive));
}

NTSTATUS UsbPort::reset() {
  const std::shared_ptr<UsbDevice> device = this->device();
  if (device == nullptr) {
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  const NTSTATUS status = device->resetInPlace();
  std::lock_guard lock(mLock);
  // The device may have left during the reset, which runs without the port's lock, and an empty
  // port must not become enabled.
  mEnabled = mDevice == device;
  return status;
}

NTSTATUS UsbPort::cycle() {
  std::shared_ptr<hardware::UsbDeviceModel> model;
  machine::Ticks delay;
  {
    std::lock_guard lock(mLock);
    model = mModel;
    delay = mCycleReturn;
    // The configured failure leaves the device attached; an empty port reports NOT_CONNECTED
    // instead.
    if (model != nullptr && !NT_SUCCESS(mCycleFailure)) {
      return mCycleFailure;
    }
  }
  if (model == nullptr) {
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  mReturn->cancel();
  detach();
  // The detach is already done, so there is no leave step. The local reference to the model
  // outlives the one detach cleared and brings the same model back.
  planReturn(std::move(model), nullptr, machine::Clock::deadlineAfter(delay));
  return STATUS_SUCCESS;
}

void UsbPort::setCycleFailure(NTSTATUS status) {
  std::lock_guard lock(mLock);
  mCycleFailure = status;
}

void UsbPort::setCycleReturnDelay(machine::Ticks delay) {
  std::lock_guard lock(mLock);
  mCycleReturn = delay;
}

ULONG UsbPort::status() const {
  std::lock_guard lock(mLock);
  if (mDevice == nullptr) {
    return 0;
  }
  return USBD_PORT_CONNECTED | (mEnabled ? USBD_PORT_ENABLED : 0);
}

void UsbPort::disable() {
  std::lock_guard lock(mLock);
  mEnabled = false;
}

std::shared_ptr<UsbDevice> UsbPort::device() const {
  std::lock_guard lock(mLock);
  return mDevice;
}

void UsbPort::setListener(PortListener* listener) {
  std::lock_guard lock(mLock);
  mListener = listener;
}

void UsbPort::notifyRemoval(const std::shared_ptr<UsbDevice>& device) {
  if (device == nullptr) {
    return;
  }
  // Comes before the listener is told, so new submissions are already refused when onRemoval runs.
  device->leave();
  PortListener* listener;
  {
    std::lock_guard lock(mLock);
    listener = mListener;
  }
  if (listener != nullptr) {
    listener->onRemoval(*this, device);
  }
}

}  // namespace usb
