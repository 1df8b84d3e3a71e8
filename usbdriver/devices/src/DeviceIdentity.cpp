/*
 * Answers which device families a vendor, product and release triple belongs to. The family
 * queries rest on isListed, and the broader families combine narrower ones. Queries that take a
 * flag mix in a fact that the identity does not hold, such as the speed or the interrupt mode.
 */
#include "devices/DeviceIdentity.h"

#include "devices/DeviceLists.h"
#include "devices/DeviceTable.h"
#include "records/DeviceDescriptorRecord.h"

DeviceIdentity::DeviceIdentity(const DeviceDescriptorRecord& descriptor)
    : idVendor(descriptor.idVendor), idProduct(descriptor.idProduct), bcdDevice(descriptor.bcdDevice) {}

void DeviceIdentity::set(std::uint16_t vendor, std::uint16_t product, std::uint16_t release) {
  idVendor = vendor;
  idProduct = product;
  bcdDevice = release;
}

int DeviceIdentity::differs(const DeviceIdentity& a, const DeviceIdentity& b) {
  // The release is left out, so two releases of one product count as the same device. As in a
  // comparison function, 0 means equal.
  return a.is(b.idVendor, b.idProduct) ? 0 : 1;
}

bool DeviceIdentity::isDevice(std::uint16_t vendor, std::uint16_t product, std::uint16_t release) const {
  // kAnyRelease accepts every release; any other value must equal bcdDevice exactly.
  return is(vendor, product) && (release == kAnyRelease || release == bcdDevice);
}

bool DeviceIdentity::is(KnownDevice device) const {
  return entryOf(device).matches(idVendor, idProduct);
}

bool DeviceIdentity::isDevice(KnownDevice device, std::uint16_t release) const {
  return is(device) && (release == kAnyRelease || release == bcdDevice);
}

bool DeviceIdentity::isVostrelSpanholt1() const {
  return isListed(DeviceLists::kSpanholt1, *this);
}

bool DeviceIdentity::isVostrelSpanholt2() const {
  return isListed(DeviceLists::kSpanholt2, *this);
}

bool DeviceIdentity::isVostrelSpanholt() const {
  return isVostrelSpanholt1() || isVostrelSpanholt2();
}

bool DeviceIdentity::isZelm20Device() const {
  return isListed(DeviceLists::kZelm20, *this);
}

bool DeviceIdentity::isZelm210Device() const {
  return isListed(DeviceLists::kZelm210, *this);
}

bool DeviceIdentity::isZelmStereoDevice() const {
  return isListed(DeviceLists::kZelmStereo, *this);
}

bool DeviceIdentity::isZelm192Device() const {
  return isListed(DeviceLists::kZelm192, *this);
}

bool DeviceIdentity::isZelmDevice() const {
  return isZelmStereoDevice() || isZelm20Device() || isZelm192Device() || isZelm210Device();
}

bool DeviceIdentity::isZelm2xDevice() const {
  return isZelm20Device() || isZelm210Device();
}

bool DeviceIdentity::isTrellisBaseDevice() const {
  return isListed(DeviceLists::kTrellisBase, *this);
}

bool DeviceIdentity::isTrellisCompatible() const {
  // The Zelm 192 list needs no test here: it is a subset of the Trellis base list, which the
  // compile-time checks enforce. The other three are disjoint from that list, so each has to be
  // named.
  return isTrellisBaseDevice() || isZelm210Device() || isZelm20Device() || isZelmStereoDevice();
}

bool DeviceIdentity::hasZvInterface() const {
  return isListed(DeviceLists::kHasZvInterface, *this);
}

bool DeviceIdentity::usesZvRegularMidiInterface() const {
  return isListed(DeviceLists::kUsesZvRegularMidi, *this);
}

bool DeviceIdentity::lacksDigitalInput() const {
  return isListed(DeviceLists::kLacksDigitalInput, *this);
}

bool DeviceIdentity::hasFixedStreamingInterfaces() const {
  return isListed(DeviceLists::kFixedStreamingInterfaces, *this);
}

std::uint8_t DeviceIdentity::isZelm20IntDevice(std::uint8_t interruptFlag) const {
  // Passes the flag through unchanged, so 2 comes back as 2; test the result for nonzero, not for
  // 1.
  return isZelm20Device() ? interruptFlag : 0;
}

std::uint8_t DeviceIdentity::isZelm210IntDevice(std::uint8_t interruptFlag) const {
  return isZelm210Device() ? interruptFlag : 0;
}

bool DeviceIdentity::isZelm20IsocDevice(std::uint8_t interruptFlag) const {
  // Complement of the interrupt query: for a device on this list exactly one of the two holds.
  return isZelm20Device() && interruptFlag == 0;
}

bool DeviceIdentity::isZelm210IsocDevice(std::uint8_t interruptFlag) const {
  return isZelm210Device() && interruptFlag == 0;
}

std::uint8_t DeviceIdentity::isVarnelBulkDevice(std::uint8_t highSpeedFlag) const {
  // A listed device gives the flag itself, so with flag 0 it is not reported as bulk.
  return isListed(DeviceLists::kBulkPlatform, *this) ? highSpeedFlag : 0;
}

std::uint8_t DeviceIdentity::isInterruptStreamingDevice(std::uint8_t highSpeedFlag) const {
  return isListed(DeviceLists::kInterruptStreaming, *this) ? highSpeedFlag : 0;
}

std::uint8_t DeviceIdentity::relaxedEndpointCheck(std::uint8_t value) const {
  return isVarnelBulkDevice(value);
}

bool DeviceIdentity::isVarnelBulkDeviceWithBuffer(const void* pointer) const {
  // The pointer is tested for null but not read. Passing 1 makes list membership alone decide.
  return pointer != nullptr && isVarnelBulkDevice(1) != 0;
}
