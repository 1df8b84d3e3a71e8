// The input resolution setter, apart from the rest of the record: it is the one member that logs, through the
// core library of the deliverable that calls it.
#include "records/ChannelSettings.h"
#include "vncore/Trace.h"

void ChannelSettings::setInResolution(std::uint32_t bits) {
  if (bits == 24) {
    Core::debugPrint("resolution == 24\n");
  }
  mInResolution = bits;
}
