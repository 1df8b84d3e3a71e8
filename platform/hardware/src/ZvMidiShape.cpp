/*
 * Builds the descriptors and endpoint roles of a device with two streaming interfaces and a bulk
 * MIDI interface, starting from the registered shape of kZvMidiFamily.
 */
#include "hardware/ZvMidiShape.h"

#include <utility>

#include "hardware/DescriptorBuilder.h"

namespace hardware {

DeviceDescriptors zvMidiDescriptors() {
  DescriptorBuilder builder;
  builder.interfaceDescriptor(0, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC);
  for (const auto& [number, address] : {std::pair<UCHAR, UCHAR>{1, 0x01}, {2, 0x82}}) {
    builder.interfaceDescriptor(number, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC);
    for (UCHAR alternate = 1; alternate <= 8; ++alternate) {
      // Alternates 1 and 2 are isochronous, with 0x04 marking them asynchronous, and 3 to 8 are
      // interrupt. Each packet holds 25 * 4 * 4 = 400 bytes.
      builder.interfaceDescriptor(number, alternate, USB_DEVICE_CLASS_VENDOR_SPECIFIC)
          .endpoint(address, alternate <= 2 ? USB_ENDPOINT_TYPE_ISOCHRONOUS | 0x04 : USB_ENDPOINT_TYPE_INTERRUPT,
                    25 * 4 * 4, 1);
    }
  }
  // Subclass 3 of the audio class is MIDI streaming.
  builder.interfaceDescriptor(3, 0, USB_DEVICE_CLASS_AUDIO, 3)
      .endpoint(kZvMidiOut, USB_ENDPOINT_TYPE_BULK, kZvMidiPacket, 0)
      .endpoint(kZvMidiIn, USB_ENDPOINT_TYPE_BULK, kZvMidiPacket, 0);
  const FamilyIdentity& identity = familyIdentity(kZvMidiFamily);
  DeviceDescriptors descriptors = DeviceDescriptors::of(
      deviceDescriptor(identity.idVendor, identity.idProduct, identity.bcdDevice), {builder.bytes()});
  descriptors.setString(1, u"VARNEL");
  descriptors.setString(2, u"V18");
  return descriptors;
}

FamilyShape zvMidiShape() {
  // Whatever is not replaced below, such as the rates and speed, stays as the family defines it.
  // The role addresses must match the endpoints declared in zvMidiDescriptors.
  FamilyShape shape = familyShape(kZvMidiFamily);
  shape.descriptors = zvMidiDescriptors();
  shape.roles = {{1, 1, 0x01, EndpointUse::audioOut},
                 {1, 2, 0x82, EndpointUse::audioIn},
                 {1, 3, kZvMidiOut, EndpointUse::midiOut},
                 {1, 3, kZvMidiIn, EndpointUse::midiIn}};
  return shape;
}

}  // namespace hardware
