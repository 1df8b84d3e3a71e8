// The device's USB device descriptor as parsed at start: the standard fields without bLength and
// bDescriptorType. The 16 bytes are answered as they are to the get-device-descriptor request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/Layout.h"

struct DeviceDescriptorRecord {
  static constexpr std::size_t kDescriptorLength = 18;
  static constexpr std::uint8_t kDeviceDescriptorType = 1;

  std::uint16_t bcdUSB;
  std::uint8_t bDeviceClass;
  std::uint8_t bDeviceSubClass;
  std::uint8_t bDeviceProtocol;
  std::uint8_t bMaxPacketSize0;
  std::uint16_t idVendor;
  std::uint16_t idProduct;
  std::uint16_t bcdDevice;
  std::uint8_t iManufacturer;
  std::uint8_t iProduct;
  std::uint8_t iSerialNumber;
  std::uint8_t bNumConfigurations;

  void clear();
  // Clears the record, then reads the fields little-endian from the descriptor bytes. Leaves it clear
  // and answers false when bLength is below 18, bDescriptorType is not 1, or fewer than 18 bytes came.
  bool parse(std::span<const std::uint8_t> descriptor);
};
LAYOUT_SIZE(DeviceDescriptorRecord, 16);
LAYOUT_OFFSET(DeviceDescriptorRecord, bDeviceClass, 2);
LAYOUT_OFFSET(DeviceDescriptorRecord, bMaxPacketSize0, 5);
LAYOUT_OFFSET(DeviceDescriptorRecord, idVendor, 6);
LAYOUT_OFFSET(DeviceDescriptorRecord, idProduct, 8);
LAYOUT_OFFSET(DeviceDescriptorRecord, bcdDevice, 10);
LAYOUT_OFFSET(DeviceDescriptorRecord, iManufacturer, 12);
LAYOUT_OFFSET(DeviceDescriptorRecord, bNumConfigurations, 15);
