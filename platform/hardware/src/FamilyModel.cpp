/*
 * Turns a family key into a working simulated device. The key selects a shape, which holds
 * descriptors, roles, formats, rates and audio units; familyModel consumes it, creates the device
 * model, installs the control handlers and attaches one streaming endpoint per address. The
 * input-select byte is shared by the model, its control table and its registers, so a change
 * through one is seen by the others.
 */
#include "hardware/FamilyModel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <utility>

#include "FamilyShapes.h"

namespace hardware {

namespace shapes {

BYTE lowByte(ULONG value) {
  return static_cast<BYTE>(value & 0xFF);
}

BYTE highByte(ULONG value) {
  return static_cast<BYTE>((value >> 8) & 0xFF);
}

// The length byte counts the three header bytes too: a body of 2 bytes gives 5, the class-specific
// type, the subtype and the body.
std::vector<BYTE> csInterface(UCHAR subtype, std::initializer_list<BYTE> body) {
  std::vector<BYTE> bytes(3 + body.size());
  bytes[0] = lowByte(3 + body.size());
  bytes[1] = USB_AUDIO_CS_INTERFACE;
  bytes[2] = subtype;
  std::copy(body.begin(), body.end(), bytes.begin() + 3);
  return bytes;
}

DeviceDescriptors familyDescriptors(FamilyKey key, std::vector<std::vector<BYTE>> configurations,
                                    std::u16string_view manufacturer) {
  const FamilyIdentity& identity = familyIdentity(key);
  DeviceDescriptors descriptors = DeviceDescriptors::of(
      deviceDescriptor(identity.idVendor, identity.idProduct, identity.bcdDevice), std::move(configurations));
  // Widens char by char, which is right for plain ASCII names only.
  const std::u16string product(identity.device.begin(), identity.device.end());
  // The indexes 1 to 3 must match those that deviceDescriptor writes into the device descriptor.
  descriptors.setString(1, manufacturer);
  descriptors.setString(2, product.empty() ? u"Kastro" : product);
  descriptors.setString(3, u"0001");
  return descriptors;
}

}  // namespace shapes

namespace {

inline constexpr UCHAR kVendorInInterface =
    USB_MAKE_REQUEST_TYPE(BMREQUEST_DEVICE_TO_HOST, BMREQUEST_VENDOR, BMREQUEST_TO_INTERFACE);
inline constexpr UCHAR kSpanholt2Requests[] = {17, 18};
inline constexpr UCHAR kVendorOutInterface =
    USB_MAKE_REQUEST_TYPE(BMREQUEST_HOST_TO_DEVICE, BMREQUEST_VENDOR, BMREQUEST_TO_INTERFACE);
inline constexpr UCHAR kChannelMapRequest = 0x01;
inline constexpr SIZE_T kChannelMapBytes = 8;
inline constexpr UCHAR kVendorInDevice =
    USB_MAKE_REQUEST_TYPE(BMREQUEST_DEVICE_TO_HOST, BMREQUEST_VENDOR, BMREQUEST_TO_DEVICE);
inline constexpr UCHAR kVendorOutDevice =
    USB_MAKE_REQUEST_TYPE(BMREQUEST_HOST_TO_DEVICE, BMREQUEST_VENDOR, BMREQUEST_TO_DEVICE);
inline constexpr UCHAR kDigitalOutRequest = 0x41;
inline constexpr USHORT kDigitalOutStatusRead = 0x0D00;
inline constexpr USHORT kDigitalOutIndex = 0x0101;
inline constexpr UCHAR kFirstStatusRegister = 0x0D;
inline constexpr SIZE_T kStatusRegisters = 5;

// With no bytes asked for there is nothing to send, so the request is acknowledged without data.
ControlAnswer oneByte(BYTE value, USHORT length) {
  return length == 0 ? ControlAnswer::ack() : ControlAnswer::bytes({value});
}

void installFamilyRequests(FamilyModel& model) {
  UsbDeviceModel& device = *model.device;
  if (model.key == FamilyKey::spanholt2) {
    for (const UCHAR request : kSpanholt2Requests) {
      // Both requests answer a zero byte for wIndex 1 and 2; other indexes get no handler here.
      for (const USHORT index : {USHORT{1}, USHORT{2}}) {
        device.onControl({kVendorInInterface, request, 0, index},
                         [](const ControlRequest& call) { return oneByte(0, call.setup.wLength); });
      }
    }
  }
  if (model.key == FamilyKey::spanholt1) {
    // Any wIndex is accepted, but the map must be exactly 8 bytes long, or the request stalls.
    device.onControl({kVendorOutInterface, kChannelMapRequest, 0, std::nullopt}, [](const ControlRequest& call) {
      return call.data.size() == kChannelMapBytes ? ControlAnswer::ack() : ControlAnswer::stall();
    });
  }
  // Its digital output's channel-status registers 0x0D to 0x11: read all at once, written one by one.
  if (model.key == FamilyKey::interruptStreaming) {
    // Both handlers share this array, which starts at zero and lives as long as either of them.
    auto status = std::make_shared<std::array<std::atomic<BYTE>, kStatusRegisters>>();
    device.onControl({kVendorInDevice, kDigitalOutRequest, kDigitalOutStatusRead, kDigitalOutIndex},
                     [status](const ControlRequest& call) {
                       std::vector<BYTE> bytes;
                       // Returns the registers in order up to the length asked for: a length of 2
                       // gives 0x0D and 0x0E.
                       for (SIZE_T k = 0; k < kStatusRegisters && k < call.setup.wLength; ++k) {
                         bytes.push_back((*status)[k].load());
                       }
                       return ControlAnswer::bytes(std::move(bytes));
                     });
    device.onControl({kVendorOutDevice, kDigitalOutRequest, std::nullopt, kDigitalOutIndex},
                     [status](const ControlRequest& call) {
                       // The high byte of wValue is the register and the low byte its value:
                       // 0x0E20 stores 0x20 in the second entry.
                       const SIZE_T reg = call.setup.wValue >> 8;
                       // This check also keeps the index below within the array, as smaller
                       // register numbers would wrap round when the base is subtracted.
                       if (reg < kFirstStatusRegister || reg >= kFirstStatusRegister + kStatusRegisters) {
                         return ControlAnswer::stall();
                       }
                       (*status)[reg - kFirstStatusRegister] = static_cast<BYTE>(call.setup.wValue & 0xFF);
                       return ControlAnswer::ack();
                     });
  }
}

}  // namespace

// Gives null for an address that no role uses.
std::shared_ptr<StreamingEndpoint> FamilyModel::endpoint(UCHAR address) const {
  const auto found = endpoints.find(address);
  return found != endpoints.end() ? found->second : nullptr;
}

// Returns the first role with this use, or null. The pointer leads into roles, so it lasts only
// while that vector is unchanged.
const EndpointRole* FamilyModel::role(EndpointUse use) const {
  const auto found =
      std::find_if(roles.begin(), roles.end(), [&](const EndpointRole& entry) { return entry.use == use; });
  return found != roles.end() ? &*found : nullptr;
}

// The switch has no default, which lets compilers warn about a family without a case; a value
// outside the enumeration falls through to the class-compliant shape.
FamilyShape familyShape(FamilyKey key) {
  switch (key) {
    case FamilyKey::classCompliant:
      return shapes::classCompliantShape();
    case FamilyKey::classCompliant2:
      return shapes::classCompliant2Shape();
    case FamilyKey::spanholt1:
      return shapes::spanholt1Shape();
    case FamilyKey::spanholt2:
      return shapes::spanholt2Shape();
    case FamilyKey::kastro:
      return shapes::kastroShape();
    case FamilyKey::bulkPlatform:
      return shapes::bulkPlatformShape();
    case FamilyKey::interruptStreaming:
      return shapes::interruptStreamingShape();
    case FamilyKey::zelm20:
      return shapes::zelm20Shape();
    case FamilyKey::zelm192:
      return shapes::zelm192Shape();
  }
  return shapes::classCompliantShape();
}

FamilyModel familyModel(FamilyKey key) {
  return familyModel(key, familyShape(key));
}

FamilyModel familyModel(FamilyKey key, FamilyShape shape) {
  // Descriptors, roles and formats are moved out here; the rates, features, selectors and control
  // interface are still intact and used below.
  FamilyModel model{key,
                    std::make_shared<UsbDeviceModel>(std::move(shape.descriptors), shape.speed),
                    {},
                    {},
                    std::move(shape.roles),
                    std::move(shape.formats),
                    {},
                    std::make_shared<std::atomic<BYTE>>(0),
                    {}};
  DeviceControlSettings settings;
  settings.rates = {shape.rates.begin(), shape.rates.end()};
  settings.name = std::string(familyIdentity(key).device);
  // Handing over the model's own byte is what ties the registers to model.inputSelect; left null,
  // the table would create a separate one.
  settings.inputSelect = model.inputSelect;
  model.controls = DeviceControlTable::install(*model.device, std::move(settings));
  // This pointer addresses the registers but shares ownership of the control table, so holding the
  // registers keeps the table alive.
  model.registers = std::shared_ptr<DeviceRegisters>(model.controls, &model.controls->registers());
  // A family without feature or selector units leaves model.units empty, so users must check it.
  if (!shape.features.empty() || !shape.selectors.empty()) {
    model.units = AudioControlUnits::install(*model.device, shape.controlInterface, std::move(shape.features),
                                             std::move(shape.selectors));
  }
  installFamilyRequests(model);
  for (const EndpointRole& role : model.roles) {
    // Roles may share an address. The lookup creates an empty entry the first time, so one
    // endpoint is made and attached, and later roles find it.
    auto& endpoint = model.endpoints[role.address];
    if (endpoint == nullptr) {
      endpoint = std::make_shared<StreamingEndpoint>();
      // Bit 0x80 marks an IN endpoint, where the device supplies the data.
      if ((role.address & 0x80) != 0) {
        model.device->attachSource(role.address, endpoint);
      } else {
        model.device->attachSink(role.address, endpoint);
      }
    }
  }
  return model;
}

}  // namespace hardware
