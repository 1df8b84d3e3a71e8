// The Zelm 2.0 device with its ZV MIDI pipes (hardware/ZvMidiShape.h), its MIDI streaming interface's pair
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
#include "hardware/ZvMidiShape.h"

namespace systest {

inline constexpr hardware::FamilyKey kZvFamily = hardware::kZvMidiFamily;
inline constexpr UCHAR kZvMidiOut = hardware::kZvMidiOut;
inline constexpr UCHAR kZvMidiIn = hardware::kZvMidiIn;
inline constexpr USHORT kZvMidiPacket = hardware::kZvMidiPacket;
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

// The device model with its MIDI pipes attached to pipes; its isochronous endpoints answer nothing.
inline std::shared_ptr<hardware::UsbDeviceModel> zvMidiDevice(
    const std::shared_ptr<hardware::VendorPortEndpoints>& pipes) {
  auto model = std::make_shared<hardware::UsbDeviceModel>(hardware::zvMidiDescriptors());
  hardware::DeviceControlSettings settings;
  settings.rates = {44100, 48000, 88200, 96000, 176400, 192000};
  hardware::DeviceControlTable::install(*model, std::move(settings));
  auto in = std::make_shared<hardware::StreamingEndpoint>();
  in->setProducer(
      [pipes](const hardware::EndpointTransaction&, std::span<BYTE> buffer) { return pipes->produce(buffer); });
  auto out = std::make_shared<hardware::StreamingEndpoint>();
  out->setConsumer(
      [pipes](const hardware::EndpointTransaction&, std::span<const BYTE> data) { return pipes->consume(data); });
  model->attachSource(kZvMidiIn, in);
  model->attachSink(kZvMidiOut, out);
  return model;
}

// The same device as a model of its family, with roles for its audio endpoints (for IsoStreams::attach) and its
// MIDI pair; the caller hooks the MIDI endpoints.
inline hardware::FamilyModel zvMidiFamily() {
  return hardware::familyModel(kZvFamily, hardware::zvMidiShape());
}

}  // namespace systest
