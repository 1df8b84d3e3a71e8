/*
 * Answers the control requests of a simulated audio device: sampling rates by endpoint (class 1)
 * or by clock (class 2), and vendor requests for identity, name, firmware and reset. install()
 * builds the table and registers its handlers on the device model, along with the device
 * registers. Handlers keep the table alive, and one lock guards the rates, the name and the reset
 * count, which both handlers and the query methods reach. The settings are only read once the
 * table is installed.
 */
#include "hardware/DeviceControlTable.h"

#include <algorithm>
#include <utility>

#include "usbspec/UsbAudio.h"

namespace hardware {

namespace {

inline constexpr UCHAR kVendorIn =
    USB_MAKE_REQUEST_TYPE(BMREQUEST_DEVICE_TO_HOST, BMREQUEST_VENDOR, BMREQUEST_TO_DEVICE);
inline constexpr UCHAR kVendorOut =
    USB_MAKE_REQUEST_TYPE(BMREQUEST_HOST_TO_DEVICE, BMREQUEST_VENDOR, BMREQUEST_TO_DEVICE);
inline constexpr UCHAR kIdentity = 0x00;
inline constexpr UCHAR kName = 0x01;
inline constexpr UCHAR kFirmware = 0x56;
inline constexpr UCHAR kReset = 'R';
inline constexpr UCHAR kResetLower = 'r';
inline constexpr SIZE_T kClass1RateBytes = 3;
inline constexpr SIZE_T kClass2RateBytes = 4;

// A control read must not return more than the host asked for, so a longer reply loses its tail.
ControlAnswer cut(std::vector<BYTE> bytes, USHORT length) {
  bytes.resize(std::min<SIZE_T>(bytes.size(), length));
  return ControlAnswer::bytes(std::move(bytes));
}

// Class 2 puts the clock's id in the high byte of wIndex and the interface in the low byte, which
// is not looked at here.
UCHAR clockOf(const ControlRequest& request) {
  return static_cast<UCHAR>(request.setup.wIndex >> 8);
}

UCHAR endpointOf(const ControlRequest& request) {
  return static_cast<UCHAR>(request.setup.wIndex & 0xFF);
}

}  // namespace

// The name is read from mSettings, not from the moved-from parameter, so mSettings has to be
// initialised first. One place is left for the terminating zero.
DeviceControlTable::DeviceControlTable(UsbDeviceModel& model, DeviceControlSettings settings)
    : mModel(model), mSettings(std::move(settings)), mName(mSettings.name.substr(0, kNameLength - 1)) {}

// Registration is a second step because shared_from_this() works only once a shared pointer owns
// the table.
std::shared_ptr<DeviceControlTable> DeviceControlTable::install(UsbDeviceModel& model, DeviceControlSettings settings) {
  auto table = std::make_shared<DeviceControlTable>(model, std::move(settings));
  table->installOn(model);
  return table;
}

void DeviceControlTable::installOn(UsbDeviceModel& model) {
  // Without a shared input-select byte from the caller, the registers get one of their own,
  // starting at 0.
  mRegisters = DeviceRegisters::install(
      model, mSettings.inputSelect != nullptr ? mSettings.inputSelect : std::make_shared<std::atomic<BYTE>>(0));
  const std::shared_ptr<DeviceControlTable> self = shared_from_this();
  // Each handler captures the shared pointer, and the table reaches the answering lambda as a
  // parameter, so those lambdas capture nothing.
  const auto on = [&](ControlMatch match, auto answer) {
    model.onControl(match, [self, answer](const ControlRequest& request) { return answer(*self, request); });
  };
  const USHORT rateControl = USB_AUDIO_SAMPLING_FREQ_CONTROL;
  on({USB_AUDIO_REQUEST_SET_ENDPOINT, USB_AUDIO_SET_CUR, rateControl, std::nullopt},
     [](DeviceControlTable& table, const ControlRequest& request) {
       ControlAnswer answer = table.setRate(table.mEndpointRates, endpointOf(request), request.data, kClass1RateBytes);
       // A refused rate leaves both entries as they were.
       if (answer.outcome == ControlOutcome::ack) {
         // Endpoint 0 stands for the device's clock: the rate last set.
         table.setRate(table.mEndpointRates, 0, request.data, kClass1RateBytes);
       }
       return answer;
     });
  on({USB_AUDIO_REQUEST_GET_ENDPOINT, USB_AUDIO_GET_CUR, rateControl, std::nullopt},
     [](DeviceControlTable& table, const ControlRequest& request) {
       return table.getRate(table.mEndpointRates, endpointOf(request), kClass1RateBytes, request.setup.wLength);
     });
  on({USB_AUDIO_REQUEST_SET_INTERFACE, USB_AUDIO_SET_CUR, rateControl, std::nullopt},
     [](DeviceControlTable& table, const ControlRequest& request) {
       return table.setRate(table.mClockRates, clockOf(request), request.data, kClass2RateBytes);
     });
  // Class 2 names the get request CUR (0x01) as well; both forms are answered.
  for (const UCHAR get : {USB_AUDIO_GET_CUR, USB_AUDIO_SET_CUR}) {
    on({USB_AUDIO_REQUEST_GET_INTERFACE, get, rateControl, std::nullopt},
       [](DeviceControlTable& table, const ControlRequest& request) {
         return table.getRate(table.mClockRates, clockOf(request), kClass2RateBytes, request.setup.wLength);
       });
  }
  for (const UCHAR reset : {kReset, kResetLower}) {
    on({kVendorOut, reset, 0, 0}, [](DeviceControlTable& table, const ControlRequest&) { return table.reset(); });
  }
  on({kVendorIn, kIdentity, 0, 0}, [](DeviceControlTable& table, const ControlRequest& request) {
    return cut({table.mSettings.identity.begin(), table.mSettings.identity.end()}, request.setup.wLength);
  });
  on({kVendorIn, kName, 0, 0},
     [](DeviceControlTable& table, const ControlRequest& request) { return table.getName(request.setup.wLength); });
  on({kVendorOut, kName, 0, 0},
     [](DeviceControlTable& table, const ControlRequest& request) { return table.setName(request.data); });
  // Empty firmware means the request is not supported, hence the stall rather than an empty reply.
  on({kVendorIn, kFirmware, 0, 0}, [](DeviceControlTable& table, const ControlRequest& request) {
    return table.mSettings.firmware.empty() ? ControlAnswer::stall()
                                            : cut(table.mSettings.firmware, request.setup.wLength);
  });
}

// Until the host sets a rate for this address, the configured default is reported.
ULONG DeviceControlTable::endpointRate(UCHAR address) const {
  std::lock_guard lock(mLock);
  const auto found = mEndpointRates.find(address);
  return found != mEndpointRates.end() ? found->second : mSettings.rate;
}

ULONG DeviceControlTable::clockRate(UCHAR clockId) const {
  std::lock_guard lock(mLock);
  const auto found = mClockRates.find(clockId);
  return found != mClockRates.end() ? found->second : mSettings.rate;
}

std::string DeviceControlTable::name() const {
  std::lock_guard lock(mLock);
  return mName;
}

ULONG DeviceControlTable::resets() const {
  std::lock_guard lock(mLock);
  return mResets;
}

// Reads the rate low byte first: 80 BB 00 with width 3 gives 48000. Short data stalls and bytes
// past the width are ignored. An empty rate list accepts any rate but 0.
ControlAnswer DeviceControlTable::setRate(std::map<UCHAR, ULONG>& rates, UCHAR key, std::span<const BYTE> data,
                                          SIZE_T width) {
  if (data.size() < width) {
    return ControlAnswer::stall();
  }
  ULONG rate = 0;
  for (SIZE_T at = 0; at < width; ++at) {
    rate |= static_cast<ULONG>(data[at]) << (8 * at);
  }
  const bool taken = mSettings.rates.empty() ? rate > 0 : mSettings.rates.contains(rate);
  if (!taken) {
    return ControlAnswer::stall();
  }
  // The map is first touched here, so parsing and checking can run without the lock.
  std::lock_guard lock(mLock);
  rates[key] = rate;
  return ControlAnswer::ack();
}

// A key never set reports the default rate. The lock covers just the lookup; the reply is built
// from the local copy.
ControlAnswer DeviceControlTable::getRate(const std::map<UCHAR, ULONG>& rates, UCHAR key, SIZE_T width,
                                          USHORT length) const {
  ULONG rate;
  {
    std::lock_guard lock(mLock);
    const auto found = rates.find(key);
    rate = found != rates.end() ? found->second : mSettings.rate;
  }
  std::vector<BYTE> bytes(width);
  for (SIZE_T at = 0; at < width; ++at) {
    bytes[at] = static_cast<BYTE>(rate >> (8 * at));
  }
  return cut(std::move(bytes), length);
}

// The count is raised under the lock, which is released before the model is called, so leaveBus
// does not run while mLock is held.
ControlAnswer DeviceControlTable::reset() {
  {
    std::lock_guard lock(mLock);
    ++mResets;
  }
  mModel.leaveBus(mSettings.resetReturnMs);
  return ControlAnswer::ack();
}

// The name ends at the first zero byte or after kNameLength - 1 bytes, whichever comes first.
// Empty data clears it.
ControlAnswer DeviceControlTable::setName(std::span<const BYTE> data) {
  const SIZE_T kept = std::min(data.size(), kNameLength - 1);
  const auto end = std::find(data.begin(), data.begin() + kept, BYTE{0});
  std::lock_guard lock(mLock);
  mName.assign(data.begin(), end);
  return ControlAnswer::ack();
}

// The reply is the whole zero-padded field before the cut to length. Both places that set mName
// keep it shorter than kNameLength, so the copy fits and a zero remains at the end.
ControlAnswer DeviceControlTable::getName(USHORT length) const {
  std::vector<BYTE> bytes(kNameLength, 0);
  {
    std::lock_guard lock(mLock);
    std::copy(mName.begin(), mName.end(), bytes.begin());
  }
  return cut(std::move(bytes), length);
}

}  // namespace hardware
