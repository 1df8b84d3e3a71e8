// Kernel streaming data formats: the format a pin is opened with, the ranges a pin offers, and the wave formats
// that follow an audio format. Every record has the same layout in both widths.
#pragma once

#include "nt/Guid.h"
#include "platform/Layout.h"
#include "platform/WinTypes.h"

// The head of every format and range. FormatSize counts the whole record, the head and what follows it.
struct alignas(8) KSDATAFORMAT {
  ULONG FormatSize;
  ULONG Flags;
  ULONG SampleSize;
  ULONG Reserved;
  GUID MajorFormat;
  GUID SubFormat;
  GUID Specifier;
};
using PKSDATAFORMAT = KSDATAFORMAT*;
using KSDATARANGE = KSDATAFORMAT;
using PKSDATARANGE = KSDATARANGE*;
LAYOUT_SIZE(KSDATAFORMAT, 64);
LAYOUT_OFFSET(KSDATAFORMAT, MajorFormat, 16);
LAYOUT_OFFSET(KSDATAFORMAT, Specifier, 48);

struct KSDATARANGE_AUDIO {
  KSDATARANGE DataRange;
  ULONG MaximumChannels;
  ULONG MinimumBitsPerSample;
  ULONG MaximumBitsPerSample;
  ULONG MinimumSampleFrequency;
  ULONG MaximumSampleFrequency;
};
using PKSDATARANGE_AUDIO = KSDATARANGE_AUDIO*;
LAYOUT_SIZE(KSDATARANGE_AUDIO, 88);
LAYOUT_OFFSET(KSDATARANGE_AUDIO, MaximumChannels, 64);
LAYOUT_OFFSET(KSDATARANGE_AUDIO, MaximumSampleFrequency, 80);

struct KSDATARANGE_MUSIC {
  KSDATARANGE DataRange;
  GUID Technology;
  ULONG Channels;
  ULONG Notes;
  ULONG ChannelMask;
};
using PKSDATARANGE_MUSIC = KSDATARANGE_MUSIC*;
LAYOUT_SIZE(KSDATARANGE_MUSIC, 96);
LAYOUT_OFFSET(KSDATARANGE_MUSIC, ChannelMask, 88);

inline constexpr WORD WAVE_FORMAT_PCM = 0x0001;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // the bytes that follow the record
};

struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  DWORD dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
using PWAVEFORMATEX = WAVEFORMATEX*;
using PWAVEFORMATEXTENSIBLE = WAVEFORMATEXTENSIBLE*;
LAYOUT_SIZE(WAVEFORMATEX, 18);
LAYOUT_OFFSET(WAVEFORMATEX, nBlockAlign, 12);
LAYOUT_SIZE(WAVEFORMATEXTENSIBLE, 40);
LAYOUT_OFFSET(WAVEFORMATEXTENSIBLE, dwChannelMask, 20);
LAYOUT_OFFSET(WAVEFORMATEXTENSIBLE, SubFormat, 24);

// A format with its wave format; the record a pin of an audio filter is opened with.
struct KSDATAFORMAT_WAVEFORMATEX {
  KSDATAFORMAT DataFormat;
  WAVEFORMATEX WaveFormatEx;
};
LAYOUT_OFFSET(KSDATAFORMAT_WAVEFORMATEX, WaveFormatEx, 64);
inline constexpr ULONG kKsWaveFormatExBytes = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
static_assert(kKsWaveFormatExBytes == 82);

struct KSDATAFORMAT_WAVEFORMATEXTENSIBLE {
  KSDATAFORMAT DataFormat;
  WAVEFORMATEXTENSIBLE WaveFormatExt;
};
LAYOUT_SIZE(KSDATAFORMAT_WAVEFORMATEXTENSIBLE, 104);

// An int, as the C enum is: a state outside the four is a value the stream receives and keeps.
enum KSSTATE : int { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };
using PKSSTATE = KSSTATE*;

enum KSPIN_DATAFLOW { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 };
enum KSPIN_COMMUNICATION {
  KSPIN_COMMUNICATION_NONE = 0,
  KSPIN_COMMUNICATION_SINK = 1,
  KSPIN_COMMUNICATION_SOURCE = 2,
  KSPIN_COMMUNICATION_BOTH = 3,
  KSPIN_COMMUNICATION_BRIDGE = 4,
};
