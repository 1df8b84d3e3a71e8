/*
 * Checks the builder of select-configuration URBs and the walk over the interface records inside
 * them. A test finds interface descriptors in the fixture's configuration set, puts them in a list
 * closed by an empty entry and lets the builder allocate one pool block with a record per
 * interface. Each list entry then points at its record in that block. The tests compare the
 * records with the size macros, or damage them on purpose to see the walk refuse them. List
 * entries own nothing, so the set and the block must outlive their use.
 */
#include "usb/UsbdConfigurationRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hardware/DescriptorBuilder.h"
#include "nt/Pool.h"
#include "nt/PoolAccounting.h"
#include "usb/UsbdDescriptorParser.h"

namespace {

using hardware::DescriptorBuilder;

// The request is a pool block, so it goes back through ExFreePool and not through delete.
// unique_ptr skips the deleter for null, so a failed build can be held as well.
struct RequestDeleter {
  void operator()(URB* urb) const { ExFreePool(urb); }
};
using Request = std::unique_ptr<URB, RequestDeleter>;

class UsbdConfigurationRequest : public ::testing::Test {
 protected:
  // Interface 1 has its pipe only in alternate setting 1, so the pipe count shows which setting a
  // record was built from. Interface 2 covers a record without pipes.
  UsbdConfigurationRequest()
      : mBytes(DescriptorBuilder()
                   .interfaceDescriptor(0, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC)
                   .endpoint(0x81, USB_ENDPOINT_TYPE_BULK, 512, 0)
                   .endpoint(0x02, USB_ENDPOINT_TYPE_BULK, 512, 0)
                   .interfaceDescriptor(1, 0, USB_DEVICE_CLASS_AUDIO)
                   .interfaceDescriptor(1, 1, USB_DEVICE_CLASS_AUDIO)
                   .endpoint(0x83, USB_ENDPOINT_TYPE_ISOCHRONOUS, 196, 1)
                   .interfaceDescriptor(2, 0, USB_DEVICE_CLASS_HUMAN_INTERFACE)
                   .bytes()) {}

  PUSB_CONFIGURATION_DESCRIPTOR configuration() {
    return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(mBytes.data());
  }
  ULONG held() const { return static_cast<ULONG>(mBytes.size()); }
  // The result points into mBytes, so the vector must not be resized while a list uses it. The -1
  // arguments leave class, subclass and protocol open.
  PUSB_INTERFACE_DESCRIPTOR find(LONG number, LONG alternate) {
    return USBD_ParseConfigurationDescriptorEx(configuration(), configuration(), number, alternate, -1, -1, -1, held());
  }

  std::vector<BYTE> mBytes;
};

TEST_F(UsbdConfigurationRequest, LaysOutOneRecordPerInterfaceWithItsPipes) {
  USBD_INTERFACE_LIST_ENTRY list[] = {{find(0, 0), nullptr}, {find(1, 1), nullptr}, {find(2, 0), nullptr}, {}};
  const Request urb(USBD_CreateConfigurationRequestEx(configuration(), list, held()));
  ASSERT_NE(urb, nullptr);

  auto& request = urb->UrbSelectConfiguration;
  EXPECT_EQ(request.Hdr.Function, URB_FUNCTION_SELECT_CONFIGURATION);
  // Three interfaces with 2 + 1 + 0 = 3 pipes.
  EXPECT_EQ(request.Hdr.Length, GET_SELECT_CONFIGURATION_REQUEST_SIZE(3, 3));
  EXPECT_EQ(request.ConfigurationDescriptor, configuration());
  EXPECT_EQ(request.ConfigurationHandle, nullptr);

  struct Expected {
    UCHAR number;
    UCHAR alternate;
    ULONG pipes;
  };
  const Expected expected[] = {{0, 0, 2}, {1, 1, 1}, {2, 0, 0}};
  // Follows the records by their own Length. They have to lie back to back in list order, so this
  // pointer must meet each entry's Interface and end exactly at Hdr.Length.
  auto* record = reinterpret_cast<BYTE*>(&request.Interface);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(reinterpret_cast<BYTE*>(list[i].Interface), record);
    const USBD_INTERFACE_INFORMATION& information = *list[i].Interface;
    EXPECT_EQ(information.Length, GET_USBD_INTERFACE_SIZE(expected[i].pipes));
    EXPECT_EQ(information.InterfaceNumber, expected[i].number);
    EXPECT_EQ(information.AlternateSetting, expected[i].alternate);
    EXPECT_EQ(information.NumberOfPipes, expected[i].pipes);
    EXPECT_EQ(information.InterfaceHandle, nullptr);
    for (ULONG pipe = 0; pipe < information.NumberOfPipes; ++pipe) {
      EXPECT_EQ(information.Pipes[pipe].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
      EXPECT_EQ(information.Pipes[pipe].PipeHandle, nullptr);
    }
    record += information.Length;
  }
  EXPECT_EQ(record, reinterpret_cast<BYTE*>(urb.get()) + request.Hdr.Length);

  std::vector<PUSBD_INTERFACE_INFORMATION> visited;
  EXPECT_TRUE(usb::forEachInterfaceInformation(request, [&](USBD_INTERFACE_INFORMATION& information) {
    visited.push_back(&information);
    return true;
  }));
  EXPECT_EQ(visited, (std::vector{list[0].Interface, list[1].Interface, list[2].Interface}));
}

TEST_F(UsbdConfigurationRequest, TheRequestIsPoolOfTheCallingDriverAndNullWithoutMemory) {
  USBD_INTERFACE_LIST_ENTRY list[] = {{find(0, 0), nullptr}, {}};
  const nt::DriverId driver = nt::registerDriver("usbd request test", nullptr);
  {
    nt::DriverScope scope(driver);
    // Declared after the scope and so freed before it ends; the usage read after the block shows
    // that nothing is left charged to the driver.
    const Request urb(USBD_CreateConfigurationRequestEx(configuration(), list, held()));
    ASSERT_NE(urb, nullptr);
    EXPECT_EQ(nt::poolUsage(driver).blocks, 1u);
    EXPECT_EQ(nt::poolUsage(driver).bytes, GET_SELECT_CONFIGURATION_REQUEST_SIZE(1, 2));
  }
  EXPECT_EQ(nt::poolUsage(driver).blocks, 0u);
  nt::unregisterDriver(driver);

  nt::failNextPoolAllocations(1);
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration(), list, held()), nullptr);
}

TEST_F(UsbdConfigurationRequest, TheSizesAreThoseOfTheRecordsInEveryWidth) {
  // The structure already contains one interface record with one pipe. A request without pipes is
  // therefore one pipe record smaller, and two interfaces with three pipes add one empty interface
  // record and two pipes.
  EXPECT_EQ(GET_SELECT_CONFIGURATION_REQUEST_SIZE(1, 0),
            sizeof(_URB_SELECT_CONFIGURATION) - sizeof(USBD_PIPE_INFORMATION));
  EXPECT_EQ(GET_SELECT_CONFIGURATION_REQUEST_SIZE(2, 3),
            sizeof(_URB_SELECT_CONFIGURATION) + GET_USBD_INTERFACE_SIZE(0) + 2 * sizeof(USBD_PIPE_INFORMATION));
  EXPECT_EQ(GET_SELECT_INTERFACE_REQUEST_SIZE(4), sizeof(_URB_SELECT_INTERFACE) + 3 * sizeof(USBD_PIPE_INFORMATION));
  if (layout::is32Bit) {
    // Written out for 32 bits: 60 bytes include the first interface and pipe, two more interfaces
    // take 16 each and two more pipes 20 each, 132 in all.
    EXPECT_EQ(GET_SELECT_CONFIGURATION_REQUEST_SIZE(3, 3), 60u + 2 * 16 + 2 * 20);
  }
}

TEST_F(UsbdConfigurationRequest, RefusesEntriesOutsideTheBytesHeldAndEmptyOrOversizedLists) {
  USBD_INTERFACE_LIST_ENTRY empty[] = {{}};
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration(), empty, held()), nullptr);
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration(), nullptr, held()), nullptr);

  USBD_INTERFACE_LIST_ENTRY last[] = {{find(2, 0), nullptr}, {}};
  const auto lastOffset = static_cast<ULONG>(reinterpret_cast<BYTE*>(last[0].InterfaceDescriptor) - mBytes.data());
  // Holds 8 of the descriptor's 9 bytes, so its end is cut off. The next call does not even hold
  // the 9-byte configuration header.
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration(), last, lastOffset + 8), nullptr);
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration(), last, 8), nullptr);
  // Now all bytes are held, but the set declares its end where the descriptor starts. Both limits
  // apply, and the smaller one decides.
  configuration()->wTotalLength = static_cast<USHORT>(lastOffset);
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration(), last, held()), nullptr);

  std::vector<BYTE> other = mBytes;
  // The copy has the same descriptor at the same offset, and 9 is within the shortened total
  // length, so it is refused for lying in another block.
  USBD_INTERFACE_LIST_ENTRY foreign[] = {{reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(other.data() + 9), nullptr}, {}};
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration(), foreign, held()), nullptr);

  DescriptorBuilder wide;
  // 20 * 255 = 5100 pipes of at least 20 bytes come to 102000 bytes, more than the 16-bit
  // Hdr.Length can express (65535).
  for (UCHAR number = 0; number < 20; ++number) {
    wide.interfaceDescriptor(number, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC).numEndpoints(255);
  }
  std::vector<BYTE> wideBytes = wide.bytes();
  auto* wideConfiguration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(wideBytes.data());
  std::vector<USBD_INTERFACE_LIST_ENTRY> wideList;
  for (LONG number = 0; number < 20; ++number) {
    wideList.push_back({USBD_ParseConfigurationDescriptorEx(wideConfiguration, wideConfiguration, number, 0, -1, -1, -1,
                                                            static_cast<ULONG>(wideBytes.size())),
                        nullptr});
  }
  wideList.push_back({});
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(wideConfiguration, wideList.data(), static_cast<ULONG>(wideBytes.size())),
            nullptr);
  // Ends the list after two interfaces. Their 510 pipes fit again, so 255 endpoints on one
  // interface are no ground for refusal.
  wideList[2] = {};
  const Request twoWide(
      USBD_CreateConfigurationRequestEx(wideConfiguration, wideList.data(), static_cast<ULONG>(wideBytes.size())));
  EXPECT_NE(twoWide, nullptr);
}

TEST_F(UsbdConfigurationRequest, TheRecordWalkRefusesRecordsThatDoNotFit) {
  USBD_INTERFACE_LIST_ENTRY list[] = {{find(0, 0), nullptr}, {find(1, 1), nullptr}, {}};
  const Request urb(USBD_CreateConfigurationRequestEx(configuration(), list, held()));
  ASSERT_NE(urb, nullptr);
  auto& request = urb->UrbSelectConfiguration;
  int visits = 0;
  auto count = [&](USBD_INTERFACE_INFORMATION&) {
    ++visits;
    return true;
  };

  // The second record now claims two pipes while its Length covers one. The first has been visited
  // by then, so a false result does not mean that the callback never ran.
  list[1].Interface->NumberOfPipes = 2;
  EXPECT_FALSE(usb::forEachInterfaceInformation(request, count));
  EXPECT_EQ(visits, 1);

  list[1].Interface->NumberOfPipes = 1;
  // With four bytes less in the request, the second record runs past its end.
  request.Hdr.Length -= 4;
  visits = 0;
  EXPECT_FALSE(usb::forEachInterfaceInformation(request, count));
  EXPECT_EQ(visits, 1);

  request.Hdr.Length += 4;
  // Here the first record is the damaged one, so the walk fails before it calls back at all.
  list[0].Interface->Length += 1;
  visits = 0;
  EXPECT_FALSE(usb::forEachInterfaceInformation(request, count));
  EXPECT_EQ(visits, 0);

  list[0].Interface->Length -= 1;
  visits = 0;
  // A callback that returns false ends the walk early, which is no error: the result is still
  // true, after one of two records.
  EXPECT_TRUE(usb::forEachInterfaceInformation(request, [&](USBD_INTERFACE_INFORMATION&) {
    ++visits;
    return false;
  }));
  EXPECT_EQ(visits, 1);
}

}  // namespace
