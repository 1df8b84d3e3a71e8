/*
 * Answers what kind of device this is by asking the record that identity() returns, so callers can
 * test the device through VLDevice alone. The bulk and interrupt streaming tests also pass on the
 * bus speed, so their answers can differ with mbHighSpeed for the same device. getStreamingMode
 * builds on one of these tests and reports a stored mode for that device family alone.
 */
#include "engine/VLDevice.h"

bool VLDevice::isDevice(USHORT vendor, USHORT product, SHORT bcd) const {
  // A bcd of -1 matches whatever release the device has; another value, such as 0x0100, must match
  // as given.
  return identity().isDevice(vendor, product, bcd == -1 ? kAnyRelease : static_cast<USHORT>(bcd));
}

bool VLDevice::lacksDigitalInput() const {
  return identity().lacksDigitalInput();
}

bool VLDevice::hasDigitalInput() const {
  return !identity().lacksDigitalInput();
}

bool VLDevice::isZelmDevice() const {
  return identity().isZelmDevice();
}

bool VLDevice::isVostrelSpanholt() const {
  return identity().isVostrelSpanholt();
}

bool VLDevice::isVostrelSpanholt1() const {
  return identity().isVostrelSpanholt1();
}

bool VLDevice::isVostrelSpanholt2() const {
  return identity().isVostrelSpanholt2();
}

bool VLDevice::isZelm20Device() const {
  return identity().isZelm20Device();
}

UCHAR VLDevice::isZelm20IntDevice(UCHAR interruptFlag) const {
  return identity().isZelm20IntDevice(interruptFlag);
}

bool VLDevice::isZelm210Device() const {
  return identity().isZelm210Device();
}

UCHAR VLDevice::isZelm210IntDevice(UCHAR interruptFlag) const {
  return identity().isZelm210IntDevice(interruptFlag);
}

bool VLDevice::isZelmStereoDevice() const {
  return identity().isZelmStereoDevice();
}

bool VLDevice::isZelm2xDevice() const {
  return identity().isZelm2xDevice();
}

bool VLDevice::isTrellisCompatible() const {
  return identity().isTrellisCompatible();
}

bool VLDevice::isTrellisBaseDevice() const {
  return identity().isTrellisBaseDevice();
}

bool VLDevice::hasZvInterface() const {
  return identity().hasZvInterface();
}

bool VLDevice::usesZvRegularMidiInterface() const {
  return identity().usesZvRegularMidiInterface();
}

bool VLDevice::isVarnelBulkDevice() const {
  // The flag is reduced to 0 or 1 before it is passed on, so other nonzero values count as high
  // speed.
  return identity().isVarnelBulkDevice(mbHighSpeed != 0 ? 1 : 0) != 0;
}

UCHAR VLDevice::isInterruptStreamingDevice() const {
  return identity().isInterruptStreamingDevice(mbHighSpeed != 0 ? 1 : 0);
}

ULONG VLDevice::getStreamingMode() const {
  // Other devices report 0 even if mStreamingMode holds something else.
  return isZelm2xDevice() ? mStreamingMode : 0;
}
