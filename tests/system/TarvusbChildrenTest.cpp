// tarvusb's children on the machine: the audio child and, for a device with a MIDI interface, the MIDI child,
// reported in the bus relations of a started device, enumerated with their ids, and removed with their parent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "hardware/DescriptorBuilder.h"
#include "hardware/DeviceControlTable.h"
#include "nt/ObjectManager.h"
#include "nt/Pool.h"
#include "nt/RtlRegistry.h"
#include "testing/OriginatorIrp.h"

namespace systest {
namespace {

constexpr char16_t kAudioChildId[] = u"MEDIA\\TARVIKAUDIOADAPTER";
// A device whose capabilities hide its MIDI interface.
constexpr USHORT kHiddenMidiVendor = 0xF00B;
constexpr USHORT kHiddenMidiProduct = 0x1002;
constexpr UCHAR kMidiInterface = 3;

// MIDI streaming with a bulk pair on midiInterface and, when that is not 0, audio control on interface 0.
// Its control requests are answered as the device control table does (the firmware version, rates and registers).
std::shared_ptr<hardware::UsbDeviceModel> midiDevice(USHORT vendor, USHORT product,
                                                     UCHAR midiInterface = kMidiInterface) {
  hardware::DescriptorBuilder configuration;
  if (midiInterface != 0) {
    configuration.interfaceDescriptor(0, 0, USB_DEVICE_CLASS_AUDIO, 1);
  }
  configuration.interfaceDescriptor(midiInterface, 0, USB_DEVICE_CLASS_AUDIO, 3)
      .endpoint(0x03, USB_ENDPOINT_TYPE_BULK, 64, 0)
      .endpoint(0x83, USB_ENDPOINT_TYPE_BULK, 64, 0);
  auto model = std::make_shared<hardware::UsbDeviceModel>(
      hardware::DeviceDescriptors::of(hardware::deviceDescriptor(vendor, product, 0x0100), {configuration.bytes()}));
  hardware::DeviceControlTable::install(*model, {});
  return model;
}

class TarvusbChildrenTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    bind(u"USB\\VID_1235&PID_8211");
  }

  void TearDown() override {
    unplug();
    EXPECT_FALSE(manager().isLoaded(kTarvusb)) << "the driver stays loaded after its last device";
    SystemMachine::TearDown();
  }

  // The text a child answers to a query with that minor function and parameter; empty when it answers none.
  static std::u16string query(PDEVICE_OBJECT child, UCHAR minor, ULONG parameter) {
    testkit::OriginatorIrp request(child, IRP_MJ_PNP);
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(request.irp());
    stack->MinorFunction = minor;
    if (minor == IRP_MN_QUERY_ID) {
      stack->Parameters.QueryId.IdType = static_cast<BUS_QUERY_ID_TYPE>(parameter);
    } else {
      stack->Parameters.QueryDeviceText.DeviceTextType = static_cast<DEVICE_TEXT_TYPE>(parameter);
    }
    request.irp()->IoStatus.Status = STATUS_NOT_SUPPORTED;
    request.send();
    request.waitForCompletion();
    auto* text = reinterpret_cast<char16_t*>(request.irp()->IoStatus.Information);
    if (!NT_SUCCESS(request.status()) || text == nullptr) {
      return {};
    }
    std::u16string answer(text);
    ExFreePool(text);
    return answer;
  }

  std::vector<PDEVICE_OBJECT> children() const {
    return const_cast<TarvusbChildrenTest*>(this)->manager().childrenOf(mDevice);
  }

  PDEVICE_OBJECT mDevice = nullptr;
};

TEST_F(TarvusbChildrenTest, AStartedDeviceReportsItsAudioChild) {
  mDevice = plug(audioInterface());
  ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
  const std::vector<PDEVICE_OBJECT> reported = children();
  ASSERT_EQ(reported.size(), 1u) << log();
  const PDEVICE_OBJECT child = reported.front();
  EXPECT_EQ(manager().hardwareIdsOf(child), std::vector<std::u16string>{kAudioChildId});
  EXPECT_EQ(manager().serviceOf(child), "") << "no driver is bound to the child";
  EXPECT_EQ(query(child, IRP_MN_QUERY_ID, BusQueryInstanceID), u"ID01");
  EXPECT_EQ(query(child, IRP_MN_QUERY_ID, BusQueryCompatibleIDs), kAudioChildId);
  EXPECT_EQ(query(child, IRP_MN_QUERY_DEVICE_TEXT, DeviceTextDescription), u"Tarvik Audio");
  EXPECT_EQ(query(child, IRP_MN_QUERY_DEVICE_TEXT, DeviceTextLocationInformation), kAudioChildId);
  EXPECT_TRUE(machine::LogSink::instance().contains("...No MIDI")) << log();
}

TEST_F(TarvusbChildrenTest, ADeviceWithAMidiInterfaceAlsoReportsItsMidiChildFirst) {
  bind(u"USB\\VID_F00B&PID_1002");
  struct Case {
    USHORT vendor;
    USHORT product;
    std::vector<std::u16string> childIds;  // in reported order
  };
  const Case cases[] = {
      {kAudioVendor, kAudioProduct, {u"USB\\VID_1235&PID_8211&MI_03", kAudioChildId}},
      {kHiddenMidiVendor, kHiddenMidiProduct, {kAudioChildId}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    machine::LogSink::instance().clear();
    mDevice = plug(midiDevice(c.vendor, c.product));
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    std::vector<std::u16string> ids;
    for (const PDEVICE_OBJECT child : children()) {
      const std::vector<std::u16string> childIds = manager().hardwareIdsOf(child);
      ids.push_back(childIds.empty() ? u"" : childIds.front());
    }
    EXPECT_EQ(ids, c.childIds) << log();
    if (c.childIds.size() == 2) {
      const PDEVICE_OBJECT midi = children().front();
      EXPECT_EQ(query(midi, IRP_MN_QUERY_ID, BusQueryInstanceID), u"ID01");
      EXPECT_EQ(query(midi, IRP_MN_QUERY_DEVICE_TEXT, DeviceTextLocationInformation), u"Midi Device");
    } else {
      EXPECT_TRUE(machine::LogSink::instance().contains("USB: Hide MIDI Interface")) << log();
    }
    unplug();
  }
}

// With MIDI interface 0 the MIDI child's id is the device's own, which names tarvusb: tarvusb refuses to be the
// function driver of its own child, so that the device does not nest children without end.
TEST_F(TarvusbChildrenTest, AMidiChildWithTheDevicesOwnIdGetsNoTarvusbOfItsOwn) {
  mDevice = plug(midiDevice(kAudioVendor, kAudioProduct, 0));
  ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
  const std::vector<PDEVICE_OBJECT> reported = children();
  ASSERT_EQ(reported.size(), 2u) << log();
  EXPECT_EQ(manager().hardwareIdsOf(reported.front()), std::vector<std::u16string>{u"USB\\VID_1235&PID_8211"});
  EXPECT_NE(manager().state(reported.front()), pnp::DeviceState::started);
  EXPECT_TRUE(manager().childrenOf(reported.front()).empty());
  EXPECT_TRUE(
      machine::LogSink::instance().contains("AddDevice - the physical device is a child of this driver: refused\n"))
      << log();
  EXPECT_TRUE(machine::LogSink::instance().contains("PnP: AddDevice of tarvusb failed with 0xC00000BB")) << log();
}

TEST_F(TarvusbChildrenTest, RemovalOfTheParentTakesItsChildren) {
  for (const bool surprise : {true, false}) {
    SCOPED_TRACE(surprise ? "surprise removal" : "orderly removal");
    mDevice = plug(midiDevice(kAudioVendor, kAudioProduct));
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    const std::vector<PDEVICE_OBJECT> reported = children();
    ASSERT_EQ(reported.size(), 2u);
    if (surprise) {
      unplug();
    } else {
      manager().remove(mDevice);
      manager().waitForIdle();
    }
    EXPECT_EQ(manager().state(mDevice), pnp::DeviceState::removed);
    for (const PDEVICE_OBJECT child : reported) {
      EXPECT_EQ(manager().state(child), pnp::DeviceState::removed);
    }
    EXPECT_FALSE(manager().isLoaded(kTarvusb)) << "a child left behind keeps the driver";
    unplug();
  }
}

TEST_F(TarvusbChildrenTest, ARequestToAChildAfterItsParentWentAnswersNoSuchDevice) {
  mDevice = plug(midiDevice(kAudioVendor, kAudioProduct));
  const std::vector<PDEVICE_OBJECT> reported = children();
  ASSERT_EQ(reported.size(), 2u);
  for (const PDEVICE_OBJECT child : reported) {
    ObReferenceObject(child);
  }
  unplug();
  for (const PDEVICE_OBJECT child : reported) {
    for (const UCHAR major : {IRP_MJ_INTERNAL_DEVICE_CONTROL, IRP_MJ_PNP, IRP_MJ_POWER}) {
      testkit::OriginatorIrp request(child, major);
      request.send();
      request.waitForCompletion();
      EXPECT_EQ(request.status(), STATUS_NO_SUCH_DEVICE) << static_cast<int>(major);
    }
    ObDereferenceObject(child);
  }
  manager().waitForIdle();
}

TEST_F(TarvusbChildrenTest, AStartInFirmwareUpdaterModeCreatesNoChild) {
  ULONG one = 1;
  ASSERT_EQ(
      RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\tarvusb",
                            u"FWUPDATER", REG_DWORD, &one, sizeof one),
      STATUS_SUCCESS);
  const std::shared_ptr<hardware::UsbDeviceModel> model = midiDevice(kAudioVendor, kAudioProduct);
  mDevice = plug(model);
  ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
  EXPECT_TRUE(children().empty());
  // Of the device only its device descriptor is read (this device has no firmware version to read): no
  // configuration or string descriptor, and no configuration is selected.
  const std::vector<hardware::ControlRecord> requests = model->controlLog();
  ASSERT_FALSE(requests.empty());
  for (const hardware::ControlRecord& request : requests) {
    EXPECT_EQ(request.setup.bmRequestType, 0x80);
    EXPECT_EQ(request.setup.bRequest, USB_REQUEST_GET_DESCRIPTOR);
    EXPECT_EQ(request.setup.wValue >> 8, USB_DEVICE_DESCRIPTOR_TYPE);
  }
}

}  // namespace
}  // namespace systest
