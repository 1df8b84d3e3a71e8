/*
 * Describes the topology filter: two separate paths, each running through a mute node and a volume
 * node. The descriptor is built on the first call and kept; it points into the object's own
 * arrays, so the object must outlive its users.
 */
#include "wdmaudio/WdmTopology.h"

#include "vncore/Trace.h"

namespace {

struct PinRow {
  KSPIN_DATAFLOW flow;
  const GUID* category;
  const GUID* name;
};

const PinRow kPinRows[WdmTopology::kPins] = {
    {KSPIN_DATAFLOW_IN, &KSNODETYPE_LEGACY_AUDIO_CONNECTOR, nullptr},
    {KSPIN_DATAFLOW_OUT, &KSCATEGORY_AUDIO, nullptr},
    {KSPIN_DATAFLOW_IN, &KSNODETYPE_LINE_CONNECTOR, &KSAUDFNAME_LINE_IN},
    {KSPIN_DATAFLOW_OUT, &KSNODETYPE_ROOM_SPEAKER, &KSAUDFNAME_PC_SPEAKER},
};

// Each row reads from node, its pin, to node, its pin, with PCFILTER_NODE standing for the
// filter's own pins. The first three lead from filter pin 0 through nodes 0 and 1 to filter pin 3,
// the others from pin 2 through nodes 2 and 3 to pin 1.
constexpr PCCONNECTION_DESCRIPTOR kConnectionRows[WdmTopology::kConnections] = {
    {PCFILTER_NODE, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, PCFILTER_NODE, 3},
    {PCFILTER_NODE, 2, 2, 1}, {2, 0, 3, 1}, {3, 0, PCFILTER_NODE, 1},
};

}  // namespace

const PCFILTER_DESCRIPTOR* WdmTopology::getDescriptor() {
  if (mBuilt) {
    return &mFilter;
  }
  Core::debugPrint("WdmTopology::getDescriptor - init data\n");
  mRange = KSDATARANGE{sizeof(KSDATARANGE),        0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
                       KSDATAFORMAT_SPECIFIER_NONE};
  mRanges[0] = &mRange;
  for (ULONG pin = 0; pin < kPins; ++pin) {
    mPins[pin] = PCPIN_DESCRIPTOR{};
    KSPIN_DESCRIPTOR& ks = mPins[pin].KsPinDescriptor;
    ks.DataRangesCount = 1;
    ks.DataRanges = mRanges;
    ks.DataFlow = kPinRows[pin].flow;
    ks.Communication = KSPIN_COMMUNICATION_NONE;
    ks.Category = kPinRows[pin].category;
    ks.Name = kPinRows[pin].name;
  }
  for (ULONG index = 0; index < kConnections; ++index) {
    mConnections[index] = kConnectionRows[index];
  }
  // Clearing the descriptor also sets NodeCount to 0, from where addNode counts.
  mFilter = PCFILTER_DESCRIPTOR{};
  mFilter.PinSize = sizeof(PCPIN_DESCRIPTOR);
  mFilter.PinCount = kPins;
  mFilter.Pins = mPins;
  mFilter.NodeSize = sizeof(PCNODE_DESCRIPTOR);
  mFilter.Nodes = mNodes;
  mFilter.ConnectionCount = kConnections;
  mFilter.Connections = mConnections;
  // The order of these calls gives the nodes their indexes 0 to 3, which kConnectionRows refers
  // to.
  addNode(0, nullptr, &KSNODETYPE_MUTE, &KSAUDFNAME_WAVE_MUTE);
  addNode(0, nullptr, &KSNODETYPE_VOLUME, &KSAUDFNAME_WAVE_VOLUME);
  addNode(0, nullptr, &KSNODETYPE_MUTE, &KSAUDFNAME_LINE_MUTE);
  addNode(0, nullptr, &KSNODETYPE_VOLUME, &KSAUDFNAME_LINE_VOLUME);
  mBuilt = true;
  return &mFilter;
}

bool WdmTopology::addNode(ULONG flags, const PCAUTOMATION_TABLE* automation, const GUID* type, const GUID* name) {
  if (mFilter.NodeCount >= kMaxNodes) {
    Core::debugPrint("WdmTopology::addNode out of nodes\n");
    return false;
  }
  mNodes[mFilter.NodeCount++] = PCNODE_DESCRIPTOR{flags, automation, type, name};
  return true;
}
