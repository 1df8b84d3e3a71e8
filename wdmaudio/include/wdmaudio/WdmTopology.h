// WdmTopology: the fixed topology filter, a mute and a volume node on the render path (wave render bridge to the
// speaker) and on the capture path (line input to the wave capture bridge).
#pragma once

#include "ks/PortClass.h"

class WdmTopology {
 public:
  static constexpr ULONG kPins = 4;
  static constexpr ULONG kMaxNodes = 20;
  static constexpr ULONG kConnections = 6;

  // Built on the first call after reset.
  const PCFILTER_DESCRIPTOR* getDescriptor();
  // False when the table is full.
  bool addNode(ULONG flags, const PCAUTOMATION_TABLE* automation, const GUID* type, const GUID* name);
  void reset() { mBuilt = false; }

 private:
  bool mBuilt = false;
  PCFILTER_DESCRIPTOR mFilter{};
  PCPIN_DESCRIPTOR mPins[kPins]{};
  PCNODE_DESCRIPTOR mNodes[kMaxNodes]{};
  PCCONNECTION_DESCRIPTOR mConnections[kConnections]{};
  KSDATARANGE mRange{};
  PKSDATARANGE mRanges[1]{};
};
