// The SSSE3 isochronous converters: the 24-bit unpack and pack and the byte swap are one byte shuffle each.
#include <tmmintrin.h>

#include "IsoVectorConverters.h"

namespace {

// A byte shuffle whose byte i is taken from byte kIndex[i], or is zero where kIndex[i] is negative.
template <std::array<std::int8_t, 16> kIndex>
__m128i shuffleBytes(__m128i x) {
  static constexpr std::array<std::int8_t, 16> kMask = kIndex;
  return _mm_shuffle_epi8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kMask.data())));
}

template <class Order>
constexpr std::array<std::int8_t, 16> unpackIndex() {
  std::array<std::int8_t, 16> index{};
  for (int sample = 0; sample < 4; ++sample) {
    index[4 * sample] = -1;
    for (int hostByte = 1; hostByte <= 3; ++hostByte) {
      index[4 * sample + hostByte] = static_cast<std::int8_t>(3 * sample + Order::kPosition[hostByte - 1]);
    }
  }
  return index;
}

template <class Order>
constexpr std::array<std::int8_t, 16> packIndex() {
  std::array<std::int8_t, 16> index{};
  index.fill(-1);
  for (int sample = 0; sample < 4; ++sample) {
    for (int hostByte = 1; hostByte <= 3; ++hostByte) {
      index[3 * sample + Order::kPosition[hostByte - 1]] = static_cast<std::int8_t>(4 * sample + hostByte);
    }
  }
  return index;
}

// Bytes 2, 3 of host word w to 16-bit position kPosition[w] of the result; the other positions zero.
template <std::array<int, 4> kPosition>
constexpr std::array<std::int8_t, 16> top16Index() {
  std::array<std::int8_t, 16> index{};
  index.fill(-1);
  for (int word = 0; word < 4; ++word) {
    index[2 * kPosition[word]] = static_cast<std::int8_t>(4 * word + 2);
    index[2 * kPosition[word] + 1] = static_cast<std::int8_t>(4 * word + 3);
  }
  return index;
}

// Positions of host words 0..3 and 4..7: in order, and the even words first.
constexpr std::array<int, 4> kInOrderLow = {0, 1, 2, 3};
constexpr std::array<int, 4> kInOrderHigh = {4, 5, 6, 7};
constexpr std::array<int, 4> kEvenFirstLow = {0, 4, 1, 5};
constexpr std::array<int, 4> kEvenFirstHigh = {2, 6, 3, 7};

constexpr std::array<std::int8_t, 16> kByteSwapIndex = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};

struct Ssse3 {
  template <class Order>
  static __m128i unpack24(__m128i x) {
    return shuffleBytes<unpackIndex<Order>()>(x);
  }
  template <class Order>
  static __m128i pack24(__m128i w) {
    return shuffleBytes<packIndex<Order>()>(w);
  }
  static __m128i top16(__m128i a, __m128i b) {
    return _mm_or_si128(shuffleBytes<top16Index<kInOrderLow>()>(a), shuffleBytes<top16Index<kInOrderHigh>()>(b));
  }
  // Host words 0..7 (a, then b) to the positions 0, 4, 1, 5 and 2, 6, 3, 7: the even words first.
  static __m128i evenThenOdd16(__m128i a, __m128i b) {
    return _mm_or_si128(shuffleBytes<top16Index<kEvenFirstLow>()>(a), shuffleBytes<top16Index<kEvenFirstHigh>()>(b));
  }
  static __m128i byteSwap32(__m128i x) { return shuffleBytes<kByteSwapIndex>(x); }
};

}  // namespace

const IsoCodecSet& ssse3IsoCodecs() {
  return IsoVector<Ssse3>::kSet;
}
