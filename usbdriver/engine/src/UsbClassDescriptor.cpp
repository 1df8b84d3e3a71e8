#include "engine/UsbClassDescriptor.h"

#include <cstring>

#include "DescriptorReading.h"
#include "devices/DeviceNames.h"
#include "usbspec/UsbAudio.h"

namespace {

constexpr ULONG kLengthOffset = 0;
constexpr ULONG kTypeOffset = 1;
constexpr ULONG kSubtypeOffset = 2;
constexpr ULONG kFormatTypeOffset = 3;
constexpr ULONG kChannelsOffset = 4;
constexpr ULONG kSubframeSizeOffset = 5;
constexpr ULONG kResolutionOffset = 6;
constexpr ULONG kRateCountOffset = 7;
constexpr ULONG kRatesOffset = 8;
constexpr ULONG kUpperRateOffset = 11;
constexpr ULONG kRateBytes = 3;
constexpr ULONG kFormatHeadLength = 8;
constexpr ULONG kMaxLength = 255;

// The index is the bit number in the rate mask, so entries must keep their order; bit 1 is 44100.
constexpr ULONG kMaskRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
constexpr ULONG kW01Rates[] = {32000, 44100, 48000};
constexpr ULONG kX13Rates[] = {44100, 48000};

// Rounds the resolution up to whole bytes, so 20 bits take 3; above 32 bits the result is 0.
UCHAR subframeSizeFor(UCHAR resolution) {
  if (resolution <= 8) {
    return 1;
  }
  if (resolution <= 16) {
    return 2;
  }
  if (resolution <= 24) {
    return 3;
  }
  return resolution <= 32 ? 4 : 0;
}

template <ULONG N>
void describeFixedRates(HWFormatDescription& format, const ULONG (&rates)[N]) {
  format.rateCount = static_cast<UCHAR>(N);
  for (ULONG i = 0; i < N; ++i) {
    format.rates[i] = rates[i];
  }
}

}  // namespace

bool UsbClassDescriptor::parse(ByteReader& reader) {
  clear();
  return DescriptorReading::readClassSpecific(reader, mBytes, kCapacity);
}

void UsbClassDescriptor::clear() {
  std::memset(mBytes, 0, sizeof(mBytes));
}

bool UsbClassDescriptor::isFormatTypeI() const {
  return mBytes[kSubtypeOffset] == USB_AUDIO_AS_FORMAT_TYPE && mBytes[kFormatTypeOffset] == USB_AUDIO_FORMAT_TYPE_I;
}

bool UsbClassDescriptor::isContinuous() const {
  // A rate count of 0 means a lower and an upper bound follow instead of a list of rates.
  return isFormatTypeI() && mBytes[kRateCountOffset] == 0;
}

ULONG UsbClassDescriptor::resolution() const {
  return isFormatTypeI() ? mBytes[kResolutionOffset] : 0;
}

ULONG UsbClassDescriptor::channels() const {
  return isFormatTypeI() ? mBytes[kChannelsOffset] : 0;
}

ULONG UsbClassDescriptor::rateCount() const {
  if (!isFormatTypeI()) {
    return 0;
  }
  const ULONG length = mBytes[kLengthOffset];
  // Trusting the smaller number keeps reads inside the descriptor: length 14 has room for (14 - 8)
  // / 3 = 2 rates even if 3 are declared.
  const ULONG fitting = length > kFormatHeadLength ? (length - kFormatHeadLength) / kRateBytes : 0;
  const ULONG declared = mBytes[kRateCountOffset];
  return declared < fitting ? declared : fitting;
}

ULONG UsbClassDescriptor::rateAt(ULONG index) const {
  if (isContinuous() || index >= rateCount()) {
    return 0;
  }
  return rateAtOffset(kRatesOffset + index * kRateBytes);
}

ULONG UsbClassDescriptor::lowerRate() const {
  return isContinuous() ? rateAtOffset(kRatesOffset) : 0;
}

ULONG UsbClassDescriptor::upperRate() const {
  return isContinuous() ? rateAtOffset(kUpperRateOffset) : 0;
}

void UsbClassDescriptor::clearRate(ULONG index) {
  if (isContinuous() || index >= rateCount()) {
    return;
  }
  // Zeroes the entry but keeps count and length, so the other rates keep their index and this one
  // reads as 0.
  std::memset(&mBytes[kRatesOffset + index * kRateBytes], 0, kRateBytes);
}

void UsbClassDescriptor::setChannels(UCHAR channels) {
  mBytes[kChannelsOffset] = channels;
}

void UsbClassDescriptor::buildFormatTypeI(UCHAR channels, UCHAR resolution) {
  clear();
  mBytes[kLengthOffset] = kFormatHeadLength;
  mBytes[kTypeOffset] = USB_AUDIO_CS_INTERFACE;
  mBytes[kSubtypeOffset] = USB_AUDIO_AS_FORMAT_TYPE;
  mBytes[kFormatTypeOffset] = USB_AUDIO_FORMAT_TYPE_I;
  mBytes[kChannelsOffset] = channels;
  mBytes[kSubframeSizeOffset] = subframeSizeFor(resolution);
  mBytes[kResolutionOffset] = resolution;
  // Until the first rate is added, the count of 0 makes the descriptor read as continuous.
  mBytes[kRateCountOffset] = 0;
}

bool UsbClassDescriptor::addSampleRate(ULONG rate) {
  const ULONG offset = mBytes[kLengthOffset];
  // The length must fit in one byte. From the 8-byte head, 82 rates reach 254 bytes and another is
  // refused.
  if (offset + kRateBytes > kMaxLength || mBytes[kRateCountOffset] == 0xFF) {
    return false;
  }
  // Rates are 24-bit, low byte first: 44100 (0xAC44) is stored as 44 AC 00.
  mBytes[offset] = static_cast<UCHAR>(rate);
  mBytes[offset + 1] = static_cast<UCHAR>(rate >> 8);
  mBytes[offset + 2] = static_cast<UCHAR>(rate >> 16);
  mBytes[kRateCountOffset] = static_cast<UCHAR>(mBytes[kRateCountOffset] + 1);
  mBytes[kLengthOffset] = static_cast<UCHAR>(offset + kRateBytes);
  return true;
}

void UsbClassDescriptor::addSampleRates(ULONG mask) {
  for (ULONG bit = 0; bit < sizeof(kMaskRates) / sizeof(kMaskRates[0]); ++bit) {
    if ((mask & (1u << bit)) != 0) {
      addSampleRate(kMaskRates[bit]);
    }
  }
}

void UsbClassDescriptor::describeFormat(HWFormatDescription& format, DeviceIdentity identity) const {
  format = {};
  format.resolution = static_cast<UCHAR>(resolution());
  format.channels = static_cast<UCHAR>(channels());
  format.continuous = isContinuous() ? 1 : 0;
  format.lowestRate = lowerRate();
  format.highestRate = upperRate();
  // These two devices report a fixed rate list in place of the descriptor's own; resolution,
  // channels and the continuous fields still come from the descriptor.
  if (identity.is(DeviceKeys::W01)) {
    describeFixedRates(format, kW01Rates);
    return;
  }
  if (identity.is(DeviceKeys::X13)) {
    describeFixedRates(format, kX13Rates);
    return;
  }
  // Rates beyond the capacity of the output array are dropped.
  const ULONG count = rateCount() < HWFormatDescription::kMaxRates ? rateCount() : HWFormatDescription::kMaxRates;
  format.rateCount = static_cast<UCHAR>(count);
  for (ULONG i = 0; i < count; ++i) {
    format.rates[i] = rateAt(i);
  }
}

ULONG UsbClassDescriptor::rateAtOffset(ULONG offset) const {
  return mBytes[offset] | static_cast<ULONG>(mBytes[offset + 1]) << 8 | static_cast<ULONG>(mBytes[offset + 2]) << 16;
}
