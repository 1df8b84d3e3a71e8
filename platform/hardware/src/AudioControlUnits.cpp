/*
 * Answers the audio class requests that a host sends to a device model's feature and selector
 * units, and keeps the mute, volume and input choices they set. install creates one shared object
 * and hooks a handler on the model for each unit and request direction. The handlers change the
 * state under mLock, and the getters read it under the same lock, so a test can look at it while
 * requests arrive. A value that was never set reads as unmuted, volume 0 or input 1.
 */
#include "hardware/AudioControlUnits.h"

#include <algorithm>

#include "usbspec/UsbAudio.h"

namespace hardware {

namespace {

inline constexpr UCHAR kMuteControl = 1;
inline constexpr UCHAR kVolumeControl = 2;

// Low byte first, as USB carries 16-bit values: -256 is 0xFF00 and becomes 0x00, 0xFF.
std::vector<BYTE> word(SHORT value) {
  const auto bits = static_cast<USHORT>(value);
  return {static_cast<BYTE>(bits & 0xFF), static_cast<BYTE>(bits >> 8)};
}

// Shortens a reply to the host's wLength but never pads it: a two-byte volume asked for with
// length 1 returns its low byte.
ControlAnswer cut(std::vector<BYTE> bytes, USHORT length) {
  bytes.resize(std::min<SIZE_T>(bytes.size(), length));
  return ControlAnswer::bytes(std::move(bytes));
}

}  // namespace

AudioControlUnits::AudioControlUnits(std::vector<FeatureUnit> features, std::vector<SelectorUnit> selectors)
    : mFeatures(std::move(features)), mSelectors(std::move(selectors)) {}

std::shared_ptr<AudioControlUnits> AudioControlUnits::install(UsbDeviceModel& model, UCHAR interfaceNumber,
                                                              std::vector<FeatureUnit> features,
                                                              std::vector<SelectorUnit> selectors) {
  // Each handler holds this shared pointer, and its unit reference points into the object's own
  // vectors, so both stay valid as long as the model keeps the handler. Adding or moving entries
  // in those vectors after this point would leave the references dangling.
  auto units = std::make_shared<AudioControlUnits>(std::move(features), std::move(selectors));
  for (const UCHAR type : {USB_AUDIO_REQUEST_SET_INTERFACE, USB_AUDIO_REQUEST_GET_INTERFACE}) {
    for (const FeatureUnit& unit : units->mFeatures) {
      // wIndex of a class request has the unit id in the high byte and the interface in the low
      // byte: unit 9 on interface 0 is 0x0900.
      const USHORT index = static_cast<USHORT>(unit.id << 8 | interfaceNumber);
      model.onControl({type, std::nullopt, std::nullopt, index},
                      [units, &unit](const ControlRequest& request) { return units->answerFeature(unit, request); });
    }
    for (const SelectorUnit& unit : units->mSelectors) {
      const USHORT index = static_cast<USHORT>(unit.id << 8 | interfaceNumber);
      model.onControl({type, std::nullopt, std::nullopt, index},
                      [units, &unit](const ControlRequest& request) { return units->answerSelector(unit, request); });
    }
  }
  return units;
}

bool AudioControlUnits::muted(UCHAR unit) const {
  std::lock_guard lock(mLock);
  const auto found = mMuted.find(unit);
  return found != mMuted.end() && found->second;
}

SHORT AudioControlUnits::volume(UCHAR unit, UCHAR channel) const {
  std::lock_guard lock(mLock);
  const auto found = mVolumes.find({unit, channel});
  return found != mVolumes.end() ? found->second : 0;
}

UCHAR AudioControlUnits::selected(UCHAR unit) const {
  std::lock_guard lock(mLock);
  const auto found = mSelected.find(unit);
  return found != mSelected.end() ? found->second : 1;
}

// wValue selects the control in its high byte and the channel in its low byte, so 0x0201 is the
// volume of channel 1. Mute is handled on the master channel 0; for another channel it falls
// through to the volume check and stalls there.
ControlAnswer AudioControlUnits::answerFeature(const FeatureUnit& unit, const ControlRequest& request) {
  const UCHAR control = static_cast<UCHAR>(request.setup.wValue >> 8);
  const UCHAR channel = static_cast<UCHAR>(request.setup.wValue & 0xFF);
  const USHORT length = request.setup.wLength;
  std::lock_guard lock(mLock);
  if (control == kMuteControl && channel == 0) {
    switch (request.setup.bRequest) {
      case USB_AUDIO_SET_CUR:
        if (request.data.empty()) {
          return ControlAnswer::stall();
        }
        mMuted[unit.id] = request.data[0] != 0;
        return ControlAnswer::ack();
      case USB_AUDIO_GET_CUR:
        return cut({static_cast<BYTE>(mMuted[unit.id] ? 1 : 0)}, length);
      case USB_AUDIO_GET_MIN:
        return cut({0}, length);
      case USB_AUDIO_GET_MAX:
        return cut({1}, length);
      default:
        return ControlAnswer::stall();
    }
  }
  // Channel 0 is the master, so a unit with 0 channels still has one volume.
  if (control != kVolumeControl || channel > unit.channels) {
    return ControlAnswer::stall();
  }
  switch (request.setup.bRequest) {
    case USB_AUDIO_SET_CUR: {
      if (request.data.size() < 2) {
        return ControlAnswer::stall();
      }
      const auto value = static_cast<SHORT>(request.data[0] | request.data[1] << 8);
      // A value out of range is pulled to the nearest limit and still acknowledged: bytes 0x00,
      // 0x80 read as -32768 and store minVolume. std::clamp needs minVolume to be no greater than
      // maxVolume.
      mVolumes[{unit.id, channel}] = std::clamp(value, unit.minVolume, unit.maxVolume);
      return ControlAnswer::ack();
    }
    case USB_AUDIO_GET_CUR: {
      const auto found = mVolumes.find({unit.id, channel});
      return cut(word(found != mVolumes.end() ? found->second : 0), length);
    }
    case USB_AUDIO_GET_MIN:
      return cut(word(unit.minVolume), length);
    case USB_AUDIO_GET_MAX:
      return cut(word(unit.maxVolume), length);
    default:
      return ControlAnswer::stall();
  }
}

ControlAnswer AudioControlUnits::answerSelector(const SelectorUnit& unit, const ControlRequest& request) {
  if (request.setup.wValue != 0) {
    return ControlAnswer::stall();
  }
  const USHORT length = request.setup.wLength;
  std::lock_guard lock(mLock);
  switch (request.setup.bRequest) {
    case USB_AUDIO_SET_CUR:
      // Inputs count from 1, so 0 is refused as well as a number above unit.inputs, and the
      // earlier choice stays.
      if (request.data.empty() || request.data[0] < 1 || request.data[0] > unit.inputs) {
        return ControlAnswer::stall();
      }
      mSelected[unit.id] = request.data[0];
      return ControlAnswer::ack();
    case USB_AUDIO_GET_CUR: {
      const auto found = mSelected.find(unit.id);
      return cut({found != mSelected.end() ? found->second : UCHAR{1}}, length);
    }
    case USB_AUDIO_GET_MIN:
      return cut({1}, length);
    case USB_AUDIO_GET_MAX:
      return cut({unit.inputs}, length);
    default:
      return ControlAnswer::stall();
  }
}

}  // namespace hardware
