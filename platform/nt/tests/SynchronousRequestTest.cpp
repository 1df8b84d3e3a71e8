/*
 * Builds device control requests with IoBuildDeviceIoControlRequest, sends them straight to device
 * 0 of a two-device stack and checks both ends. The handler records what it was given, then
 * completes or holds the IRP as the fixture's members tell it, so a test sets those before the
 * call. Completion fills the status block, signals the event and, for successful buffered output,
 * copies bytes back to the caller.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "nt/IoControl.h"
#include "nt/KeEvent.h"
#include "nt/KeWait.h"
#include "nt/PoolAccounting.h"
#include "nt/SystemBufferFill.h"
#include "testing/DeviceStack.h"
#include "testing/MachineThreads.h"
#include "testing/VirtualTime.h"

namespace {

using testkit::DeviceStack;

constexpr ULONG kBufferedCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kNeitherCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_NEITHER, FILE_ANY_ACCESS);

// What the lowest device saw of a request.
struct Seen {
  UCHAR majorFunction = 0xFF;
  ULONG code = 0;
  ULONG inputLength = 0;
  ULONG outputLength = 0;
  PVOID systemBuffer = nullptr;
  PVOID userBuffer = nullptr;
  PVOID argument1 = nullptr;
  // A copy, because the system buffer does not outlive the completion of the request.
  BYTE systemBytes[8] = {};
  KPROCESSOR_MODE mode = UserMode;
};

class SynchronousRequest : public testkit::VirtualTimeTest {
 protected:
  // The lowest device records the request, writes 0xA0.. into the system buffer and completes with mStatus and
  // mInformation (or keeps it pending when mPend).
  void SetUp() override {
    mStack.setHandler(0, [this](PDEVICE_OBJECT, PIRP irp) {
      PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
      mSeen.majorFunction = location->MajorFunction;
      mSeen.code = location->Parameters.DeviceIoControl.IoControlCode;
      mSeen.inputLength = location->Parameters.DeviceIoControl.InputBufferLength;
      mSeen.outputLength = location->Parameters.DeviceIoControl.OutputBufferLength;
      mSeen.argument1 = location->Parameters.Others.Argument1;
      mSeen.systemBuffer = irp->AssociatedIrp.SystemBuffer;
      mSeen.userBuffer = irp->UserBuffer;
      mSeen.mode = irp->RequestorMode;
      if (auto* buffer = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer)) {
        // Input and output share one system buffer as long as the larger of the two: 2 bytes in
        // and 6 out give 6. Its bytes are recorded before the loop overwrites them, and at most 8
        // are kept.
        const ULONG bytes = std::max(mSeen.inputLength, mSeen.outputLength);
        std::memcpy(mSeen.systemBytes, buffer, std::min<std::size_t>(bytes, sizeof mSeen.systemBytes));
        for (ULONG i = 0; i < mSeen.outputLength; ++i) {
          buffer[i] = static_cast<BYTE>(0xA0 + i);
        }
      }
      if (mPend) {
        // Marked before STATUS_PENDING is returned, as the two must go together; the IRP then
        // waits in mHeld for whoever completes it.
        IoMarkIrpPending(irp);
        mHeld = irp;
        return STATUS_PENDING;
      }
      return testkit::complete(irp, mStatus, mInformation);
    });
    KeInitializeEvent(&mEvent, NotificationEvent, FALSE);
  }

  DeviceStack mStack{2};
  Seen mSeen;
  NTSTATUS mStatus = STATUS_SUCCESS;
  ULONG_PTR mInformation = 0;
  bool mPend = false;
  PIRP mHeld = nullptr;
  // The request keeps pointers to this event and to mIoStatus, so both must outlive its
  // completion.
  KEVENT mEvent;
  IO_STATUS_BLOCK mIoStatus{};
};

TEST_F(SynchronousRequest, InternalOrNotChoosesTheMajorFunction) {
  for (const BOOLEAN internal : {TRUE, FALSE}) {
    PIRP irp = IoBuildDeviceIoControlRequest(kNeitherCode, mStack.device(0), nullptr, 0, nullptr, 0, internal, &mEvent,
                                             &mIoStatus);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoCallDriver(mStack.device(0), irp), STATUS_SUCCESS);
    EXPECT_EQ(mSeen.majorFunction, internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL);
    EXPECT_EQ(mSeen.code, kNeitherCode);
    EXPECT_EQ(mSeen.mode, KernelMode);
  }
}

TEST_F(SynchronousRequest, BufferedOutputComesBackOnSuccessOnlyAndOnlyInformationBytes) {
  struct Case {
    NTSTATUS status;
    ULONG_PTR information;
    int copied;
  };
  for (const Case& test : {Case{STATUS_SUCCESS, 3, 3}, Case{STATUS_SUCCESS, 0, 0}, Case{STATUS_IO_DEVICE_ERROR, 3, 0},
                           Case{STATUS_BUFFER_OVERFLOW, 3, 0}}) {
    SCOPED_TRACE(test.status);
    mStatus = test.status;
    mInformation = test.information;
    BYTE input[2] = {0x11, 0x22};
    BYTE output[6] = {1, 2, 3, 4, 5, 6};
    // A notification event stays signalled until cleared, so without this the check at the end of
    // a later round would prove nothing.
    KeClearEvent(&mEvent);
    PIRP irp = IoBuildDeviceIoControlRequest(kBufferedCode, mStack.device(0), input, sizeof input, output,
                                             sizeof output, FALSE, &mEvent, &mIoStatus);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoCallDriver(mStack.device(0), irp), test.status);
    EXPECT_EQ(mSeen.inputLength, 2u);
    EXPECT_EQ(mSeen.outputLength, 6u);
    EXPECT_EQ(mSeen.userBuffer, output);
    EXPECT_EQ(mSeen.systemBytes[0], 0x11);
    EXPECT_EQ(mSeen.systemBytes[1], 0x22);
    // The input covers bytes 0 and 1; the rest of the shared buffer, up to byte 5, must show the
    // fill pattern.
    EXPECT_EQ(mSeen.systemBytes[2], nt::kSystemBufferFill);
    EXPECT_EQ(mSeen.systemBytes[5], nt::kSystemBufferFill);
    for (int i = 0; i < 6; ++i) {
      // With 3 bytes copied the output reads A0 A1 A2 4 5 6. After the error or the overflow
      // status it stays 1 to 6, though Information is still reported as 3.
      EXPECT_EQ(output[i], i < test.copied ? 0xA0 + i : i + 1) << "byte " << i;
    }
    EXPECT_EQ(mIoStatus.Status, test.status);
    EXPECT_EQ(mIoStatus.Information, test.information);
    EXPECT_EQ(KeReadStateEvent(&mEvent), 1);
  }
}

TEST_F(SynchronousRequest, WithoutBuffersThereIsNoSystemBufferAndNeitherPassesTheAddresses) {
  PIRP irp = IoBuildDeviceIoControlRequest(kBufferedCode, mStack.device(0), nullptr, 0, nullptr, 0, FALSE, &mEvent,
                                           &mIoStatus);
  IoCallDriver(mStack.device(0), irp);
  EXPECT_EQ(mSeen.systemBuffer, nullptr);

  ULONG portStatus = 0;
  irp =
      IoBuildDeviceIoControlRequest(kNeitherCode, mStack.device(0), nullptr, 0, nullptr, 0, TRUE, &mEvent, &mIoStatus);
  // Set after the build and before the send, in the location that becomes the device's current
  // one. Argument1 shares storage with the device control parameters, and the control code must
  // survive the write.
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &portStatus;
  IoCallDriver(mStack.device(0), irp);
  EXPECT_EQ(mSeen.argument1, &portStatus);
  EXPECT_EQ(mSeen.code, kNeitherCode);
  EXPECT_EQ(mSeen.systemBuffer, nullptr);
}

TEST_F(SynchronousRequest, APendedRequestSignalsItsEventWhenADpcLevelCompleterEndsIt) {
  mPend = true;
  BYTE output[4] = {};
  nt::PoolUsage before{};
  PIRP irp = nullptr;
  {
    // The scope covers the build, so its two pool blocks are charged to driver 1; the last check
    // expects both gone after completion.
    nt::DriverScope caller(mStack.driver(1));
    before = nt::poolUsage(mStack.driver(1));
    irp = IoBuildDeviceIoControlRequest(kBufferedCode, mStack.device(0), nullptr, 0, output, sizeof output, TRUE,
                                        &mEvent, &mIoStatus);
  }
  EXPECT_EQ(nt::poolUsage(mStack.driver(1)).blocks, before.blocks + 2);
  ASSERT_EQ(IoCallDriver(mStack.device(0), irp), STATUS_PENDING);
  auto completer = testkit::startMachineThread([this] {
    LARGE_INTEGER delay = testkit::relativeMs(5);
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    KIRQL old = PASSIVE_LEVEL;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    testkit::complete(mHeld, STATUS_SUCCESS, 4);
    KeLowerIrql(old);
    return 0u;
  });
  EXPECT_EQ(KeWaitForSingleObject(&mEvent, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // The event may wake this thread while the completer is still inside its call, so the join comes
  // before the pool is counted.
  testkit::join(*completer);
  EXPECT_EQ(mIoStatus.Status, STATUS_SUCCESS);
  EXPECT_EQ(mIoStatus.Information, 4u);
  EXPECT_EQ(output[3], 0xA3);
  EXPECT_EQ(nt::poolUsage(mStack.driver(1)).blocks, before.blocks);
}

}  // namespace
