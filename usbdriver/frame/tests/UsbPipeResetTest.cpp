// The pipe reset before a bulk or interrupt stream: an abort and then a reset that clears the stall, both through
// the synchronous request path, and nothing sent for a pipe without handle.
#include "frame/UsbPipeReset.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/UsbEndpoint.h"
#include "kernel/ByteReader.h"
#include "nt/DriverContext.h"
#include "nt/IoControl.h"
#include "nt/PoolAccounting.h"
#include "testing/DeviceStack.h"
#include "testing/VirtualTime.h"
#include "usb/Urb.h"
#include "usbspec/UsbDescriptors.h"

namespace {

// Stands in for the lower driver with a one-device stack that logs each URB's function and pipe
// handle and completes it with a status chosen by the test. The endpoint starts without a pipe
// handle, so a test that expects requests has to set one first.
class UsbPipeResetTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    // The entry is pushed before the size is tested, so the first URB sees size 1 and gets
    // mAbortStatus, and later ones get mResetStatus.
    mStack.setHandler(0, [this](PDEVICE_OBJECT, PIRP irp) {
      auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
      mFunctions.push_back(urb->UrbHeader.Function);
      mHandles.push_back(urb->UrbPipeRequest.PipeHandle);
      const NTSTATUS status = mFunctions.size() == 1 ? mAbortStatus : mResetStatus;
      return testkit::complete(irp, status);
    });
    const UCHAR bytes[7] = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x86, 0x02, 0x00, 0x02, 0};
    ByteReader reader(bytes, sizeof bytes);
    mPipe = new UsbEndpoint(nullptr);
    ASSERT_TRUE(mPipe->parse(reader));
  }
  void TearDown() override {
    // The endpoint goes before the pool check, so that the check sees the driver's pool without
    // it.
    mPipe->destroyAndDelete(1);
    nt::verifyPoolReleased(mDriver);
  }

  nt::DriverId mDriver = nt::registerDriver("pipe reset test", nullptr);
  // Declared after mDriver because members are built in order of declaration and the scope needs
  // the id.
  nt::DriverScope mScope{mDriver};
  testkit::DeviceStack mStack{1};
  UsbEndpoint* mPipe = nullptr;
  std::vector<USHORT> mFunctions;
  std::vector<USBD_PIPE_HANDLE> mHandles;
  NTSTATUS mAbortStatus = STATUS_SUCCESS;
  NTSTATUS mResetStatus = STATUS_SUCCESS;
};

TEST_F(UsbPipeResetTest, AnAbortComesFirstAndTheResetsStatusIsTheAnswer) {
  mPipe->setPipeHandle(reinterpret_cast<HANDLE>(0x8600));
  // Two different failures show which request the returned status came from.
  mAbortStatus = STATUS_UNSUCCESSFUL;
  mResetStatus = STATUS_DEVICE_NOT_CONNECTED;
  EXPECT_EQ(USB::resetPipe(mPipe, mStack.device(0)), STATUS_DEVICE_NOT_CONNECTED) << "the abort's failure is ignored";
  EXPECT_EQ(mFunctions, (std::vector<USHORT>{URB_FUNCTION_ABORT_PIPE, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL}));
  EXPECT_EQ(mHandles, (std::vector<USBD_PIPE_HANDLE>(2, reinterpret_cast<USBD_PIPE_HANDLE>(0x8600))));
}

TEST_F(UsbPipeResetTest, APipeWithoutHandleOrDeviceSendsNothing) {
  EXPECT_EQ(USB::resetPipe(mPipe, mStack.device(0)), STATUS_SUCCESS);
  // From here the handle is set, so the next two calls are stopped by the missing device and the
  // missing pipe alone.
  mPipe->setPipeHandle(reinterpret_cast<HANDLE>(0x8600));
  EXPECT_EQ(USB::resetPipe(mPipe, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(USB::resetPipe(nullptr, mStack.device(0)), STATUS_SUCCESS);
  EXPECT_TRUE(mFunctions.empty());
}

}  // namespace
