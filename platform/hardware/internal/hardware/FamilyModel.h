// The family device catalogue: one simulated device per family key, with the descriptors, interfaces,
// alternate settings and endpoints its family has, the standard, class and vendor requests the driver
// sends it answered (DeviceControlTable, AudioControlUnits and the family's own requests below), and a
// StreamingEndpoint on every data endpoint for the streaming code under test to fill or read.
// IsoStreams::attach (IsoStreams.h) installs the isochronous device models on them.
//
// Family requests besides the control table:
// - Spanholt generation 2: vendor IN 17 and 18 to the interface recipient, wValue 0, wIndex 1 or 2, 1 byte 0;
// - Spanholt generation 1: vendor OUT 0x01 to the interface recipient, wValue 0, wIndex the streaming interface,
//   the 8 route-code bytes of its channel map (any other length stalls);
// - interrupt streaming: vendor IN 0x41, wValue 0x0D00, wIndex 0x0101, the 5 channel-status registers of the
//   digital output (0x0D to 0x11), and vendor OUT 0x41, wValue register << 8 | value, wIndex 0x0101;
// - every family: the registers of vendor request 0x49 (DeviceRegisters.h) over inputSelect.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "hardware/AudioControlUnits.h"
#include "hardware/DeviceControlTable.h"
#include "hardware/DeviceRegisters.h"
#include "hardware/FamilyKey.h"
#include "hardware/StreamingEndpoint.h"
#include "hardware/UsbDeviceModel.h"

namespace hardware {

// The clock source of the audio class 2 model.
inline constexpr UCHAR kClassCompliant2ClockId = 41;

// What the driver uses an endpoint for.
enum class EndpointUse {
  audioOut,
  audioIn,
  feedback,   // isochronous IN beside the audio (rate feedback or the interrupt family's iso IN)
  keepAlive,  // isochronous OUT of 4 bytes beside bulk output
  zvOut,      // vendor MIDI / controller pipes
  zvIn,
  midiOut,  // MIDI streaming interface
  midiIn,
  asyncOut,  // the Spanholt async port
  asyncIn,
  status,  // the status interrupt IN endpoint
};

struct EndpointRole {
  UCHAR configurationValue;
  UCHAR interfaceNumber;
  UCHAR address;
  EndpointUse use;
};

// The samples an isochronous audio alternate setting carries, as the family's descriptors declare them.
struct AlternateFormat {
  UCHAR configurationValue;
  UCHAR interfaceNumber;
  UCHAR alternate;
  ULONG channels;
  ULONG sampleBytes;
};

// What a family's descriptors hold, before the model is built from them.
struct FamilyShape {
  DeviceDescriptors descriptors;
  UsbSpeed speed = UsbSpeed::high;
  std::vector<EndpointRole> roles;
  std::vector<ULONG> rates;  // the rates SET_CUR takes
  std::vector<AlternateFormat> formats;
  UCHAR controlInterface = 0;
  std::vector<FeatureUnit> features;
  std::vector<SelectorUnit> selectors;
};

struct FamilyModel {
  FamilyKey key;
  std::shared_ptr<UsbDeviceModel> device;
  std::shared_ptr<DeviceControlTable> controls;
  std::shared_ptr<AudioControlUnits> units;  // null for a family without audio control units
  std::vector<EndpointRole> roles;
  std::vector<AlternateFormat> formats;
  std::map<UCHAR, std::shared_ptr<StreamingEndpoint>> endpoints;
  // The input-select byte that vendor IN 0x49 answers; 0 until set.
  std::shared_ptr<std::atomic<BYTE>> inputSelect = std::make_shared<std::atomic<BYTE>>(0);
  // The registers of vendor request 0x49 over inputSelect.
  std::shared_ptr<DeviceRegisters> registers;

  // The streaming endpoint at that address; null when the family has none there.
  std::shared_ptr<StreamingEndpoint> endpoint(UCHAR address) const;
  // The first role with that use; none when the family has no such endpoint.
  const EndpointRole* role(EndpointUse use) const;
};

FamilyModel familyModel(FamilyKey key);
// The family's model over a shape of its own (descriptors, roles and rates changed from familyShape's).
FamilyModel familyModel(FamilyKey key, FamilyShape shape);
// The descriptors and roles of a family (what familyModel builds on).
FamilyShape familyShape(FamilyKey key);

}  // namespace hardware
