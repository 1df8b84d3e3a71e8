// What the device start reads and keeps: a configuration that does not parse is dropped and the next one read,
// and the settings stored for the device are loaded only while no driver setup runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyStackFixture.h"
#include "UsbStackFixture.h"
#include "engine/VLDevice.h"
#include "frame/RegistryAccess.h"
#include "hardware/DescriptorBuilder.h"
#include "machine/Registry.h"
#include "nt/RtlRegistry.h"

namespace frametest {
namespace {

constexpr USHORT kPlainVendor = 0x1235;
constexpr USHORT kPlainProduct = 0x8211;

std::vector<BYTE> audioConfiguration(UCHAR value) {
  return hardware::DescriptorBuilder(value).interfaceDescriptor(0, 0, USB_DEVICE_CLASS_AUDIO, 1).bytes();
}

class DroppedConfigurationTest : public UsbStackTest {};

// The second configuration's header names another descriptor type: it is dropped, the start goes on with the
// first.
TEST_F(DroppedConfigurationTest, AConfigurationThatDoesNotParseIsDroppedAndTheStartGoesOn) {
  std::vector<BYTE> unparsable = audioConfiguration(2);
  unparsable[1] = USB_INTERFACE_DESCRIPTOR_TYPE;
  startDevice(kPlainVendor, kPlainProduct, {}, {audioConfiguration(1), unparsable});
  EXPECT_TRUE(kernelDevice().isStarted());
  EXPECT_TRUE(logged("VLKernelDevice::readDescriptors configuration 1 dropped\n"));
  EXPECT_EQ(kernelDevice().device()->configurationCount(), 1);
}

// The first configuration is dropped: the one after it is read all the same and the device is configured.
TEST_F(DroppedConfigurationTest, ADroppedFirstConfigurationLeavesTheNextOne) {
  std::vector<BYTE> unparsable = audioConfiguration(1);
  unparsable[1] = USB_INTERFACE_DESCRIPTOR_TYPE;
  startDevice(kPlainVendor, kPlainProduct, {}, {unparsable, audioConfiguration(2)});
  EXPECT_TRUE(kernelDevice().isStarted());
  EXPECT_TRUE(logged("VLKernelDevice::readDescriptors configuration 0 dropped\n"));
  EXPECT_EQ(kernelDevice().device()->configurationCount(), 1);
  EXPECT_EQ(model().configurationValue(), 2);
}

const std::u16string kService = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\tarvik";

class SetupStartTest : public FamilyStackTest {};

// Stored settings and routes of a device: a start while driver setup is active keeps the defaults and identity
// routes, a start without it loads them.
TEST_F(SetupStartTest, WhileDriverSetupIsActiveTheStartLoadsNoStoredSettings) {
  startFamily(hardware::FamilyKey::classCompliant);
  std::u16string unitKey;
  ULONG defaultRate = 0;
  locked([&](VLKernelDevice& kernel, VLDevice&) {
    unitKey = kernel.settings().unitKey().get();
    defaultRate = kernel.settings().mSettings.mChannels.mSampleRate;
  });
  stopFamily();
  const ULONG storedRate = defaultRate == 48000 ? 44100 : 48000;
  registrySetLong(unitKey.c_str(), u"Frequency", storedRate);
  registrySetLong(unitKey.c_str(), u"ROUTING_IN_3", 7);
  registrySetLong(unitKey.c_str(), u"ROUTING_OUT_2", 6);

  ULONG setup = 1;
  machine::Registry::instance().create(kService, true);
  ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kService.c_str(), u"DRIVERSETUPACTIVE", REG_DWORD, &setup,
                                  sizeof setup),
            STATUS_SUCCESS);
  startFamily(hardware::FamilyKey::classCompliant);
  ASSERT_TRUE(kernelDevice().driverSetupActive());
  locked([&](VLKernelDevice& kernel, VLDevice& device) {
    EXPECT_EQ(kernel.settings().mSettings.mChannels.mSampleRate, defaultRate);
    EXPECT_EQ(device.inputRoute().mMap[3], 3u);
    EXPECT_EQ(device.outputRoute().mMap[2], 2u);
  });
  // The removal saves what the device holds; the stored values go back for the start without setup.
  stopFamily();
  registrySetLong(unitKey.c_str(), u"Frequency", storedRate);
  registrySetLong(unitKey.c_str(), u"ROUTING_IN_3", 7);
  registrySetLong(unitKey.c_str(), u"ROUTING_OUT_2", 6);

  startFamily(hardware::FamilyKey::classCompliant);
  ASSERT_FALSE(kernelDevice().driverSetupActive());
  locked([&](VLKernelDevice& kernel, VLDevice& device) {
    EXPECT_EQ(kernel.settings().mSettings.mChannels.mSampleRate, storedRate);
    EXPECT_EQ(device.inputRoute().mMap[3], 7u);
    EXPECT_EQ(device.outputRoute().mMap[2], 6u);
  });
}

}  // namespace
}  // namespace frametest
