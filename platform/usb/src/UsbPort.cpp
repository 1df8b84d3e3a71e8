#include "usb/UsbPort.h"

#include <utility>

#include "usb/UsbIoctl.h"

namespace usb {

UsbPort::UsbPort(HostController& controller, ULONG number) : mController(controller), mNumber(number) {}

std::shared_ptr<UsbDevice> UsbPort::plug(std::shared_ptr<hardware::UsbDeviceModel> model) {
  unplug();
  model->busReset();
  auto device = std::make_shared<UsbDevice>(mController, model);
  model->setRemovalHook([this, arrival = std::weak_ptr<UsbDevice>(device)] {
    if (const std::shared_ptr<UsbDevice> left = arrival.lock()) {
      unplugDevice(left);
    }
  });
  PortListener* listener;
  {
    std::lock_guard lock(mLock);
    mModel = std::move(model);
    mDevice = device;
    listener = mListener;
  }
  if (listener != nullptr) {
    listener->onArrival(*this, device);
  }
  return device;
}

void UsbPort::unplug() {
  std::shared_ptr<UsbDevice> device;
  std::shared_ptr<hardware::UsbDeviceModel> model;
  {
    std::lock_guard lock(mLock);
    device = std::exchange(mDevice, nullptr);
    model = std::exchange(mModel, nullptr);
  }
  if (model != nullptr) {
    model->setRemovalHook(nullptr);
  }
  notifyRemoval(device);
}

void UsbPort::unplugDevice(const std::shared_ptr<UsbDevice>& device) {
  std::shared_ptr<hardware::UsbDeviceModel> model;
  {
    std::lock_guard lock(mLock);
    if (mDevice != device) {
      return;
    }
    mDevice = nullptr;
    model = std::exchange(mModel, nullptr);
  }
  model->setRemovalHook(nullptr);
  notifyRemoval(device);
}

NTSTATUS UsbPort::reset() {
  const std::shared_ptr<UsbDevice> device = this->device();
  return device != nullptr ? device->resetInPlace() : STATUS_DEVICE_NOT_CONNECTED;
}

NTSTATUS UsbPort::cycle() {
  std::shared_ptr<hardware::UsbDeviceModel> model;
  {
    std::lock_guard lock(mLock);
    model = mModel;
  }
  if (model == nullptr) {
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  plug(std::move(model));
  return STATUS_SUCCESS;
}

ULONG UsbPort::status() const {
  std::lock_guard lock(mLock);
  return mDevice != nullptr ? USBD_PORT_ENABLED | USBD_PORT_CONNECTED : 0;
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
