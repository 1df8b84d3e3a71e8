// An open pin of a DirectMusic filter, as the system MIDI service holds it: the miniport's stream (an IMXF) made
// with the service's allocator and clock. A capture stream's group is serviced by calling the stream's
// PutMessage(null), which passes what it holds to its sink.
#pragma once

#include "ks/PortClass.h"

namespace ks {

inline constexpr IID IID_KsMidiPins = {0x6B531003, 0x7461, 0x11EF, {0x8A, 0x4B, 0x53, 0x00, 0x70, 0x63, 0x6C, 0x73}};

class MidiPin {
 public:
  // At PASSIVE_LEVEL: leaves the stream's group and releases the stream.
  virtual void close() = 0;
  // The miniport's stream; not referenced for the caller.
  virtual PMXF stream() = 0;
  virtual ULONGLONG schedulePreFetch() = 0;

 protected:
  virtual ~MidiPin() = default;
};

struct IMidiPins : IUnknown {
  // At PASSIVE_LEVEL: a stream of the miniport on pin with the format; allocator and clock are referenced by it.
  virtual NTSTATUS openStream(ULONG pin, DMUS_STREAM_TYPE type, PKSDATAFORMAT format, PAllocatorMXF allocator,
                              PMASTERCLOCK clock, MidiPin** out) = 0;
};

}  // namespace ks
