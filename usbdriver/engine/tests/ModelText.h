// The parsed descriptor model as text, for comparing with what a test built. One line per alternate setting,
// further alternate settings indented by two blanks:
//   "if 1.0 c1.2 fmt 2x24@44100,48000 ep 81:iso/192"
// holds interface.alternate, class.subclass, then each audio-control descriptor "ac:subtype", each class
// descriptor ("fmt channels x bits @ rates" or "@lowest-highest" for a Type-I format, else "cs:subtype"), each
// endpoint "ep address:type/packet size" ("x3" for three transactions) and each HID descriptor "hid:count".
#pragma once

#include <string>

#include "engine/UsbConfiguration.h"
#include "engine/UsbInterface.h"

std::string interfaceText(const UsbInterface& interface);
std::string modelText(const UsbConfiguration& configuration);
