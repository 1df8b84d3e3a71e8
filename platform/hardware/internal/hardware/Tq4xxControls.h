// The vendor requests of the TQ4XX DSP models, answered as the devices do, installed as handlers on a
// UsbDeviceModel (device recipient throughout):
// - OUT 0x4D, wValue 0, wIndex 0, 64 bytes: the mixer data;
// - OUT 0x42 / IN 0x42, wValue 0, wIndex 0, 256 bytes: the effect data (every OUT is kept in order);
// - OUT 0x54, wValue and wIndex the stereo-mix / multitrack pair, no data;
// - IN / OUT 0x55, wValue 0, wIndex the page 124 to 127, 512 bytes: the user flash;
// - IN 0x41, wValue 0x0D00, wIndex 0x0101, 5 bytes, and OUT 0x41, wValue register << 8 | value, wIndex 0x0101:
//   the digital output's channel-status registers 0x0D to 0x11;
// - OUT 0x49, wValue the byte, wIndex 1 (CPLD byte) or 2 (digital-out selector).
// Any other length, page or register stalls. The model answers its own descriptors; tq4xxModel builds a device
// of the Zelm 192 family's shape with a TQ4XX identity, the control table and these requests.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "hardware/DeviceControlTable.h"
#include "hardware/UsbDeviceModel.h"

namespace hardware {

// The hardware's own copy of two TQ4XX identities (vendor, product, release).
struct Tq4xxIdentity {
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
};
inline constexpr Tq4xxIdentity kTq481Identity = {0xF002, 0x100C, 0x0100};
inline constexpr Tq4xxIdentity kTq4950Identity = {0xF002, 0x100E, 0x0100};

class Tq4xxControls : public std::enable_shared_from_this<Tq4xxControls> {
 public:
  static constexpr SIZE_T kMixerBytes = 64;
  static constexpr SIZE_T kEffectBytes = 256;
  static constexpr SIZE_T kPageBytes = 512;
  static constexpr USHORT kFirstPage = 124;
  static constexpr SIZE_T kPages = 4;
  static constexpr SIZE_T kStatusRegisters = 5;

  static std::shared_ptr<Tq4xxControls> install(UsbDeviceModel& model);

  std::vector<BYTE> mixerData() const;
  std::vector<BYTE> effectData() const;
  // Every effect block the device took, oldest first.
  std::vector<std::vector<BYTE>> effectWrites() const;
  void setEffectData(std::vector<BYTE> data);
  std::vector<BYTE> page(USHORT page) const;
  std::optional<std::pair<USHORT, USHORT>> stereoMixPair() const;
  std::array<BYTE, kStatusRegisters> statusRegisters() const;
  void setStatusRegisters(std::array<BYTE, kStatusRegisters> registers);

 private:
  void installOn(UsbDeviceModel& model);
  ControlAnswer writeFlash(const ControlRequest& request);
  ControlAnswer readFlash(const ControlRequest& request) const;
  ControlAnswer writeStatus(const ControlRequest& request);

  mutable std::mutex mLock;
  std::vector<BYTE> mMixer = std::vector<BYTE>(kMixerBytes);
  std::vector<BYTE> mEffect = std::vector<BYTE>(kEffectBytes);
  std::vector<std::vector<BYTE>> mEffectWrites;
  std::array<std::vector<BYTE>, kPages> mPages{std::vector<BYTE>(kPageBytes), std::vector<BYTE>(kPageBytes),
                                               std::vector<BYTE>(kPageBytes), std::vector<BYTE>(kPageBytes)};
  std::optional<std::pair<USHORT, USHORT>> mStereoMixPair;
  std::array<BYTE, kStatusRegisters> mStatus{};
  BYTE mCpld = 0;
  BYTE mSelector = 0;
};

struct Tq4xxModel {
  std::shared_ptr<UsbDeviceModel> device;
  std::shared_ptr<DeviceControlTable> controls;
  std::shared_ptr<Tq4xxControls> dsp;
};

Tq4xxModel tq4xxModel(const Tq4xxIdentity& identity);

}  // namespace hardware
