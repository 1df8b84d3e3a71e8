// A hostile device decoded from arbitrary bytes (the input of a fuzz target, or a test's written form): a family
// of the catalogue gives its control requests, streams and endpoint roles; records then replace its descriptors,
// script answers to any control request, packets of any endpoint, faults of the bus and of its isochronous
// streams, and the moment it is pulled out. Any bytes decode: every length and count is bounded, what is left
// over or cut short is dropped.
//
// Form: family key byte, removal time (16 bits, little-endian, ms), then records of a tag byte, a 16-bit length
// and that many payload bytes (HostileRecord). The first configuration record drops the family's configurations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "hardware/BulkStreams.h"
#include "hardware/FamilyModel.h"
#include "hardware/IsoFault.h"
#include "hardware/IsoStreams.h"

namespace hardware {

enum class HostileRecord : BYTE {
  device = 1,         // the device descriptor's bytes
  configuration = 2,  // one configuration descriptor set, in GET_DESCRIPTOR index order
  string = 3,         // index byte, then the string descriptor's bytes
  control = 4,        // HostileControlRule
  endpoint = 5,       // HostileEndpointRule
  busFault = 6,       // HostileBusFault
  isoFault = 7,       // IsoFault
  settings = 8,       // HostileSettings
};

// Answers the control requests it matches (newest rule first, before the family's answers): the answers in turn,
// the last one for every call after them.
struct HostileControlRule {
  enum class Outcome : BYTE { ack, stall, notResponding, leaveBus };
  struct Answer {
    Outcome outcome = Outcome::ack;
    std::vector<BYTE> data;
  };
  ControlMatch match;
  std::vector<Answer> answers;
};

// Transactions first to first + count of one endpoint meet this instead of the family's stream: nak, stall, no
// answer, or a packet of length bytes repeating the pattern (an IN endpoint; an OUT one takes length bytes).
struct HostileEndpointRule {
  UCHAR address = 0;
  EndpointOutcome outcome = EndpointOutcome::done;
  ULONG first = 0;
  ULONG count = 0;
  ULONG length = 0;
  std::vector<BYTE> pattern;
};

// A fault of the bus, planned on the device once it is plugged (the kinds of usb::FaultKind by number).
struct HostileBusFault {
  bool control = false;  // a control request (of bRequest, or any when request is none), else an endpoint
  std::optional<UCHAR> request;
  UCHAR address = 0;
  UCHAR kind = 0;
  ULONG amount = 0;
  ULONG status = 0;
  ULONG times = 1;
};

struct HostileSettings {
  UsbSpeed speed = UsbSpeed::high;
  LONG clockPpm = 0;
  std::optional<ULONG> loopbackFrames;
};

struct HostileDevice {
  static constexpr ULONG kMaxRemovalMs = 100;

  FamilyModel family;
  std::shared_ptr<IsoStreams> iso;    // null for a family without isochronous streams
  std::shared_ptr<BulkStreams> bulk;  // null for a family without bulk streams
  std::vector<HostileBusFault> busFaults;
  // Faults of the isochronous streams, their frames counted from the moment the client begins; for iso->inject.
  std::vector<IsoFault> isoFaults;
  ULONG removalMs = 0;  // after the client has begun to stream, at most kMaxRemovalMs

  USHORT vendor() const;
  USHORT product() const;
};

HostileDevice decodeHostileDevice(std::span<const BYTE> bytes);

// Writes the decoder's form: a family's device, and records on top of it.
class HostileDeviceWriter {
 public:
  HostileDeviceWriter(FamilyKey key, ULONG removalMs);
  // The family's own descriptors as records: the whole device in the input's bytes.
  HostileDeviceWriter& descriptorsOf(const DeviceDescriptors& descriptors);
  HostileDeviceWriter& record(HostileRecord tag, std::span<const BYTE> payload);
  HostileDeviceWriter& control(const HostileControlRule& rule);
  HostileDeviceWriter& endpoint(const HostileEndpointRule& rule);
  HostileDeviceWriter& busFault(const HostileBusFault& fault);
  HostileDeviceWriter& isoFault(const IsoFault& fault);
  HostileDeviceWriter& settings(const HostileSettings& settings);
  const std::vector<BYTE>& bytes() const { return mBytes; }

 private:
  std::vector<BYTE> mBytes;
};

}  // namespace hardware
