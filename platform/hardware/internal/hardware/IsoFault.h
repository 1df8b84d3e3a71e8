// A fault that a simulated device commits on one of its isochronous endpoints at a chosen (micro)frame:
// what the device itself can do wrong. Faults of the bus are planned for an endpoint's next request on the
// host controller's FaultPlan instead: Fault::late (completes late), Fault::deviceGone, Fault::transferError
// (every packet fails: the request is unsuccessful) and Fault::requestStatus (USBD_STATUS_CANCELED,
// USBD_STATUS_INVALID_PARAMETER, ...).
#pragma once

#include "platform/WinTypes.h"

namespace hardware {

enum class IsoFaultKind {
  frames,          // audio IN: the packet carries value frames instead of what the clock counts
  headerFrames,    // headered audio IN: byte 0 says value frames; the samples stay what the clock counts
  cutBytes,        // IN: the packet is value bytes shorter (its length no longer a whole number of frames)
  notResponding,   // the device does not answer: the packet's status is USBD_STATUS_DEV_NOT_RESPONDING
  empty,           // IN: the device answers an empty packet; OUT: it ignores the packet
  feedbackValue,   // feedback: the value sent is value (byte 0 in the frame-count form)
  feedbackLength,  // feedback: the packet is value bytes long
  leaveBus,        // the device drops off the bus (pending transfers end as gone); value: ms until it
                   // returns, 0 for never
};

struct IsoFault {
  UCHAR address = 0;
  ULONG frame = 0;       // bus frame number
  UCHAR microframe = 0;  // 0 at full speed and for endpoints served once a frame
  IsoFaultKind kind = IsoFaultKind::notResponding;
  ULONG value = 0;
  ULONG packets = 1;  // consecutive packets of the endpoint it hits, from that (micro)frame on

  ULONG64 slot() const { return ULONG64{frame} * 8 + (microframe & 7); }
};

// A fault as it met a packet: where, and the fault as queued.
struct AppliedIsoFault {
  IsoFault fault;
  ULONG frame = 0;
  UCHAR microframe = 0;
};

}  // namespace hardware
