// The device's client files and control slots: kinds, the single-instance rule, the 64-file list, the counts by
// process, the four control slots with their I/O counts, and notifications reaching generic and control files.
#include "engine/VLDeviceFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DeviceModelTest.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "engine/VLDevice.h"
#include "frame/KeFile.h"
#include "frame/VlDriverSM.h"
#include "machine/LogSink.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "nt/PoolAccounting.h"
#include "testing/MachineThreads.h"
#include "testing/VirtualTime.h"

namespace {

// Adds one KeFile to the device model. Two pairs of calls are exercised: createFile() with
// deleteFile() for the client list and its counts, and createControlSlot() with
// releaseControlSlot() for the slots, each of which holds an I/O count of the kernel device.
class VLDeviceClientFilesTest : public DeviceModelTest {
 protected:
  VLDeviceClientFilesTest() : DeviceModelTest("client files test") {}

  // Shared by most files created here. The device tells its files apart by their own objects, so
  // many of them may stand on one KeFile.
  KeFile mKeFile;
};

TEST_F(VLDeviceClientFilesTest, AFileStartsWithTwoChannelsEachWayNoProcessAndNotReady) {
  VLDeviceFile* file = mDevice->createFile(&mKeFile, VLDeviceFile::kAudioChild, 7);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->device(), mDevice);
  EXPECT_EQ(file->keFile(), &mKeFile);
  EXPECT_EQ(file->kind(), VLDeviceFile::kAudioChild);
  EXPECT_EQ(file->subDeviceId(), 7u);
  EXPECT_EQ(file->outputChannels(), 2u);
  EXPECT_EQ(file->inputChannels(), 2u);
  EXPECT_EQ(file->processId(), 0u);
  EXPECT_EQ(file->isFileReady(), 0);
  EXPECT_TRUE(mDevice->isClientFile(file));
  EXPECT_EQ(mDevice->countClients(), 1u);
  // An audio child is in the client list but not in this count, which is kept for kAsio files.
  EXPECT_EQ(mDevice->asioFileCount(), 0);
  mDevice->deleteFile(file);
  EXPECT_EQ(mDevice->countClients(), 0u);
}

TEST_F(VLDeviceClientFilesTest, EveryCreateSelectsTheStreamingAlternatesOfX17Only) {
  for (const KnownDevice device : {DeviceKeys::X17, DeviceKeys::X16}) {
    const DeviceIdentity id = identityOf(device);
    // The identity is rewritten on the same device between creates, so the family has to be looked
    // up at each create and not remembered from an earlier one.
    mDevice->deviceDescriptor().idVendor = id.idVendor;
    mDevice->deviceDescriptor().idProduct = id.idProduct;
    // The counter runs on through both passes, so each pass compares with its value from before
    // the create.
    const int before = mKernelDevice.mAlternateSelections;
    VLDeviceFile* file = mDevice->createFile(&mKeFile, VLDeviceFile::kAsio, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(mKernelDevice.mAlternateSelections - before, device == DeviceKeys::X17 ? 2 : 0);
    mDevice->deleteFile(file);
  }
}

TEST_F(VLDeviceClientFilesTest, OnlyTheLastFileDeletedReturnsTheInterfacesToIdle) {
  VLDeviceFile* first = mDevice->createFile(&mKeFile, VLDeviceFile::kAsio, 0);
  VLDeviceFile* second = mDevice->createFile(&mKeFile, VLDeviceFile::kAudioChild, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The alternates are shared by all files of the device. Returning them to idle while the second
  // file is open would take the stream from under it, so the list has to be empty first, whatever
  // kind the last file is.
  mDevice->deleteFile(first);
  EXPECT_EQ(mKernelDevice.mIdleSelections, 0);
  mDevice->deleteFile(second);
  EXPECT_EQ(mKernelDevice.mIdleSelections, 2);
}

TEST_F(VLDeviceClientFilesTest, UnknownKindsAreRefused) {
  for (ULONG kind : {0u, 4u, 0xFFFFFFFFu}) {
    EXPECT_EQ(mDevice->createFile(&mKeFile, kind, 0), nullptr) << kind;
  }
  // A refused kind must leave no entry behind in the client list.
  EXPECT_EQ(mDevice->countClients(), 0u);
}

TEST_F(VLDeviceClientFilesTest, ASecondSingleInstanceFileIsRefusedUntilTheFirstIsDeleted) {
  VLDeviceFile* first = mDevice->createFile(&mKeFile, VLDeviceFile::kSingleInstance, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(count("VLDevice::createFile assign single Instance file\n"), 1u);
  EXPECT_EQ(mDevice->createFile(&mKeFile, VLDeviceFile::kSingleInstance, 0), nullptr);
  EXPECT_EQ(count("VLDevice::createFile single Instance file already created\n"), 1u);
  EXPECT_EQ(mDevice->countClients(), 1u);

  // Deleting has to give the single place back, or no such file could be opened again on this
  // device. The log counts add up over the whole test, hence 2 assignments at the end.
  mDevice->deleteFile(first);
  EXPECT_EQ(count("VLDevice::deleteFile release single Instance file\n"), 1u);
  VLDeviceFile* second = mDevice->createFile(&mKeFile, VLDeviceFile::kSingleInstance, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(count("VLDevice::createFile assign single Instance file\n"), 2u);
  mDevice->deleteFile(second);
}

TEST_F(VLDeviceClientFilesTest, AsioFilesAreCountedAndDeletingOneTwiceChangesNothing) {
  VLDeviceFile* first = mDevice->createFile(&mKeFile, VLDeviceFile::kAsio, 0);
  VLDeviceFile* second = mDevice->createFile(&mKeFile, VLDeviceFile::kAsio, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(mDevice->asioFileCount(), 2);
  mDevice->deleteFile(first);
  EXPECT_EQ(mDevice->asioFileCount(), 1);
  EXPECT_FALSE(mDevice->isClientFile(first));
  // The pointer refers to a file already deleted, so deleteFile() has to look it up in the client
  // list before using anything behind it. A second decrement would bring the ASIO count to 0 while
  // the other file is still open.
  mDevice->deleteFile(first);
  mDevice->deleteFile(nullptr);
  EXPECT_EQ(mDevice->asioFileCount(), 1);
  EXPECT_EQ(mDevice->countClients(), 1u);
  mDevice->deleteFile(second);
  EXPECT_EQ(mDevice->asioFileCount(), 0);
}

TEST_F(VLDeviceClientFilesTest, The65thFileIsRefusedAndFreed) {
  std::vector<VLDeviceFile*> files;
  for (LONG index = 0; index < ObjectList::kCapacity; ++index) {
    VLDeviceFile* file = mDevice->createFile(&mKeFile, VLDeviceFile::kAsio, 0);
    ASSERT_NE(file, nullptr) << index;
    files.push_back(file);
  }
  // Taken with the list full and before the refused creates, so that any block they left allocated
  // would raise the figure.
  const auto blocks = nt::poolUsage(mDriver).blocks;
  EXPECT_EQ(mDevice->createFile(&mKeFile, VLDeviceFile::kAsio, 0), nullptr);
  // Two rules meet here: the single place is free but the list is full. The refusal must come from
  // the list and must not leave the single place marked as taken.
  EXPECT_EQ(mDevice->createFile(&mKeFile, VLDeviceFile::kSingleInstance, 0), nullptr);
  EXPECT_EQ(count("VLDevice::createFile client list full\n"), 2u);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, blocks);
  EXPECT_EQ(mDevice->countClients(), 64u);
  EXPECT_EQ(mDevice->asioFileCount(), 64);

  // A refused single-instance create took no place: one succeeds once a file is gone.
  mDevice->deleteFile(files.back());
  files.pop_back();
  VLDeviceFile* single = mDevice->createFile(&mKeFile, VLDeviceFile::kSingleInstance, 0);
  EXPECT_NE(single, nullptr);
  EXPECT_EQ(count("VLDevice::createFile single Instance file already created\n"), 0u);
  for (VLDeviceFile* file : files) {
    mDevice->deleteFile(file);
  }
  mDevice->deleteFile(single);
  EXPECT_EQ(mDevice->countClients(), 0u);
}

TEST_F(VLDeviceClientFilesTest, OtherClientsAreCountedByProcessId) {
  VLDeviceFile* asioA = mDevice->createFile(&mKeFile, VLDeviceFile::kAsio, 0);
  VLDeviceFile* asioB = mDevice->createFile(&mKeFile, VLDeviceFile::kAsio, 0);
  VLDeviceFile* single = mDevice->createFile(&mKeFile, VLDeviceFile::kSingleInstance, 0);
  VLDeviceFile* foreign = mDevice->createFile(&mKeFile, VLDeviceFile::kAsio, 0);
  asioA->setProcessId(40);
  asioB->setProcessId(40);
  single->setProcessId(40);
  foreign->setProcessId(41);

  // The file asked about is left out and its kind does not matter: for asioA, the files asioB and
  // single share process 40, which gives 2, while foreign in process 41 is not counted.
  EXPECT_EQ(mDevice->countOtherClientsWithPid(asioA), 2u);
  EXPECT_EQ(mDevice->countOtherClientsWithPid(single), 2u);
  EXPECT_EQ(mDevice->countOtherClientsWithPid(foreign), 0u);
  EXPECT_EQ(mDevice->countOtherClientsWithPid(nullptr), 0u);
  EXPECT_EQ(mDevice->countClients(), 4u);
  mDevice->deleteFile(asioB);
  EXPECT_EQ(mDevice->countOtherClientsWithPid(asioA), 1u);
  // Files still open when the device goes are freed with it.
}

TEST_F(VLDeviceClientFilesTest, FourControlSlotsEachHoldOneIoCount) {
  KeFile keFiles[VLDevice::kControlFiles];
  ControlFileRecord* records[VLDevice::kControlFiles] = {};
  for (ULONG index = 0; index < VLDevice::kControlFiles; ++index) {
    records[index] = mDevice->createControlSlot(&keFiles[index]);
    ASSERT_NE(records[index], nullptr);
    EXPECT_EQ(records[index]->mpKeFile, &keFiles[index]);
  }
  EXPECT_EQ(mKernelDevice.mIoCount, 4);
  // The fifth create must undo whatever it began: neither an I/O count nor a pool block may
  // remain.
  const auto blocks = nt::poolUsage(mDriver).blocks;
  EXPECT_EQ(mDevice->createControlSlot(&mKeFile), nullptr);
  EXPECT_EQ(mKernelDevice.mIoCount, 4);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, blocks);

  mDevice->releaseControlSlot(records[1]);
  EXPECT_EQ(mKernelDevice.mIoCount, 3);
  // A record in no slot, and null, change nothing.
  ControlFileRecord stranger;
  // The record has to be found in a slot before anything is released. Otherwise this call would
  // lower the count to 2 while three slots are still in use.
  mDevice->releaseControlSlot(&stranger);
  mDevice->releaseControlSlot(nullptr);
  EXPECT_EQ(mKernelDevice.mIoCount, 3);

  // The freed slot can be taken again, by another KeFile, and brings its I/O count back with it.
  records[1] = mDevice->createControlSlot(&mKeFile);
  ASSERT_NE(records[1], nullptr);
  EXPECT_EQ(mKernelDevice.mIoCount, 4);
  for (ControlFileRecord* record : records) {
    mDevice->releaseControlSlot(record);
  }
  EXPECT_EQ(mKernelDevice.mIoCount, 0);
}

TEST_F(VLDeviceClientFilesTest, NotificationsReachGenericFilesAndControlFilesOnly) {
  // The generic file comes from the driver's block and not from the device, so one notification
  // has to go two ways: to the block's files and to the device's control slots.
  KeFile* generic = mBlock->fileCreate();
  ASSERT_NE(generic, nullptr);
  KeFile control;
  ControlFileRecord* record = mDevice->createControlSlot(&control);
  ASSERT_NE(record, nullptr);
  VLDeviceFile* stream = mDevice->createFile(&mKeFile, VLDeviceFile::kAsio, 0);

  // Two notifications before either is taken: the codes merge, 4 | 16 = 20, while the value is
  // that of the last one, so 9 is lost and 11 is read.
  mDevice->stcNotify(4, 9);
  mDevice->stcNotify(16, 11);
  for (KeFile* file : {generic, &control}) {
    std::uint32_t code = 0;
    std::uint32_t value = 0;
    file->takeNotification(code, value);
    EXPECT_EQ(code, 20u);
    EXPECT_EQ(value, 11u);
  }
  std::uint32_t code = 0;
  std::uint32_t value = 0;
  mKeFile.takeNotification(code, value);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(count("VLDevice::stcNotify what:16 value:11\n"), 1u);
  // One line for each occupied slot and notification: one slot times two notifications.
  EXPECT_EQ(count("mControlFiles[i]->mpKeFile->stcNotify(what,value);\n"), 2u);

  // A released slot is told nothing more.
  mDevice->releaseControlSlot(record);
  mDevice->stcNotify(8, 0);
  control.takeNotification(code, value);
  EXPECT_EQ(code, 0u);
  mDevice->deleteFile(stream);
  mBlock->fileClose(generic);
}

// A notifier at DISPATCH_LEVEL never reaches a KeFile whose slot was released and which was then freed.
TEST_F(VLDeviceClientFilesTest, NotificationsAtDispatchLevelRaceControlSlotsComingAndGoing) {
  std::atomic<bool> done{false};
  auto notifier = testkit::startMachineThread([&] {
    while (!done) {
      KIRQL old;
      KeRaiseIrql(DISPATCH_LEVEL, &old);
      mDevice->stcNotify(16, 1);
      KeLowerIrql(old);
    }
    return 0u;
  });
  for (int round = 0; round < 500; ++round) {
    // Each round frees its KeFile right after the release. releaseControlSlot() must therefore not
    // return while a notifier on another thread can still reach that KeFile through the slot.
    auto control = std::make_unique<KeFile>();
    ControlFileRecord* record = mDevice->createControlSlot(control.get());
    ASSERT_NE(record, nullptr);
    mDevice->releaseControlSlot(record);
  }
  // Set before the join, as the notifier loops until it sees it. The join has to come before the
  // test returns, because the thread uses the flag by reference.
  done = true;
  testkit::join(*notifier);
  EXPECT_EQ(mKernelDevice.mIoCount, 0);
}

}  // namespace
