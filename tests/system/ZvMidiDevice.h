// A device of the maker's Zelm 2.0 platform with its ZV MIDI pipes: streaming interfaces 1 (output) and 2 (input)
// with isochronous and interrupt alternates, and on interface 3 the MIDI streaming interface with the bulk pipe pair,
// wired to a VendorPortEndpoints that records the OUT transfers (single-port bytes filled up with kMidiFiller) and
// answers IN transfers with the USB-MIDI event packets queued. Its ZV unit moves MIDI only while the device streams.
// zvMidiFamily gives the same device as a model of its family, for IsoStreams to drive its audio endpoints.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hardware/DescriptorBuilder.h"
#include "hardware/DeviceControlTable.h"
#include "hardware/FamilyKey.h"
#include "hardware/FamilyModel.h"
#include "hardware/StreamingEndpoint.h"
#include "hardware/VendorPortEndpoints.h"

namespace systest {

inline constexpr hardware::FamilyKey kZvFamily = hardware::FamilyKey::zelm20;
inline constexpr UCHAR kZvMidiOut = 0x03;
inline constexpr UCHAR kZvMidiIn = 0x83;
inline constexpr USHORT kZvMidiPacket = 64;
inline constexpr ULONG kZvRenderPin = 0;
inline constexpr ULONG kZvCapturePin = 4;
inline constexpr BYTE kZvMidiFiller = 0xFD;

// The device's hardware id, with suffix after it ("&MIDI_03" names its MIDI child).
inline std::u16string zvHardwareId(const char* suffix = "") {
  const hardware::FamilyIdentity& identity = hardware::familyIdentity(kZvFamily);
  char id[48];
  std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X%s", identity.idVendor, identity.idProduct, suffix);
  return std::u16string(id, id + std::char_traits<char>::length(id));
}

// The device's descriptors: streaming interfaces 1 (0x01 OUT) and 2 (0x82 IN) and the MIDI streaming interface 3.
inline hardware::DeviceDescriptors zvMidiDescriptors() {
  hardware::DescriptorBuilder builder;
  builder.interfaceDescriptor(0, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC);
  for (const auto& [number, address] : {std::pair<UCHAR, UCHAR>{1, 0x01}, {2, 0x82}}) {
    builder.interfaceDescriptor(number, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC);
    for (UCHAR alternate = 1; alternate <= 8; ++alternate) {
      builder.interfaceDescriptor(number, alternate, USB_DEVICE_CLASS_VENDOR_SPECIFIC)
          .endpoint(address, alternate <= 2 ? USB_ENDPOINT_TYPE_ISOCHRONOUS | 0x04 : USB_ENDPOINT_TYPE_INTERRUPT,
                    25 * 4 * 4, 1);
    }
  }
  builder.interfaceDescriptor(3, 0, USB_DEVICE_CLASS_AUDIO, 3)
      .endpoint(kZvMidiOut, USB_ENDPOINT_TYPE_BULK, kZvMidiPacket, 0)
      .endpoint(kZvMidiIn, USB_ENDPOINT_TYPE_BULK, kZvMidiPacket, 0);
  const hardware::FamilyIdentity& identity = hardware::familyIdentity(kZvFamily);
  hardware::DeviceDescriptors descriptors = hardware::DeviceDescriptors::of(
      hardware::deviceDescriptor(identity.idVendor, identity.idProduct, identity.bcdDevice), {builder.bytes()});
  descriptors.setString(1, u"VARNEL");
  descriptors.setString(2, u"V18");
  return descriptors;
}

// The device model with its MIDI pipes attached to pipes; its isochronous endpoints answer nothing.
inline std::shared_ptr<hardware::UsbDeviceModel> zvMidiDevice(
    const std::shared_ptr<hardware::VendorPortEndpoints>& pipes) {
  auto model = std::make_shared<hardware::UsbDeviceModel>(zvMidiDescriptors());
  hardware::DeviceControlSettings settings;
  settings.rates = {44100, 48000, 88200, 96000, 176400, 192000};
  hardware::DeviceControlTable::install(*model, std::move(settings));
  auto in = std::make_shared<hardware::StreamingEndpoint>();
  in->setProducer([pipes](const hardware::EndpointTransaction&, std::span<BYTE> buffer) {
    return pipes->produce(buffer);
  });
  auto out = std::make_shared<hardware::StreamingEndpoint>();
  out->setConsumer([pipes](const hardware::EndpointTransaction&, std::span<const BYTE> data) {
    return pipes->consume(data);
  });
  model->attachSource(kZvMidiIn, in);
  model->attachSink(kZvMidiOut, out);
  return model;
}

// The same device as a model of its family, with roles for its audio endpoints (for IsoStreams::attach) and its
// MIDI pair; the caller hooks the MIDI endpoints.
inline hardware::FamilyModel zvMidiFamily() {
  hardware::FamilyShape shape = hardware::familyShape(kZvFamily);
  shape.descriptors = zvMidiDescriptors();
  shape.roles = {{1, 1, 0x01, hardware::EndpointUse::audioOut},
                 {1, 2, 0x82, hardware::EndpointUse::audioIn},
                 {1, 3, kZvMidiOut, hardware::EndpointUse::midiOut},
                 {1, 3, kZvMidiIn, hardware::EndpointUse::midiIn}};
  return hardware::familyModel(kZvFamily, std::move(shape));
}

}  // namespace systest
