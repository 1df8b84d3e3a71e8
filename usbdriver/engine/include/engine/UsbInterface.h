// One interface descriptor and everything parsed under it. Alternate setting 0 is the interface object itself
// and holds the interface's further alternate settings; every alternate setting holds its endpoints, its
// class-specific audio descriptors (audio-control or audio-streaming) and its HID descriptors. The
// configuration request fills the interface handle and the other-interface flag.
//
// Edits happen at PASSIVE_LEVEL under the device's dispatch lock; the finders may also run at DISPATCH_LEVEL.
#pragma once

#include "devices/DeviceIdentity.h"
#include "kernel/ByteReader.h"
#include "kernel/ObjectList.h"
#include "kernel/RawCopy.h"
#include "kernel/RefObject.h"
#include "platform/WinTypes.h"
#include "records/HWDeviceInfo.h"

class UsbClassDescriptor;
class UsbConfiguration;
class UsbControlDescriptor;
class UsbEndpoint;
class UsbHidDescriptor;

// The seven fields of an interface descriptor after bLength and bDescriptorType.
struct UsbInterfaceFields {
  UCHAR bInterfaceNumber;
  UCHAR bAlternateSetting;
  UCHAR bNumEndpoints;
  UCHAR bInterfaceClass;
  UCHAR bInterfaceSubClass;
  UCHAR bInterfaceProtocol;
  UCHAR iInterface;
};

class UsbInterface : public RefObject {
 public:
  // parent: alternate setting 0 of the same interface, or null for alternate setting 0 itself.
  UsbInterface(UsbConfiguration* configuration, UsbInterface* parent);

  // Clears, then reads an interface descriptor of at least 9 bytes and what belongs to it, up to the next
  // interface descriptor that is not one of its alternate settings or a descriptor of a kind it does not hold.
  // False for a shorter descriptor or another type.
  bool parse(ByteReader& reader, DeviceIdentity identity);
  // Zeroes the descriptor fields, releases every list and frees the raw copy.
  void clear();

  const UsbInterfaceFields& fields() const { return mFields; }
  UsbInterfaceFields& fields() { return mFields; }
  UCHAR interfaceNumber() const { return mFields.bInterfaceNumber; }
  UCHAR alternateSetting() const { return mFields.bAlternateSetting; }
  UCHAR interfaceClass() const { return mFields.bInterfaceClass; }
  UCHAR interfaceSubClass() const { return mFields.bInterfaceSubClass; }
  UsbConfiguration* configuration() const { return mpConfiguration; }
  UsbInterface* parent() const { return mpParent; }
  // The device identity given to parse.
  DeviceIdentity identity() const { return mIdentity; }

  HANDLE handle() const { return mHandle; }
  void setHandle(HANDLE handle) { mHandle = handle; }
  // Listed for the configuration request without carrying a stream.
  bool isOtherInterface() const { return mOtherInterface != 0; }
  void setOtherInterface(bool other) { mOtherInterface = other ? 1 : 0; }

  // The bytes of this interface descriptor and of everything parsed under it; null when none could be kept.
  const UCHAR* rawData() const { return mRawCopy.data(); }
  ULONG rawLength() const { return mRawCopy.length(); }
  ByteReader& rawReader() { return mRawReader; }

  // The alternate setting with that bAlternateSetting; for 0 the interface itself when it is alternate setting 0.
  UsbInterface* findAlternate(UCHAR number);
  UsbInterface* alternateAt(LONG index) const;
  LONG alternateCount() const;
  // Clears every alternate setting whose number differs (logged), then answers findAlternate (number).
  UsbInterface* selectAlternate(UCHAR number);

  UsbClassDescriptor* classDescriptorAt(LONG index) const;
  LONG classDescriptorCount() const;
  // classDescriptorAt; a missing index 0 is appended empty and answered, another missing index is null.
  UsbClassDescriptor* getClassDescriptor(LONG index);
  // Appends an empty class descriptor; null when it cannot be allocated or the list is full.
  UsbClassDescriptor* addClassDescriptor();
  UsbControlDescriptor* controlDescriptorAt(LONG index) const;
  LONG controlDescriptorCount() const;
  // The first non-zero clock source id among the control descriptors, else 0.
  UCHAR clockSourceId() const;
  UsbHidDescriptor* hidDescriptorAt(LONG index) const;
  LONG hidDescriptorCount() const;

  UsbEndpoint* endpointAt(LONG index) const;
  LONG endpointCount() const;
  UsbEndpoint* findEndpointByAddress(UCHAR address) const;
  UsbEndpoint* findBulkInEndpoint() const;
  // The first bulk OUT endpoint; with a non-zero number, the first with that endpoint number.
  UsbEndpoint* findBulkOutEndpoint(UCHAR number) const;
  UsbEndpoint* findInterruptInEndpoint() const;
  UsbEndpoint* findInterruptOutEndpoint() const;
  // Packet size at least 16.
  UsbEndpoint* findIsocInEndpoint() const;
  UsbEndpoint* findIsocOutEndpoint() const;
  UsbEndpoint* findIsocOutEndpointInRange(ULONG min, ULONG max) const;

  // One of its Type-I formats has the channel count and resolution and offers the rate (a discrete rate or
  // within a range), as the format description for identity tells it.
  bool matchesFormat(ULONG rate, ULONG channels, ULONG resolution, DeviceIdentity identity) const;
  // For an audio-streaming interface: itself when it matches, else its first matching alternate; else null.
  UsbInterface* findAlternateWithFormat(ULONG rate, ULONG channels, ULONG resolution, DeviceIdentity identity);
  // Clears the entry and fills it from the first Type-I format at class-descriptor index start or later and from
  // the first four endpoints (also without a format). Answers the index of the format, or -1.
  LONG describeAlternate(HWFormatEntry& entry, DeviceIdentity identity, LONG start) const;
  // Fills an interface entry: number, subclass and one format entry per Type-I format of each alternate setting
  // other than 0, in list order, at most 16.
  void describe(HWInterfaceEntry& entry, DeviceIdentity identity) const;

  // Class 1, subclass 1.
  bool isAudioControl() const;
  // Class 1, subclass 2, with an isochronous IN (OUT) endpoint of 16 bytes or more here or in an alternate.
  bool isAudioStreamingIn() const;
  bool isAudioStreamingOut() const;
  // Class 1, subclass 3.
  bool isMidiStreaming() const;
  // Class 3, subclass 0.
  bool isHid() const;
  // Class 255.
  bool isVendorSpecific() const;
  // Class 1, subclass 2.
  void markAudioStreaming();

 protected:
  ~UsbInterface() override;

 private:
  bool isAlternateSettingZero() const { return mpParent == nullptr; }
  bool isAudioStreaming() const;
  // The descriptors after the interface descriptor, up to the first that ends the interface.
  void parseContents(ByteReader& reader);
  void parseAlternate(ByteReader& reader);
  // Into a control descriptor in an audio-control interface, a class descriptor in an audio-streaming one;
  // skipped in any other.
  void parseClassSpecific(ByteReader& reader);
  // Of two alternate settings that offer the same single rate, channel count and resolution over as many
  // endpoints, drops the one with the smaller packet sizes.
  void removeDuplicateOf(UsbInterface* alternate);
  // The reader over the raw copy follows it.
  void setRawCopy(const ByteReader& start, ULONG length);

  UsbConfiguration* mpConfiguration;
  UsbInterface* mpParent;
  ObjectList mControlDescriptors;
  ObjectList mClassDescriptors;
  ObjectList mAlternates;
  ObjectList mEndpoints;
  ObjectList mHidDescriptors;
  ByteReader mRawReader;
  RawCopy mRawCopy;
  HANDLE mHandle = nullptr;
  UsbInterfaceFields mFields = {};
  UCHAR mOtherInterface = 0;
  DeviceIdentity mIdentity;
};
