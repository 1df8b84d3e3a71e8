/*
 * Routes each public isochronous converter to one implementation set picked at run time. The
 * usbDecode and usbEncode functions index the set returned by chosen() with their IsoConverter
 * value and pass args through untouched. Until selectIsoCodecs has stored a pick, chosen() answers
 * with a fixed default, so a converter also works before selection. The name table, the portable
 * set and the enumeration are tied by position alone and must change together.
 */
#include "codecs/IsoCodecSets.h"

#include "PortableIsoCodecs.h"

namespace {
// Indexed by IsoConverter value. A missing name would still compile and leave a null pointer at
// the end, and a swapped pair would mislabel both converters.
constexpr const char* kNames[IsoConverter::kCount] = {
    "usbDecode16",
    "usbDecode16MonoToStereo",
    "usbDecode24",
    "usbDecode24_HLM",
    "usbDecode24_HML",
    "usbDecode24Expand2To4",
    "usbDecode24Expand2To6",
    "usbDecode24Expand4To6",
    "usbDecode32Msb",
    "usbDecode32",
    "usbEncode16",
    "usbEncode16Block4",
    "usbEncode24STD",
    "usbEncode24STD_Swap",
    "usbEncode24_HLM",
    "usbEncode24_HML",
    "usbEncode24Map4To2",
    "usbEncode24Map4To4Dup12",
    "usbEncode24Map4To4Swap",
    "usbEncode24Map4To4Dup34",
    "usbEncode24Map6To2",
    "usbEncode24Map6To4",
    "usbEncode32Msb",
    "usbEncode32",
};
// The set the names below run once selectIsoCodecs chose one, written before any device exists and read
// without a lock afterwards.
constinit const IsoCodecSet* spChosen = nullptr;

// SSE2 belongs to the x86-64 baseline, so that default needs no CPU check. Elsewhere
// selectIsoCodecs leaves spChosen null and the portable set is used throughout.
const IsoCodecSet& chosen() {
  if (spChosen != nullptr) {
    return *spChosen;
  }
#if defined(__x86_64__)
  return sse2IsoCodecs();
#else
  return portableIsoCodecs();
#endif
}

}  // namespace

const IsoCodecSet& portableIsoCodecs() {
  // Slot i must hold the converter whose IsoConverter value is i. The functions share one
  // signature, so the compiler would accept two swapped entries.
  static constexpr IsoCodecSet kSet = {
      usbDecode16Portable,
      usbDecode16MonoToStereoPortable,
      usbDecode24Portable,
      usbDecode24_HLMPortable,
      usbDecode24_HMLPortable,
      usbDecode24Expand2To4Portable,
      usbDecode24Expand2To6Portable,
      usbDecode24Expand4To6Portable,
      usbDecode32MsbPortable,
      usbDecode32Portable,
      usbEncode16Portable,
      usbEncode16Block4Portable,
      usbEncode24STDPortable,
      usbEncode24STD_SwapPortable,
      usbEncode24_HLMPortable,
      usbEncode24_HMLPortable,
      usbEncode24Map4To2Portable,
      usbEncode24Map4To4Dup12Portable,
      usbEncode24Map4To4SwapPortable,
      usbEncode24Map4To4Dup34Portable,
      usbEncode24Map6To2Portable,
      usbEncode24Map6To4Portable,
      usbEncode32MsbPortable,
      usbEncode32Portable,
  };
  return kSet;
}

// An out-of-range number gives an empty string, never null. A negative value passed in turns into
// a huge unsigned one and ends there too.
const char* isoConverterName(unsigned converter) {
  return converter < IsoConverter::kCount ? kNames[converter] : "";
}

#if defined(__x86_64__)
// Keeps just the address of the returned set, so that set must live as long as converters are
// called. The flag must reflect the running CPU, since nothing here checks it again.
void selectIsoCodecs(bool ssse3) {
  spChosen = ssse3 ? &ssse3IsoCodecs() : &sse2IsoCodecs();
}
#else
void selectIsoCodecs(bool) {}
#endif

// The portable decoders take mCount in device bytes and return host words, not bytes: 4 bytes of
// 16-bit input with room for two words return 2.
std::uint32_t usbDecode16(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kDecode16](args);
}

std::uint32_t usbDecode16MonoToStereo(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kDecode16MonoToStereo](args);
}

std::uint32_t usbDecode24(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kDecode24](args);
}

std::uint32_t usbDecode24_HLM(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kDecode24_HLM](args);
}

std::uint32_t usbDecode24_HML(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kDecode24_HML](args);
}

// Output grows faster than input: in the portable set each 6-byte device frame fills 16 host
// bytes, and mCapacity has to allow for that.
std::uint32_t usbDecode24Expand2To4(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kDecode24Expand2To4](args);
}

std::uint32_t usbDecode24Expand2To6(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kDecode24Expand2To6](args);
}

std::uint32_t usbDecode24Expand4To6(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kDecode24Expand4To6](args);
}

std::uint32_t usbDecode32Msb(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kDecode32Msb](args);
}

std::uint32_t usbDecode32(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kDecode32](args);
}

// The portable encoders count the other way round: mCount is in samples and the result in device
// bytes, so 10 samples with enough room return 20.
std::uint32_t usbEncode16(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kEncode16](args);
}

std::uint32_t usbEncode16Block4(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kEncode16Block4](args);
}

std::uint32_t usbEncode24STD(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kEncode24STD](args);
}

std::uint32_t usbEncode24STD_Swap(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kEncode24STD_Swap](args);
}

std::uint32_t usbEncode24_HLM(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kEncode24_HLM](args);
}

std::uint32_t usbEncode24_HML(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kEncode24_HML](args);
}

// In the portable set mCount counts device samples here, not host words: 6 means 3 frames, which
// read 12 host words and write 18 bytes.
std::uint32_t usbEncode24Map4To2(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kEncode24Map4To2](args);
}

std::uint32_t usbEncode24Map4To4Dup12(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kEncode24Map4To4Dup12](args);
}

std::uint32_t usbEncode24Map4To4Swap(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kEncode24Map4To4Swap](args);
}

std::uint32_t usbEncode24Map4To4Dup34(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kEncode24Map4To4Dup34](args);
}

std::uint32_t usbEncode24Map6To2(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kEncode24Map6To2](args);
}

std::uint32_t usbEncode24Map6To4(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kEncode24Map6To4](args);
}

std::uint32_t usbEncode32Msb(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kEncode32Msb](args);
}

std::uint32_t usbEncode32(const IsoCodecArgs* args) {
  return chosen()[IsoConverter::kEncode32](args);
}
