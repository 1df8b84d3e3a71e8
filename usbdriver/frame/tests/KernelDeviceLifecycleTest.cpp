/*
 * Checks the function device from driver load to removal by sending PnP and internal requests,
 * then looking at status codes, device state, registry values and log text. Tests on the fixture
 * begin with a device that is added but not started, so those that need it running call start
 * first. Where a request is expected to block, it goes out on a SystemThread while the test thread
 * sleeps, checks the state in between and releases what the request waits for. DriverSetupTest
 * loads the driver itself, because its registry values must be in place before DriverEntry runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KernelDeviceFixture.h"
#include "engine/VLDevice.h"
#include "frame/DispatchEntries.h"
#include "frame/DriverEntry.h"
#include "frame/KeDispatchLock.h"
#include "frame/ServiceRegistry.h"
#include "machine/Event.h"
#include "machine/Wait.h"
#include "nt/Irql.h"
#include "nt/KeTime.h"
#include "nt/KeWait.h"
#include "nt/ObjectAttributes.h"
#include "nt/ObjectManager.h"
#include "nt/PsThread.h"
#include "nt/RtlRegistry.h"
#include "testing/OriginatorIrp.h"
#include "testing/SystemThread.h"

namespace frametest {
namespace {

const std::u16string kService = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\tarvik";

void sleepMs(LONGLONG ms) {
  LARGE_INTEGER interval = testkit::relativeMs(ms);
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// Every failure to open counts as absent, not just a missing key.
bool keyExists(const std::u16string& path) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path.c_str());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key = nullptr;
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes))) {
    return false;
  }
  ZwClose(key);
  return true;
}

void writeDword(const std::u16string& key, const char16_t* name, ULONG value) {
  ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, key.c_str(), name, REG_DWORD, &value, sizeof(value)),
            STATUS_SUCCESS);
}

ULONG readDword(const std::u16string& key, const char16_t* name) {
  // The fallback differs from 0, so a missing value cannot pass for one that was written as 0.
  return readRegistryDword(key.c_str(), name, 0xFFFFFFFF);
}

using KernelDeviceLifecycleTest = KernelDeviceTest;

TEST_F(KernelDeviceLifecycleTest, DriverEntryPrintsTheBannerAndWritesCheck) {
  EXPECT_TRUE(logged("***** UsbDriver Tarvik USB ASIO driver (USB) 2.9.93.1 built:Apr  1 2019 - 20:48:16"));
  EXPECT_EQ(readDword(kDriverRootKey, u"Check"), 0u);
  EXPECT_EQ(readDword(kDriverParametersKey, u"Check"), 0u);
  EXPECT_EQ(readDword(kDriverMmeKey, u"Check"), 0u);
  const PDRIVER_OBJECT driver = mDriver->driverObject();
  EXPECT_EQ(driver->MajorFunction[IRP_MJ_PNP], &Dispatch_ProcessPnPIrp);
  EXPECT_EQ(driver->MajorFunction[IRP_MJ_CLEANUP], &Dispatch_Cleanup);
  EXPECT_EQ(driver->DriverExtension->AddDevice, &AddDevice);
  EXPECT_EQ(driver->DriverUnload, &DriverUnload);
}

TEST_F(KernelDeviceLifecycleTest, AddedDeviceHoldsItsBaseCountAndRunsItsThreads) {
  VLKernelDevice& device = kernelDevice();
  EXPECT_EQ(device.ioCount(), 1);
  EXPECT_FALSE(device.canAcceptIoRequests());
  EXPECT_EQ(mFdo->DeviceType, kKernelDeviceType);
  // The I/O manager clears this flag only for devices created in DriverEntry; one created in
  // AddDevice must have it cleared by the driver.
  EXPECT_EQ(mFdo->Flags & DO_DEVICE_INITIALIZING, 0u);
  EXPECT_NE(mFdo->Flags & DO_POWER_PAGABLE, 0u);
  ASSERT_NE(device.device(), nullptr);
  ASSERT_TRUE(device.device()->threadBank().isThreadRunning());
  // Gives the new threads time to run before their priority and state are read.
  sleepMs(10);
  EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(device.device()->threadBank().threadObject())), 24);
  EXPECT_EQ(device.workThread().state(), KernelThread::kStateRunning);
  // Long enough for the idle line to appear; the unwanted line is looked for only after that.
  sleepMs(1500);
  EXPECT_TRUE(logged("-----01 on idle-----"));
  EXPECT_FALSE(logged("MUST run in MainThread"));
}

TEST_F(KernelDeviceLifecycleTest, StopEndsTheRealTimeThreadAndStartBringsItBack) {
  start();
  VLDevice& model = *kernelDevice().device();
  EXPECT_EQ(model.deviceDescriptor().idVendor, 0x1235);
  EXPECT_EQ(sendPnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_UNSUCCESSFUL);
  // The refused query is followed by a cancel, after which the device must still take requests.
  EXPECT_EQ(sendPnp(IRP_MN_CANCEL_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_TRUE(kernelDevice().canAcceptIoRequests());
  // Sent without a successful query before it, and expected to succeed all the same.
  EXPECT_EQ(sendPnp(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_TRUE(logged("IRP_MN_STOP_DEVICE"));
  EXPECT_FALSE(model.threadBank().isThreadRunning());
  EXPECT_FALSE(kernelDevice().isStarted());
  // Restarts the same device without another AddDevice, so the model reference taken above stays
  // in use.
  start();
  ASSERT_TRUE(model.threadBank().isThreadRunning());
  sleepMs(10);
  EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(model.threadBank().threadObject())), 24);
  EXPECT_TRUE(kernelDevice().canAcceptIoRequests());
  // Back at the base count of 1: the stop and the second start left no count behind.
  EXPECT_EQ(kernelDevice().ioCount(), 1);
}

TEST_F(KernelDeviceLifecycleTest, StopDoesNotWaitForTheRealTimeThreadWhileHoldingTheLock) {
  start();
  VLDevice& model = *kernelDevice().device();
  machine::Event held{machine::Event::Reset::Manual, false};
  machine::Event letGo{machine::Event::Reset::Manual, false};
  testkit::SystemThread holder([&] {
    KeDispatchLock lock(&kernelDevice(), "holder");
    held.set();
    machine::wait(letGo, machine::kNoDeadline);
  });
  // The stopper may only start once the lock is really held, otherwise it would not have to wait.
  machine::wait(held, machine::kNoDeadline);
  // The stop waits for the dispatch lock first, then the real-time thread: the stop gets the lock first.
  NTSTATUS stop = STATUS_PENDING;
  testkit::SystemThread stopper([&] { stop = sendPnp(IRP_MN_STOP_DEVICE); });
  // This sleep lets the stop reach the lock before the stream command is queued; the next one lets
  // the real-time thread pick that command up. If the stop kept the lock while waiting for a
  // thread that needs it, neither would finish and the join below would hang.
  sleepMs(10);
  model.threadBank().queueHandleStreamBroken();
  sleepMs(10);
  letGo.set();
  holder.join();
  stopper.join();
  EXPECT_EQ(stop, STATUS_SUCCESS) << log();
  EXPECT_TRUE(logged("VLKernelDevice::handleStreamBroken")) << log();
  EXPECT_FALSE(model.threadBank().isThreadRunning());
  start();
  EXPECT_TRUE(model.threadBank().isThreadRunning());
}

TEST_F(KernelDeviceLifecycleTest, SurpriseRemovalClearsTheLinkOnceAndRemoveDeletesTheDevice) {
  start();
  EXPECT_EQ(sendPnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  EXPECT_TRUE(logged("SURPRISE_REMOVE exit status:00000000"));
  EXPECT_EQ(machine::LogSink::instance().count("VLKernelDevice::enableDeviceInterface Clear symbolic link"), 1u);
  EXPECT_FALSE(kernelDevice().canAcceptIoRequests());
  remove();
  // The second attempt to clear the link finds its name already gone, so the count of clear
  // messages stays at 1.
  EXPECT_TRUE(logged("VLKernelDevice::enableDeviceInterface mDeviceLinkUnicodeString is null or empty"));
  EXPECT_EQ(machine::LogSink::instance().count("VLKernelDevice::enableDeviceInterface Clear symbolic link"), 1u);
}

TEST_F(KernelDeviceLifecycleTest, WorkCommandsFromSeveralThreadsAtDispatchLevelAreAllRun) {
  start();
  constexpr int kThreads = 4;
  constexpr int kCommandsEach = 12;
  KernelThread& work = kernelDevice().workThread();
  std::vector<std::unique_ptr<testkit::SystemThread>> producers;
  int refused = 0;
  for (int t = 0; t < kThreads; ++t) {
    producers.push_back(std::make_unique<testkit::SystemThread>([&] {
      for (int i = 0; i < kCommandsEach; ++i) {
        KIRQL old;
        // Code at DISPATCH_LEVEL must not block, so queueCmd has to finish here without waiting.
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const bool queued = work.queueCmd(5, "test");
        KeLowerIrql(old);
        if (!queued) {
          ++refused;
        }
      }
    }));
  }
  // Joined before refused is read and before the locals captured by reference go away.
  for (auto& producer : producers) {
    producer->join();
  }
  // A refused command would never log its line, and the count awaited below could not be reached.
  ASSERT_EQ(refused, 0);
  // Each command stops the stream, which waits for its requests to drain.
  constexpr std::string_view kStopped = "called from WORK_STOP_STREAM_AFTER_HW_ERROR";
  // Waits for 4 * 12 = 48 lines, for at most 1000 rounds of 10 ms, or 10 seconds; the check after
  // the loop also fails if there are more than 48.
  for (int round = 0; round < 1000 &&
                      machine::LogSink::instance().count(kStopped) < static_cast<std::size_t>(kThreads * kCommandsEach);
       ++round) {
    sleepMs(10);
  }
  EXPECT_EQ(machine::LogSink::instance().count(kStopped), static_cast<std::size_t>(kThreads * kCommandsEach));
}

TEST_F(KernelDeviceLifecycleTest, InternalRequestsAreRefusedOnceRemoved) {
  start();
  // This status comes from the fixture's answerUrb, as the request is no URB submission, which
  // shows that the driver forwarded it.
  EXPECT_EQ(send(mFdo, IRP_MJ_INTERNAL_DEVICE_CONTROL), STATUS_NOT_SUPPORTED) << "passed down before the removal";
  // A count held, as an open file holds one, keeps the removed device until it is given back.
  VLKernelDevice& device = kernelDevice();
  // Raises the count from its base of 1 to 2.
  device.ioIncrement();
  // Needs its own thread, since send returns only when the removal completes, and that waits for
  // the count.
  testkit::SystemThread removal([&] { EXPECT_EQ(sendPnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS); });
  for (int round = 0; round < 100 && !device.isRemoved(); ++round) {
    sleepMs(10);
  }
  ASSERT_TRUE(device.isRemoved());
  EXPECT_EQ(send(mFdo, IRP_MJ_INTERNAL_DEVICE_CONTROL), STATUS_DEVICE_REMOVED);
  EXPECT_TRUE(logged("ALERT VLKernelDevice::onInternalIrp called while device is marked as removed\n"));
  // Lets the removal finish and the device be deleted, so the device reference must not be used
  // after this.
  device.ioDecrement();
  removal.join();
  EXPECT_EQ(mPhysical.device(0)->AttachedDevice, nullptr);
  // The removal did not go through remove(), so the pointer is cleared by hand to keep TearDown
  // from sending another.
  mFdo = nullptr;
}

TEST(ServiceKeyPath, CopyIsBoundedWhateverLengthSays) {
  std::u16string longPath(3000, u'x');
  UNICODE_STRING path;
  path.Buffer = longPath.data();
  // Length is in bytes: 0xFFFE claims 32767 characters where the buffer has 3000. The copy must
  // stop at kRegistryPathChars instead of following the claim.
  path.Length = 0xFFFE;
  path.MaximumLength = 0xFFFE;
  setServiceKeyPath(&path);
  EXPECT_EQ(std::u16string(serviceKeyPath()), std::u16string(kRegistryPathChars, u'x'));
  // A null path must empty the stored one, not leave the previous text in place.
  setServiceKeyPath(nullptr);
  EXPECT_EQ(serviceKeyPath()[0], 0);
  // A short path after the long one shows that the stored copy ends where the new text does.
  std::u16string shortPath = u"\\REGISTRY\\Machine\\x";
  RtlInitUnicodeString(&path, shortPath.c_str());
  setServiceKeyPath(&path);
  EXPECT_EQ(std::u16string(serviceKeyPath()), shortPath);
}

class DriverSetupTest : public testkit::VirtualTimeTest {};

TEST_F(DriverSetupTest, SetupActiveDeletesTheParametersTreeAndIsResetByTheFirstDevice) {
  // A first load and unload comes before the values are seeded, so the load under test is the
  // second one.
  nt::LoadedDriver first("tarvik", DriverEntry);
  first.unload();
  std::u16string deep = kDriverMmeKey;
  // Builds three nested keys with a value in each. A registry key that has subkeys cannot be
  // deleted, so the driver must work from the deepest one up.
  for (const char16_t* level : {u"\\A", u"\\B", u"\\C"}) {
    deep += level;
    writeDword(deep, u"Value", 7);
  }
  writeDword(std::u16string(kDriverParametersKey) + u"\\Other", u"Value", 1);
  writeDword(kService, u"DRIVERSETUPACTIVE", 1);
  writeDword(kService, u"FWUPDATER", 1);

  testkit::DeviceStack physical{1, u"USB\\VID_1235&PID_8211\\0002"};
  physical.setHandler(0, physicalDeviceHandler);
  nt::LoadedDriver driver("tarvik", DriverEntry);
  // Checked before addDevice, so the deletion is the work of DriverEntry alone.
  EXPECT_FALSE(keyExists(deep));
  EXPECT_FALSE(keyExists(std::u16string(kDriverParametersKey) + u"\\Other"));
  // Parameters itself was part of the cleared tree, yet Check must be readable as 0 after the
  // load.
  EXPECT_EQ(readDword(kDriverParametersKey, u"Check"), 0u);
  ASSERT_EQ(driver.addDevice(physical.device(0)), STATUS_SUCCESS);
  EXPECT_TRUE(machine::LogSink::instance().contains("mDriverSetupActive:1"));
  EXPECT_TRUE(machine::LogSink::instance().contains("...FirmwareUpdaterOpen is 1"));
  // Adding the device resets the registry flags, while the device goes on reporting
  // driverSetupActive, as checked below.
  EXPECT_EQ(readDword(kService, u"DRIVERSETUPACTIVE"), 0u);
  EXPECT_EQ(readDword(kService, u"DRIVERSETUP_REENUM"), 0u);
  EXPECT_EQ(readDword(kService, u"FWUPDATER"), 0u);
  PDEVICE_OBJECT fdo = physical.device(0)->AttachedDevice;
  ASSERT_NE(fdo, nullptr);
  EXPECT_TRUE(static_cast<VLKernelDevice*>(fdo->DeviceExtension)->driverSetupActive());
  // There is no fixture TearDown here, so the device is removed by hand before the driver is
  // unloaded.
  testkit::OriginatorIrp removal(fdo, IRP_MJ_PNP);
  IoGetNextIrpStackLocation(removal.irp())->MinorFunction = IRP_MN_REMOVE_DEVICE;
  removal.send();
  removal.waitForCompletion();
  driver.unload();
}

}  // namespace
}  // namespace frametest
