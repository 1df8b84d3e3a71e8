// What a service reads of a registered filter through its port: the miniport's description and the intersection
// of a client's range with a pin's, and for a wave-cyclic filter the pins it opens. Asked for by QueryInterface on
// the port of a FilterEntry.
#pragma once

#include "ks/PortClass.h"

namespace ks {

class WavePin;

inline constexpr IID IID_KsFilterPort = {0x6B531001, 0x7461, 0x11EF, {0x8A, 0x4B, 0x53, 0x00, 0x70, 0x63, 0x6C, 0x73}};
inline constexpr IID IID_KsWavePins = {0x6B531002, 0x7461, 0x11EF, {0x8A, 0x4B, 0x53, 0x00, 0x70, 0x63, 0x6C, 0x73}};

struct IFilterPort : IUnknown {
  virtual REFCLSID portClass() = 0;
  // At PASSIVE_LEVEL: the miniport's tables; STATUS_INVALID_DEVICE_STATE before Init succeeded.
  virtual NTSTATUS description(const PCFILTER_DESCRIPTOR** out) = 0;
  // At PASSIVE_LEVEL: the miniport's intersection, or the port's own where the miniport leaves it to the port
  // (STATUS_NOT_IMPLEMENTED): a copy of the pin's range when major, sub-format and specifier agree.
  virtual NTSTATUS intersect(ULONG pin, PKSDATARANGE clientRange, PKSDATARANGE pinRange, ULONG outputLength,
                             PVOID format, PULONG formatLength) = 0;
  // At PASSIVE_LEVEL, at the device's removal: lets go of the miniport and the adapter's object, which may hold the
  // port in turn.
  virtual void disconnect() = 0;
};

struct IWavePins : IUnknown {
  // At PASSIVE_LEVEL: a stream of the miniport on pin, in KSSTATE_STOP, with notificationMs between services.
  virtual NTSTATUS openPin(ULONG pin, BOOLEAN capture, PKSDATAFORMAT format, ULONG notificationMs, WavePin** out) = 0;
};

}  // namespace ks
