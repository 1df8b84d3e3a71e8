/*
 * Renders a parsed USB configuration as plain text that a test can compare with one expected
 * string. modelText joins the text of each interface, and interfaceText writes the interface
 * object itself as the first line, followed by its further alternate settings. Both get their
 * lines from alternateText, which appends the descriptors in a fixed order by kind: audio control,
 * class, endpoint, HID. The functions share no state and just read the model, so the same model
 * gives the same text.
 */
#include "ModelText.h"

#include <cstdio>

#include "engine/UsbClassDescriptor.h"
#include "engine/UsbControlDescriptor.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbHidDescriptor.h"

namespace {

std::string hex2(unsigned value) {
  char text[4];
  // The mask limits the value to two digits, which fit the buffer with the terminator: 0x81
  // becomes "81".
  std::snprintf(text, sizeof(text), "%02x", value & 0xFF);
  return text;
}

std::string formatText(const UsbClassDescriptor& descriptor) {
  // Other descriptors carry no rates to print, so they are reduced to their subtype, the third
  // byte, in decimal.
  if (!descriptor.isFormatTypeI()) {
    return " cs:" + std::to_string(descriptor.raw()[2]);
  }
  std::string text =
      " fmt " + std::to_string(descriptor.channels()) + "x" + std::to_string(descriptor.resolution()) + "@";
  // A continuous format has a range and not a list, so it returns before the loop over single
  // rates.
  if (descriptor.isContinuous()) {
    return text + std::to_string(descriptor.lowerRate()) + "-" + std::to_string(descriptor.upperRate());
  }
  for (ULONG i = 0; i < descriptor.rateCount(); ++i) {
    text += (i == 0 ? "" : ",") + std::to_string(descriptor.rateAt(i));
  }
  return text;
}

std::string endpointText(const UsbEndpoint& endpoint) {
  static const char* const kTypes[] = {"ctl", "iso", "bulk", "int"};
  // The low two bits of the attributes are the transfer type, so the index stays within the four
  // names. The synchronisation bits are dropped: 0x05 and 0x09 both print as "iso".
  std::string text = " ep " + hex2(endpoint.address()) + ":" + kTypes[endpoint.attributes() & 3] + "/" +
                     std::to_string(endpoint.packetSize());
  // A single transaction is left out, so "x" appears just for high-bandwidth endpoints, as in
  // "iso/1024x3".
  if (endpoint.transactions() > 1) {
    text += "x" + std::to_string(endpoint.transactions());
  }
  return text;
}

std::string alternateText(const UsbInterface& interface) {
  std::string text = "if " + std::to_string(interface.interfaceNumber()) + "." +
                     std::to_string(interface.alternateSetting()) + " c" + std::to_string(interface.interfaceClass()) +
                     "." + std::to_string(interface.interfaceSubClass());
  for (LONG i = 0; i < interface.controlDescriptorCount(); ++i) {
    text += " ac:" + std::to_string(interface.controlDescriptorAt(i)->raw()[2]);
  }
  for (LONG i = 0; i < interface.classDescriptorCount(); ++i) {
    text += formatText(*interface.classDescriptorAt(i));
  }
  for (LONG i = 0; i < interface.endpointCount(); ++i) {
    text += endpointText(*interface.endpointAt(i));
  }
  for (LONG i = 0; i < interface.hidDescriptorCount(); ++i) {
    text += " hid:" + std::to_string(interface.hidDescriptorAt(i)->numDescriptors());
  }
  return text + "\n";
}

}  // namespace

std::string interfaceText(const UsbInterface& interface) {
  // The interface passed in is itself an alternate setting; alternateAt yields the others.
  std::string text = alternateText(interface);
  for (LONG i = 0; i < interface.alternateCount(); ++i) {
    text += "  " + alternateText(*interface.alternateAt(i));
  }
  return text;
}

std::string modelText(const UsbConfiguration& configuration) {
  std::string text;
  for (LONG i = 0; i < configuration.interfaceCount(); ++i) {
    text += interfaceText(*configuration.interfaceAt(i));
  }
  return text;
}
