// The class and vendor control requests the driver sends to the simulated audio devices, answered as the
// devices do, installed as handlers on a UsbDeviceModel:
// - sampling frequency, SET_CUR / GET_CUR: to an endpoint (audio class 1: wValue 0x0100, wIndex the endpoint
//   address, 3 bytes) and to a clock source (audio class 2: interface recipient, wValue 0x0100, wIndex
//   clock id x 256, 4 bytes); a rate the device does not take, or fewer bytes than the form needs, stall;
// - the device reset, vendor OUT 'R' or 'r' with wValue 0 and wIndex 0: acknowledged, then the device drops off
//   the bus and comes back after its reset time;
// - GET_CUR of the sampling frequency to endpoint 0 (wIndex 0): the rate last set on any endpoint;
// - the one-byte registers of vendor request 0x49 (DeviceRegisters.h);
// - vendor IN 0x00 (8 identity bytes), IN 0x01 (32 bytes of device name), OUT 0x01 (sets the name) and
//   IN 0x56 (firmware version, cut to wLength), each with wValue 0 and wIndex 0.
// Every other request goes on to the model's other handlers and its standard answers (CLEAR_FEATURE among them).
// A test scripts single requests over this table with handlers of its own or with the bus's planned faults.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "hardware/DeviceRegisters.h"
#include "hardware/UsbDeviceModel.h"

namespace hardware {

struct DeviceControlSettings {
  ULONG rate = 48000;     // of every endpoint and clock source until set
  std::set<ULONG> rates;  // those SET_CUR takes; empty: any rate above 0
  std::array<BYTE, 8> identity{};
  std::string name;  // up to 31 characters are answered
  // Version 2.4.7 build 3, then the version text; empty: the request stalls.
  std::vector<BYTE> firmware = {3, 2, 47, 0, 'F', 'W', ' ', '2', '.', '4', '.', '7', 0, 0, 0};
  ULONG resetReturnMs = 1000;                      // after 'R' / 'r'
  std::shared_ptr<std::atomic<BYTE>> inputSelect;  // the register of vendor 0x49 index 0; null: one of its own
};

class DeviceControlTable : public std::enable_shared_from_this<DeviceControlTable> {
 public:
  static constexpr SIZE_T kNameLength = 32;

  // The handlers keep the table alive as long as the model holds them.
  static std::shared_ptr<DeviceControlTable> install(UsbDeviceModel& model, DeviceControlSettings settings);

  // The sampling frequency of the endpoint (class 1) or the clock source (class 2): the last one set, else the
  // initial rate.
  ULONG endpointRate(UCHAR address) const;
  ULONG clockRate(UCHAR clockId) const;
  std::string name() const;
  ULONG resets() const;
  // The registers of vendor request 0x49.
  DeviceRegisters& registers() const { return *mRegisters; }

  // Through install only (public for make_shared).
  explicit DeviceControlTable(UsbDeviceModel& model, DeviceControlSettings settings);

 private:
  void installOn(UsbDeviceModel& model);
  ControlAnswer setRate(std::map<UCHAR, ULONG>& rates, UCHAR key, std::span<const BYTE> data, SIZE_T width);
  ControlAnswer getRate(const std::map<UCHAR, ULONG>& rates, UCHAR key, SIZE_T width, USHORT length) const;
  ControlAnswer reset();
  ControlAnswer setName(std::span<const BYTE> data);
  ControlAnswer getName(USHORT length) const;

  UsbDeviceModel& mModel;
  const DeviceControlSettings mSettings;
  mutable std::mutex mLock;
  std::map<UCHAR, ULONG> mEndpointRates;
  std::map<UCHAR, ULONG> mClockRates;
  std::string mName;
  ULONG mResets = 0;
  std::shared_ptr<DeviceRegisters> mRegisters;
};

}  // namespace hardware
