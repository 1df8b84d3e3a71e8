// The USB identity of a device: vendor id, product id and release number of its device descriptor.
// Every device-dependent decision tests it against the known devices and the family lists.
#pragma once

#include <cstdint>

#include "devices/KnownDevice.h"
#include "platform/Layout.h"

struct DeviceDescriptorRecord;
struct KastroModelInfo;

// A release argument that matches every bcdDevice.
inline constexpr std::uint16_t kAnyRelease = 0xFFFF;

struct DeviceIdentity {
  std::uint16_t idVendor = 0;
  std::uint16_t idProduct = 0;
  std::uint16_t bcdDevice = 0;

  constexpr DeviceIdentity() = default;
  constexpr DeviceIdentity(std::uint16_t vendor, std::uint16_t product, std::uint16_t release)
      : idVendor(vendor), idProduct(product), bcdDevice(release) {}
  // The identity a parsed device descriptor names.
  explicit DeviceIdentity(const DeviceDescriptorRecord& descriptor);

  void set(std::uint16_t vendor, std::uint16_t product, std::uint16_t release);

  // Vendor and product equal; the release is not compared.
  constexpr bool is(std::uint16_t vendor, std::uint16_t product) const {
    return idVendor == vendor && idProduct == product;
  }
  // 0 when vendor and product of both are equal, else 1; the release is ignored.
  static int differs(const DeviceIdentity& a, const DeviceIdentity& b);
  // Vendor and product equal, and bcdDevice too unless release is kAnyRelease.
  bool isDevice(std::uint16_t vendor, std::uint16_t product, std::uint16_t release) const;

  // The known device's vendor and product (for X54 its vendor alone); the release is not compared.
  bool is(KnownDevice device) const;
  bool isDevice(KnownDevice device, std::uint16_t release) const;

  // Family lists.
  bool isVostrelSpanholt1() const;
  bool isVostrelSpanholt2() const;
  bool isVostrelSpanholt() const;
  bool isZelm20Device() const;
  bool isZelm210Device() const;
  bool isZelmStereoDevice() const;
  bool isZelm192Device() const;
  // Stereo, 2.0, 192 or 2.10.
  bool isZelmDevice() const;
  // 2.0 or 2.10.
  bool isZelm2xDevice() const;
  bool isTrellisBaseDevice() const;
  // Trellis base, 2.10, 2.0 or stereo.
  bool isTrellisCompatible() const;
  bool hasZvInterface() const;
  bool usesZvRegularMidiInterface() const;
  bool lacksDigitalInput() const;
  // Streams output on interface 0, alternate setting 1, and input on interface 1, alternate setting 1,
  // whatever the endpoints say.
  bool hasFixedStreamingInterfaces() const;

  // The streaming-mode tests take interruptFlag = (StreamingMode == 1), 0 or 1: the raw StreamingMode
  // would make its isochronous value 2 read as the interrupt flag.

  // interruptFlag when a Zelm 2.0 member, else 0. Pass (StreamingMode == 1), never the raw mode.
  std::uint8_t isZelm20IntDevice(std::uint8_t interruptFlag) const;
  // interruptFlag when a Zelm 2.10 member, else 0. Pass (StreamingMode == 1), never the raw mode.
  std::uint8_t isZelm210IntDevice(std::uint8_t interruptFlag) const;
  // A Zelm 2.0 member and interruptFlag 0. Pass (StreamingMode == 1), never the raw mode.
  bool isZelm20IsocDevice(std::uint8_t interruptFlag) const;
  // A Zelm 2.10 member and interruptFlag 0. Pass (StreamingMode == 1), never the raw mode.
  bool isZelm210IsocDevice(std::uint8_t interruptFlag) const;

  // The speed tests take the device's high-speed flag, 0 or 1, so that a member counts only while it
  // runs at high speed.

  // highSpeedFlag when a member of the bulk platform list, else 0. Pass a flag (0 or 1), no other value.
  std::uint8_t isVarnelBulkDevice(std::uint8_t highSpeedFlag) const;
  // highSpeedFlag when a member of the interrupt-streaming list, else 0. Pass a flag (0 or 1).
  std::uint8_t isInterruptStreamingDevice(std::uint8_t highSpeedFlag) const;
  // The bulk list test under its other name: value when a member, else 0. Pass a flag (0 or 1); the
  // alternate-setting search passes 1 to accept endpoints it would otherwise refuse.
  std::uint8_t relaxedEndpointCheck(std::uint8_t value) const;
  // A member of the bulk platform list and pointer is not null.
  bool isVarnelBulkDeviceWithBuffer(const void* pointer) const;

  // True for a Kastro recorder of the Wellmark vendor; fills info when given.
  bool decodeKastroModel(KastroModelInfo* info) const;
};
LAYOUT_SIZE(DeviceIdentity, 6);
LAYOUT_OFFSET(DeviceIdentity, idVendor, 0);
LAYOUT_OFFSET(DeviceIdentity, idProduct, 2);
LAYOUT_OFFSET(DeviceIdentity, bcdDevice, 4);
