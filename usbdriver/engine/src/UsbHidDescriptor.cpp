/*
 * Reads a HID descriptor of at least nine bytes into fields, clearing them first; only the first
 * listed class descriptor's type and length are kept, and the rest is skipped up to the
 * descriptor's stated end.
 */
#include "engine/UsbHidDescriptor.h"

#include "DescriptorReading.h"
#include "usbspec/UsbDescriptors.h"

namespace {

constexpr UCHAR kMinLength = 9;

}  // namespace

bool UsbHidDescriptor::parse(ByteReader& reader) {
  using namespace DescriptorReading;
  clear();
  DescriptorHead head;
  if (!openDescriptor(reader, kMinLength, HID_HID_DESCRIPTOR_TYPE, head)) {
    return false;
  }
  mBcdHid = readWord(reader);
  mCountryCode = readByte(reader);
  mNumDescriptors = readByte(reader);
  mClassDescriptorType = readByte(reader);
  mClassDescriptorLength = readWord(reader);
  skipToEnd(reader, head);
  return true;
}

void UsbHidDescriptor::clear() {
  mBcdHid = 0;
  mCountryCode = 0;
  mNumDescriptors = 0;
  mClassDescriptorType = 0;
  mClassDescriptorLength = 0;
}
