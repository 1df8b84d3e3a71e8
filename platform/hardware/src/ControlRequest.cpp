/*
 * Builds USB setup packets whose direction bit is forced to fit the helper, whatever type the
 * caller passed, and tests packets against a pattern in which an unset field accepts any value.
 */
#include "hardware/ControlRequest.h"

namespace hardware {

ControlRequest controlIn(UCHAR requestType, UCHAR request, USHORT value, USHORT index, USHORT length) {
  return {{static_cast<UCHAR>(requestType | 0x80), request, value, index, length}, {}};
}

ControlRequest controlOut(UCHAR requestType, UCHAR request, USHORT value, USHORT index, std::span<const BYTE> data) {
  // The length field follows from the data, so the two agree up to 65535 bytes.
  return {{static_cast<UCHAR>(requestType & 0x7F), request, value, index, static_cast<USHORT>(data.size())}, data};
}

bool ControlMatch::matches(const USB_DEFAULT_PIPE_SETUP_PACKET& setup) const {
  return (!requestType || *requestType == setup.bmRequestType) && (!request || *request == setup.bRequest) &&
         (!value || *value == setup.wValue) && (!index || *index == setup.wIndex);
}

}  // namespace hardware
