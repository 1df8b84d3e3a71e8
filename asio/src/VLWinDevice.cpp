#include "VLWinDevice.h"

#include <cstring>
#include <memory>
#include <new>

#include "frame/VlIoctlCodes.h"
#include "records/HWDeviceInfo.h"
#include "win32/DeviceIo.h"

namespace {

constexpr DWORD kTextBytes = 255;
constexpr size_t kMaxPath = 512;

}  // namespace

VLWinDevice::VLWinDevice(const char* path, int32_t instance) : VLDeviceProxy(instance), mPath(path) {}

VLWinDevice::~VLWinDevice() {
  close();
}

bool VLWinDevice::open() {
  close();
  muState = 0;
  WCHAR widePath[kMaxPath] = {};
  const int32_t length = mPath.length();
  if (length <= 0 || static_cast<size_t>(length) >= kMaxPath) {
    return false;
  }
  for (int32_t i = 0; i < length; ++i) {
    widePath[i] = static_cast<unsigned char>(mPath.text()[i]);
  }
  mControl = CreateFileW(widePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (!isOpen()) {
    return false;
  }
  DWORD bytes = 0;
  uint32_t version = 0;
  const bool read =
      readText(VLIOCTL_READ_MANUFACTURER_STRING, mVendorName) && readText(VLIOCTL_READ_PRODUCT_STRING, mProductName) &&
      DeviceIoControl(mControl, VLIOCTL_READ_DRIVER_VERSION, nullptr, 0, &version, sizeof(version), &bytes, nullptr) &&
      bytes == sizeof(version) && readIdentity() && readStatusBlock(mStatus);
  if (!read) {
    close();
    return false;
  }
  muDriverVersion = version;
  mStreamConfig = mStatus.mChannels;
  return true;
}

void VLWinDevice::close() {
  if (isOpen()) {
    CloseHandle(mControl);
    mControl = INVALID_HANDLE_VALUE;
  }
}

bool VLWinDevice::readStatusBlock(DeviceSettings& out) const {
  DeviceSettings block{};
  DWORD bytes = 0;
  if (!isOpen() ||
      !DeviceIoControl(mControl, VLIOCTL_READ_STATUS_BLOCK, nullptr, 0, &block, sizeof(block), &bytes, nullptr) ||
      bytes != sizeof(block)) {
    return false;
  }
  out = block;
  return true;
}

bool VLWinDevice::readText(ULONG code, VLString& out) const {
  char text[kTextBytes + 1] = {};
  DWORD bytes = 0;
  if (!DeviceIoControl(mControl, code, nullptr, 0, text, kTextBytes, &bytes, nullptr) || bytes > kTextBytes) {
    return false;
  }
  text[bytes] = 0;
  out.assign(text);
  return true;
}

bool VLWinDevice::readIdentity() {
  std::unique_ptr<HWDeviceInfo> image(new (std::nothrow) HWDeviceInfo());
  DWORD bytes = 0;
  if (image == nullptr ||
      !DeviceIoControl(mControl, VLIOCTL_GET_DEVICE_INFO, nullptr, 0, image.get(), sizeof(HWDeviceInfo), &bytes,
                       nullptr) ||
      bytes < offsetof(HWDeviceInfo, configurations)) {
    return false;
  }
  mIdentity = {image->idVendor, image->idProduct, image->bcdDevice,
               static_cast<uint16_t>(image->configurationCount <= HWDeviceInfo::kMaxConfigurations
                                         ? image->configurationCount
                                         : HWDeviceInfo::kMaxConfigurations)};
  mpImage = std::move(image);
  return true;
}
