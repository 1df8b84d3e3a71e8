// What the system tests share besides the machine: the device models they plug and the hardware id a device is bound
// by, the interface class clients find tarvusb's devices by, a virtual-time sleep and a search of the log.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "InterfaceClass.h"
#include "hardware/DescriptorBuilder.h"
#include "hardware/UsbDeviceModel.h"
#include "machine/Registry.h"
#include "nt/KeWait.h"
#include "testing/VirtualTime.h"
#include "usbspec/UsbDescriptors.h"

namespace systest {

inline constexpr USHORT kAudioVendor = 0x1235;
inline constexpr USHORT kAudioProduct = 0x8211;

// A device with one audio-class interface, bound to tarvusb by its ids.
inline std::shared_ptr<hardware::UsbDeviceModel> audioInterface() {
  return std::make_shared<hardware::UsbDeviceModel>(hardware::DeviceDescriptors::of(
      hardware::deviceDescriptor(kAudioVendor, kAudioProduct, 0x0100),
      {hardware::DescriptorBuilder().interfaceDescriptor(0, 0, USB_DEVICE_CLASS_AUDIO, 1).bytes()}));
}

inline constexpr UCHAR kMidiOut = 0x03;
inline constexpr UCHAR kMidiIn = 0x83;

// The same device with a MIDI interface (3) besides: bulk pipes kMidiOut and kMidiIn of 64 bytes.
inline std::shared_ptr<hardware::UsbDeviceModel> audioAndMidiInterfaces() {
  return std::make_shared<hardware::UsbDeviceModel>(
      hardware::DeviceDescriptors::of(hardware::deviceDescriptor(kAudioVendor, kAudioProduct, 0x0100),
                                      {hardware::DescriptorBuilder()
                                           .interfaceDescriptor(0, 0, USB_DEVICE_CLASS_AUDIO, 1)
                                           .interfaceDescriptor(3, 0, USB_DEVICE_CLASS_AUDIO, 3)
                                           .endpoint(kMidiOut, USB_ENDPOINT_TYPE_BULK, 64, 0)
                                           .endpoint(kMidiIn, USB_ENDPOINT_TYPE_BULK, 64, 0)
                                           .bytes()}));
}

// The same device with its MIDI on a vendor-specific interface 3 instead of a MIDI streaming one.
inline std::shared_ptr<hardware::UsbDeviceModel> audioAndVendorMidiInterfaces() {
  return std::make_shared<hardware::UsbDeviceModel>(
      hardware::DeviceDescriptors::of(hardware::deviceDescriptor(kAudioVendor, kAudioProduct, 0x0100),
                                      {hardware::DescriptorBuilder()
                                           .interfaceDescriptor(0, 0, USB_DEVICE_CLASS_AUDIO, 1)
                                           .interfaceDescriptor(3, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC, 0)
                                           .endpoint(kMidiOut, USB_ENDPOINT_TYPE_BULK, 64, 0)
                                           .endpoint(kMidiIn, USB_ENDPOINT_TYPE_BULK, 64, 0)
                                           .bytes()}));
}

// The hardware id of a device with these ids ("USB\VID_xxxx&PID_xxxx").
inline std::u16string hardwareId(USHORT vendor, USHORT product) {
  char text[32];
  std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X", vendor, product);
  return machine::widen(text);
}

inline void sleepMs(LONGLONG ms) {
  LARGE_INTEGER interval = testkit::relativeMs(ms);
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

inline bool contains(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace systest
