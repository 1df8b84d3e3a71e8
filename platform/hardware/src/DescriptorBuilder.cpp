/*
 * Builds USB descriptors as raw little-endian bytes. The builder appends to one buffer in call
 * order, starting with the configuration header, so callers must add descriptors in the order a
 * host should read them. Opening an interface records its offset, and endpoints added afterwards
 * count towards that latest interface. The counts and the total length stay zero in the buffer
 * until bytes() fills them in on a copy, where an explicitly set value wins over the computed one.
 */
#include "hardware/DescriptorBuilder.h"

#include <algorithm>
#include <set>
#include <string>

#include "usbspec/UsbAudio.h"

namespace hardware {

namespace {

// The one-byte length reaches 255; less the two header bytes that leaves 253, room for 126 whole
// UTF-16 units.
inline constexpr SIZE_T kLongestString = (255 - 2) / 2;

BYTE lowByte(ULONG value) {
  return static_cast<BYTE>(value & 0xFF);
}

}  // namespace

USB_DEVICE_DESCRIPTOR deviceDescriptor(USHORT idVendor, USHORT idProduct, USHORT bcdDevice, UCHAR numConfigurations) {
  USB_DEVICE_DESCRIPTOR descriptor{};
  descriptor.bLength = sizeof descriptor;
  descriptor.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
  descriptor.bcdUSB = 0x0200;
  descriptor.bMaxPacketSize0 = 64;
  descriptor.idVendor = idVendor;
  descriptor.idProduct = idProduct;
  descriptor.bcdDevice = bcdDevice;
  // Indexes 1 to 3 refer to strings that must be supplied separately, as familyDescriptors does.
  descriptor.iManufacturer = 1;
  descriptor.iProduct = 2;
  descriptor.iSerialNumber = 3;
  descriptor.bNumConfigurations = numConfigurations;
  return descriptor;
}

// Units go out low byte first with no terminator, and text past 126 units is dropped. "AB" gives
// 6, the type, 0x41, 0, 0x42, 0.
std::vector<BYTE> stringDescriptor(std::u16string_view text) {
  const SIZE_T units = std::min(text.size(), kLongestString);
  std::vector<BYTE> bytes{lowByte(2 + 2 * units), USB_STRING_DESCRIPTOR_TYPE};
  for (SIZE_T i = 0; i < units; ++i) {
    bytes.push_back(lowByte(text[i]));
    bytes.push_back(lowByte(text[i] >> 8));
  }
  return bytes;
}

// The language list at string index 0 has the same layout as a string, so the ids pass through as
// UTF-16 units.
std::vector<BYTE> languageDescriptor(std::initializer_list<USHORT> languageIds) {
  std::u16string ids;
  for (USHORT id : languageIds) {
    ids.push_back(static_cast<char16_t>(id));
  }
  return stringDescriptor(ids);
}

DescriptorBuilder::DescriptorBuilder(UCHAR configurationValue, UCHAR attributes, UCHAR maxPower, UCHAR iConfiguration) {
  // The three zeros at offsets 2 to 4 keep room for the total length and the interface count.
  append({sizeof(USB_CONFIGURATION_DESCRIPTOR), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 0, configurationValue,
          iConfiguration, attributes, maxPower});
}

DescriptorBuilder& DescriptorBuilder::interfaceDescriptor(UCHAR number, UCHAR alternate, UCHAR interfaceClass,
                                                          UCHAR subClass, UCHAR protocol, UCHAR iInterface) {
  // The offset must be taken before the append, while the buffer's size is still where this
  // descriptor starts. Each alternate setting gets an entry of its own.
  mInterfaces.push_back({mBytes.size(), number, 0, std::nullopt});
  // The zero at offset 4 is the endpoint count, filled in by bytes().
  append({sizeof(USB_INTERFACE_DESCRIPTOR), USB_INTERFACE_DESCRIPTOR_TYPE, number, alternate, 0, interfaceClass,
          subClass, protocol, iInterface});
  return *this;
}

DescriptorBuilder& DescriptorBuilder::endpoint(UCHAR address, UCHAR attributes, USHORT maxPacketSize, UCHAR interval) {
  countEndpoint();
  append({sizeof(USB_ENDPOINT_DESCRIPTOR), USB_ENDPOINT_DESCRIPTOR_TYPE, address, attributes});
  appendWord(maxPacketSize);
  append({interval});
  return *this;
}

// Audio class 1 endpoints carry two more bytes than the standard descriptor, so the length differs
// although the type is the same.
DescriptorBuilder& DescriptorBuilder::audioEndpoint(UCHAR address, UCHAR attributes, USHORT maxPacketSize,
                                                    UCHAR interval, UCHAR refresh, UCHAR synchAddress) {
  countEndpoint();
  append({sizeof(USB_AUDIO_ENDPOINT_DESCRIPTOR), USB_ENDPOINT_DESCRIPTOR_TYPE, address, attributes});
  appendWord(maxPacketSize);
  append({interval, refresh, synchAddress});
  return *this;
}

DescriptorBuilder& DescriptorBuilder::association(UCHAR firstInterface, UCHAR interfaceCount, UCHAR functionClass,
                                                  UCHAR functionSubClass, UCHAR functionProtocol, UCHAR iFunction) {
  append({sizeof(USB_INTERFACE_ASSOCIATION_DESCRIPTOR), USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE, firstInterface,
          interfaceCount, functionClass, functionSubClass, functionProtocol, iFunction});
  return *this;
}

DescriptorBuilder& DescriptorBuilder::hid(USHORT bcdHID, UCHAR country,
                                          std::initializer_list<HidClassDescriptor> classDescriptors) {
  // Six fixed bytes plus three per class descriptor: one entry gives a length of 9.
  append({lowByte(6 + 3 * classDescriptors.size()), HID_HID_DESCRIPTOR_TYPE});
  appendWord(bcdHID);
  append({country, lowByte(classDescriptors.size())});
  for (const HidClassDescriptor& entry : classDescriptors) {
    append({entry.type});
    appendWord(entry.length);
  }
  return *this;
}

DescriptorBuilder& DescriptorBuilder::companion(UCHAR maxBurst, UCHAR attributes, USHORT bytesPerInterval) {
  append({sizeof(USB_SUPERSPEED_ENDPOINT_COMPANION_DESCRIPTOR), USB_SUPERSPEED_ENDPOINT_COMPANION_DESCRIPTOR_TYPE,
          maxBurst, attributes});
  appendWord(bytesPerInterval);
  return *this;
}

// The length byte includes the three header bytes, so 252 body bytes are the most it can describe.
DescriptorBuilder& DescriptorBuilder::classSpecific(UCHAR type, UCHAR subtype, std::initializer_list<BYTE> body) {
  append({lowByte(3 + body.size()), type, subtype});
  mBytes.insert(mBytes.end(), body);
  return *this;
}

DescriptorBuilder& DescriptorBuilder::formatTypeI(UCHAR channels, UCHAR subframeSize, UCHAR bitResolution,
                                                  std::initializer_list<ULONG> rates) {
  // Eight fixed bytes and three per rate: two discrete rates give a length of 14.
  append({lowByte(8 + 3 * rates.size()), USB_AUDIO_CS_INTERFACE, USB_AUDIO_AS_FORMAT_TYPE, USB_AUDIO_FORMAT_TYPE_I,
          channels, subframeSize, bitResolution, lowByte(rates.size())});
  for (ULONG rate : rates) {
    appendRate(rate);
  }
  return *this;
}

DescriptorBuilder& DescriptorBuilder::formatTypeIContinuous(UCHAR channels, UCHAR subframeSize, UCHAR bitResolution,
                                                            ULONG lowerRate, ULONG upperRate) {
  // A rate count of 0 marks a continuous range, with the lower and upper bound following; 8 + 2 *
  // 3 makes 14.
  append({14, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AS_FORMAT_TYPE, USB_AUDIO_FORMAT_TYPE_I, channels, subframeSize,
          bitResolution, 0});
  appendRate(lowerRate);
  appendRate(upperRate);
  return *this;
}

DescriptorBuilder& DescriptorBuilder::audioEndpointGeneral(UCHAR attributes, UCHAR lockDelayUnits, USHORT lockDelay) {
  append({7, USB_AUDIO_CS_ENDPOINT, USB_AUDIO_EP_GENERAL, attributes, lockDelayUnits});
  appendWord(lockDelay);
  return *this;
}

DescriptorBuilder& DescriptorBuilder::clockSource(UCHAR clockId, UCHAR attributes, UCHAR controls,
                                                  UCHAR associatedTerminal, UCHAR iClockSource) {
  append({8, USB_AUDIO_CS_INTERFACE, USB_AUDIO2_AC_CLOCK_SOURCE, clockId, attributes, controls, associatedTerminal,
          iClockSource});
  return *this;
}

DescriptorBuilder& DescriptorBuilder::raw(std::initializer_list<BYTE> bytes) {
  append(bytes);
  return *this;
}

DescriptorBuilder& DescriptorBuilder::raw(std::span<const BYTE> bytes) {
  mBytes.insert(mBytes.end(), bytes.begin(), bytes.end());
  return *this;
}

// The value is reported even where it disagrees with the real size; no bytes are added or removed
// to match it.
DescriptorBuilder& DescriptorBuilder::totalLength(USHORT wTotalLength) {
  mTotalLength = wTotalLength;
  return *this;
}

DescriptorBuilder& DescriptorBuilder::numInterfaces(UCHAR bNumInterfaces) {
  mNumInterfaces = bNumInterfaces;
  return *this;
}

// Applies to the latest interface and does nothing before the first one.
DescriptorBuilder& DescriptorBuilder::numEndpoints(UCHAR bNumEndpoints) {
  if (!mInterfaces.empty()) {
    mInterfaces.back().fixedEndpoints = bNumEndpoints;
  }
  return *this;
}

// Patching a copy leaves the builder untouched, so more descriptors can be added and this called
// again.
std::vector<BYTE> DescriptorBuilder::bytes() const {
  std::vector<BYTE> bytes = mBytes;
  const USHORT total = mTotalLength.value_or(static_cast<USHORT>(std::min<SIZE_T>(bytes.size(), 0xFFFF)));
  bytes[2] = lowByte(total);
  bytes[3] = lowByte(total >> 8);
  std::set<UCHAR> numbers;
  for (const InterfaceEntry& entry : mInterfaces) {
    // The set counts alternate settings of one interface once: numbers 0, 1, 1 give 2.
    numbers.insert(entry.number);
    bytes[entry.offset + 4] = entry.fixedEndpoints.value_or(entry.endpoints);
  }
  bytes[4] = mNumInterfaces.value_or(lowByte(numbers.size()));
  return bytes;
}

// The cut comes after the patching, so the header still states the full length. A count beyond the
// end returns everything.
std::vector<BYTE> DescriptorBuilder::truncated(SIZE_T count) const {
  std::vector<BYTE> bytes = this->bytes();
  bytes.resize(std::min(count, bytes.size()));
  return bytes;
}

void DescriptorBuilder::append(std::initializer_list<BYTE> bytes) {
  mBytes.insert(mBytes.end(), bytes);
}

void DescriptorBuilder::appendWord(USHORT value) {
  append({lowByte(value), lowByte(value >> 8)});
}

// Class 1 rates take 24 bits, low byte first: 48000 is 0x00BB80 and becomes 80 BB 00.
void DescriptorBuilder::appendRate(ULONG rate) {
  append({lowByte(rate), lowByte(rate >> 8), lowByte(rate >> 16)});
}

// An endpoint added before any interface is still written, but counted nowhere.
void DescriptorBuilder::countEndpoint() {
  if (!mInterfaces.empty()) {
    ++mInterfaces.back().endpoints;
  }
}

}  // namespace hardware
