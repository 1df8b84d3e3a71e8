/*
 * Turns one endpoint descriptor, along with a SuperSpeed companion and a class-specific audio
 * descriptor that may follow it, into plain fields. The direction and transfer-type tests then
 * answer from those fields without going back to the reader. Parsing clears the object first, so
 * nothing of an earlier endpoint survives. The isochronous tests also weigh the packet size, and
 * describe() hands out the size word as it was read.
 */
#include "engine/UsbEndpoint.h"

#include "DescriptorReading.h"
#include "usbspec/UsbAudio.h"
#include "usbspec/UsbDescriptors.h"

namespace {

constexpr UCHAR kShortLength = 7;
constexpr UCHAR kFullLength = 9;
constexpr USHORT kMaxTransactions = 3;
constexpr USHORT kPacketSizeMask = 0x7FF;
constexpr ULONG kMinStreamingPacket = 16;
// The class-specific audio endpoint: bLength, bDescriptorType, bDescriptorSubtype, bmAttributes,
// bLockDelayUnits, then wLockDelay.
constexpr UCHAR kClassEndpointHead = 5;
constexpr UCHAR kClassEndpointLength = 7;

}  // namespace

UsbEndpoint::UsbEndpoint(UsbInterface* interface) : mpInterface(interface) {}

bool UsbEndpoint::parse(ByteReader& reader) {
  using namespace DescriptorReading;
  clear();
  DescriptorHead head;
  if (!openDescriptor(reader, kShortLength, USB_ENDPOINT_DESCRIPTOR_TYPE, head)) {
    return false;
  }
  mAddress = readByte(reader);
  mNumber = mAddress & 15;
  mAttributes = readByte(reader);
  mSynchronisation = (mAttributes & 0x0C) >> 2;
  mRawPacketSize = readWord(reader);
  // The bits from 11 up count extra transactions and the low eleven hold the size: 0x1400 gives 2
  // + 1 = 3 transactions of 1024 bytes. Larger counts are capped at 3.
  const USHORT transactions = static_cast<USHORT>((mRawPacketSize >> 11) + 1);
  mTransactions = transactions < kMaxTransactions ? transactions : kMaxTransactions;
  mPacketSize = mRawPacketSize & kPacketSizeMask;
  mWorkingPacketSize = mPacketSize;
  mInterval = readByte(reader);
  // The seven-byte form has no refresh or synch address. The flag set here is only a default, as a
  // class-specific descriptor read further down overwrites it with its own bit 7.
  if (head.length < kFullLength) {
    mMaxPacketsOnly = 1;
  } else {
    mRefresh = readByte(reader);
    mSynchAddress = readByte(reader);
  }
  skipToEnd(reader, head);

  // The companion is tested first because it stands between the endpoint and its class-specific
  // descriptor. Two remaining bytes are needed to see a length and a type.
  if (reader.remaining() >= 2 && nextType(reader) == USB_SUPERSPEED_ENDPOINT_COMPANION_DESCRIPTOR_TYPE) {
    skipNext(reader);
  }
  if (reader.remaining() >= 2 && nextType(reader) == USB_AUDIO_CS_ENDPOINT) {
    readClassEndpoint(reader);
  }

  // False makes parseInto() drop the endpoint. An isochronous endpoint with 192-byte packets and
  // interval 2 is refused, while the same one with 8-byte packets passes.
  if (mInterval == 1 || mInterval == 4) {
    return true;
  }
  return !(transferType() == USB_ENDPOINT_TYPE_ISOCHRONOUS && mPacketSize >= kMinStreamingPacket);
}

void UsbEndpoint::readClassEndpoint(ByteReader& reader) {
  using namespace DescriptorReading;
  const ULONG start = reader.position();
  const UCHAR length = reader.peek(0);
  if (length < kClassEndpointHead) {
    skipNext(reader);
    return;
  }
  // Steps over the length, type and subtype bytes.
  reader.skip(3);
  const UCHAR attributes = readByte(reader);
  mClassAttributes = attributes & 3;
  mMaxPacketsOnly = attributes >> 7;
  mLockDelayUnits = readByte(reader);
  // A length of 5 or 6 leaves the lock delay at the zero set by clear().
  if (length >= kClassEndpointLength) {
    mLockDelay = readWord(reader);
  }
  skipToEnd(reader, start, length);
}

void UsbEndpoint::clear() {
  mAddress = 0;
  mNumber = 0;
  mAttributes = 0;
  mRawPacketSize = 0;
  mTransactions = 0;
  mPacketSize = 0;
  mWorkingPacketSize = 0;
  mInterval = 0;
  mRefresh = 0;
  mSynchAddress = 0;
  mSynchronisation = 0;
  mClassAttributes = 0;
  mMaxPacketsOnly = 0;
  mLockDelayUnits = 0;
  mLockDelay = 0;
}

bool UsbEndpoint::isBulkIn() const {
  return transferType() == USB_ENDPOINT_TYPE_BULK && isIn();
}

bool UsbEndpoint::isBulkOut() const {
  return transferType() == USB_ENDPOINT_TYPE_BULK && !isIn();
}

bool UsbEndpoint::isInterruptIn() const {
  return transferType() == USB_ENDPOINT_TYPE_INTERRUPT && isIn();
}

bool UsbEndpoint::isInterruptOut() const {
  return transferType() == USB_ENDPOINT_TYPE_INTERRUPT && !isIn();
}

bool UsbEndpoint::isIsocIn() const {
  return transferType() == USB_ENDPOINT_TYPE_ISOCHRONOUS && isIn() && mPacketSize >= kMinStreamingPacket;
}

bool UsbEndpoint::isIsocOut() const {
  return transferType() == USB_ENDPOINT_TYPE_ISOCHRONOUS && !isIn() && mPacketSize >= kMinStreamingPacket;
}

// Both bounds are inclusive and replace the 16-byte minimum of isIsocOut(), so a small packet can
// match here.
bool UsbEndpoint::isIsocOutInRange(ULONG min, ULONG max) const {
  return transferType() == USB_ENDPOINT_TYPE_ISOCHRONOUS && !isIn() && min <= mPacketSize && mPacketSize <= max;
}

void UsbEndpoint::describe(HWEndpointEntry& entry) const {
  entry.wMaxPacketSize = mRawPacketSize;
  entry.bEndpointAddress = mAddress;
  entry.reserved = 0;
}

// Swaps only the two type bits, so 0x05 becomes 0x06; address, sizes and synchronisation stay as
// parsed.
void UsbEndpoint::useAsBulk() {
  if (transferType() == USB_ENDPOINT_TYPE_ISOCHRONOUS) {
    mAttributes = static_cast<UCHAR>((mAttributes & ~3) | USB_ENDPOINT_TYPE_BULK);
  }
}
