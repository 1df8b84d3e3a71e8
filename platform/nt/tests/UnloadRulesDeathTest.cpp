// A small driver that starts one kind of work in DriverEntry. Without the fault its DriverUnload ends that work;
// with it, the unload (or what runs after it) must be a bug check naming the rule and the driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "nt/DeviceInterface.h"
#include "nt/DriverLoader.h"
#include "nt/KeDpc.h"
#include "nt/KeTimer.h"
#include "nt/KeWait.h"
#include "nt/ObjectManager.h"
#include "nt/PsThread.h"
#include "nt/RtlString.h"
#include "testing/DeviceStack.h"
#include "testing/MachineThreads.h"
#include "testing/OriginatorIrp.h"
#include "testing/VirtualTime.h"

namespace {

// One kind of work and the ways it can end. run() loads the driver, which calls start, then calls
// use, then unloads, which calls tidy or fault, and calls afterUnload for the faulty driver. The
// hooks are plain function pointers, so they share their state through the globals below.
struct UnloadCase {
  const char* what;
  void (*start)(PDRIVER_OBJECT driverObject);  // in DriverEntry
  void (*use)();                               // after the load (may be null)
  void (*tidy)();                              // in DriverUnload of the driver without the fault
  void (*fault)();                             // in DriverUnload of the faulty driver (null: it forgets tidy)
  void (*afterUnload)();                       // after the faulty driver's unload (may be null)
  const char* message;
};

// DriverEntry and DriverUnload take no context of the test's own, so run() sets these two before
// it loads the driver.
const UnloadCase* gCase = nullptr;
bool gFaulty = false;

KTIMER gTimer;
KDPC gDpc;
HANDLE gThread = nullptr;
std::atomic<bool> gStop{false};
PVOID gReferenced = nullptr;
PDEVICE_OBJECT gDevice = nullptr;
PIRP gHeldIrp = nullptr;
std::unique_ptr<testkit::OriginatorIrp> gRequest;
PDEVICE_OBJECT gPhysicalDevice = nullptr;
UNICODE_STRING gLink{};
constexpr GUID kInterface{0x1d0c4a7e, 0x52a1, 0x4f0b, {0x9e, 0x11, 0x3c, 0x7a, 0x05, 0x6b, 0x2d, 0x90}};

void unloadDriver(PDRIVER_OBJECT) {
  if (!gFaulty) {
    // tidy must not be null: a case with nothing to end supplies an empty function.
    gCase->tidy();
  } else if (gCase->fault != nullptr) {
    gCase->fault();
  }
}

NTSTATUS driverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING) {
  driverObject->DriverUnload = unloadDriver;
  gCase->start(driverObject);
  return STATUS_SUCCESS;
}

void doNothingDpc(PKDPC, PVOID, PVOID, PVOID) {}

// Stays running for the faulty driver, so that the unload check sees it whatever the DPC thread's pace.
void spinningDpc(PKDPC, PVOID, PVOID, PVOID) {
  // Real time, not the virtual clock: the limit of five seconds ends the spin should no bug check
  // come. For the driver without the fault the loop ends at once, so its flush is not held up.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (gFaulty && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
}

void loopingThread(PVOID) {
  LARGE_INTEGER interval = testkit::relativeMs(1);
  while (!gStop.load()) {
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
}

// Keeps the IRP so that the unload finds it outstanding; completeHeldAndDelete completes it later
// through gHeldIrp.
NTSTATUS holdingDispatch(PDEVICE_OBJECT, PIRP irp) {
  IoMarkIrpPending(irp);
  gHeldIrp = irp;
  return STATUS_PENDING;
}

void createDevice(PDRIVER_OBJECT driverObject) {
  driverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = holdingDispatch;
  ASSERT_EQ(IoCreateDevice(driverObject, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &gDevice), STATUS_SUCCESS);
  gDevice->Flags &= ~DO_DEVICE_INITIALIZING;
}

void sendRequest() {
  // Held in a global because the request is still pending when this returns; run() drops it after
  // the unload.
  gRequest = std::make_unique<testkit::OriginatorIrp>(gDevice);
  EXPECT_EQ(gRequest->send(), STATUS_PENDING);
}

void completeHeldAndDelete() {
  // The IRP goes first, since deleting a device that still holds one is itself a bug check, as a
  // case below shows.
  testkit::complete(gHeldIrp, STATUS_SUCCESS);
  IoDeleteDevice(gDevice);
}

const UnloadCase kCases[] = {
    {"a timer still set",
     [](PDRIVER_OBJECT) {
       KeInitializeTimer(&gTimer);
       KeInitializeDpc(&gDpc, doNothingDpc, nullptr);
       // Ten seconds ahead, so the timer is still set when the driver is unloaded right after its
       // load.
       KeSetTimer(&gTimer, testkit::relativeMs(10000), &gDpc);
     },
     nullptr,
     [] {
       // Cancelling does not take back a DPC the timer has already queued; the flush waits for
       // that one.
       KeCancelTimer(&gTimer);
       KeFlushQueuedDpcs();
     },
     nullptr, nullptr, "rule: driver tarvfault unloaded leaving 1 timer\\(s\\) set"},
    {"a DPC queued by DriverUnload", [](PDRIVER_OBJECT) { KeInitializeDpc(&gDpc, spinningDpc, nullptr); }, nullptr,
     [] {
       KeInsertQueueDpc(&gDpc, nullptr, nullptr);
       KeFlushQueuedDpcs();
     },
     [] { KeInsertQueueDpc(&gDpc, nullptr, nullptr); }, nullptr,
     "rule: driver tarvfault unloaded leaving 1 DPC\\(s\\) queued or running"},
    {"a system thread looping on",
     [](PDRIVER_OBJECT) {
       // An earlier run may have left the flag set, and the new thread would then end at once.
       gStop = false;
       OBJECT_ATTRIBUTES attributes{};
       attributes.Attributes = OBJ_KERNEL_HANDLE;
       ASSERT_EQ(
           PsCreateSystemThread(&gThread, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, loopingThread, nullptr),
           STATUS_SUCCESS);
     },
     nullptr,
     [] {
       // The flag must come before the wait, or the thread would loop on and the wait would not
       // end. The wait takes the thread object rather than the handle, so a reference is taken and
       // dropped again; waiting ensures that the thread is gone before the unload returns.
       gStop = true;
       PVOID thread = nullptr;
       ASSERT_EQ(ObReferenceObjectByHandle(gThread, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, nullptr),
                 STATUS_SUCCESS);
       KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
       ObDereferenceObject(thread);
       ZwClose(gThread);
     },
     nullptr, nullptr, "rule: driver tarvfault unloaded leaving 1 system thread\\(s\\) running"},
    {"an object reference held",
     [](PDRIVER_OBJECT) {
       // The current thread serves as an object that outlives the driver, so the extra reference
       // is what the faulty driver leaves behind.
       gReferenced = KeGetCurrentThread();
       ObReferenceObject(gReferenced);
     },
     nullptr, [] { ObDereferenceObject(gReferenced); }, nullptr, nullptr,
     "rule: driver tarvfault unloaded leaving 1 object reference\\(s\\) held"},
    {"an IRP pending on a device object it left", createDevice, sendRequest, completeHeldAndDelete, nullptr, nullptr,
     "rule: driver tarvfault unloaded leaving 1 IRP\\(s\\) pending on its device objects"},
    {"a device deleted with an IRP pending", createDevice, sendRequest, completeHeldAndDelete,
     [] { IoDeleteDevice(gDevice); }, nullptr,
     "rule: deleting a device object of driver tarvfault that holds 1 IRP\\(s\\) not completed"},
    {"a device interface left enabled",
     [](PDRIVER_OBJECT) {
       ASSERT_EQ(IoRegisterDeviceInterface(gPhysicalDevice, &kInterface, nullptr, &gLink), STATUS_SUCCESS);
       ASSERT_EQ(IoSetDeviceInterfaceState(&gLink, TRUE), STATUS_SUCCESS);
     },
     nullptr,
     [] {
       // Disabled first, because the call finds the interface by the link that the next line
       // frees.
       IoSetDeviceInterfaceState(&gLink, FALSE);
       RtlFreeUnicodeString(&gLink);
     },
     nullptr, nullptr, "rule: driver tarvfault unloaded leaving 1 device interface\\(s\\) enabled"},
    {"a DPC that runs after the unload", [](PDRIVER_OBJECT) { KeInitializeDpc(&gDpc, doNothingDpc, nullptr); }, nullptr,
     [] {}, nullptr,
     [] {
       // Nothing is queued at unload time, so the unload itself passes. The fault comes when the
       // DPC then calls a routine of the unloaded driver.
       KeInsertQueueDpc(&gDpc, nullptr, nullptr);
       KeFlushQueuedDpcs();
     },
     "rule: a routine of driver tarvfault runs after the driver was unloaded"},
};

class UnloadRules : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Supplies the physical device on which the interface case registers its interface.
    mBus = std::make_unique<testkit::DeviceStack>(1, u"ROOT\\TARVFAULT\\0000");
    gPhysicalDevice = mBus->top();
  }

  static void run(const UnloadCase& test, bool faulty) {
    gCase = &test;
    gFaulty = faulty;
    nt::LoadedDriver driver("tarvfault", driverEntry);
    ASSERT_EQ(driver.entryStatus(), STATUS_SUCCESS);
    if (test.use != nullptr) {
      test.use();
    }
    driver.unload();
    if (faulty && test.afterUnload != nullptr) {
      test.afterUnload();
    }
    gRequest.reset();
  }

  std::unique_ptr<testkit::DeviceStack> mBus;
};

TEST_F(UnloadRules, WorkLeftBehindIsABugCheckNamingTheDriver) {
  for (const UnloadCase& test : kCases) {
    SCOPED_TRACE(test.what);
    EXPECT_DEATH(run(test, true), std::string("BUG CHECK 0x000000(CE|C9) .*\n    ") + test.message);
  }
}

TEST_F(UnloadRules, TheSameDriverEndingItsWorkUnloadsCleanly) {
  for (const UnloadCase& test : kCases) {
    SCOPED_TRACE(test.what);
    // Runs in the test process itself, so globals carry over from case to case and start has to
    // set up again what it uses.
    run(test, false);
  }
}

}  // namespace
