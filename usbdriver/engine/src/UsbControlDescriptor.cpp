/*
 * Keeps one class-specific audio control descriptor as raw bytes and picks the clock source ID out
 * of it. The length, type and subtype must all match a clock source; otherwise the answer is 0,
 * meaning none.
 */
#include "engine/UsbControlDescriptor.h"

#include <cstring>

#include "DescriptorReading.h"
#include "usbspec/UsbAudio.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kClockSourceLength = 8;
constexpr ULONG kClockIdOffset = 3;

}  // namespace

bool UsbControlDescriptor::parse(ByteReader& reader) {
  clear();
  return DescriptorReading::readClassSpecific(reader, mBytes, kCapacity);
}

void UsbControlDescriptor::clear() {
  std::memset(mBytes, 0, sizeof(mBytes));
}

UCHAR UsbControlDescriptor::clockSourceId() const {
  if (mBytes[0] < kClockSourceLength || mBytes[1] != USB_AUDIO_CS_INTERFACE ||
      mBytes[2] != USB_AUDIO2_AC_CLOCK_SOURCE) {
    return 0;
  }
  const UCHAR id = mBytes[kClockIdOffset];
  Core::debugPrint("found clock source id:%d\n", id);
  return id;
}
