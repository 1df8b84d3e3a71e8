// The device object: built and torn down in the driver's pool, its presence tests, the failure record, the
// configuration lookup and the request sizing.
#include "engine/VLDevice.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "FakeKernelDevice.h"
#include "engine/UsbConfiguration.h"
#include "machine/LogSink.h"
#include "nt/DriverContext.h"
#include "nt/ObjectManager.h"
#include "nt/PoolAccounting.h"
#include "nt/RtlRegistry.h"
#include "testing/VirtualTime.h"
#include "vncore/Memory.h"

namespace {

// Each test deletes its device before the body ends, because TearDown then checks that nothing the
// driver took from the pool is still held.
class VLDeviceTest : public testkit::VirtualTimeTest {
 protected:
  // The log sink is shared by the whole process, so text left by an earlier test could satisfy
  // logHas.
  void SetUp() override { machine::LogSink::instance().clear(); }
  void TearDown() override { nt::verifyPoolReleased(mDriver); }

  // The address of a plain ULONG passes as the shared block: it is enough to be non-null, and a
  // test must not drive the device into using it as a real VlDriverSM. The caller owns the
  // returned device.
  VLDevice* makeDevice(UCHAR setupActive = 0) {
    return new (std::nothrow)
        VLDevice(reinterpret_cast<VlDriverSM*>(&mSharedBlock), u"\\Registry\\Test", &mKernelDevice, setupActive);
  }

  static bool logHas(const char* text) { return machine::LogSink::instance().text().find(text) != std::string::npos; }

  // mScope is built from mDriver, so mDriver has to be declared first. Both outlive TearDown, so
  // the test body and the final pool check work under the same driver.
  nt::DriverId mDriver = nt::registerDriver("vldevice test", nullptr);
  nt::DriverScope mScope{mDriver};
  FakeKernelDevice mKernelDevice;
  ULONG mSharedBlock = 0;
};

TEST_F(VLDeviceTest, ConstructionStartsTheThreadAndDestructionLeavesNoPool) {
  VLDevice* device = makeDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->threadBank().isThreadRunning());
  // Strictly more than the object and its image, because further blocks such as the open file list
  // come from the same pool.
  EXPECT_GT(nt::poolUsage(mDriver).bytes, sizeof(VLDevice) + VLDevice::kDeviceImageBytes);
  EXPECT_NE(device->openFiles(), nullptr);
  EXPECT_EQ(device->openFiles()->count(), 0);
  EXPECT_EQ(device->attachedClients().count(), 0);
  EXPECT_EQ(device->getStreamingMode(), 0u);
  EXPECT_EQ(device->isHighSpeed(), 0);
  EXPECT_EQ(device->hasHardwareFailure(), 0);
  EXPECT_EQ(device->isStreamingStarted(), 0);
  EXPECT_EQ(device->getCpldByte(), 0);
  EXPECT_EQ(device->streamingParams().mUSBHeartBeatTimeMS, 3u);
  EXPECT_EQ(device->streamingParams().mPacketsPerRequest, 3u);
  EXPECT_EQ(device->streamingParams().mStreamingOMax, 3);
  EXPECT_EQ(device->deviceDescriptor().idVendor, 0);
  delete device;
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u);
}

// The constructor never fails: with the pool exhausted after the object itself, every member allocation stays
// null and the object is still torn down cleanly.
TEST_F(VLDeviceTest, AnExhaustedPoolLeavesMembersNullAndTheDeviceUsable) {
  // The object's memory is taken before the failures are switched on, so they hit just the
  // allocations made inside the constructor.
  void* memory = Core::alloc(sizeof(VLDevice));
  ASSERT_NE(memory, nullptr);
  nt::failNextPoolAllocations(100);
  auto* device =
      new (memory) VLDevice(reinterpret_cast<VlDriverSM*>(&mSharedBlock), u"\\Registry\\Test", &mKernelDevice, 0);
  nt::failNextPoolAllocations(0);
  EXPECT_EQ(device->openFiles(), nullptr);
  // The pool works again here, yet the lookup yields null: the fallback depends on what
  // construction managed to allocate and is not made up for later.
  EXPECT_EQ(device->getConfigDescriptor(0), nullptr);
  EXPECT_TRUE(device->isDevicePresent());
  // Placement new on a Core::alloc block is undone in two steps, the destructor by hand and then
  // Core::free.
  device->~VLDevice();
  Core::free(memory);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u);
}

TEST_F(VLDeviceTest, ADeviceWithoutConfigurationsGetsTheFallback) {
  VLDevice* device = makeDevice();
  // The descriptor claims two configurations while none was added. The lookup settles this by
  // answering index 0 with an empty fallback and setting the count to 0.
  device->deviceDescriptor().bNumConfigurations = 2;
  UsbConfiguration* fallback = device->getConfigDescriptor(0);
  EXPECT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->interfaceCount(), 0);
  EXPECT_EQ(device->deviceDescriptor().bNumConfigurations, 0);
  // The message still says 2 although the field now reads 0, so the old count is taken before it
  // is cleared.
  EXPECT_TRUE(logHas("FATAL: no config descriptor mDeviceDescriptor.m_uNumConfigurations:2\n"));
  EXPECT_EQ(device->getConfigDescriptor(1), nullptr);
  EXPECT_EQ(device->getConfigDescriptor(0xFFFFFFFF), nullptr);
  delete device;
}

TEST_F(VLDeviceTest, TheConfigurationListAnswersByIndexAndIsReleased) {
  VLDevice* device = makeDevice();
  auto* configuration = new (std::nothrow) UsbConfiguration();
  // On success the device owns the configuration. The test does not delete it, and the pool count
  // of 0 after the device is gone shows that it was released.
  ASSERT_TRUE(device->addConfiguration(configuration));
  EXPECT_EQ(device->getConfigDescriptor(0), configuration);
  EXPECT_EQ(device->getConfigDescriptor(1), nullptr);
  delete device;
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u);
}

struct PresenceCase {
  // Becomes the suffix of the test name, so it has to be unique and free of spaces and
  // punctuation.
  const char* name;
  bool storedGone;  // a failure with STATUS_NO_SUCH_DEVICE recorded before
  NTSTATUS readStatus;
  bool present;
  int reads;
  bool failureRecorded;
};

void PrintTo(const PresenceCase& c, std::ostream* out) {
  *out << c.name;
}

class VLDevicePresence : public VLDeviceTest, public ::testing::WithParamInterface<PresenceCase> {};

// STATUS_NO_SUCH_DEVICE means gone, whether recorded earlier or returned by the read, and a read
// that returns it is recorded. Another read error such as STATUS_UNSUCCESSFUL still answers
// present and leaves no record.
TEST_P(VLDevicePresence, AnswersFromTheStoredFailureOrTheDescriptorRead) {
  const PresenceCase& c = GetParam();
  VLDevice* device = makeDevice();
  if (c.storedGone) {
    device->onHardwareDeviceFailure(STATUS_NO_SUCH_DEVICE);
  }
  // In the StoredGone case a read would succeed, so the answer false with 0 reads can come only
  // from the recorded failure.
  mKernelDevice.mReadStatus = c.readStatus;
  EXPECT_EQ(device->isDevicePresent(), c.present);
  EXPECT_EQ(mKernelDevice.mReads, c.reads);
  EXPECT_EQ(device->hasHardwareFailure() != 0, c.failureRecorded);
  if (c.failureRecorded) {
    EXPECT_EQ(device->hardwareFailureStatus(), STATUS_NO_SUCH_DEVICE);
  }
  delete device;
}

INSTANTIATE_TEST_SUITE_P(Cases, VLDevicePresence,
                         ::testing::Values(PresenceCase{"StoredGone", true, STATUS_SUCCESS, false, 0, true},
                                           PresenceCase{"ReadGone", false, STATUS_NO_SUCH_DEVICE, false, 1, true},
                                           PresenceCase{"ReadFailedOtherwise", false, STATUS_UNSUCCESSFUL, true, 1,
                                                        false},
                                           PresenceCase{"ReadSucceeded", false, STATUS_SUCCESS, true, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VLDeviceTest, CheckDeviceConnectedRecordsAFailedReadOnce) {
  VLDevice* device = makeDevice();
  device->checkDeviceConnected();
  EXPECT_EQ(device->hasHardwareFailure(), 0);
  mKernelDevice.mReadStatus = STATUS_IO_DEVICE_ERROR;
  device->checkDeviceConnected();
  EXPECT_EQ(device->hasHardwareFailure(), 1);
  EXPECT_EQ(device->hardwareFailureStatus(), STATUS_IO_DEVICE_ERROR);
  EXPECT_TRUE(logHas("VLDevice::checkDeviceConnected - readDeviceDescriptor ntStatus:C0000185\n"));
  // The failure is already recorded, so this call reads nothing: mReads stays at 2, one good read
  // and one failed.
  device->checkDeviceConnected();
  EXPECT_EQ(mKernelDevice.mReads, 2);
  delete device;
}

TEST_F(VLDeviceTest, ARecordedNotConnectedIsNeverReplaced) {
  VLDevice* device = makeDevice();
  // This first record can be replaced: it gives way to STATUS_DEVICE_NOT_CONNECTED, which then
  // withstands STATUS_NO_SUCH_DEVICE.
  device->onHardwareDeviceFailure(STATUS_IO_DEVICE_ERROR);
  device->onHardwareDeviceFailure(STATUS_DEVICE_NOT_CONNECTED);
  device->onHardwareDeviceFailure(STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(device->hardwareFailureStatus(), STATUS_DEVICE_NOT_CONNECTED);
  delete device;
}

// The kernel device's flag decides, as it is at the failure: once the setup has ended, failures count.
TEST_F(VLDeviceTest, FailuresAreIgnoredOnlyWhileTheDriverIsSetUp) {
  mKernelDevice.mDriverSetupActive = true;
  VLDevice* device = makeDevice(1);
  device->onHardwareDeviceFailure(STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(device->hasHardwareFailure(), 0);
  EXPECT_TRUE(logHas("VLDevice::onHardwareDeviceFailure - ignore during installation\n"));
  // The device was constructed with setupActive 1 and is not told otherwise, yet the next failure
  // is recorded, so the constructor argument does not decide.
  mKernelDevice.mDriverSetupActive = false;
  device->onHardwareDeviceFailure(STATUS_IO_DEVICE_ERROR);
  EXPECT_NE(device->hasHardwareFailure(), 0);
  EXPECT_EQ(device->hardwareFailureStatus(), STATUS_IO_DEVICE_ERROR);
  delete device;
}

TEST_F(VLDeviceTest, SetUsb2HubConnectedAnswers2) {
  VLDevice* device = makeDevice();
  EXPECT_EQ(device->setUsb2HubConnected(), 2u);
  EXPECT_EQ(device->isUsb2HubConnected(), 1);
  delete device;
}

TEST_F(VLDeviceTest, NotificationsNeedTheSharedBlock) {
  VLDevice* device = new (std::nothrow) VLDevice(nullptr, u"\\Registry\\Test", &mKernelDevice, 0);
  device->stcNotify(2, 0);
  EXPECT_TRUE(logHas("VLDevice::stcNotify what:2 value:0\n"));
  EXPECT_TRUE(logHas("...!mpDriverSM\n"));
  delete device;
}

constexpr const WCHAR* kServiceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TarvikEngineTest";

// Creates the service key and the keys above it.
void createServiceKey() {
  // ZwCreateKey makes just the last part of a path, so parents come before children. A key that
  // exists is opened instead.
  for (const WCHAR* path : {u"\\Registry\\Machine\\System", u"\\Registry\\Machine\\System\\CurrentControlSet",
                            u"\\Registry\\Machine\\System\\CurrentControlSet\\Services", kServiceKey}) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    ASSERT_TRUE(NT_SUCCESS(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_VOLATILE, nullptr)));
    ZwClose(key);
  }
}

void deleteCpldValue() {
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, kServiceKey);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  ASSERT_TRUE(NT_SUCCESS(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes)));
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"MorvelCPLDByte");
  ZwDeleteValueKey(key, &name);
  ZwClose(key);
}

ULONG readCpldValue(ULONG fallback) {
  ULONG value = fallback;
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  // Direct mode stores the value straight into EntryContext. Without the required flag a missing
  // value is no error and leaves the fallback in place.
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  table[0].Name = const_cast<PWSTR>(u"MorvelCPLDByte");
  table[0].EntryContext = &value;
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kServiceKey, table, nullptr, nullptr), STATUS_SUCCESS);
  return value;
}

// The CPLD byte comes from the service key at construction (its low byte; another type reads as 0) and goes back
// there at destruction.
TEST_F(VLDeviceTest, TheCpldByteIsReadFromAndWrittenBackToTheServiceKey) {
  createServiceKey();
  struct Case {
    ULONG type;
    ULONG stored;
    UCHAR expected;
  };
  // 0x1A5 keeps its low byte 0xA5; the REG_BINARY value counts as 0 whatever it holds; REG_NONE
  // marks the case in which no value exists.
  for (const Case& c : {Case{REG_DWORD, 0x1A5, 0xA5}, Case{REG_BINARY, 0x37, 0}, Case{REG_NONE, 0, 0}}) {
    if (c.type == REG_NONE) {
      // The previous case's device wrote its byte back when deleted, so the value has to be
      // removed again.
      deleteCpldValue();
    } else {
      ULONG stored = c.stored;
      ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kServiceKey, u"MorvelCPLDByte", c.type, &stored,
                                      c.type == REG_BINARY ? 1 : sizeof(stored)),
                STATUS_SUCCESS);
    }
    auto* device =
        new (std::nothrow) VLDevice(reinterpret_cast<VlDriverSM*>(&mSharedBlock), kServiceKey, &mKernelDevice, 0);
    EXPECT_EQ(device->getCpldByte(), c.expected) << c.type;
    delete device;
    // 0xFFFF cannot be a CPLD byte, so a missing write at destruction would show.
    EXPECT_EQ(readCpldValue(0xFFFF), c.expected) << c.type;
  }
}

struct SizingCase {
  ULONG usbLen;
  ULONG usbNum;
  UCHAR highSpeed;
  ULONG heartBeat;
  ULONG packets;
  LONG outputs;
};

class StreamingParamsSizing : public ::testing::TestWithParam<SizingCase> {};

TEST_P(StreamingParamsSizing, ClampsThePerformanceWordsAndSizesTheRequests) {
  const SizingCase& c = GetParam();
  StreamingParams params;
  params.mOutstanding[1] = 5;
  // init takes both words by reference and writes the clamped values back, so it needs copies of
  // the constant case.
  ULONG usbLen = c.usbLen;
  ULONG usbNum = c.usbNum;
  params.init(usbLen, usbNum, c.highSpeed);
  EXPECT_EQ(params.mUSBHeartBeatTimeMS, c.heartBeat);
  EXPECT_EQ(usbLen, c.heartBeat);
  EXPECT_EQ(params.mPacketsPerRequest, c.packets);
  EXPECT_EQ(params.mStreamingOMax, c.outputs);
  EXPECT_EQ(static_cast<LONG>(usbNum), c.outputs);
  EXPECT_EQ(params.mOutstanding[1], 0);
}

// The length is held to 1 to 5 and the count to 2 to 4: 0 becomes 1, 7 becomes 5, 1 becomes 2 and
// 9 becomes 4. Packets per request equal the length at full speed and eight times the length at
// high speed: 2 gives 16, 5 gives 40.
INSTANTIATE_TEST_SUITE_P(Cases, StreamingParamsSizing,
                         ::testing::Values(SizingCase{3, 3, 0, 3, 3, 3}, SizingCase{0, 1, 0, 1, 1, 2},
                                           SizingCase{7, 9, 0, 5, 5, 4}, SizingCase{2, 4, 1, 2, 16, 4},
                                           SizingCase{5, 2, 1, 5, 40, 2}));

}  // namespace
