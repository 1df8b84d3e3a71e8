// The interrupt variant of the bulk platform family: its identity, pipes and requests, with interrupt
// endpoints where the family streams over bulk ones.
#include "FamilyShapes.h"
#include "hardware/InterruptStreams.h"

namespace hardware {

namespace {

inline constexpr USHORT kInterruptOutPacket = 964;
inline constexpr USHORT kInterruptInPacket = 1024;

}  // namespace

FamilyModel interruptBulkPlatformModel() {
  using namespace shapes;
  FamilyShape shape = familyShape(FamilyKey::bulkPlatform);
  DescriptorBuilder builder;
  builder.interfaceDescriptor(0, 0, kVendorClass)
      .interfaceDescriptor(0, 1, kVendorClass)
      .endpoint(0x02, kInterrupt, kInterruptOutPacket, 1)
      .endpoint(0x03, kIso, 4, 1)
      .interfaceDescriptor(1, 0, kVendorClass)
      .interfaceDescriptor(1, 1, kVendorClass)
      .endpoint(0x86, kInterrupt, kInterruptInPacket, 1)
      .interfaceDescriptor(2, 0, kVendorClass)
      .endpoint(0x04, kBulk, kHighSpeedBulk, 0)
      .endpoint(0x85, kBulk, kHighSpeedBulk, 0);
  shape.descriptors = familyDescriptors(FamilyKey::bulkPlatform, {builder.bytes()}, u"VARNEL");
  return familyModel(FamilyKey::bulkPlatform, std::move(shape));
}

}  // namespace hardware
