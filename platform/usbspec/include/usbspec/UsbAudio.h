// USB audio class constants (class 1, with the class 2 clock source), and the MIDI streaming subclass.
#pragma once

#include "platform/WinTypes.h"

inline constexpr UCHAR USB_AUDIO_SUBCLASS_AUDIOCONTROL = 0x01;
inline constexpr UCHAR USB_AUDIO_SUBCLASS_AUDIOSTREAMING = 0x02;
inline constexpr UCHAR USB_AUDIO_SUBCLASS_MIDISTREAMING = 0x03;

// Class-specific descriptor types.
inline constexpr UCHAR USB_AUDIO_CS_INTERFACE = 0x24;
inline constexpr UCHAR USB_AUDIO_CS_ENDPOINT = 0x25;

// Audio-control interface descriptor subtypes.
inline constexpr UCHAR USB_AUDIO_AC_HEADER = 0x01;
inline constexpr UCHAR USB_AUDIO_AC_INPUT_TERMINAL = 0x02;
inline constexpr UCHAR USB_AUDIO_AC_OUTPUT_TERMINAL = 0x03;
inline constexpr UCHAR USB_AUDIO_AC_MIXER_UNIT = 0x04;
inline constexpr UCHAR USB_AUDIO_AC_SELECTOR_UNIT = 0x05;
inline constexpr UCHAR USB_AUDIO_AC_FEATURE_UNIT = 0x06;
inline constexpr UCHAR USB_AUDIO2_AC_CLOCK_SOURCE = 0x0A;

// Audio-streaming interface descriptor subtypes and format types.
inline constexpr UCHAR USB_AUDIO_AS_GENERAL = 0x01;
inline constexpr UCHAR USB_AUDIO_AS_FORMAT_TYPE = 0x02;
inline constexpr UCHAR USB_AUDIO_FORMAT_TYPE_I = 0x01;

// Class-specific endpoint descriptor subtype; its bmAttributes bits.
inline constexpr UCHAR USB_AUDIO_EP_GENERAL = 0x01;
inline constexpr UCHAR USB_AUDIO_EP_SAMPLING_FREQUENCY = 0x01;
inline constexpr UCHAR USB_AUDIO_EP_PITCH = 0x02;
inline constexpr UCHAR USB_AUDIO_EP_MAX_PACKETS_ONLY = 0x80;

// Class requests (bRequest).
inline constexpr UCHAR USB_AUDIO_SET_CUR = 0x01;
inline constexpr UCHAR USB_AUDIO_GET_CUR = 0x81;
inline constexpr UCHAR USB_AUDIO_GET_MIN = 0x82;
inline constexpr UCHAR USB_AUDIO_GET_MAX = 0x83;
inline constexpr UCHAR USB_AUDIO_GET_RES = 0x84;

// bmRequestType of class requests: set and get, to an interface (or entity) and to an endpoint.
inline constexpr UCHAR USB_AUDIO_REQUEST_SET_INTERFACE = 0x21;
inline constexpr UCHAR USB_AUDIO_REQUEST_GET_INTERFACE = 0xA1;
inline constexpr UCHAR USB_AUDIO_REQUEST_SET_ENDPOINT = 0x22;
inline constexpr UCHAR USB_AUDIO_REQUEST_GET_ENDPOINT = 0xA2;

// wValue of the sampling-frequency control: the endpoint control of class 1 (3 bytes), the clock
// source control of class 2 (4 bytes, wIndex = clock id x 256).
inline constexpr USHORT USB_AUDIO_SAMPLING_FREQ_CONTROL = 0x0100;
inline constexpr USHORT USB_AUDIO2_CS_SAM_FREQ_CONTROL = 0x0100;
