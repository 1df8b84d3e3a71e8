/*
 * Runs MidiSubDevice::formatHardwareId over a table of ids and compares the text. Interface 0 adds
 * no suffix unless one of the two flags is set, and zero ids with interface 0 and both flags give
 * an empty text.
 */
#include <gtest/gtest.h>

#include <string>

#include "frame/MidiSubDevice.h"

namespace frametest {
namespace {

struct IdCase {
  USHORT vendor;
  USHORT product;
  UCHAR interfaceNumber;
  bool zvInterface;
  bool zvRegularMidi;
  const char* id;
};

TEST(MidiHardwareId, NamesVendorProductAndInterfaceWhereItCounts) {
  const IdCase cases[] = {
      {0x1235, 0x8211, 3, false, false, "USB\\VID_1235&PID_8211&MI_03"},
      {0x1235, 0x8211, 3, false, true, "USB\\VID_1235&PID_8211&MIDI_03"},
      {0x1235, 0x8211, 0, false, false, "USB\\VID_1235&PID_8211"},
      {0x1235, 0x8211, 0, true, false, "USB\\VID_1235&PID_8211&MI_00"},
      {0x00AB, 0x000C, 0x1F, false, false, "USB\\VID_00AB&PID_000C&MI_1F"},
      {0xF00B, 0xFFFF, 0, false, true, "USB\\VID_F00B&PID_FFFF&MIDI_00"},
      {0, 0, 0, true, true, ""},
      {0, 0, 2, false, false, "USB\\VID_0000&PID_0000&MI_02"},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.id);
    char text[MidiSubDevice::kTextBytes];
    // Filled with a non-zero character so that the comparison holds only if the formatter wrote
    // its own terminator.
    std::fill(std::begin(text), std::end(text), 'x');
    MidiSubDevice::formatHardwareId(text, c.vendor, c.product, c.interfaceNumber, c.zvInterface, c.zvRegularMidi);
    EXPECT_EQ(std::string(text), c.id);
  }
}

}  // namespace
}  // namespace frametest
