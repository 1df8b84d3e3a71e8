// The WM8776 codec registers: restored from the registry and defaulted at stream preparation, read and written
// by clients only where loaded, every codec and register index bounded, every value stored in the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FakeKernelDevice.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "engine/VLDevice.h"
#include "frame/VendorOrClassRequest.h"
#include "machine/LogSink.h"
#include "machine/Registry.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"
#include "records/CodecRegisterRecord.h"

namespace {

using namespace DeviceLabels;

// Drives a VLDevice on a fake kernel device and judges its codec register handling by four traces:
// the returned status, the control requests the fake recorded, the registry values and the log
// text. A test seeds the registry, calls WM8776LoadFromRegistry, and then reads or changes
// registers through WM8776Get and WM8776Set. That order matters, because the load decides which
// registers a client may reach. The registry and the log sink are process-wide singletons, so the
// fixture clears them before a test builds its device.
constexpr char16_t kServiceKey[] = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\TARVIK";
// Codecs are counted from 0 in the calls and from 1 in the key names, so codec 0 keeps its values
// under WM8776_1.
constexpr char16_t kCodecKey0[] = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\TARVIK\\WM8776_1";
constexpr char16_t kCodecKey1[] = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\TARVIK\\WM8776_2";

class VLDeviceCodecRegistersTest : public ::testing::Test {
 protected:
  // The allocation does not throw, which is why the pointer is asserted before identify writes
  // through it.
  void SetUp() override {
    machine::Registry::instance().clear();
    // The service key exists while the driver runs; the codec keys are made beneath it.
    machine::Registry::instance().create(kServiceKey, true);
    machine::LogSink::instance().clear();
    mDevice = new (std::nothrow) VLDevice(nullptr, u"\\Registry\\Test", &mKernelDevice, 0);
    ASSERT_NE(mDevice, nullptr);
    identify(identityOf(X9));
    mKernelDevice.mCapabilities.mCodecCount = 2;
  }
  // The device is deleted before the pool check, since memory it still held would count as not
  // released.
  void TearDown() override {
    delete mDevice;
    machine::Registry::instance().clear();
    nt::verifyPoolReleased(mDriver);
  }

  void identify(const DeviceIdentity& identity) {
    mDevice->deviceDescriptor().idVendor = identity.idVendor;
    mDevice->deviceDescriptor().idProduct = identity.idProduct;
    mDevice->deviceDescriptor().bcdDevice = identity.bcdDevice;
  }

  static void store(const char16_t* key, const char16_t* name, ULONG value) {
    auto opened = machine::Registry::instance().create(key, true);
    ASSERT_TRUE(opened);
    opened->setValue(name, machine::kRegDword, &value, sizeof value);
  }

  // A missing key, a missing value and a value that is not four bytes long give nullopt, so
  // comparing the result with a number fails instead of reading stray bytes.
  static std::optional<ULONG> stored(const char16_t* key, const char16_t* name) {
    auto opened = machine::Registry::instance().open(key);
    machine::RegistryValue value;
    if (!opened || opened->queryValue(name, value) != machine::RegistryStatus::ok || value.data.size() != 4) {
      return std::nullopt;
    }
    ULONG word = 0;
    std::memcpy(&word, value.data.data(), sizeof word);
    return word;
  }

  // The codec writes sent: wValue, wIndex.
  std::vector<std::pair<USHORT, USHORT>> codecWrites() const {
    std::vector<std::pair<USHORT, USHORT>> writes;
    for (const FakeKernelDevice::Request& r : mKernelDevice.mRequests) {
      // These three conditions pick out the codec requests; direction, empty data and retry count
      // are then expected of those picked. The value word packs the register number above nine
      // value bits: register 7 with value 100 is 7 × 512 + 100 = 3684.
      if (r.type == control::kVendor && r.recipient == control::kToDevice && r.request == 0x41) {
        EXPECT_EQ(r.direction, control::kHostToDevice);
        EXPECT_TRUE(r.data.empty());
        EXPECT_EQ(r.retries, 2u);
        writes.emplace_back(r.value, r.index);
      }
    }
    return writes;
  }

  // The record starts at 0xBEEF, which is above the nine-bit maximum of 511, so a value the call
  // did not fill in cannot pass for a register's content.
  NTSTATUS get(USHORT codec, USHORT reg, USHORT& value) {
    CodecRegisterRecord record{codec, reg, 0xBEEF};
    const NTSTATUS status = mDevice->WM8776Get(record);
    value = record.mValue;
    return status;
  }

  nt::DriverId mDriver = nt::registerDriver("codec registers test", nullptr);
  nt::DriverScope mScope{mDriver};
  FakeKernelDevice mKernelDevice;
  VLDevice* mDevice = nullptr;
};

TEST_F(VLDeviceCodecRegistersTest, RestoreWritesStoredValuesThenTheDefaults) {
  store(kCodecKey0, u"7", 100);
  store(kCodecKey0, u"3", 0x1FF);
  store(kCodecKey1, u"5", 0xFFFFFFFF);
  store(kCodecKey1, u"21", 600);
  mDevice->WM8776LoadFromRegistry();
  // The order follows the register number, not the store calls: 3 goes out before 7. The
  // 0xFFFFFFFF stored for register 5 of codec 1 leads to no request.
  const std::vector<std::pair<USHORT, USHORT>> expected = {
      {3 << 9 | 0x1FF, 0x0102}, {7 << 9 | 100, 0x0102},                          // stored
      {21 << 9 | 1, 0x0102},    {22 << 9 | 1, 0x0102},                           // codec 0 defaults; 7 was loaded
      {7 << 9 | 144, 0x0106},   {21 << 9 | 4, 0x0106},  {22 << 9 | 1, 0x0106}};  // 600 is no value: defaulted
  EXPECT_EQ(codecWrites(), expected);
  USHORT value = 0;
  EXPECT_EQ(get(0, 7, value), STATUS_SUCCESS);
  EXPECT_EQ(value, 100);
  EXPECT_EQ(get(1, 21, value), STATUS_SUCCESS);
  EXPECT_EQ(value, 4);
  // Register 5 had no usable stored value and has no default to fall back on, so it counts as not
  // loaded.
  EXPECT_EQ(get(1, 5, value), STATUS_INVALID_PARAMETER);
  // The default also replaces the unusable 600 in the registry.
  EXPECT_EQ(stored(kCodecKey1, u"21"), 4u);
  const CodecInputSelection selection = mDevice->codecInputSelection();
  EXPECT_TRUE(selection.cached[0] && selection.cached[1]);
  EXPECT_EQ(selection.value[0], 1);
  EXPECT_EQ(selection.value[1], 4);
}

TEST_F(VLDeviceCodecRegistersTest, ClientsReachOnlyLoadedRegistersInRange) {
  // Set before the load: with one codec the valid index is 0, which makes codec 1 in the table
  // below an out-of-range case.
  mKernelDevice.mCapabilities.mCodecCount = 1;
  mDevice->WM8776LoadFromRegistry();
  struct Case {
    USHORT codec, reg;
    const char* log;
  };
  // Register 5 is inside the range but has no default, so it gets as far as the loaded check; 24
  // is refused by the range check, and 0xFFFF tries the largest index a record can carry.
  const Case refused[] = {{0, 5, "VLDevice::WM8776Set 0,5 - not loaded"},
                          {1, 7, "VLDevice::WM8776Set codec out of range 1"},
                          {0xFFFF, 7, "VLDevice::WM8776Set codec out of range 65535"},
                          {0, 24, "VLDevice::WM8776Set register out of range 24"},
                          {0, 0xFFFF, "VLDevice::WM8776Set register out of range 65535"}};
  const std::size_t sent = mKernelDevice.mRequests.size();
  for (const Case& c : refused) {
    SCOPED_TRACE(c.log);
    CodecRegisterRecord record{c.codec, c.reg, 3};
    EXPECT_EQ(mDevice->WM8776Set(record), STATUS_INVALID_PARAMETER);
    EXPECT_NE(machine::LogSink::instance().text().find(c.log), std::string::npos);
  }
  USHORT value = 0;
  EXPECT_EQ(get(0, 24, value), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(mKernelDevice.mRequests.size(), sent);

  // A loaded register takes a value of 0..511; a larger one leaves cache, device and registry as they were.
  CodecRegisterRecord record{0, 22, 0x155};
  EXPECT_EQ(mDevice->WM8776Set(record), STATUS_SUCCESS);
  EXPECT_EQ(record.mValue, 0x155);
  EXPECT_EQ(codecWrites().back(), std::make_pair(USHORT{22 << 9 | 0x155}, USHORT{0x0102}));
  EXPECT_EQ(stored(kCodecKey0, u"22"), 0x155u);
  // 512 is the first value that needs a tenth bit: packed with register 22 it would give 22 << 9 |
  // 512, the word for register 23 with value 0. The call still reports success and puts the value
  // in force, 0x155, into the record.
  CodecRegisterRecord tooLarge{0, 22, 512};
  EXPECT_EQ(mDevice->WM8776Set(tooLarge), STATUS_SUCCESS);
  EXPECT_EQ(tooLarge.mValue, 0x155);
  EXPECT_NE(machine::LogSink::instance().text().find("VLDevice::WM8776Write value out of range 00000200"),
            std::string::npos);
  EXPECT_EQ(get(0, 22, value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x155);
}

// A failed request still caches and stores the value, so that the next restore sends it again.
TEST_F(VLDeviceCodecRegistersTest, AFailedWriteIsKeptForTheNextRestore) {
  mDevice->WM8776LoadFromRegistry();
  mKernelDevice.mRequestStatus = STATUS_UNSUCCESSFUL;
  CodecRegisterRecord record{1, 7, 200};
  EXPECT_EQ(mDevice->WM8776Set(record), STATUS_SUCCESS);
  EXPECT_EQ(record.mValue, 200);
  mKernelDevice.mRequestStatus = STATUS_SUCCESS;
  // Emptied so that a match below can come only from the second restore.
  mKernelDevice.mRequests.clear();
  mDevice->WM8776LoadFromRegistry();
  const auto writes = codecWrites();
  EXPECT_NE(std::find(writes.begin(), writes.end(), std::make_pair(USHORT{7 << 9 | 200}, USHORT{0x0106})),
            writes.end());
}

// Another device has no codecs: nothing is read, written or sent.
TEST_F(VLDeviceCodecRegistersTest, OtherDevicesHaveNoCodecs) {
  identify(identityOf(TQ4900));
  mKernelDevice.mCapabilities.mCodecCount = 0;
  // A usable value is stored here, so the absence of requests cannot be put down to an empty key.
  store(kCodecKey0, u"7", 100);
  mDevice->WM8776LoadFromRegistry();
  EXPECT_TRUE(codecWrites().empty());
  USHORT value = 0;
  EXPECT_EQ(get(0, 7, value), STATUS_INVALID_PARAMETER);
  EXPECT_FALSE(mDevice->codecInputSelection().cached[0]);
}

// Only X9 restores stored values: another device whose capability record names codecs gets the defaults only.
TEST_F(VLDeviceCodecRegistersTest, OnlyX9RestoresTheStoredValues) {
  identify(identityOf(TQ4900));
  mKernelDevice.mCapabilities.mCodecCount = 2;
  store(kCodecKey0, u"7", 100);
  mDevice->WM8776LoadFromRegistry();
  for (const auto& [word, index] : codecWrites()) {
    EXPECT_NE(word, USHORT{7 << 9 | 100}) << index;
  }
  USHORT value = 0;
  ASSERT_EQ(get(0, 7, value), STATUS_SUCCESS);
  EXPECT_EQ(value, 144) << "the default, not the stored value";
}

}  // namespace
