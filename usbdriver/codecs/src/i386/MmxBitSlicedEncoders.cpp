// MMX/SSE encoders. Per half and per significant byte of the host word (bits 31..24, 23..16, 15..8),
// one vector whose byte k is that byte of the half's device channel k (0 where there is none). Each
// vector gives 8 lane bytes: a byte-mask extraction of the top bits is the next lane byte, and a
// one-bit shift of every 16-bit element brings the next bit to the top of every byte. Each lane byte
// is stored as it comes: packing four into one 32-bit store costs more than the three stores it saves.
//
// The vectors are gathered either by inserting the byte pairs of the host words as 16-bit words and
// packing them apart, or by unpacking whole host words into bytes and then words (a transposition of
// device channels 0..7), with the two extra device channels of the 10-channel layouts inserted as
// words.

#include <cstring>
#include <utility>

#include "MmxBitSlicedCodecs.h"
#include "MmxVectors.h"
#include "codecs/BitSlicedFrame.h"
#include "codecs/DmaCodecPrologue.h"

namespace {

using namespace bitsliced;
using namespace mmx;

inline constexpr ULONG kGroups = 3;
inline constexpr ULONG kHostWordBytes = sizeof(ULONG);

// Channel layouts. kChannel9Host: the host channel of device channel 9 in the delayed layouts, whose
// device channel 8 takes kDelayedHost of the previous frame.
template <ULONG Channels>
struct DirectLayout {
  static constexpr ULONG kHostChannels = Channels;
  static constexpr bool kDelayed = false;
  static constexpr ULONG kDelayedHost = 0;
  static constexpr ULONG kChannel9Host = 0;
};

template <ULONG Mode>
struct OutputModeLayout {
  static constexpr ULONG kHostChannels = 8;
  static constexpr bool kDelayed = true;
  static constexpr ULONG kDelayedHost = 2 * Mode + 1;
  static constexpr ULONG kChannel9Host = 2 * Mode;
};

struct OrvistaLayout {
  static constexpr ULONG kHostChannels = 10;
  static constexpr bool kDelayed = true;
  static constexpr ULONG kDelayedHost = 9;
  static constexpr ULONG kChannel9Host = 8;
};

enum class Gather { kInsert, kTranspose };

// The 24 lane bytes of a half from its three byte vectors, lane 8g + i from round i of vector g.
inline void storeLaneBytes(__m64 (&groups)[kGroups], BYTE* lanes) {
  for (ULONG g = 0; g < kGroups; ++g) {
    for (ULONG lane = 0; lane < 8; ++lane) {
      lanes[8 * g + lane] = static_cast<BYTE>(_mm_movemask_pi8(groups[g]));
      groups[g] = shiftLeftOneBit(groups[g]);
    }
  }
}

// Word K % 4 of the pair vectors of half channels 4 (K / 4) .. : bytes 2, 3 of the host word into
// upper, bytes 0, 1 into lower.
template <ULONG Channels, ULONG Half, ULONG K>
inline void insertChannel(const BYTE* frame, __m64 (&upper)[2], __m64 (&lower)[2]) {
  if constexpr (K < Channels / 2) {
    const BYTE* word = frame + kHostWordBytes * (2 * K + Half);
    upper[K / 4] = _mm_insert_pi16(upper[K / 4], load16(word + 2), K % 4);
    lower[K / 4] = _mm_insert_pi16(lower[K / 4], load16(word), K % 4);
  }
}

template <ULONG Channels, ULONG Half, ULONG... K>
inline void gatherByInsert(const BYTE* frame, __m64 (&groups)[kGroups], std::integer_sequence<ULONG, K...>) {
  __m64 upper[2] = {_mm_setzero_si64(), _mm_setzero_si64()};
  __m64 lower[2] = {_mm_setzero_si64(), _mm_setzero_si64()};
  (insertChannel<Channels, Half, K>(frame, upper, lower), ...);
  groups[0] = _mm_packs_pu16(highBytes(upper[0]), highBytes(upper[1]));
  groups[1] = _mm_packs_pu16(lowBytes(upper[0]), lowBytes(upper[1]));
  groups[2] = _mm_packs_pu16(highBytes(lower[0]), highBytes(lower[1]));
}

// Device channels 0..7 from host channels 0..7 (6: channels 6 and 7 absent).
template <ULONG HostChannels>
inline void gatherByTransposition(const BYTE* frame, __m64 (&halfA)[kGroups], __m64 (&halfB)[kGroups]) {
  static_assert(HostChannels == 6 || HostChannels >= 8);
  const __m64 zero = _mm_setzero_si64();
  const __m64 channels01 = load64(frame);
  const __m64 channels23 = load64(frame + 8);
  const __m64 channels45 = load64(frame + 16);
  const __m64 channels67 = HostChannels >= 8 ? load64(frame + 24) : zero;
  // Bytes 0..3 of two channels, interleaved.
  const __m64 channels02 = _mm_unpacklo_pi8(channels01, channels23);
  const __m64 channels13 = _mm_unpackhi_pi8(channels01, channels23);
  const __m64 channels46 = _mm_unpacklo_pi8(channels45, channels67);
  const __m64 channels57 = _mm_unpackhi_pi8(channels45, channels67);
  // Byte 0 of four channels, then byte 1 (low); byte 2, then byte 3 (high).
  const __m64 evenLow = _mm_unpacklo_pi16(channels02, channels46);
  const __m64 evenHigh = _mm_unpackhi_pi16(channels02, channels46);
  const __m64 oddLow = _mm_unpacklo_pi16(channels13, channels57);
  const __m64 oddHigh = _mm_unpackhi_pi16(channels13, channels57);
  halfA[0] = _mm_srli_si64(evenHigh, 32);
  halfA[1] = _mm_unpacklo_pi32(evenHigh, zero);
  halfA[2] = _mm_srli_si64(evenLow, 32);
  halfB[0] = _mm_srli_si64(oddHigh, 32);
  halfB[1] = _mm_unpacklo_pi32(oddHigh, zero);
  halfB[2] = _mm_srli_si64(oddLow, 32);
}

// The bytes of sample as byte 4 (device channel 8 or 9) of a half's vectors.
inline void insertFifthChannel(__m64 (&groups)[kGroups], ULONG sample) {
  groups[0] = _mm_insert_pi16(groups[0], static_cast<int>(sample >> 24), 2);
  groups[1] = _mm_insert_pi16(groups[1], static_cast<int>((sample >> 16) & 0xFF), 2);
  groups[2] = _mm_insert_pi16(groups[2], static_cast<int>((sample >> 8) & 0xFF), 2);
}

template <class Layout, Gather Method>
inline void encodeFrame(const BYTE* frame, ULONG held, BYTE* out) {
  __m64 halfA[kGroups];
  __m64 halfB[kGroups];
  if constexpr (Method == Gather::kInsert) {
    static_assert(!Layout::kDelayed);
    gatherByInsert<Layout::kHostChannels, 0>(frame, halfA, std::make_integer_sequence<ULONG, 8>());
    gatherByInsert<Layout::kHostChannels, 1>(frame, halfB, std::make_integer_sequence<ULONG, 8>());
  } else {
    gatherByTransposition<Layout::kHostChannels>(frame, halfA, halfB);
    if constexpr (Layout::kDelayed) {
      ULONG channel9;
      std::memcpy(&channel9, frame + kHostWordBytes * Layout::kChannel9Host, sizeof(channel9));
      insertFifthChannel(halfA, held);
      insertFifthChannel(halfB, channel9);
    }
  }
  storeLaneBytes(halfA, out);
  storeLaneBytes(halfB, out + kOutputHalfBytes);
}

template <class Layout, class Form, Gather Method>
ULONG encodeFrames(DmaCodecArgs* args) {
  constexpr ULONG kCount = Form::kFrames * Layout::kHostChannels * kHostWordBytes;
  DmaCodecBuffers buffers;
  if (!takeEncoderBuffers<Form>(args, buffers)) {
    return kCount;
  }
  const BYTE* in = buffers.in;
  BYTE* out = buffers.out;
  constexpr ULONG kHostFrameBytes = Layout::kHostChannels * kHostWordBytes;
  ULONG held = Layout::kDelayed ? *args->mpCarry : 0;
  for (ULONG frame = 0; frame < Form::kFrames; ++frame) {
    const BYTE* hostFrame = in + frame * kHostFrameBytes;
    encodeFrame<Layout, Method>(hostFrame, held, out + Form::frameOffset(frame));
    if constexpr (Layout::kDelayed) {
      std::memcpy(&held, hostFrame + kHostWordBytes * Layout::kDelayedHost, sizeof(held));
    }
  }
  if constexpr (Layout::kDelayed) {
    *args->mpCarry = held;
  }
  _mm_empty();
  return kCount;
}

}  // namespace

ULONG dmaEncode02To16From32Bit_MMX(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<2>, BlockForm, Gather::kInsert>(args);
}
ULONG dmaEncode04To16From32Bit_MMX(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<4>, BlockForm, Gather::kInsert>(args);
}
ULONG dmaEncode06To16From32Bit_MMX(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<6>, BlockForm, Gather::kInsert>(args);
}
ULONG dmaEncode08To16From32Bit_MMX(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<8>, BlockForm, Gather::kTranspose>(args);
}
ULONG dmaEncode06To16From32BitInt_MMX(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<6>, InterruptForm, Gather::kTranspose>(args);
}
ULONG dmaEncode08To16From32BitInt_MMX(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<8>, InterruptForm, Gather::kTranspose>(args);
}
ULONG dmaEncode10To16From32BitInt_MMX(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<10>, InterruptForm, Gather::kInsert>(args);
}
ULONG dmaEncode16To16From32BitInt_MMX(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<16>, InterruptForm, Gather::kInsert>(args);
}
ULONG dmaEncode10To16From32Bit_MMX(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<10>, BlockForm, Gather::kInsert>(args);
}
ULONG dmaEncode12To16From32Bit_MMX(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<12>, BlockForm, Gather::kInsert>(args);
}
ULONG dmaEncode14To16From32Bit_MMX(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<14>, BlockForm, Gather::kInsert>(args);
}
ULONG dmaEncode16To16From32Bit_MMX(DmaCodecArgs* args) {
  return encodeFrames<DirectLayout<16>, BlockForm, Gather::kInsert>(args);
}
ULONG dmaEncode08To16From32BitMode0_MMX(DmaCodecArgs* args) {
  return encodeFrames<OutputModeLayout<0>, BlockForm, Gather::kTranspose>(args);
}
ULONG dmaEncode08To16From32BitMode1_MMX(DmaCodecArgs* args) {
  return encodeFrames<OutputModeLayout<1>, BlockForm, Gather::kTranspose>(args);
}
ULONG dmaEncode08To16From32BitMode2_MMX(DmaCodecArgs* args) {
  return encodeFrames<OutputModeLayout<2>, BlockForm, Gather::kTranspose>(args);
}
ULONG dmaEncode08To16From32BitMode3_MMX(DmaCodecArgs* args) {
  return encodeFrames<OutputModeLayout<3>, BlockForm, Gather::kTranspose>(args);
}
ULONG dmaEncode10To16From32BitOrvista_MMX(DmaCodecArgs* args) {
  return encodeFrames<OrvistaLayout, BlockForm, Gather::kTranspose>(args);
}
ULONG dmaEncode10To16From32BitOrvistaInt_MMX(DmaCodecArgs* args) {
  return encodeFrames<OrvistaLayout, InterruptForm, Gather::kTranspose>(args);
}
