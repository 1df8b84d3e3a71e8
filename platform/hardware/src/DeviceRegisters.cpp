/*
 * Simulates byte-wide device registers behind one vendor request, with wIndex choosing the
 * register and writes carrying their value in wValue instead of a data stage. The input-select
 * byte is shared with the caller, and setDigitalLocked changes its lock bit from the device's
 * side.
 */
#include "hardware/DeviceRegisters.h"

#include "usbspec/UsbDescriptors.h"

namespace hardware {

namespace {

constexpr UCHAR kVendorIn = USB_MAKE_REQUEST_TYPE(BMREQUEST_DEVICE_TO_HOST, BMREQUEST_VENDOR, BMREQUEST_TO_DEVICE);
constexpr UCHAR kVendorOut = USB_MAKE_REQUEST_TYPE(BMREQUEST_HOST_TO_DEVICE, BMREQUEST_VENDOR, BMREQUEST_TO_DEVICE);
constexpr UCHAR kRegisterRequest = 0x49;
constexpr USHORT kInputSelect = 0;
constexpr USHORT kSwitchesOrCpld = 1;
constexpr USHORT kDigitalOutSelector = 2;

// A read of length 0 has no data stage, so it is just acknowledged.
ControlAnswer oneByte(BYTE value, USHORT length) {
  return length == 0 ? ControlAnswer::ack() : ControlAnswer::bytes({value});
}

}  // namespace

std::shared_ptr<DeviceRegisters> DeviceRegisters::install(UsbDeviceModel& model,
                                                          std::shared_ptr<std::atomic<BYTE>> select) {
  auto registers = std::make_shared<DeviceRegisters>(std::move(select));
  // The two input-select handlers own the registers; the other three use this plain pointer and
  // rely on those two staying installed.
  DeviceRegisters* self = registers.get();
  model.onControl({kVendorIn, kRegisterRequest, std::nullopt, kInputSelect}, [registers](const ControlRequest& call) {
    return oneByte(registers->mInputSelect->load(), call.setup.wLength);
  });
  model.onControl({kVendorOut, kRegisterRequest, std::nullopt, kInputSelect}, [registers](const ControlRequest& call) {
    // The lock bit is status from the device: the host's value for it is masked out and the
    // current one carried over.
    const BYTE lock = registers->mInputSelect->load() & kDigitalLocked;
    registers->mInputSelect->store(static_cast<BYTE>((call.setup.wValue & ~kDigitalLocked) | lock));
    ++registers->mWrites;
    return ControlAnswer::ack();
  });
  // Index 1 reads the switches but writes a separate value, so a write there does not read back.
  model.onControl({kVendorIn, kRegisterRequest, std::nullopt, kSwitchesOrCpld},
                  [self](const ControlRequest& call) { return oneByte(self->mSwitches.load(), call.setup.wLength); });
  model.onControl({kVendorOut, kRegisterRequest, std::nullopt, kSwitchesOrCpld}, [self](const ControlRequest& call) {
    self->mCpld.store(static_cast<BYTE>(call.setup.wValue));
    return ControlAnswer::ack();
  });
  model.onControl({kVendorOut, kRegisterRequest, std::nullopt, kDigitalOutSelector},
                  [self](const ControlRequest& call) {
                    self->mDigitalOutSelector.store(static_cast<BYTE>(call.setup.wValue));
                    return ControlAnswer::ack();
                  });
  return registers;
}

void DeviceRegisters::setDigitalLocked(bool locked) {
  BYTE value = mInputSelect->load();
  // A failed exchange reloads value, so the bit is applied again to the latest byte and a host
  // write in between is kept.
  while (!mInputSelect->compare_exchange_weak(
      value, static_cast<BYTE>(locked ? value | kDigitalLocked : value & ~kDigitalLocked))) {
  }
}

}  // namespace hardware
