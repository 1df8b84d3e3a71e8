// Audio class 1 and class 2 devices: the control interface, streaming interfaces with their formats, a
// MIDI streaming interface and a HID interface with the status interrupt endpoint.
#include <array>

#include "FamilyShapes.h"

namespace hardware::shapes {

namespace {

inline constexpr UCHAR kAudioControl = USB_AUDIO_SUBCLASS_AUDIOCONTROL;
inline constexpr UCHAR kAudioStreaming = USB_AUDIO_SUBCLASS_AUDIOSTREAMING;
inline constexpr UCHAR kMidiStreaming = USB_AUDIO_SUBCLASS_MIDISTREAMING;
inline constexpr UCHAR kProtocol2 = 0x20;

struct Format {
  UCHAR channels;
  UCHAR bits;
};

// Alternates 1 to 8 of each class 1 streaming interface.
inline constexpr std::array<Format, 8> kClass1Formats{
    {{1, 16}, {2, 16}, {2, 24}, {4, 16}, {4, 24}, {6, 16}, {6, 24}, {8, 16}}};
// Frames of one full-speed packet at 48 kHz, one more than the nominal 48.
inline constexpr USHORT kFullSpeedFrames = 49;
// Frames of one high-speed packet at 192 kHz.
inline constexpr USHORT kHighSpeedFrames = 25;

// Class 1 terminal and unit ids; the units are those the mixer of this device addresses.
inline constexpr UCHAR kUsbIn = 1, kPhones = 2, kMic = 3, kLine = 4, kUsbOut = 5, kMicMonitor = 6, kLineMonitor = 7;
inline constexpr UCHAR kSelector = 8, kPhonesUnit = 9, kMicUnit = 10, kLineUnit = 11, kMicMonitorUnit = 13,
                       kLineMonitorUnit = 14;

// A stereo terminal declares channel mask 3, left and right front; other channel counts declare no
// positions.
std::vector<BYTE> inputTerminal(UCHAR id, USHORT type, UCHAR channels) {
  return csInterface(USB_AUDIO_AC_INPUT_TERMINAL,
                     {id, lowByte(type), highByte(type), 0, channels, lowByte(channels == 2 ? 3 : 0), 0, 0, 0});
}

std::vector<BYTE> outputTerminal(UCHAR id, USHORT type, UCHAR source) {
  return csInterface(USB_AUDIO_AC_OUTPUT_TERMINAL, {id, lowByte(type), highByte(type), 0, source, 0});
}

// Mute on the master, volume on the master and on each channel.
std::vector<BYTE> featureUnit(UCHAR id, UCHAR source, UCHAR channels) {
  // The 1 is the size of each control mask. Mask 0x03 offers mute and volume on the master, and
  // 0x02 below offers volume alone on a channel.
  std::vector<BYTE> bytes = csInterface(USB_AUDIO_AC_FEATURE_UNIT, {id, source, 1, 0x03});
  for (UCHAR channel = 0; channel < channels; ++channel) {
    bytes.push_back(0x02);
  }
  bytes.push_back(0);
  // The length byte was written before the channel masks were added and has to be set again: 2
  // channels make 7 + 2 + 1 = 10 bytes.
  bytes[0] = lowByte(bytes.size());
  return bytes;
}

void appendAll(std::vector<BYTE>& into, std::initializer_list<std::vector<BYTE>> parts) {
  for (const std::vector<BYTE>& part : parts) {
    into.insert(into.end(), part.begin(), part.end());
  }
}

// Describes the signal paths by naming each entity's source. Playback runs from kUsbIn through
// kPhonesUnit to the phones. Microphone and line each pass a feature unit into the selector, as
// its inputs 1 and 2, and from there to kUsbOut. Each also feeds a monitor output through a unit
// of its own, which bypasses the selector.
std::vector<BYTE> class1Control() {
  std::vector<BYTE> units;
  appendAll(units, {inputTerminal(kUsbIn, 0x0101, 2), featureUnit(kPhonesUnit, kUsbIn, 2),
                    outputTerminal(kPhones, 0x0302, kPhonesUnit), inputTerminal(kMic, 0x0201, 1),
                    featureUnit(kMicUnit, kMic, 0), inputTerminal(kLine, 0x0603, 2), featureUnit(kLineUnit, kLine, 2),
                    csInterface(USB_AUDIO_AC_SELECTOR_UNIT, {kSelector, 2, kMicUnit, kLineUnit, 0}),
                    outputTerminal(kUsbOut, 0x0101, kSelector), featureUnit(kMicMonitorUnit, kMic, 0),
                    outputTerminal(kMicMonitor, 0x0301, kMicMonitorUnit), featureUnit(kLineMonitorUnit, kLine, 2),
                    outputTerminal(kLineMonitor, 0x0301, kLineMonitorUnit)});
  // The header counts itself: 11 bytes plus 126 bytes of units and terminals give 137, sent as
  // 0x89, 0x00. Its last four bytes say that 3 interfaces belong to this control interface,
  // numbers 1, 2 and 3, and must follow the interfaces built in classCompliantShape.
  const SIZE_T total = 11 + units.size();
  std::vector<BYTE> bytes = csInterface(USB_AUDIO_AC_HEADER, {0x00, 0x01, lowByte(total), highByte(total), 3, 1, 2, 3});
  bytes.insert(bytes.end(), units.begin(), units.end());
  return bytes;
}

// Alternate 0 has no endpoint, so an idle stream reserves no bus time; the formats follow as
// alternates 1 to 8. A nonzero feedback address makes the data endpoint asynchronous, links it to
// that feedback endpoint and adds the endpoint to each of those alternates.
void class1Streaming(DescriptorBuilder& builder, UCHAR number, UCHAR terminal, UCHAR address, UCHAR feedback) {
  builder.interfaceDescriptor(number, 0, USB_DEVICE_CLASS_AUDIO, kAudioStreaming);
  UCHAR alternate = 1;
  for (const Format& format : kClass1Formats) {
    // Samples are packed, so 24 bits take 3 bytes. The largest packet is 6 channels of 24 bits, 49
    // * 6 * 3 = 882 bytes, which fits the full-speed isochronous limit of 1023.
    const UCHAR subframe = format.bits / 8;
    builder.interfaceDescriptor(number, alternate++, USB_DEVICE_CLASS_AUDIO, kAudioStreaming)
        .classSpecific(USB_AUDIO_CS_INTERFACE, USB_AUDIO_AS_GENERAL, {terminal, 1, 0x01, 0x00})
        .formatTypeI(format.channels, subframe, format.bits, {44100, 48000})
        .audioEndpoint(address, feedback != 0 ? kIsoAsync : kIso,
                       static_cast<USHORT>(kFullSpeedFrames * format.channels * subframe), 1, 0, feedback)
        .audioEndpointGeneral(USB_AUDIO_EP_SAMPLING_FREQUENCY);
    if (feedback != 0) {
      // Full-speed feedback is a 3-byte value; refresh 5 means a new one every 2^5 = 32 ms.
      builder.audioEndpoint(feedback, kIso, 3, 1, 5);
    }
  }
}

// One MIDI port in each direction. Data for endpoint 0x03 enters embedded jack 1 and leaves by
// external jack 4; external jack 2 feeds embedded jack 3, which endpoint 0x83 reads. The 65 in the
// header is the length of the class-specific part with both endpoints: 7 + 6 + 6 + 9 + 9 + 9 + 5 +
// 9 + 5. It is a fixed number, so a new jack or endpoint must be added to it by hand.
void midiStreaming(DescriptorBuilder& builder, UCHAR number) {
  builder.interfaceDescriptor(number, 0, USB_DEVICE_CLASS_AUDIO, kMidiStreaming)
      .classSpecific(USB_AUDIO_CS_INTERFACE, 0x01, {0x00, 0x01, 65, 0})
      .classSpecific(USB_AUDIO_CS_INTERFACE, 0x02, {0x01, 1, 0})
      .classSpecific(USB_AUDIO_CS_INTERFACE, 0x02, {0x02, 2, 0})
      .classSpecific(USB_AUDIO_CS_INTERFACE, 0x03, {0x01, 3, 1, 2, 1, 0})
      .classSpecific(USB_AUDIO_CS_INTERFACE, 0x03, {0x02, 4, 1, 1, 1, 0})
      .audioEndpoint(0x03, kBulk, kFullSpeedBulk, 0)
      .classSpecific(USB_AUDIO_CS_ENDPOINT, 0x01, {1, 1})
      .audioEndpoint(0x83, kBulk, kFullSpeedBulk, 0)
      .classSpecific(USB_AUDIO_CS_ENDPOINT, 0x01, {1, 3});
}

// Two paths without units between them: terminal 1 feeds 2 for playback, and 3 feeds 4 for
// capture. The four terminals name the same clock source, so both directions share one sample
// rate.
std::vector<BYTE> class2Control() {
  std::vector<BYTE> units;
  appendAll(
      units,
      {csInterface(USB_AUDIO2_AC_CLOCK_SOURCE, {kClassCompliant2ClockId, 0x03, 0x07, 0, 0}),
       csInterface(USB_AUDIO_AC_INPUT_TERMINAL, {1, 0x01, 0x01, 0, kClassCompliant2ClockId, 2, 3, 0, 0, 0, 0, 0, 0, 0}),
       csInterface(USB_AUDIO_AC_OUTPUT_TERMINAL, {2, 0x01, 0x03, 0, 1, kClassCompliant2ClockId, 0, 0, 0}),
       csInterface(USB_AUDIO_AC_INPUT_TERMINAL, {3, 0x01, 0x02, 0, kClassCompliant2ClockId, 2, 3, 0, 0, 0, 0, 0, 0, 0}),
       csInterface(USB_AUDIO_AC_OUTPUT_TERMINAL, {4, 0x01, 0x01, 0, 3, kClassCompliant2ClockId, 0, 0, 0})});
  // The header is 9 bytes here, and the 66 bytes after it bring the total to 75.
  const SIZE_T total = 9 + units.size();
  std::vector<BYTE> bytes = csInterface(USB_AUDIO_AC_HEADER, {0x00, 0x02, 0x08, lowByte(total), highByte(total), 0});
  bytes.insert(bytes.end(), units.begin(), units.end());
  return bytes;
}

void class2Streaming(DescriptorBuilder& builder, UCHAR number, UCHAR terminal, UCHAR address, UCHAR feedback) {
  const UCHAR channels = 2;
  // A 24-bit sample sits in a 4-byte slot, so a packet is 25 * 2 * 4 = 200 bytes. At 192 kHz a
  // microframe nominally holds 24 frames, which leaves room for one extra.
  const UCHAR subslot = 4;
  builder.interfaceDescriptor(number, 0, USB_DEVICE_CLASS_AUDIO, kAudioStreaming, kProtocol2)
      .interfaceDescriptor(number, 1, USB_DEVICE_CLASS_AUDIO, kAudioStreaming, kProtocol2)
      .classSpecific(USB_AUDIO_CS_INTERFACE, USB_AUDIO_AS_GENERAL,
                     {terminal, 0, USB_AUDIO_FORMAT_TYPE_I, 1, 0, 0, 0, channels, 3, 0, 0, 0, 0})
      .classSpecific(USB_AUDIO_CS_INTERFACE, USB_AUDIO_AS_FORMAT_TYPE, {USB_AUDIO_FORMAT_TYPE_I, subslot, 24})
      .endpoint(address, kIsoAsync, kHighSpeedFrames * channels * subslot, 1)
      .classSpecific(USB_AUDIO_CS_ENDPOINT, USB_AUDIO_EP_GENERAL, {0, 0, 0, 0, 0});
  if (feedback != 0) {
    // The 0x10 bits mark the endpoint as feedback. High-speed feedback is 4 bytes, and interval 4
    // means 2^3 = 8 microframes, or 1 ms.
    builder.endpoint(feedback, kIso | 0x10, 4, 4);
  }
}

}  // namespace

FamilyShape classCompliantShape() {
  DescriptorBuilder builder;
  builder.interfaceDescriptor(0, 0, USB_DEVICE_CLASS_AUDIO, kAudioControl).raw(class1Control());
  class1Streaming(builder, 1, kUsbIn, 0x01, 0x81);
  class1Streaming(builder, 2, kUsbOut, 0x82, 0);
  midiStreaming(builder, 3);
  builder.interfaceDescriptor(4, 0, USB_DEVICE_CLASS_HUMAN_INTERFACE)
      .hid(0x0111, 0, {{HID_REPORT_DESCRIPTOR_TYPE, 32}})
      .endpoint(0x87, kInterrupt, 8, 10);
  FamilyShape shape;
  shape.descriptors = familyDescriptors(FamilyKey::classCompliant, {builder.bytes()}, u"Assorted");
  shape.speed = UsbSpeed::full;
  // Roles repeat the interface numbers and endpoint addresses given to the builder above; a change
  // on one side needs the same change on the other.
  shape.roles = {{1, 1, 0x01, EndpointUse::audioOut}, {1, 1, 0x81, EndpointUse::feedback},
                 {1, 2, 0x82, EndpointUse::audioIn},  {1, 3, 0x03, EndpointUse::midiOut},
                 {1, 3, 0x83, EndpointUse::midiIn},   {1, 4, 0x87, EndpointUse::status}};
  shape.rates = {44100, 48000};
  // Walks kClass1Formats in the same order as class1Streaming, so the alternate numbers agree:
  // alternate 3 is 2 channels of 3 bytes on both interfaces.
  for (const UCHAR number : {UCHAR{1}, UCHAR{2}}) {
    UCHAR alternate = 1;
    for (const Format& format : kClass1Formats) {
      shape.formats.push_back({1, number, alternate++, format.channels, ULONG{format.bits} / 8});
    }
  }
  shape.controlInterface = 0;
  // Channel counts match the featureUnit calls in class1Control, and 0 leaves the master alone.
  // The selector's 2 is its number of inputs.
  shape.features = {{kPhonesUnit, 2}, {kMicUnit, 0}, {kLineUnit, 2}, {kMicMonitorUnit, 0}, {kLineMonitorUnit, 2}};
  shape.selectors = {{kSelector, 2}};
  return shape;
}

FamilyShape classCompliant2Shape() {
  DescriptorBuilder builder;
  // The association groups interfaces 0 to 2, control and both streams, into one audio function.
  builder.association(0, 3, USB_DEVICE_CLASS_AUDIO, 0, kProtocol2)
      .interfaceDescriptor(0, 0, USB_DEVICE_CLASS_AUDIO, kAudioControl, kProtocol2)
      .raw(class2Control());
  class2Streaming(builder, 1, 1, 0x01, 0x81);
  class2Streaming(builder, 2, 4, 0x82, 0);
  FamilyShape shape;
  shape.descriptors = familyDescriptors(FamilyKey::classCompliant2, {builder.bytes()}, u"Assorted");
  shape.roles = {
      {1, 1, 0x01, EndpointUse::audioOut}, {1, 1, 0x81, EndpointUse::feedback}, {1, 2, 0x82, EndpointUse::audioIn}};
  // Class 2 stream descriptors list no rates, since the host asks the clock source for them; this
  // list is where the shape states them.
  shape.rates = {44100, 48000, 88200, 96000, 176400, 192000};
  shape.formats = {{1, 1, 1, 2, 4}, {1, 2, 1, 2, 4}};
  return shape;
}

}  // namespace hardware::shapes
