// The channel counts that the interface selection gives particular devices: the bulk platform table (defaults,
// retry values and retry limits) and the forced settings, whatever is stored. Device data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/DeviceNames.h"

// Rows are filled by position, so the tables below depend on the order of these fields: swapping
// two of the one-byte counts still compiles and silently changes what a device gets, while a rate
// such as 44100 in a one-byte place is refused as narrowing.
struct BulkChannelRow {
  // The bus speed at which a row's channel counts serve as defaults. Never does not make a row
  // empty: X34 still carries retry values and limits.
  enum class Defaults : std::uint8_t { AtHighSpeed, AtAnySpeed, Never };

  KnownDevice device;
  std::uint8_t inputs;
  std::uint8_t outputs;
  Defaults defaults;
  std::uint32_t retryRate;  // 0: the rate the failed search left
  // Both tables use resolutions for which bytesPerSampleFromBits gives a size: 16, 24 and 32 bits
  // take 2, 3 and 4 bytes. A value such as 18 would give 0.
  std::uint8_t retryResolution;
  // Kept apart from inputs and outputs because the limits can differ either way: X19 lists 16 and
  // 16 but is limited to 8 and 8, S07 lists 4 and 4 but has limits of 8 and 8.
  std::uint8_t limitIn;
  std::uint8_t limitOut;
};

// The channel counts depend on the bus speed; resolution and rate have one value for both speeds.
struct ForcedChannelRow {
  KnownDevice device;
  std::uint8_t inputsHigh;
  std::uint8_t outputsHigh;
  // At 48000 Hz, 16 channels of 24 bits need 16 * 3 * 48 = 2304 bytes per millisecond, more than
  // the 1023 bytes of a full-speed isochronous packet; 2 channels need 288.
  std::uint8_t inputsFull;
  std::uint8_t outputsFull;
  std::uint8_t resolution;
  std::uint32_t rate;  // 0: unchanged
};

namespace ChannelTables {

using namespace DeviceKeys;
constexpr auto kHs = BulkChannelRow::Defaults::AtHighSpeed;

// No key stands twice here or in kForcedRows as well. In the kHs rows the retry limits repeat the
// channel counts.
inline constexpr BulkChannelRow kBulkRows[] = {{V01, 16, 16, kHs, 44100, 24, 16, 16},
                                               {V02, 2, 16, kHs, 44100, 24, 2, 16},
                                               {V03, 6, 6, kHs, 44100, 24, 6, 6},
                                               {V04, 16, 16, kHs, 96000, 24, 16, 16},
                                               {V05, 16, 16, kHs, 44100, 24, 16, 16},
                                               {V06, 8, 10, kHs, 44100, 24, 8, 10},
                                               {V07, 10, 10, kHs, 44100, 24, 10, 10},
                                               {V08, 10, 10, kHs, 44100, 24, 10, 10},
                                               {V09, 8, 8, kHs, 44100, 24, 8, 8},
                                               {V10, 8, 8, kHs, 48000, 24, 8, 8},
                                               {V11, 16, 2, kHs, 44100, 24, 16, 2},
                                               {V12, 2, 2, kHs, 44100, 24, 2, 2},
                                               {V13, 8, 16, kHs, 44100, 24, 8, 16},
                                               {P01, 2, 2, kHs, 44100, 24, 2, 2},
                                               {X01, 16, 8, kHs, 44100, 24, 16, 8},
                                               {X02, 8, 6, kHs, 44100, 24, 8, 6},
                                               {X03, 4, 4, kHs, 44100, 24, 4, 4},
                                               {X04, 6, 6, kHs, 44100, 24, 6, 6},
                                               {X05, 16, 8, kHs, 44100, 24, 16, 8},
                                               {S01, 4, 4, kHs, 96000, 24, 4, 4},
                                               {S02, 6, 6, kHs, 44100, 24, 6, 6},
                                               {S03, 6, 4, kHs, 44100, 24, 6, 4},
                                               {S04, 6, 4, kHs, 44100, 24, 6, 4},
                                               {S05, 6, 4, kHs, 44100, 24, 6, 4},
                                               {S06, 2, 10, kHs, 44100, 24, 2, 10},
                                               {X19, 16, 16, BulkChannelRow::Defaults::AtAnySpeed, 48000, 24, 8, 8},
                                               {X20, 16, 16, BulkChannelRow::Defaults::AtAnySpeed, 44100, 24, 8, 8},
                                               {X34, 2, 4, BulkChannelRow::Defaults::Never, 44100, 32, 2, 4},
                                               {S07, 4, 4, BulkChannelRow::Defaults::Never, 44100, 16, 8, 8},
                                               {X44, 2, 4, BulkChannelRow::Defaults::Never, 0, 16, 8, 8}};

// The 32-bit rows keep their counts at both speeds. The 24-bit rows have 2 and 2 at full speed,
// except X33, which is also the one row that sets a rate.
inline constexpr ForcedChannelRow kForcedRows[] = {
    {T07, 2, 2, 2, 2, 24, 0},         {T08, 2, 2, 2, 2, 24, 0},  {T09, 4, 4, 2, 2, 24, 0},
    {T10, 4, 4, 2, 2, 24, 0},         {X07, 4, 4, 2, 2, 24, 0},  {X08, 4, 4, 2, 2, 24, 0},
    {X09, 4, 4, 2, 2, 24, 0},         {X41, 4, 4, 2, 2, 24, 0},  {V15, 6, 4, 2, 2, 24, 0},
    {T04, 6, 4, 2, 2, 24, 0},         {V16, 6, 4, 2, 2, 24, 0},  {V17, 6, 4, 2, 2, 24, 0},
    {V18, 4, 4, 4, 4, 32, 0},         {V19, 4, 4, 4, 4, 32, 0},  {V20, 4, 4, 4, 4, 32, 0},
    {P02, 4, 4, 4, 4, 32, 0},         {P03, 4, 4, 4, 4, 32, 0},  {P04, 4, 4, 4, 4, 32, 0},
    {P05, 4, 4, 4, 4, 32, 0},         {P06, 4, 4, 4, 4, 32, 0},  {P07, 4, 4, 4, 4, 32, 0},
    {P08, 4, 2, 4, 2, 32, 0},         {V21, 8, 8, 8, 8, 32, 0},  {V22, 16, 16, 16, 16, 32, 0},
    {V23, 10, 10, 10, 10, 32, 0},     {V24, 2, 2, 2, 2, 32, 0},  {V25, 2, 2, 2, 2, 32, 0},
    {P09, 2, 2, 2, 2, 32, 0},         {P10, 2, 2, 2, 2, 32, 0},  {P11, 2, 2, 2, 2, 32, 0},
    {P12, 2, 2, 2, 2, 32, 0},         {P13, 2, 2, 2, 2, 32, 0},  {P14, 2, 2, 2, 2, 32, 0},
    {P15, 2, 2, 2, 2, 32, 0},         {P16, 2, 2, 2, 2, 32, 0},  {P17, 2, 2, 2, 2, 32, 0},
    {V26, 2, 2, 2, 2, 24, 0},         {V27, 2, 2, 2, 2, 24, 0},  {V28, 8, 8, 2, 2, 24, 0},
    {X42, 8, 8, 2, 2, 24, 0},         {V29, 6, 6, 2, 2, 24, 0},  {V30, 2, 2, 2, 2, 24, 0},
    {X43, 4, 4, 2, 2, 24, 0},         {X10, 2, 2, 2, 2, 24, 0},  {X11, 6, 4, 2, 2, 24, 0},
    {X12, 10, 4, 2, 2, 24, 0},        {T01, 16, 4, 2, 2, 24, 0}, {T02, 16, 4, 2, 2, 24, 0},
    {T05, 16, 4, 2, 2, 24, 0},        {T06, 16, 2, 2, 2, 24, 0}, {T03, 2, 4, 2, 2, 24, 0},
    {X33, 10, 10, 10, 10, 24, 48000}, {X35, 2, 2, 2, 2, 32, 0},  {X36, 2, 2, 2, 2, 32, 0},
    {X37, 6, 6, 6, 6, 32, 0}};

// Takes the array by reference, so its length is deduced and one search serves both row types. The
// result points into that array and is valid only as long as it; the two tables here last for the
// whole program.
template <typename Row, std::size_t N>
const Row* rowFor(const Row (&rows)[N], DeviceIdentity identity) {
  for (const Row& row : rows) {
    // The release is not compared, so a row covers every release of its device. The first match
    // wins: a row for X54, which matches by vendor alone, would hide later rows of that vendor.
    if (identity.is(row.device)) {
      return &row;
    }
  }
  // Null is the normal answer for an unlisted device, so test the result before reading a row.
  return nullptr;
}

}  // namespace ChannelTables
