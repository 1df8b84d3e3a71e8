// The one-byte device registers that vendor request 0x49 reads and writes (device recipient, wIndex the
// register), as the Trellis-compatible devices keep them:
// - 0: the input-select register, IN (1 byte) and OUT (wValue the new value); bit 2 is the digital-input lock,
//   which the device sets and a write leaves as it is;
// - 1: IN the front-panel switch byte of the TQ4XX DSP models, OUT the CPLD byte;
// - 2: OUT the digital-out selector.
// A test drives the lock and the switches and reads what the driver wrote.
#pragma once

#include <atomic>
#include <memory>

#include "hardware/UsbDeviceModel.h"

namespace hardware {

class DeviceRegisters {
 public:
  static constexpr BYTE kDigitalLocked = 0x04;

  // Installs the handlers on model; the input-select register is held in select.
  static std::shared_ptr<DeviceRegisters> install(UsbDeviceModel& model, std::shared_ptr<std::atomic<BYTE>> select);

  explicit DeviceRegisters(std::shared_ptr<std::atomic<BYTE>> select) : mInputSelect(std::move(select)) {}

  // The register as the driver last wrote it (the lock bit as the device holds it).
  BYTE inputSelect() const { return mInputSelect->load(); }
  void setDigitalLocked(bool locked);
  void setSwitches(BYTE switches) { mSwitches.store(switches); }
  BYTE cpldByte() const { return mCpld.load(); }
  BYTE digitalOutSelector() const { return mDigitalOutSelector.load(); }
  int inputSelectWrites() const { return mWrites.load(); }

 private:
  std::shared_ptr<std::atomic<BYTE>> mInputSelect;
  std::atomic<BYTE> mSwitches{0xFF};
  std::atomic<BYTE> mCpld{0};
  std::atomic<BYTE> mDigitalOutSelector{0};
  std::atomic<int> mWrites{0};
};

}  // namespace hardware
