/*
 * Creates, tracks and deletes device objects, whose memory comes from the pool and holds the
 * driver's extension behind the object. IoCreateDevice enters a device in the set of live devices
 * and in its driver's list; IoDeleteDevice checks that it is free of attachments and IRPs, marks
 * it, unlinks it and drops the reference from its creation. The memory goes only with the last
 * reference, through destroyDevice, so a deleted device can still be live. One lock,
 * deviceStackLock, guards the set, the lists and the delete mark.
 */
#include "nt/DeviceObject.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>

#include "DeviceInterfaces.h"
#include "DriverObjects.h"
#include "IoDevice.h"
#include "IoRules.h"
#include "PoolInternal.h"
#include "machine/Fatal.h"
#include "nt/BugCheck.h"
#include "nt/DeletedDevices.h"
#include "nt/KernelRules.h"
#include "nt/ObjectManager.h"
#include "nt/RuleBugCheck.h"
#include "nt/SystemObjects.h"
#include "nt/UnloadChecks.h"

namespace nt::detail {
namespace {

// "Devi": the tag of device objects.
constexpr ULONG kDeviceTag = 0x69766544;
// The extension belongs to the driver, which may put a type with this alignment at its start.
constexpr SIZE_T kExtensionAlignment = 16;

// The device objects whose memory is there, deleted or not. Under deviceStackLock().
std::unordered_set<const DEVICE_OBJECT*>& liveDevices() {
  static auto* const devices = new std::unordered_set<const DEVICE_OBJECT*>;
  return *devices;
}

SIZE_T extensionOffset() {
  // Rounds the size up to the next multiple of 16: 200 gives (200 + 15) / 16 * 16 = 208, and 208
  // stays 208.
  return (sizeof(IoDevice) + kExtensionAlignment - 1) / kExtensionAlignment * kExtensionAlignment;
}

// Gives the memory of a device object back once its last reference is gone.
struct FreedListener {
  DeviceFreedListener listener = nullptr;
  void* context = nullptr;
};

// Under deviceStackLock().
FreedListener& freedListener() {
  static FreedListener listener;
  return listener;
}

// Runs when the last reference goes, and takes deviceStackLock itself, so a reference that may be
// the last must not be dropped with that lock held.
void destroyDevice(IoDevice* device) {
  // Saved now, since the listener needs it after the object is gone.
  const DriverId driver = device->mDriver;
  FreedListener listener;
  {
    std::lock_guard guard(deviceStackLock());
    // Leaves the set before the destructor runs. From here on ioDevice rejects the pointer, and
    // deletedDeviceObjectsOf no longer reads the object.
    liveDevices().erase(device);
    listener = freedListener();
  }
  // The object was built in place in a pool block, so its destructor and the release of the memory
  // are separate steps.
  device->~IoDevice();
  {
    // The last reference can be dropped in a call from some driver; the scope makes the free run
    // as the kernel's.
    DriverScope kernel(DriverId::kernel);
    poolFree(device, kDeviceTag, true, "IoDeleteDevice", __builtin_return_address(0));
  }
  if (listener.listener != nullptr) {
    // Called without the lock and after the memory is back, so a listener may ask
    // deletedDeviceObjectsOf and gets a count without this device.
    listener.listener(driver, listener.context);
  }
}

void unlinkFromDriver(PDEVICE_OBJECT device) {
  // Walks the links and not the devices, so the head of the list needs no special case. The caller
  // holds deviceStackLock.
  for (PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject; *link != nullptr; link = &(*link)->NextDevice) {
    if (*link == device) {
      *link = device->NextDevice;
      device->NextDevice = nullptr;
      return;
    }
  }
}

}  // namespace

// Counts devices that IoDeleteDevice has marked but that somebody still references. It has to go
// through the live set, as they are no longer in their driver's list.
ULONG deletedDeviceObjectsOf(DriverId driver) {
  std::lock_guard guard(deviceStackLock());
  ULONG count = 0;
  for (const DEVICE_OBJECT* device : liveDevices()) {
    const auto* ioDevice = static_cast<const IoDevice*>(device);
    count += ioDevice->mDriver == driver && ioDevice->mDeletePending ? 1 : 0;
  }
  return count;
}

void setDeviceFreedListener(DeviceFreedListener listener, void* context) {
  std::lock_guard guard(deviceStackLock());
  freedListener() = FreedListener{listener, context};
}

std::mutex& deviceStackLock() {
  static auto* const lock = new std::mutex;
  return *lock;
}

IoDevice& ioDevice(PDEVICE_OBJECT device, const char* service, const void* caller) {
  bool live = false;
  {
    std::lock_guard guard(deviceStackLock());
    // Looks up only the value of the pointer. The object must not be read before the set confirms
    // it, as its memory may be gone or may never have been a device.
    live = liveDevices().count(device) != 0;
  }
  if (!live) {
    bugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION,
             std::string(service) +
                 " on a device object that is not allocated (freed, or never made by "
                 "IoCreateDevice)",
             service, caller, reinterpret_cast<ULONG_PTR>(device));
  }
  return static_cast<IoDevice&>(*device);
}

// Covers the devices still in the driver's list; deleted ones have left it, and IoDeleteDevice
// does not let a device go that holds IRPs.
ULONG irpsHeldByDevicesOf(const DRIVER_OBJECT& driverObject) {
  std::lock_guard guard(deviceStackLock());
  ULONG held = 0;
  for (PDEVICE_OBJECT device = driverObject.DeviceObject; device != nullptr; device = device->NextDevice) {
    held += static_cast<IoDevice*>(device)->mIrpsHeld.load();
  }
  return held;
}

PDEVICE_OBJECT topOfStack(PDEVICE_OBJECT device) {
  while (device->AttachedDevice != nullptr) {
    device = device->AttachedDevice;
  }
  return device;
}

}  // namespace nt::detail

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject) {
  using namespace nt::detail;
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice", caller);
  *DeviceObject = nullptr;
  // Comes before the allocation, because the pool block is to be charged to the driver that owns
  // the driver object.
  const nt::DriverId driver = driverOfObject(DriverObject, "IoCreateDevice", caller);
  if (DeviceName != nullptr) {
    return STATUS_NOT_SUPPORTED;
  }
  // For an object size of 200 and an extension of 24 bytes this is 208 + 24 = 232.
  const SIZE_T bytes = extensionOffset() + DeviceExtensionSize;
  void* block = nullptr;
  {
    nt::DriverScope owner(driver);
    block = poolAllocate(NonPagedPool, bytes, kDeviceTag, "IoCreateDevice", caller);
  }
  if (block == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Clears the extension as well, so the driver finds it zeroed. It has to come before the
  // constructor, whose work it would wipe out.
  std::memset(block, 0, bytes);
  auto* device = new (block) IoDevice();
  if (static_cast<void*>(static_cast<machine::KernelObject*>(device)) != block) {
    machine::fatal("DEVICE_OBJECT does not start with its machine::KernelObject base");
  }
  device->mDriver = driver;
  device->Type = IO_TYPE_DEVICE;
  device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT));
  device->DriverObject = DriverObject;
  device->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0);
  device->Characteristics = DeviceCharacteristics;
  device->DeviceType = DeviceType;
  device->StackSize = 1;
  // Without an extension the pointer is null, since nothing was allocated at the offset.
  device->DeviceExtension = DeviceExtensionSize > 0 ? static_cast<BYTE*>(block) + extensionOffset() : nullptr;
  {
    std::lock_guard guard(deviceStackLock());
    liveDevices().insert(device);
    // The newest device becomes the head of the driver's list.
    device->NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = device;
  }
  // The deleter replaces a plain delete, which would not fit pool memory. This first reference is
  // the one IoDeleteDevice drops.
  nt::referenceObject(std::shared_ptr<IoDevice>(device, destroyDevice));
  *DeviceObject = device;
  return STATUS_SUCCESS;
}

VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
  using namespace nt::detail;
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice", caller);
  IoDevice& device = ioDevice(DeviceObject, "IoDeleteDevice", caller);
  {
    // Held over all the checks and the marking, so that of two deletions at the same time the
    // second one sees the mark.
    std::lock_guard guard(deviceStackLock());
    const auto at = reinterpret_cast<ULONG_PTR>(DeviceObject);
    // Reached only while another reference keeps the memory; once that is gone, ioDevice above has
    // already reported the pointer.
    if (device.mDeletePending) {
      nt::bugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "deleting a device object twice", "IoDeleteDevice", caller, at);
    }
    if (device.mAttachedTo != nullptr) {
      nt::bugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION,
                   "deleting a device object that is still attached to a lower device (IoDetachDevice first)",
                   "IoDeleteDevice", caller, at, reinterpret_cast<ULONG_PTR>(device.mAttachedTo));
    }
    if (device.AttachedDevice != nullptr) {
      nt::bugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "deleting a device object that has a device attached above it",
                   "IoDeleteDevice", caller, at, reinterpret_cast<ULONG_PTR>(device.AttachedDevice));
    }
    if (const ULONG held = device.mIrpsHeld.load(); held > 0) {
      nt::bugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION,
                   "deleting a device object of driver " + nt::driverName(device.mDriver) + " that holds " +
                       std::to_string(held) + " IRP(s) not completed",
                   "IoDeleteDevice", caller, at, held);
    }
    device.mDeletePending = true;
    unlinkFromDriver(DeviceObject);
  }
  // Both calls run without deviceStackLock: the first may call the observer, and the second may
  // end in destroyDevice, which takes that lock. The interfaces go first, so that no open can find
  // the device once this reference is dropped.
  removeDeviceInterfaces(DeviceObject);
  ObDereferenceObject(DeviceObject);
}
