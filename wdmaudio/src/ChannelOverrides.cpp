/*
 * Replaces the channel counts in a set of configuration words for the devices listed by vendor and
 * product ID.
 */
#include "wdmaudio/ChannelOverrides.h"

#include "devices/Vendor.h"

namespace {

struct ChannelOverride {
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::uint32_t inChannels;
  std::uint32_t outChannels;
};

constexpr ChannelOverride kOverrides[] = {
    {vendorId(Vendor::Varnel), 0x2101, 4, 4},     {vendorId(Vendor::Varnel), 0x2102, 4, 4},
    {vendorId(Vendor::Pikard), 0x2201, 4, 4},     {vendorId(Vendor::Pikard), 0x2202, 4, 4},
    {vendorId(Vendor::Pikard), 0x2203, 4, 4},     {vendorId(Vendor::Pikard), 0x2204, 4, 4},
    {vendorId(Vendor::Pikard), 0x2205, 4, 4},     {vendorId(Vendor::Pikard), 0x2206, 4, 4},
    {vendorId(Vendor::Pikard), 0x2207, 4, 2},     {vendorId(Vendor::Solberg), 0x2301, 4, 4},
    {vendorId(Vendor::Solberg), 0x2302, 6, 6},    {vendorId(Vendor::Varnel), 0x2103, 4, 4},
    {vendorId(Vendor::Varnel), 0x2104, 10, 10},   {vendorId(Vendor::Wellmark), 0x2401, 16, 16},
    {vendorId(Vendor::Wellmark), 0x2402, 16, 16},
};
static_assert(sizeof(kOverrides) / sizeof(kOverrides[0]) == 15);

}  // namespace

// Word 1 takes the input count and word 2 the output count, so words must hold at least three
// entries. Pikard 0x2207, for example, ends with 4 in and 2 out. The other words stay as they are,
// and a device without a row keeps its own counts.
void applyChannelOverrides(std::uint32_t vendorId, std::uint32_t productId, std::uint32_t* words) {
  for (const ChannelOverride& row : kOverrides) {
    if (row.vendorId == vendorId && row.productId == productId) {
      words[1] = row.inChannels;
      words[2] = row.outChannels;
      return;
    }
  }
}
