#include "hardware/ControlRequest.h"

namespace hardware {

ControlRequest controlIn(UCHAR requestType, UCHAR request, USHORT value, USHORT index, USHORT length) {
  return {{static_cast<UCHAR>(requestType | 0x80), request, value, index, length}, {}};
}

ControlRequest controlOut(UCHAR requestType, UCHAR request, USHORT value, USHORT index, std::span<const BYTE> data) {
  return {{static_cast<UCHAR>(requestType & 0x7F), request, value, index, static_cast<USHORT>(data.size())}, data};
}

bool ControlMatch::matches(const USB_DEFAULT_PIPE_SETUP_PACKET& setup) const {
  return setup.bmRequestType == requestType && setup.bRequest == request &&
         (!value.has_value() || *value == setup.wValue) && (!index.has_value() || *index == setup.wIndex);
}

}  // namespace hardware
