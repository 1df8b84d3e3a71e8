// The portable isochronous converters: the reference that every other set matches, and the fallback.
#pragma once

#include "codecs/IsoCodecs.h"

std::uint32_t usbDecode16MonoToStereoPortable(const IsoCodecArgs* args);
std::uint32_t usbDecode16Portable(const IsoCodecArgs* args);
std::uint32_t usbDecode24Expand2To4Portable(const IsoCodecArgs* args);
std::uint32_t usbDecode24Expand2To6Portable(const IsoCodecArgs* args);
std::uint32_t usbDecode24Expand4To6Portable(const IsoCodecArgs* args);
std::uint32_t usbDecode24_HLMPortable(const IsoCodecArgs* args);
std::uint32_t usbDecode24_HMLPortable(const IsoCodecArgs* args);
std::uint32_t usbDecode24Portable(const IsoCodecArgs* args);
std::uint32_t usbDecode32MsbPortable(const IsoCodecArgs* args);
std::uint32_t usbDecode32Portable(const IsoCodecArgs* args);
// Reorders each group of 8 samples, even positions first: 0 2 4 6 1 3 5 7. A short last group
// follows the same rule, so 5 samples come out as 0 2 4 1 3.
std::uint32_t usbEncode16Block4Portable(const IsoCodecArgs* args);
std::uint32_t usbEncode16Portable(const IsoCodecArgs* args);
// Exchanges the two channels of each stereo frame; an odd trailing sample is left out.
std::uint32_t usbEncode24STD_SwapPortable(const IsoCodecArgs* args);
std::uint32_t usbEncode24STDPortable(const IsoCodecArgs* args);
std::uint32_t usbEncode24_HLMPortable(const IsoCodecArgs* args);
// Packs four samples into 12 bytes per step and writes the remaining one to three singly.
std::uint32_t usbEncode24_HMLPortable(const IsoCodecArgs* args);
std::uint32_t usbEncode24Map4To2Portable(const IsoCodecArgs* args);
// Device channels take host channels 0, 1, 0, 1; host channels 2 and 3 are not sent.
std::uint32_t usbEncode24Map4To4Dup12Portable(const IsoCodecArgs* args);
// Host channels 2 and 3 go out ahead of 0 and 1: the pairs trade places, the order within a pair
// stays.
std::uint32_t usbEncode24Map4To4SwapPortable(const IsoCodecArgs* args);
std::uint32_t usbEncode24Map4To4Dup34Portable(const IsoCodecArgs* args);
// Sends the first two of six host words per frame and steps over the other four.
std::uint32_t usbEncode24Map6To2Portable(const IsoCodecArgs* args);
std::uint32_t usbEncode24Map6To4Portable(const IsoCodecArgs* args);
std::uint32_t usbEncode32MsbPortable(const IsoCodecArgs* args);
std::uint32_t usbEncode32Portable(const IsoCodecArgs* args);
