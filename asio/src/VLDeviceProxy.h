// A tarvusb device as the driver and its device manager see it: identity, names, the head of its device image,
// the driver version it reported and the current stream configuration. VLWinDevice fills it from tarvusb.
#pragma once

#include <cstdint>
#include <memory>

#include "FormatIndices.h"
#include "objects/VLString.h"
#include "platform/Layout.h"
#include "records/ChannelSettings.h"
#include "records/DeviceControls.h"
#include "records/HWDeviceInfo.h"

// What the driver's private commands tell a host about a device; texts NUL-terminated, cut to 255 characters.
struct DeviceDescriptionRecord {
  int32_t instance;
  uint16_t idVendor;
  uint16_t idProduct;
  char vendorName[256];
  char productName[256];
  char serialText[256];
};
LAYOUT_SIZE(DeviceDescriptionRecord, 776);

// The head of tarvusb's device image.
struct DeviceIdentityHead {
  uint16_t idVendor;
  uint16_t idProduct;
  uint16_t bcdDevice;
  uint16_t configurationCount;
};

class VLDeviceProxy {
 public:
  explicit VLDeviceProxy(int32_t instance);
  virtual ~VLDeviceProxy();
  VLDeviceProxy(const VLDeviceProxy&) = delete;
  VLDeviceProxy& operator=(const VLDeviceProxy&) = delete;

  // True when both ids equal the device's (the release number is not compared).
  bool is(uint16_t vendorId, uint16_t productId) const;
  const DeviceIdentityHead& identity() const { return mIdentity; }
  // The names tarvusb reported, but for four products whose names are replaced by the driver's own.
  const char* vendorName() const;
  const char* productName() const;
  const VLString& serialText() const { return mSerialText; }
  int32_t instance() const { return miInstance; }
  uint32_t driverVersion() const { return muDriverVersion; }
  const ChannelSettings& streamConfig() const { return mStreamConfig; }
  void setStreamConfig(const ChannelSettings& settings) { mStreamConfig = settings; }

  void describe(DeviceDescriptionRecord& out) const;
  // Zeroes the table, then marks every format the device image offers, a rate given discretely or within a range.
  void buildFormatTable(FormatTable& out) const;
  // Writes the stream configuration under settingsKey\Last_<rate>; nothing when the key cannot be written.
  void storeStreamConfig(const char* settingsKey) const;

  // The device's class mixer block, read and written through the link to tarvusb; the proxy alone has none.
  virtual bool readDeviceControls(DeviceControls& block) const;
  virtual bool writeDeviceControls(DeviceControls& block) const;
  // True when the device's mixer block says that it has switches and that the host controls its input monitoring.
  bool canInputMonitor() const;
  // Turns the device's input monitoring on or off as a whole (input is not used); the write's result, false when
  // the device cannot be monitored from the host.
  bool setInputMonitor(int32_t input, bool on) const;

 protected:
  uint32_t muState = 0;
  VLString mVendorName;
  VLString mProductName;
  VLString mSerialText;
  DeviceIdentityHead mIdentity{};
  std::unique_ptr<HWDeviceInfo> mpImage;  // null until the device was read
  int32_t miInstance;
  ChannelSettings mStreamConfig{};
  bool mbHighSpeed = false;
  uint32_t muDriverVersion = 0;
};
