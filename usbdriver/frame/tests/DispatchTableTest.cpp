/*
 * Sends requests to four kinds of device object and checks the status, the log and that neither a
 * lock nor a count stays behind. The fixture uses the kernel device's own object and adds three
 * hand-made children: audio, MIDI and one of unknown type. A table of cases drives the first test.
 * The tests after it build DriverDispatchData records directly, to show which pointers come from
 * the device type, which from the extension header, and how a stored lock is released early.
 */
#include <gtest/gtest.h>

#include <array>

#include "KernelDeviceFixture.h"
#include "engine/DriverDispatchData.h"
#include "engine/KeDeviceExtension.h"
#include "frame/AudioSubDevice.h"
#include "frame/MidiSubDevice.h"
#include "frame/KeDispatchLock.h"
#include "machine/LogSink.h"
#include "nt/KeEvent.h"
#include "nt/KeWait.h"
#include "vncore/VnThread.h"

namespace frametest {
namespace {

// Names the receiver of a case. The table is built before any device exists, so a row cannot hold
// the object itself; target() looks it up while the test runs.
enum class Target { kernelDevice, audioChild, midiChild, unknown };

struct DispatchCase {
  UCHAR majorFunction;
  Target target;
  NTSTATUS status;
  const char* log;  // null: the entry logs nothing of its own
};

// GoogleTest prints a failing case through this. The casts matter because a UCHAR would be
// streamed as a character: IRP_MJ_CREATE to the audio child reads "major 0 target 1".
std::ostream& operator<<(std::ostream& out, const DispatchCase& c) {
  return out << "major " << static_cast<int>(c.majorFunction) << " target " << static_cast<int>(c.target);
}

// Serves the table through TEST_P and, under the alias DispatchRecordTest, plain TEST_F tests as
// well; those have no parameter and must not call GetParam.
class DispatchTableTest : public KernelDeviceTest, public ::testing::WithParamInterface<DispatchCase> {
 protected:
  void SetUp() override {
    // The base comes first: the children are created on its driver object and their headers point
    // to its kernel device. The order of the array is the one target() relies on.
    KernelDeviceTest::SetUp();
    mChildren[0] = makeChild(kAudioSubDeviceType);
    mChildren[1] = makeChild(kMidiSubDeviceType);
    mChildren[2] = makeChild(FILE_DEVICE_UNKNOWN);
  }
  void TearDown() override {
    for (PDEVICE_OBJECT child : mChildren) {
      // The header lies in the extension, which goes with the object, so it is cleared before the
      // delete. This must also work on a header that is already clear, as one test clears child 0
      // itself.
      static_cast<KeDeviceExtension*>(child->DeviceExtension)->clearHeader();
      IoDeleteDevice(child);
    }
    KernelDeviceTest::TearDown();
  }

  PDEVICE_OBJECT makeChild(DEVICE_TYPE type) {
    // A zeroed child extension is a child created and not started.
    const ULONG size = type == kAudioSubDeviceType  ? sizeof(AudioSubDevice)
                       : type == kMidiSubDeviceType ? sizeof(MidiSubDevice)
                                                    : sizeof(KeDeviceExtension);
    PDEVICE_OBJECT child = nullptr;
    EXPECT_EQ(IoCreateDevice(mDriver->driverObject(), size, nullptr, type, 0, FALSE, &child), STATUS_SUCCESS);
    // The unknown child gets no kernel device, so nothing in its header leads to an owner. The
    // recorded size is that of the plain header for each type, even where a larger extension was
    // allocated.
    static_cast<KeDeviceExtension*>(child->DeviceExtension)
        ->setHeader(sizeof(KeDeviceExtension), child, type == FILE_DEVICE_UNKNOWN ? nullptr : &kernelDevice());
    // IoCreateDevice sets this flag, and the I/O manager clears it only for devices created inside
    // DriverEntry; any other creator has to do it.
    child->Flags &= ~DO_DEVICE_INITIALIZING;
    return child;
  }

  PDEVICE_OBJECT target(Target which) const {
    switch (which) {
      case Target::kernelDevice:
        return mFdo;
      case Target::audioChild:
        return mChildren[0];
      case Target::midiChild:
        return mChildren[1];
      case Target::unknown:
        return mChildren[2];
    }
    // Reached by none of the four enumerators. Without a default label the compiler can warn when
    // a new one is not handled.
    return nullptr;
  }

  std::array<PDEVICE_OBJECT, 3> mChildren{};
};

TEST_P(DispatchTableTest, EntryAnswersByTarget) {
  const DispatchCase& c = GetParam();
  const LONG base = kernelDevice().ioCount();
  EXPECT_EQ(send(target(c.target), c.majorFunction), c.status);
  if (c.log != nullptr) {
    EXPECT_TRUE(logged(c.log)) << log();
  }
  // Holds for refused requests too: an entry that returned early without giving back its lock or
  // its count would show up here.
  EXPECT_EQ(kernelDevice().ioCount(), base);
  EXPECT_EQ(kernelDevice().lockHolder(), nullptr);
  // Looks for the mismatched release alone, since several rows expect an alert of their own.
  EXPECT_FALSE(logged("ALERT VLKernelDevice::mutexRelease"));
}

// The unknown target answers STATUS_INVALID_PARAMETER in each of its rows, but so do device
// controls to the other targets. There the log text tells whether the request reached a child's
// branch or the one for unknown devices.
INSTANTIATE_TEST_SUITE_P(
    Entries, DispatchTableTest,
    ::testing::Values(
        DispatchCase{IRP_MJ_CREATE, Target::kernelDevice, STATUS_DELETE_PENDING,
                     "ALERT VLKernelDevice::onCreate called while !canAcceptIoRequests()"},
        DispatchCase{IRP_MJ_CREATE, Target::audioChild, STATUS_SUCCESS, "Dispatch_Create for AudioSubDevice"},
        DispatchCase{IRP_MJ_CREATE, Target::midiChild, STATUS_SUCCESS, "Dispatch_Create for MidiSubDevice"},
        DispatchCase{IRP_MJ_CREATE, Target::unknown, STATUS_INVALID_PARAMETER,
                     "ALERT Dispatch_Create with unknown device"},
        DispatchCase{IRP_MJ_CLOSE, Target::kernelDevice, STATUS_SUCCESS, nullptr},
        DispatchCase{IRP_MJ_CLEANUP, Target::kernelDevice, STATUS_SUCCESS, nullptr},
        DispatchCase{IRP_MJ_CLEANUP, Target::audioChild, STATUS_SUCCESS, "Dispatch_Cleanup for AudioSubDevice"},
        DispatchCase{IRP_MJ_CLOSE, Target::audioChild, STATUS_SUCCESS, "Dispatch_Close for AudioSubDevice"},
        DispatchCase{IRP_MJ_CLOSE, Target::unknown, STATUS_INVALID_PARAMETER,
                     "ALERT Dispatch_Close with unknown device"},
        DispatchCase{IRP_MJ_DEVICE_CONTROL, Target::kernelDevice, STATUS_INVALID_PARAMETER, nullptr},
        DispatchCase{IRP_MJ_DEVICE_CONTROL, Target::audioChild, STATUS_INVALID_PARAMETER,
                     "Dispatch_IOCTL for AudioSubDevice"},
        DispatchCase{IRP_MJ_DEVICE_CONTROL, Target::midiChild, STATUS_INVALID_PARAMETER,
                     "Dispatch_IOCTL for MidiSubDevice"},
        DispatchCase{IRP_MJ_DEVICE_CONTROL, Target::unknown, STATUS_INVALID_PARAMETER,
                     "ALERT Dispatch_IOCTL with unknown device"},
        DispatchCase{IRP_MJ_SYSTEM_CONTROL, Target::kernelDevice, STATUS_SUCCESS,
                     "Dispatch_SysControl for KernelDevice"},
        DispatchCase{IRP_MJ_SYSTEM_CONTROL, Target::audioChild, STATUS_NOT_SUPPORTED,
                     "Dispatch_SysControl for AudioSubDevice"},
        DispatchCase{IRP_MJ_SYSTEM_CONTROL, Target::midiChild, STATUS_NOT_SUPPORTED,
                     "Dispatch_SysControl for MidiSubDevice"},
        DispatchCase{IRP_MJ_INTERNAL_DEVICE_CONTROL, Target::kernelDevice, STATUS_NOT_SUPPORTED, nullptr},
        DispatchCase{IRP_MJ_INTERNAL_DEVICE_CONTROL, Target::audioChild, STATUS_INVALID_DEVICE_STATE,
                     "ALERT AudioSubDevice::onInternalIrp called while SubDevice is in not-started state"},
        DispatchCase{IRP_MJ_INTERNAL_DEVICE_CONTROL, Target::unknown, STATUS_INVALID_PARAMETER, nullptr},
        DispatchCase{IRP_MJ_PNP, Target::midiChild, STATUS_SUCCESS, nullptr},
        DispatchCase{IRP_MJ_PNP, Target::unknown, STATUS_INVALID_PARAMETER, nullptr},
        DispatchCase{IRP_MJ_POWER, Target::kernelDevice, STATUS_SUCCESS, nullptr},
        DispatchCase{IRP_MJ_POWER, Target::audioChild, STATUS_NOT_SUPPORTED, nullptr},
        DispatchCase{IRP_MJ_POWER, Target::unknown, STATUS_INVALID_PARAMETER, nullptr}));

using DispatchRecordTest = DispatchTableTest;

// The device type alone selects the audio pointer, while the owner is read from the header. A
// known child without an owner is therefore told apart from an unknown device:
// STATUS_NO_SUCH_DEVICE instead of STATUS_INVALID_PARAMETER.
TEST_F(DispatchRecordTest, ChildWithClearedHeaderHasNoKernelDevice) {
  static_cast<KeDeviceExtension*>(mChildren[0]->DeviceExtension)->clearHeader();
  DriverDispatchData data(mChildren[0], nullptr);
  EXPECT_NE(data.mpAudioSubDevice, nullptr);
  EXPECT_EQ(data.mpKernelDevice, nullptr);
  EXPECT_EQ(send(mChildren[0], IRP_MJ_PNP), STATUS_NO_SUCH_DEVICE);
}

// The kernel device's extension begins with the same header as a child's and names itself as
// owner, so the owner can be read the same way from either.
TEST_F(DispatchRecordTest, KernelDeviceHeaderNamesItself) {
  DriverDispatchData data(mFdo, nullptr);
  EXPECT_EQ(data.mpKernelDevice, &kernelDevice());
  EXPECT_EQ(data.mpAudioSubDevice, nullptr);
  EXPECT_EQ(data.mpMidiSubDevice, nullptr);
  const auto* header = static_cast<const KeDeviceExtension*>(mFdo->DeviceExtension);
  EXPECT_EQ(header->mExtensionSize, sizeof(VLKernelDevice));
  EXPECT_EQ(header->mpDeviceObject, mFdo);
  EXPECT_EQ(header->mpKernelDevice, &kernelDevice());
}

// Covers a release with no lock stored, one with a lock, and two repeats, the last straight on the
// lock. The final count of 1 is the fixture's own; a second real release would have taken it
// lower.
TEST_F(DispatchRecordTest, EarlyReleaseReleasesOnce) {
  DriverDispatchData data(mFdo, nullptr);
  data.releaseLockEarly();
  KeDispatchLock lock(&kernelDevice(), "Dispatch_IOCTL");
  data.mpLock.store(&lock);
  data.releaseLockEarly();
  EXPECT_FALSE(lock.isLocked());
  data.releaseLockEarly();
  lock.unlock();
  EXPECT_EQ(kernelDevice().ioCount(), 1);
  EXPECT_FALSE(logged("ALERT"));
}

// A record built on the kernel device's main thread is built all the same, with an alert; on any other thread
// there is none.
TEST_F(DispatchRecordTest, ARecordBuiltOnTheMainThreadAlerts) {
  constexpr const char* kAlert = "ALERT !! DriverDispatchData::DriverDispatchData must NOT run in MainThread\n";
  Core::VnThread* mainThread = kernelDevice().mainThread();
  ASSERT_NE(mainThread, nullptr);
  struct Built {
    PDEVICE_OBJECT device;
    VLKernelDevice* owner;
    KEVENT done;
  } built{mFdo, nullptr, {}};
  KeInitializeEvent(&built.done, NotificationEvent, FALSE);
  ASSERT_NE(mainThread->call(
                [](void* argument) -> LONG_PTR {
                  auto* b = static_cast<Built*>(argument);
                  DriverDispatchData data(b->device, nullptr);
                  b->owner = data.mpKernelDevice;
                  // Last use of b: once the event is set, the waiting test may go on and its local
                  // goes out of scope.
                  KeSetEvent(&b->done, 0, FALSE);
                  return 0;
                },
                &built),
            0);
  // The owner and the log may be read only after the main thread has run the function.
  ASSERT_EQ(KeWaitForSingleObject(&built.done, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(built.owner, &kernelDevice());
  EXPECT_TRUE(machine::LogSink::instance().contains(kAlert));

  // Without this the alert just provoked would still be found below.
  clearLog();
  DriverDispatchData here(mFdo, nullptr);
  EXPECT_EQ(here.mpKernelDevice, &kernelDevice());
  EXPECT_FALSE(logged("must NOT run in MainThread"));
}

TEST_F(DispatchRecordTest, NoObjectFindsNoOwner) {
  DriverDispatchData none(nullptr, nullptr);
  EXPECT_EQ(none.mpKernelDevice, nullptr);
  EXPECT_EQ(none.mpAudioSubDevice, nullptr);
  EXPECT_EQ(none.mpMidiSubDevice, nullptr);
  EXPECT_EQ(none.mResult, STATUS_SUCCESS);
  EXPECT_EQ(none.mpPostAction, nullptr);
  // A device object of each type without an extension has no owner either.
  for (const DEVICE_TYPE type : {kKernelDeviceType, kAudioSubDeviceType, kMidiSubDeviceType}) {
    // Zeroed, so DeviceExtension is null. The type then yields not even a sub-device pointer,
    // unlike the child with a cleared header, whose extension still exists.
    DEVICE_OBJECT bare{};
    bare.DeviceType = type;
    DriverDispatchData data(&bare, nullptr);
    EXPECT_EQ(data.mpKernelDevice, nullptr) << type;
    EXPECT_EQ(data.mpAudioSubDevice, nullptr) << type;
    EXPECT_EQ(data.mpMidiSubDevice, nullptr) << type;
  }
}

}  // namespace
}  // namespace frametest
