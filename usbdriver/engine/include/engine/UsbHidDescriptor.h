// One HID descriptor (type 0x21): its head and the first class descriptor it lists; further entries of the list
// are passed over.
#pragma once

#include "kernel/ByteReader.h"
#include "kernel/RefObject.h"
#include "platform/WinTypes.h"

class UsbHidDescriptor : public RefObject {
 public:
  UsbHidDescriptor() = default;

  // Clears; reads a HID descriptor of at least 9 bytes and moves past its whole bLength. False for a shorter
  // descriptor or another type.
  virtual bool parse(ByteReader& reader);
  void clear();

  USHORT bcdHID() const { return mBcdHid; }
  UCHAR countryCode() const { return mCountryCode; }
  UCHAR numDescriptors() const { return mNumDescriptors; }
  // Type and wDescriptorLength of the first class descriptor listed.
  UCHAR classDescriptorType() const { return mClassDescriptorType; }
  USHORT classDescriptorLength() const { return mClassDescriptorLength; }

 protected:
  ~UsbHidDescriptor() override = default;

 private:
  USHORT mBcdHid = 0;
  UCHAR mCountryCode = 0;
  UCHAR mNumDescriptors = 0;
  UCHAR mClassDescriptorType = 0;
  USHORT mClassDescriptorLength = 0;
};
