// Standard USB descriptors and requests, packed to their wire layout (little-endian, as the host is).
#pragma once

#include "platform/Layout.h"
#include "platform/WinTypes.h"

// Gives the numbers and byte layouts needed to build USB control requests and to read descriptors
// straight out of a received buffer. A request starts from the two constexpr helpers, which
// compute bmRequestType and the wValue of GET_DESCRIPTOR for the 8-byte setup packet. The reply is
// read by casting to the packed structs, chosen by bDescriptorType and stepped over by bLength.
// The layout checks at the end tie the structs to their wire sizes, so a changed field shows up
// there.
inline constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 0x01;
inline constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 0x02;
inline constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 0x03;
inline constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 0x04;
inline constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 0x05;
inline constexpr UCHAR USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE = 0x0B;
inline constexpr UCHAR HID_HID_DESCRIPTOR_TYPE = 0x21;
inline constexpr UCHAR HID_REPORT_DESCRIPTOR_TYPE = 0x22;
inline constexpr UCHAR USB_SUPERSPEED_ENDPOINT_COMPANION_DESCRIPTOR_TYPE = 0x30;

// wValue of GET_DESCRIPTOR: type in the high byte, index in the low byte.
constexpr USHORT USB_DESCRIPTOR_MAKE_TYPE_AND_INDEX(UCHAR type, UCHAR index) {
  // The type is promoted to int before the shift, so its bits survive: type 0x03 with index 2
  // gives 0x0302.
  return static_cast<USHORT>(type << 8 | index);
}

inline constexpr UCHAR USB_DEVICE_CLASS_AUDIO = 0x01;
inline constexpr UCHAR USB_DEVICE_CLASS_HUMAN_INTERFACE = 0x03;
inline constexpr UCHAR USB_DEVICE_CLASS_MISCELLANEOUS = 0xEF;
inline constexpr UCHAR USB_DEVICE_CLASS_VENDOR_SPECIFIC = 0xFF;

// bInterfaceSubClass of a HID interface that is no boot device.
inline constexpr UCHAR USB_HID_SUBCLASS_NONE = 0x00;

// Standard requests (bRequest).
inline constexpr UCHAR USB_REQUEST_GET_STATUS = 0x00;
inline constexpr UCHAR USB_REQUEST_CLEAR_FEATURE = 0x01;
inline constexpr UCHAR USB_REQUEST_SET_FEATURE = 0x03;
inline constexpr UCHAR USB_REQUEST_SET_ADDRESS = 0x05;
inline constexpr UCHAR USB_REQUEST_GET_DESCRIPTOR = 0x06;
inline constexpr UCHAR USB_REQUEST_GET_CONFIGURATION = 0x08;
inline constexpr UCHAR USB_REQUEST_SET_CONFIGURATION = 0x09;
inline constexpr UCHAR USB_REQUEST_GET_INTERFACE = 0x0A;
inline constexpr UCHAR USB_REQUEST_SET_INTERFACE = 0x0B;

// A feature selector has meaning only together with the recipient in bmRequestType: the stall goes
// to an endpoint, remote wakeup to the device.
inline constexpr USHORT USB_FEATURE_ENDPOINT_STALL = 0x0000;
inline constexpr USHORT USB_FEATURE_REMOTE_WAKEUP = 0x0001;

// The three fields of bmRequestType: direction (bit 7), type (bits 5-6), recipient (bits 0-4).
inline constexpr UCHAR BMREQUEST_HOST_TO_DEVICE = 0;
// These are plain field values, not yet shifted into place; combine them with
// USB_MAKE_REQUEST_TYPE rather than by OR.
inline constexpr UCHAR BMREQUEST_DEVICE_TO_HOST = 1;
inline constexpr UCHAR BMREQUEST_STANDARD = 0;
inline constexpr UCHAR BMREQUEST_CLASS = 1;
inline constexpr UCHAR BMREQUEST_VENDOR = 2;
inline constexpr UCHAR BMREQUEST_TO_DEVICE = 0;
inline constexpr UCHAR BMREQUEST_TO_INTERFACE = 1;
inline constexpr UCHAR BMREQUEST_TO_ENDPOINT = 2;
inline constexpr UCHAR BMREQUEST_TO_OTHER = 3;

constexpr UCHAR USB_MAKE_REQUEST_TYPE(UCHAR direction, UCHAR type, UCHAR recipient) {
  // Each argument is masked to its field's width, so an oversized value cannot spill into a
  // neighbouring field. Device to host, class, interface gives 0x80 | 0x20 | 0x01 = 0xA1.
  return static_cast<UCHAR>((direction & 1) << 7 | (type & 3) << 5 | (recipient & 0x1F));
}

// The first two masks split bEndpointAddress: 0x81 is endpoint 1, IN. The type mask applies to
// bmAttributes, whose higher bits carry other information for isochronous endpoints and must be
// masked off before comparing.
inline constexpr UCHAR USB_ENDPOINT_DIRECTION_MASK = 0x80;
inline constexpr UCHAR USB_ENDPOINT_ADDRESS_MASK = 0x0F;
inline constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 0x03;
inline constexpr UCHAR USB_ENDPOINT_TYPE_CONTROL = 0x00;
inline constexpr UCHAR USB_ENDPOINT_TYPE_ISOCHRONOUS = 0x01;
inline constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 0x02;
inline constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 0x03;

constexpr bool USB_ENDPOINT_DIRECTION_IN(UCHAR address) {
  return (address & USB_ENDPOINT_DIRECTION_MASK) != 0;
}

constexpr bool USB_ENDPOINT_DIRECTION_OUT(UCHAR address) {
  // Address 0x00 counts as OUT here, although the default control endpoint carries data both ways.
  return !USB_ENDPOINT_DIRECTION_IN(address);
}

#pragma pack(push, 1)

// The head shared by the descriptors below, enough to identify one and find the next. A walk must
// check that bLength is at least 2 and fits the bytes left, since a length of 0 would never
// advance.
struct USB_COMMON_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
};

struct USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
};

// Heads a configuration descriptor set of wTotalLength bytes.
struct USB_CONFIGURATION_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Counts this 9-byte head as well as everything after it, so a host can read the head first and
  // then request the whole set with this length.
  USHORT wTotalLength;
  UCHAR bNumInterfaces;
  UCHAR bConfigurationValue;
  UCHAR iConfiguration;
  UCHAR bmAttributes;
  UCHAR MaxPower;
};

// Groups consecutive interfaces into one function: bFirstInterface 2 with bInterfaceCount 3 covers
// interfaces 2, 3 and 4.
struct USB_INTERFACE_ASSOCIATION_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bFirstInterface;
  UCHAR bInterfaceCount;
  UCHAR bFunctionClass;
  UCHAR bFunctionSubClass;
  UCHAR bFunctionProtocol;
  UCHAR iFunction;
};

struct USB_INTERFACE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bInterfaceNumber;
  // Descriptors with the same bInterfaceNumber and different values here are alternatives of one
  // interface, so counting descriptors overcounts interfaces.
  UCHAR bAlternateSetting;
  UCHAR bNumEndpoints;
  UCHAR bInterfaceClass;
  UCHAR bInterfaceSubClass;
  UCHAR bInterfaceProtocol;
  UCHAR iInterface;
};

// wMaxPacketSize: packet size in bits 0-10, additional transactions per microframe in bits 11-12.
struct USB_ENDPOINT_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bEndpointAddress;
  UCHAR bmAttributes;
  // Mask before using it as a size: 0x1400 means 1024 bytes with 2 additional transactions, up to
  // 3072 bytes per microframe.
  USHORT wMaxPacketSize;
  UCHAR bInterval;
};

// The 9-byte endpoint descriptor of audio class 1 streaming and synchronisation endpoints.
struct USB_AUDIO_ENDPOINT_DESCRIPTOR {
  // The first seven bytes match USB_ENDPOINT_DESCRIPTOR and the descriptor type is the same, so
  // bLength tells whether the last two fields are present.
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bEndpointAddress;
  UCHAR bmAttributes;
  USHORT wMaxPacketSize;
  UCHAR bInterval;
  UCHAR bRefresh;
  UCHAR bSynchAddress;
};

struct USB_SUPERSPEED_ENDPOINT_COMPANION_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Holds the number of packets in a burst minus one, so 0 means one packet.
  UCHAR bMaxBurst;
  UCHAR bmAttributes;
  USHORT wBytesPerInterval;
};

// bString holds (bLength - 2) / 2 UTF-16 units, without terminator; string 0 holds the language ids instead.
struct USB_STRING_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // The array is a placeholder for a variable length: five units make bLength 12, while an empty
  // string has bLength 2, less than the sizeof of 4. Take the length from bLength, never from a
  // terminator.
  WCHAR bString[1];
};

// The HID class descriptor; bNumDescriptors entries of DescriptorList follow its 6-byte head.
struct HID_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdHID;
  UCHAR bCountry;
  UCHAR bNumDescriptors;
  struct HID_DESCRIPTOR_DESC_LIST {
    UCHAR bReportType;
    USHORT wReportLength;
  } DescriptorList[1];
};

// The 8-byte setup stage of a control transfer.
struct USB_DEFAULT_PIPE_SETUP_PACKET {
  UCHAR bmRequestType;
  UCHAR bRequest;
  USHORT wValue;
  USHORT wIndex;
  // For a device-to-host request this is the most the host accepts, and the device may send less;
  // 0 means there is no data stage.
  USHORT wLength;
};

#pragma pack(pop)

using PUSB_COMMON_DESCRIPTOR = USB_COMMON_DESCRIPTOR*;
using PUSB_DEVICE_DESCRIPTOR = USB_DEVICE_DESCRIPTOR*;
using PUSB_CONFIGURATION_DESCRIPTOR = USB_CONFIGURATION_DESCRIPTOR*;
using PUSB_INTERFACE_DESCRIPTOR = USB_INTERFACE_DESCRIPTOR*;
using PUSB_ENDPOINT_DESCRIPTOR = USB_ENDPOINT_DESCRIPTOR*;
using PUSB_STRING_DESCRIPTOR = USB_STRING_DESCRIPTOR*;

LAYOUT_SIZE(USB_COMMON_DESCRIPTOR, 2);
LAYOUT_SIZE(USB_DEVICE_DESCRIPTOR, 18);
// Packing matters here: with natural alignment the USHORT member would round this struct up to 10
// bytes.
LAYOUT_SIZE(USB_CONFIGURATION_DESCRIPTOR, 9);
LAYOUT_SIZE(USB_INTERFACE_ASSOCIATION_DESCRIPTOR, 8);
LAYOUT_SIZE(USB_INTERFACE_DESCRIPTOR, 9);
LAYOUT_SIZE(USB_ENDPOINT_DESCRIPTOR, 7);
LAYOUT_SIZE(USB_AUDIO_ENDPOINT_DESCRIPTOR, 9);
LAYOUT_SIZE(USB_SUPERSPEED_ENDPOINT_COMPANION_DESCRIPTOR, 6);
LAYOUT_SIZE(USB_STRING_DESCRIPTOR, 4);
LAYOUT_SIZE(HID_DESCRIPTOR, 9);
LAYOUT_SIZE(USB_DEFAULT_PIPE_SETUP_PACKET, 8);
LAYOUT_OFFSET(USB_DEVICE_DESCRIPTOR, idVendor, 8);
LAYOUT_OFFSET(USB_DEVICE_DESCRIPTOR, bNumConfigurations, 17);
LAYOUT_OFFSET(USB_CONFIGURATION_DESCRIPTOR, wTotalLength, 2);
LAYOUT_OFFSET(USB_ENDPOINT_DESCRIPTOR, wMaxPacketSize, 4);
// With the list at byte 6 and 3 bytes per entry, n entries take 6 + 3n bytes; the sizeof of 9
// covers just one.
LAYOUT_OFFSET(HID_DESCRIPTOR, DescriptorList, 6);
LAYOUT_OFFSET(USB_DEFAULT_PIPE_SETUP_PACKET, wLength, 6);
