// One parsed configuration descriptor set: the header of the configuration descriptor, its interfaces
// (alternate setting 0 of each, in descriptor order) and a copy of the bytes the device sent. The tree below is
// freed from here down. Every byte comes from the device: the parsers read through a bounded ByteReader and
// every descriptor consumes at least one byte, so a malformed set always comes to an end.
#pragma once

#include "devices/DeviceIdentity.h"
#include "kernel/ByteReader.h"
#include "kernel/ObjectList.h"
#include "kernel/RawCopy.h"
#include "kernel/RefObject.h"
#include "platform/WinTypes.h"
#include "records/HWDeviceInfo.h"

class UsbInterface;

class UsbConfiguration : public RefObject {
 public:
  UsbConfiguration() = default;

  // Clears, then reads the configuration descriptor and the interfaces that follow it (association descriptors
  // between them are passed over) and keeps a copy of the set: wTotalLength bytes, but never more than the
  // reader holds. False, keeping nothing, for a descriptor shorter than 9 bytes or of another type.
  bool parse(ByteReader& reader, DeviceIdentity identity);
  // Releases the interfaces, frees the copy and zeroes the header.
  void clear();

  // Alternate setting 0 of the interface with that bInterfaceNumber, or null.
  UsbInterface* findInterface(UCHAR number) const;
  UsbInterface* interfaceAt(LONG index) const;
  LONG interfaceCount() const;
  UsbInterface* findAudioControlInterface() const;
  UsbInterface* findAudioInInterface() const;
  UsbInterface* findAudioOutInterface() const;
  UsbInterface* findHidInterface() const;
  UsbInterface* findMidiStreamingInterface() const;
  UsbInterface* findVendorInterface() const;

  // Fills a cleared configuration entry: its header and, for k below bNumInterfaces (at most 16), the interface
  // numbered k in entry k. Interfaces numbered 16 or higher, or at or above bNumInterfaces, do not appear.
  void describe(HWConfigurationEntry& entry, DeviceIdentity identity) const;

  UCHAR numInterfaces() const { return mNumInterfaces; }
  UCHAR configurationValue() const { return mConfigurationValue; }
  UCHAR configurationStringIndex() const { return mConfigurationStringIndex; }
  UCHAR attributes() const { return mAttributes; }
  UCHAR maxPower() const { return mMaxPower; }

  HANDLE handle() const { return mHandle; }
  void setHandle(HANDLE handle) { mHandle = handle; }

  // The copy of the descriptor set; null when none could be kept. rawLength is what the copy holds.
  const UCHAR* rawData() const { return mRawCopy.data(); }
  ULONG rawLength() const { return mRawCopy.length(); }

 protected:
  ~UsbConfiguration() override;

 private:
  ObjectList mInterfaces;
  HANDLE mHandle = nullptr;
  UCHAR mNumInterfaces = 0;
  UCHAR mConfigurationValue = 0;
  UCHAR mConfigurationStringIndex = 0;
  UCHAR mAttributes = 0;
  UCHAR mMaxPower = 0;
  RawCopy mRawCopy;
};
