// The MIDI filter: legacy MIDI and DirectMusic render pins, their bridge, the capture bridge and the capture pin,
// with a synthesizer node on each side.
#include "ks/KsGuids.h"
#include "wdmmidi/DMusMiniport.h"

namespace {

// Describes a range for MIDI port devices; the mask 0xFFFF has a bit set for each of the 16
// channels.
constexpr KSDATARANGE_MUSIC musicRange(const GUID& subFormat) {
  return KSDATARANGE_MUSIC{
      KSDATARANGE{sizeof(KSDATARANGE_MUSIC), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, subFormat, KSDATAFORMAT_SPECIFIER_NONE},
      KSMUSIC_TECHNOLOGY_PORT, 0, 0, 0xFFFF};
}

constexpr KSDATARANGE_MUSIC kMidiRange = musicRange(KSDATAFORMAT_SUBTYPE_MIDI);
constexpr KSDATARANGE_MUSIC kDirectMusicRange = musicRange(KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
constexpr KSDATARANGE kBridgeRange{
    sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI_BUS, KSDATAFORMAT_SPECIFIER_NONE};

// The pointer addresses the header inside the larger music range; its size field,
// sizeof(KSDATARANGE_MUSIC), tells readers that more follows.
const PKSDATARANGE kMidiRanges[] = {const_cast<PKSDATARANGE>(&kMidiRange.DataRange)};
const PKSDATARANGE kDirectMusicRanges[] = {const_cast<PKSDATARANGE>(&kDirectMusicRange.DataRange)};
const PKSDATARANGE kBridgeRanges[] = {const_cast<PKSDATARANGE>(&kBridgeRange)};
const PKSDATARANGE kCaptureRanges[] = {const_cast<PKSDATARANGE>(&kMidiRange.DataRange),
                                       const_cast<PKSDATARANGE>(&kDirectMusicRange.DataRange)};

// Takes the range count from the array itself, so the two cannot drift apart. The instance figure
// serves as both the global and the per-filter maximum, and 0 marks a bridge pin that cannot be
// opened.
template <ULONG N>
constexpr PCPIN_DESCRIPTOR pin(ULONG instances, const PKSDATARANGE (&ranges)[N], KSPIN_DATAFLOW flow,
                               KSPIN_COMMUNICATION communication, const GUID* name) {
  return PCPIN_DESCRIPTOR{
      instances, instances, 0, nullptr,
      KSPIN_DESCRIPTOR{0, nullptr, 0, nullptr, N, ranges, flow, communication, &KSCATEGORY_AUDIO, name, {}}};
}

// The position in this array is the pin number used in kConnections, so reordering pins means
// renumbering there. Pins 0 and 1 each offer 16 instances, but NewStream counts all render streams
// against one limit of 16.
const PCPIN_DESCRIPTOR kPins[] = {
    pin(16, kMidiRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSAUDFNAME_MIDI),
    pin(16, kDirectMusicRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSAUDFNAME_DMUSIC_MPU_OUT),
    pin(0, kBridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, nullptr),
    pin(0, kBridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, nullptr),
    pin(16, kCaptureRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &KSAUDFNAME_DMUSIC_MPU_IN),
};

constexpr ULONG kGetAndSupport = PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT;

// Caps, port parameters, channel groups and latency clock of the synth set; no handlers.
const PCPROPERTY_ITEM kSynthProperties[] = {
    {&KSPROPSETID_Synth, 2, kGetAndSupport, nullptr},
    {&KSPROPSETID_Synth, 3, kGetAndSupport, nullptr},
    {&KSPROPSETID_Synth, 4, kGetAndSupport | PCPROPERTY_ITEM_FLAG_SET, nullptr},
    {&KSPROPSETID_Synth, 6, kGetAndSupport, nullptr},
};

// The 4 is the number of entries in kSynthProperties and must be kept in step by hand.
const PCAUTOMATION_TABLE kSynthAutomation{
    sizeof(PCPROPERTY_ITEM), 4, kSynthProperties, 0, 0, nullptr, 0, 0, nullptr, 0};

// Node 0 sits on the render side and node 1 on the capture side.
const PCNODE_DESCRIPTOR kNodes[] = {
    {0, &kSynthAutomation, &KSNODETYPE_SYNTHESIZER, nullptr},
    {0, &kSynthAutomation, &KSNODETYPE_SYNTHESIZER, nullptr},
};

// Each row reads from node, its pin, to node, its pin; PCFILTER_NODE stands for the filter itself.
// Legacy MIDI runs directly from pin 0 to bridge pin 2, while DirectMusic pin 1 reaches it through
// node 0. Capture runs from bridge pin 3 through node 1 to pin 4.
const PCCONNECTION_DESCRIPTOR kConnections[] = {
    {PCFILTER_NODE, 0, PCFILTER_NODE, 2},
    {PCFILTER_NODE, 1, 0, 1},
    {0, 0, PCFILTER_NODE, 2},
    {PCFILTER_NODE, 3, 1, 1},
    {1, 0, PCFILTER_NODE, 4},
};

// The same three categories that USBMidiAdapter::setFriendlyNames goes through.
const GUID kCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE};

// The counts 5, 2, 5 and 3 are written out and must follow any change to the pins, nodes,
// connections and categories.
const PCFILTER_DESCRIPTOR kFilter{
    0, nullptr,    sizeof(PCPIN_DESCRIPTOR), 5, kPins, sizeof(PCNODE_DESCRIPTOR), 2, kNodes, 5, kConnections,
    3, kCategories};

}  // namespace

const PCFILTER_DESCRIPTOR& midiFilterDescriptor() {
  return kFilter;
}
