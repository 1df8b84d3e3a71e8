#include "engine/UsbHidDescriptor.h"

#include "DescriptorReading.h"
#include "usbspec/UsbDescriptors.h"

namespace {

constexpr UCHAR kMinLength = 9;

}  // namespace

bool UsbHidDescriptor::parse(ByteReader& reader) {
  using namespace DescriptorReading;
  clear();
  const ULONG start = reader.position();
  if (!holdsDescriptorOf(reader, kMinLength)) {
    return false;
  }
  const UCHAR length = readByte(reader);
  if (readByte(reader) != HID_HID_DESCRIPTOR_TYPE) {
    return false;
  }
  mBcdHid = readWord(reader);
  mCountryCode = readByte(reader);
  mNumDescriptors = readByte(reader);
  mClassDescriptorType = readByte(reader);
  mClassDescriptorLength = readWord(reader);
  skipToEnd(reader, start, length);
  return true;
}

void UsbHidDescriptor::clear() {
  mBcdHid = 0;
  mCountryCode = 0;
  mNumDescriptors = 0;
  mClassDescriptorType = 0;
  mClassDescriptorLength = 0;
}
