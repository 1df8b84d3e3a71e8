/*
 * Emulates the vendor control requests of a Tq4xx device on top of a UsbDeviceModel. Installation
 * registers one handler per request kind; each handler checks the request, then reads or changes
 * the stored mixer, effect, flash page and register state under a single lock. The accessors
 * return copies of that state, and the setters let a caller prepare what the device will report. A
 * builder at the end assembles a complete device from the zelm192 family shape with its own
 * identity.
 */
#include "hardware/Tq4xxControls.h"

#include <algorithm>

#include "hardware/FamilyModel.h"

namespace hardware {

namespace {

inline constexpr UCHAR kVendorIn =
    USB_MAKE_REQUEST_TYPE(BMREQUEST_DEVICE_TO_HOST, BMREQUEST_VENDOR, BMREQUEST_TO_DEVICE);
inline constexpr UCHAR kVendorOut =
    USB_MAKE_REQUEST_TYPE(BMREQUEST_HOST_TO_DEVICE, BMREQUEST_VENDOR, BMREQUEST_TO_DEVICE);
inline constexpr UCHAR kMixer = 0x4D;
inline constexpr UCHAR kEffect = 0x42;
inline constexpr UCHAR kStereoMix = 0x54;
inline constexpr UCHAR kFlash = 0x55;
inline constexpr UCHAR kDigitalOut = 0x41;
inline constexpr USHORT kDigitalOutIndex = 0x0101;
inline constexpr USHORT kStatusReadValue = 0x0D00;
inline constexpr UCHAR kFirstStatusRegister = 0x0D;
inline constexpr UCHAR kRegister = 0x49;
// The device descriptor's identity fields.
inline constexpr SIZE_T kVendorOffset = 8;

// Answers with at most wLength bytes and never pads: 16 stored bytes read with wLength 8 give the
// first 8, while wLength 64 gives all 16.
ControlAnswer cut(std::vector<BYTE> bytes, USHORT length) {
  bytes.resize(std::min<SIZE_T>(bytes.size(), length));
  return ControlAnswer::bytes(std::move(bytes));
}

// Stores the low byte first, as USB descriptors require: 0x1234 becomes 0x34, 0x12. The vector
// must already reach offset + 1, since nothing is resized here.
void putWord(std::vector<BYTE>& bytes, SIZE_T offset, USHORT value) {
  bytes[offset] = static_cast<BYTE>(value & 0xFF);
  bytes[offset + 1] = static_cast<BYTE>(value >> 8);
}

}  // namespace

// The object has to be owned by a shared_ptr before installOn runs, because installOn calls
// shared_from_this.
std::shared_ptr<Tq4xxControls> Tq4xxControls::install(UsbDeviceModel& model) {
  auto controls = std::make_shared<Tq4xxControls>();
  controls->installOn(model);
  return controls;
}

void Tq4xxControls::installOn(UsbDeviceModel& model) {
  const std::shared_ptr<Tq4xxControls> self = shared_from_this();
  // Wraps a handler so that it receives this object. Both self and answer are captured by value
  // because the handler outlives this call; the model's handlers thereby keep the controls alive
  // even if the caller drops its pointer.
  const auto on = [&](ControlMatch match, auto answer) {
    model.onControl(match, [self, answer](const ControlRequest& request) { return answer(*self, request); });
  };
  on({kVendorOut, kMixer, 0, 0}, [](Tq4xxControls& device, const ControlRequest& request) {
    // Only a block of exactly kMixerBytes is taken. A stalled write leaves the previous block in
    // place.
    if (request.data.size() != kMixerBytes) {
      return ControlAnswer::stall();
    }
    std::lock_guard lock(device.mLock);
    device.mMixer.assign(request.data.begin(), request.data.end());
    return ControlAnswer::ack();
  });
  on({kVendorOut, kEffect, 0, 0}, [](Tq4xxControls& device, const ControlRequest& request) {
    if (request.data.size() != kEffectBytes) {
      return ControlAnswer::stall();
    }
    std::lock_guard lock(device.mLock);
    device.mEffect.assign(request.data.begin(), request.data.end());
    // Every accepted write is kept in order, repeated ones included, so effectWrites shows the
    // whole sequence while effectData shows just the latest block.
    device.mEffectWrites.push_back(device.mEffect);
    return ControlAnswer::ack();
  });
  on({kVendorIn, kEffect, 0, 0}, [](Tq4xxControls& device, const ControlRequest& request) {
    std::lock_guard lock(device.mLock);
    return cut(device.mEffect, request.setup.wLength);
  });
  // The request carries its payload in wValue and wIndex, so neither can be fixed in the match.
  // The optional pair tells a request with two zeros from no request at all.
  on({kVendorOut, kStereoMix, std::nullopt, std::nullopt}, [](Tq4xxControls& device, const ControlRequest& request) {
    std::lock_guard lock(device.mLock);
    device.mStereoMixPair = std::make_pair(request.setup.wValue, request.setup.wIndex);
    return ControlAnswer::ack();
  });
  on({kVendorOut, kFlash, 0, std::nullopt},
     [](Tq4xxControls& device, const ControlRequest& request) { return device.writeFlash(request); });
  on({kVendorIn, kFlash, 0, std::nullopt},
     [](Tq4xxControls& device, const ControlRequest& request) { return device.readFlash(request); });
  on({kVendorIn, kDigitalOut, kStatusReadValue, kDigitalOutIndex},
     [](Tq4xxControls& device, const ControlRequest& request) {
       std::lock_guard lock(device.mLock);
       return cut({device.mStatus.begin(), device.mStatus.end()}, request.setup.wLength);
     });
  // wValue holds the register and its new value, so it stays open in the match and writeStatus
  // does the range check.
  on({kVendorOut, kDigitalOut, std::nullopt, kDigitalOutIndex},
     [](Tq4xxControls& device, const ControlRequest& request) { return device.writeStatus(request); });
  for (const USHORT index : {USHORT{1}, USHORT{2}}) {
    // The low byte of wValue is stored and the high byte dropped: wValue 0x0134 at index 1 puts
    // 0x34 in mCpld, at index 2 in mSelector. The index is captured by value since the loop
    // variable is gone when the handler runs.
    on({kVendorOut, kRegister, std::nullopt, index}, [index](Tq4xxControls& device, const ControlRequest& request) {
      std::lock_guard lock(device.mLock);
      (index == 1 ? device.mCpld : device.mSelector) = static_cast<BYTE>(request.setup.wValue);
      return ControlAnswer::ack();
    });
  }
}

ControlAnswer Tq4xxControls::writeFlash(const ControlRequest& request) {
  const USHORT page = request.setup.wIndex;
  // The match leaves wIndex open, so the page number is checked here, before it is turned into an
  // array index. Partial pages are refused, which means a write replaces a whole page or nothing.
  if (page < kFirstPage || page >= kFirstPage + kPages || request.data.size() != kPageBytes) {
    return ControlAnswer::stall();
  }
  std::lock_guard lock(mLock);
  mPages[page - kFirstPage].assign(request.data.begin(), request.data.end());
  return ControlAnswer::ack();
}

ControlAnswer Tq4xxControls::readFlash(const ControlRequest& request) const {
  const USHORT page = request.setup.wIndex;
  if (page < kFirstPage || page >= kFirstPage + kPages) {
    return ControlAnswer::stall();
  }
  std::lock_guard lock(mLock);
  // Pages are stored from slot 0, so page kFirstPage reads mPages[0]. A short wLength returns the
  // start of the page.
  return cut(mPages[page - kFirstPage], request.setup.wLength);
}

ControlAnswer Tq4xxControls::writeStatus(const ControlRequest& request) {
  // The high byte of wValue selects the register and the low byte is the value: 0x0D5A writes 0x5A
  // to register 0x0D, which is slot 0 of mStatus. Registers outside the block stall and change
  // nothing.
  const auto reg = static_cast<UCHAR>(request.setup.wValue >> 8);
  if (reg < kFirstStatusRegister || reg >= kFirstStatusRegister + kStatusRegisters) {
    return ControlAnswer::stall();
  }
  std::lock_guard lock(mLock);
  mStatus[reg - kFirstStatusRegister] = static_cast<BYTE>(request.setup.wValue & 0xFF);
  return ControlAnswer::ack();
}

std::vector<BYTE> Tq4xxControls::mixerData() const {
  std::lock_guard lock(mLock);
  return mMixer;
}

std::vector<BYTE> Tq4xxControls::effectData() const {
  std::lock_guard lock(mLock);
  return mEffect;
}

std::vector<std::vector<BYTE>> Tq4xxControls::effectWrites() const {
  std::lock_guard lock(mLock);
  return mEffectWrites;
}

void Tq4xxControls::setEffectData(std::vector<BYTE> data) {
  // Shorter data is padded with zeros and longer data cut, so the stored block has the same length
  // as one written by the host.
  data.resize(kEffectBytes);
  std::lock_guard lock(mLock);
  mEffect = std::move(data);
}

std::vector<BYTE> Tq4xxControls::page(USHORT page) const {
  std::lock_guard lock(mLock);
  // A page number out of range gives an empty vector instead of an index outside mPages.
  return page >= kFirstPage && page < kFirstPage + kPages ? mPages[page - kFirstPage] : std::vector<BYTE>{};
}

std::optional<std::pair<USHORT, USHORT>> Tq4xxControls::stereoMixPair() const {
  std::lock_guard lock(mLock);
  return mStereoMixPair;
}

std::array<BYTE, Tq4xxControls::kStatusRegisters> Tq4xxControls::statusRegisters() const {
  std::lock_guard lock(mLock);
  return mStatus;
}

void Tq4xxControls::setStatusRegisters(std::array<BYTE, kStatusRegisters> registers) {
  std::lock_guard lock(mLock);
  mStatus = registers;
}

Tq4xxModel tq4xxModel(const Tq4xxIdentity& identity) {
  FamilyShape shape = familyShape(FamilyKey::zelm192);
  // The three words sit side by side in the device descriptor, at offsets 8, 10 and 12. They must
  // be patched before the descriptors are moved into the model below.
  putWord(shape.descriptors.device, kVendorOffset, identity.idVendor);
  putWord(shape.descriptors.device, kVendorOffset + 2, identity.idProduct);
  putWord(shape.descriptors.device, kVendorOffset + 4, identity.bcdDevice);
  Tq4xxModel model;
  model.device = std::make_shared<UsbDeviceModel>(std::move(shape.descriptors), shape.speed);
  DeviceControlSettings settings;
  settings.rates = {shape.rates.begin(), shape.rates.end()};
  model.controls = DeviceControlTable::install(*model.device, std::move(settings));
  // Installed after the control table on purpose of precedence: the model searches its handlers
  // from the newest back, so these win where both match a request.
  model.dsp = Tq4xxControls::install(*model.device);
  return model;
}

}  // namespace hardware
