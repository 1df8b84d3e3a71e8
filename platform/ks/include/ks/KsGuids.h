// The identifiers of kernel streaming and the port class: data formats, filter categories, node types, pin and
// node names, property sets, interfaces and port classes. This machine gives each its own value; two differ
// whenever their names do.
#pragma once

#include "com/ComTypes.h"

namespace ks::detail {
// Adds the number to the first GUID field and keeps the other fields constant, so two results are
// equal exactly when their numbers are. A new name therefore needs a number that no other line
// uses: a repeated one still compiles, and the two names then compare equal.
constexpr GUID id(ULONG number) {
  // The low 16 bits of the base are zero, so a number up to 0xFFFF stays readable in the result:
  // 0x0501 gives a first field of 0x6B530501.
  return GUID{0x6B530000u + number, 0x7461, 0x11EF, {0x8A, 0x4B, 0x53, 0x00, 0x70, 0x63, 0x6C, 0x73}};
}
}  // namespace ks::detail

// Data formats and ranges.
inline constexpr GUID KSDATAFORMAT_TYPE_AUDIO = ks::detail::id(0x0001);
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = ks::detail::id(0x0002);
inline constexpr GUID KSDATAFORMAT_SUBTYPE_ANALOG = ks::detail::id(0x0003);
// With this specifier a WAVEFORMATEX follows the 64-byte KSDATAFORMAT head, 82 bytes in all before
// any extension counted by cbSize.
inline constexpr GUID KSDATAFORMAT_SPECIFIER_WAVEFORMATEX = ks::detail::id(0x0004);
// A value of its own rather than a zeroed GUID, so a Specifier left at zero does not compare equal
// to it.
inline constexpr GUID KSDATAFORMAT_SPECIFIER_NONE = ks::detail::id(0x0005);
inline constexpr GUID KSDATAFORMAT_TYPE_MUSIC = ks::detail::id(0x0006);
inline constexpr GUID KSDATAFORMAT_SUBTYPE_MIDI = ks::detail::id(0x0007);
inline constexpr GUID KSDATAFORMAT_SUBTYPE_DIRECTMUSIC = ks::detail::id(0x0008);
inline constexpr GUID KSDATAFORMAT_SUBTYPE_MIDI_BUS = ks::detail::id(0x0009);
inline constexpr GUID KSMUSIC_TECHNOLOGY_PORT = ks::detail::id(0x000A);
// A wildcard equals only itself under a plain GUID comparison, so matching code has to test for it
// by name. The three wildcards also differ from one another, and the one for a subtype cannot
// stand in the type or specifier field.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_WILDCARD = ks::detail::id(0x000B);
inline constexpr GUID KSDATAFORMAT_TYPE_WILDCARD = ks::detail::id(0x000C);
inline constexpr GUID KSDATAFORMAT_SPECIFIER_WILDCARD = ks::detail::id(0x000D);

// Filter categories.
inline constexpr GUID KSCATEGORY_AUDIO = ks::detail::id(0x0101);
inline constexpr GUID KSCATEGORY_RENDER = ks::detail::id(0x0102);
inline constexpr GUID KSCATEGORY_CAPTURE = ks::detail::id(0x0103);
inline constexpr GUID KSCATEGORY_TOPOLOGY = ks::detail::id(0x0104);

// Node and pin types.
inline constexpr GUID KSNODETYPE_ADC = ks::detail::id(0x0201);
inline constexpr GUID KSNODETYPE_DAC = ks::detail::id(0x0202);
inline constexpr GUID KSNODETYPE_LINE_CONNECTOR = ks::detail::id(0x0203);
inline constexpr GUID KSNODETYPE_LEGACY_AUDIO_CONNECTOR = ks::detail::id(0x0204);
inline constexpr GUID KSNODETYPE_ROOM_SPEAKER = ks::detail::id(0x0205);
inline constexpr GUID KSNODETYPE_MUTE = ks::detail::id(0x0206);
inline constexpr GUID KSNODETYPE_VOLUME = ks::detail::id(0x0207);
inline constexpr GUID KSNODETYPE_SYNTHESIZER = ks::detail::id(0x0208);

// Names of pins and nodes.
inline constexpr GUID KSAUDFNAME_LINE_IN = {
    0x185FEDF9, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
// Differs from KSAUDFNAME_LINE_IN only in the last byte of the first field, FF against F9. Neither
// can collide with a result of id(), whose second field is 0x7461 and not 0x9905.
inline constexpr GUID KSAUDFNAME_PC_SPEAKER = {
    0x185FEDFF, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
inline constexpr GUID KSAUDFNAME_WAVE_MUTE = ks::detail::id(0x0301);
inline constexpr GUID KSAUDFNAME_WAVE_VOLUME = ks::detail::id(0x0302);
inline constexpr GUID KSAUDFNAME_LINE_MUTE = ks::detail::id(0x0303);
inline constexpr GUID KSAUDFNAME_LINE_VOLUME = ks::detail::id(0x0304);
inline constexpr GUID KSAUDFNAME_MIDI = ks::detail::id(0x0305);
inline constexpr GUID KSAUDFNAME_DMUSIC_MPU_OUT = ks::detail::id(0x0306);
inline constexpr GUID KSAUDFNAME_DMUSIC_MPU_IN = ks::detail::id(0x0307);

// Property sets.
inline constexpr GUID KSPROPSETID_Synth = ks::detail::id(0x0401);

// Interfaces of ports, miniports, streams and their helpers.
inline constexpr IID IID_IPort = ks::detail::id(0x0501);
inline constexpr IID IID_IPortTopology = ks::detail::id(0x0502);
inline constexpr IID IID_IPortWaveCyclic = ks::detail::id(0x0503);
inline constexpr IID IID_IPortDMus = ks::detail::id(0x0504);
inline constexpr IID IID_IPortEvents = ks::detail::id(0x0505);
inline constexpr IID IID_IMiniport = ks::detail::id(0x0506);
inline constexpr IID IID_IMiniportTopology = ks::detail::id(0x0507);
inline constexpr IID IID_IMiniportWaveCyclic = ks::detail::id(0x0508);
inline constexpr IID IID_IMiniportWaveCyclicStream = ks::detail::id(0x0509);
inline constexpr IID IID_IMiniportDMus = ks::detail::id(0x050A);
inline constexpr IID IID_IMXF = ks::detail::id(0x050B);
// IAllocatorMXF derives from IMXF but has its own identifier, so an object that answers to both
// must compare against both.
inline constexpr IID IID_IAllocatorMXF = ks::detail::id(0x050C);
inline constexpr IID IID_IMasterClock = ks::detail::id(0x050D);
inline constexpr IID IID_IDmaChannel = ks::detail::id(0x050E);
// Likewise separate from IID_IDmaChannel, although the slave interface extends that one.
inline constexpr IID IID_IDmaChannelSlave = ks::detail::id(0x050F);
inline constexpr IID IID_IServiceSink = ks::detail::id(0x0510);
inline constexpr IID IID_IServiceGroup = ks::detail::id(0x0511);

// Port classes of PcNewPort.
inline constexpr CLSID CLSID_PortTopology = ks::detail::id(0x0601);
// The class has a different value from the interface IID_IPortWaveCyclic, 0x0602 against 0x0503,
// so neither can be passed in place of the other.
inline constexpr CLSID CLSID_PortWaveCyclic = ks::detail::id(0x0602);
inline constexpr CLSID CLSID_PortDMus = ks::detail::id(0x0603);
