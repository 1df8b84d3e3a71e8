// The link's requests against answers tarvusb does not give in this system: a control transfer IN that returns
// fewer bytes than asked, a status block of 64 bytes, and a HID read answered with "no HID"; and a configuration
// equal to the current one applied without a request.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VLWinDevice.h"
#include "frame/ClientRecords.h"
#include "frame/DriverIdentity.h"
#include "frame/VlIoctlCodes.h"
#include "machine/Clock.h"
#include "nt/GuardedAccess.h"
#include "nt/IoControl.h"
#include "nt/RtlString.h"
#include "testing/DeviceStack.h"

namespace {

// A function driver with tarvusb's interface that maps a block of the test's for the link and answers the other
// requests as the test sets them up: the bytes of each answer and its status.
class DeviceLinkAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UNICODE_STRING link{};
    ASSERT_EQ(IoRegisterDeviceInterface(mStack.device(0), &kTarvikInterfaceClass, nullptr, &link), STATUS_SUCCESS);
    mLink.assign(link.Buffer, link.Buffer + link.Length / sizeof(WCHAR));
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    RtlFreeUnicodeString(&link);
    mStack.setHandler(1, [this](PDEVICE_OBJECT, PIRP irp) { return onRequest(irp); });
    // The user-mode spelling of the interface path.
    std::string path(mLink.begin(), mLink.end());
    path[1] = '\\';
    mDevice = std::make_unique<VLWinDevice>(nullptr, path.c_str(), 1);
    ASSERT_TRUE(mDevice->openControl());
  }

  void TearDown() override {
    mDevice.reset();
    UNICODE_STRING link{static_cast<USHORT>(mLink.size() * 2), static_cast<USHORT>(mLink.size() * 2), mLink.data()};
    IoSetDeviceInterfaceState(&link, FALSE);
  }

  NTSTATUS onRequest(PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    if (location->MajorFunction != IRP_MJ_DEVICE_CONTROL) {
      return testkit::complete(irp, STATUS_SUCCESS);
    }
    auto* buffer = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
    const ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
    ++mRequests[code];
    const ULONG outLength = location->Parameters.DeviceIoControl.OutputBufferLength;
    if (code == VLIOCTL_GENERIC_REQUEST && outLength == sizeof(VnIOCTL)) {
      VnIOCTL record{};
      if (!NT_SUCCESS(nt::guardedCopyFromUser(&record, irp->UserBuffer, sizeof record))) {
        return testkit::complete(irp, STATUS_ACCESS_VIOLATION);
      }
      if (record.request == VnIOCTL::kMapSharedPart) {
        const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mShared.get()));
        record.mResultLow = static_cast<uint32_t>(address);
        record.mResultHigh = static_cast<uint32_t>(address >> 32);
        std::memcpy(buffer, &record, sizeof record);
        return testkit::complete(irp, STATUS_SUCCESS, sizeof record);
      }
      return testkit::complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    if (code != mCode) {
      return testkit::complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    mRequest.assign(buffer, buffer + location->Parameters.DeviceIoControl.InputBufferLength);
    if (!NT_SUCCESS(mStatus)) {
      return testkit::complete(irp, mStatus);
    }
    const size_t bytes = mAnswer.size() < outLength ? mAnswer.size() : outLength;
    std::memcpy(buffer, mAnswer.data(), bytes);
    return testkit::complete(irp, STATUS_SUCCESS, bytes);
  }

  // The next request of code is answered with these bytes, or fails with status.
  void answer(ULONG code, std::vector<BYTE> bytes, NTSTATUS status = STATUS_SUCCESS) {
    mCode = code;
    mAnswer = std::move(bytes);
    mStatus = status;
    mRequest.clear();
  }

  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
  testkit::DeviceStack mStack{2, u"USB\\VID_1234&PID_5678\\0001"};
  std::u16string mLink;
  std::unique_ptr<VlDriverSharedPart> mShared = std::make_unique<VlDriverSharedPart>();
  std::unique_ptr<VLWinDevice> mDevice;
  ULONG mCode = 0;
  std::vector<BYTE> mAnswer;
  NTSTATUS mStatus = STATUS_SUCCESS;
  std::vector<BYTE> mRequest;
  std::map<ULONG, int> mRequests;  // requests of each code
};

// IN with 4 bytes asked and 2 returned behind the setup header: the 2 are copied and the length says 2; a failed
// transfer leaves nothing and the length 0.
TEST_F(DeviceLinkAnswersTest, AShortControlTransferInCopiesWhatCameBack) {
  answer(VLIOCTL_STD_VENDOR_REQUEST, {0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22});
  uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  uint16_t length = 4;
  ASSERT_TRUE(mDevice->controlRequest(0x80, 0x40, 0x00, 0x33, 0x1234, 0x0056, length, data));
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(data[0], 0x11);
  EXPECT_EQ(data[1], 0x22);
  EXPECT_EQ(data[2], 0xEE) << "nothing beyond what came back";
  ASSERT_EQ(mRequest.size(), 12u);
  EXPECT_EQ(mRequest[0], 0xC0) << "direction, type and recipient";
  EXPECT_EQ(mRequest[1], 0x33);
  EXPECT_EQ(mRequest[2] | mRequest[3] << 8, 0x1234);
  EXPECT_EQ(mRequest[4] | mRequest[5] << 8, 0x0056);
  EXPECT_EQ(mRequest[6] | mRequest[7] << 8, 4);

  answer(VLIOCTL_STD_VENDOR_REQUEST, {}, STATUS_INVALID_DEVICE_STATE);
  length = 4;
  EXPECT_FALSE(mDevice->controlRequest(0x80, 0x40, 0x00, 0x33, 0, 0, length, data));
  EXPECT_EQ(length, 0u);
}

// Only all 68 bytes of the status block count.
TEST_F(DeviceLinkAnswersTest, AStatusBlockOf64BytesIsNoStatus) {
  DeviceSettings status{};
  answer(VLIOCTL_READ_STATUS_BLOCK, std::vector<BYTE>(64, 1));
  EXPECT_FALSE(mDevice->readStatusBlock(status));
  answer(VLIOCTL_READ_STATUS_BLOCK, std::vector<BYTE>(68, 0));
  EXPECT_TRUE(mDevice->readStatusBlock(status));
}

// A device without HID: -2000 and the value 0; status 0: the value.
TEST_F(DeviceLinkAnswersTest, ADeviceWithoutHidAnswersMinus2000) {
  uint8_t value = 0xAA;
  answer(VLIOCTL_HID_GET, {0x20, 0x01, 0x00, 0xC0, 0x5A, 0, 0, 0});
  EXPECT_EQ(mDevice->hidGet(&value), -2000);
  EXPECT_EQ(value, 0);
  answer(VLIOCTL_HID_GET, {0, 0, 0, 0, 0x5A, 0, 0, 0});
  EXPECT_EQ(mDevice->hidGet(&value), 0);
  EXPECT_EQ(value, 0x5A);
  answer(VLIOCTL_HID_GET, {0x01, 0, 0, 0xC0, 0x5A, 0, 0, 0});
  EXPECT_EQ(mDevice->hidGet(&value), -999) << "another status";
}

// The configuration the device runs already: applied at once, nothing sent, the stream file left open.
TEST_F(DeviceLinkAnswersTest, TheCurrentConfigurationSendsNoRequest) {
  ASSERT_TRUE(mDevice->openAsio());
  const ChannelSettings current{48000, 2, 2, 0, 24, 24};
  mDevice->setStreamConfig(current);
  DeviceSettings status{};
  EXPECT_TRUE(mDevice->applyStreamConfig(current, "SOFTWARE\\ASIO\\Tarvik USB ASIO driver\\Settings", status));
  EXPECT_EQ(mRequests[VLIOCTL_SET_CHANNELS], 0);
  EXPECT_EQ(mRequests[VLIOCTL_TRANSMIT_STREAM_INFO_STRUCT], 0);
  EXPECT_TRUE(mDevice->isAsioOpen());
  ChannelSettings other = current;
  other.mOutChannels = 4;
  mDevice->applyStreamConfig(other, "SOFTWARE\\ASIO\\Tarvik USB ASIO driver\\Settings", status);
  EXPECT_EQ(mRequests[VLIOCTL_SET_CHANNELS], 1) << "another configuration is sent";
}

}  // namespace
