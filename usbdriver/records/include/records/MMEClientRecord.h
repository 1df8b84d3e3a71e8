// The registration record the audio child exchanges with its client, the port class audio adapter, through
// internal device-control requests (the record at Irp->UserBuffer). Pointer-sized slots, so that both drivers of
// one build agree; a 32-bit value in a slot sits in its low bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Layout.h"

struct MMEClientRecord;

// The client's callbacks, called with its context (slot 0) first.
using MMEIrpControlFn = void (*)(void* context, std::uint32_t what, MMEClientRecord* copy);
using MMEStcCallbackFn = std::uint32_t (*)(void* context, std::uint32_t what, std::uint32_t value);
using MMECheckExchangeFn = void (*)(void* context, MMEClientRecord* copy);
using MMEVirtualCableFn = void (*)(void* context, std::int32_t** channels, std::uint32_t frames,
                                   std::uint32_t channelCount);

inline constexpr std::uint32_t kMMEInterfaceVersion = 0x200865;

// I/O control codes of the requests to the audio child.
enum MMEIOCode : std::uint32_t {
  MME_Register_MMEClient = 0,
  MMEIOCode_UnregisterMMEClient = 1,
  MMEIOCode_MMEClientStartFinished = 2,
  MMEIOCode_AttachMME = 3,
  MMEIOCode_ConfigChange = 4,
};

// What irpControl tells the client.
enum MMEIrpControl : std::uint32_t { kMMEAttached = 0, kMMEDetached = 1, kMMEPowerOffOrRemoval = 2 };

enum MmeAdapterType : std::uint32_t {
  MmeAdapterType_WholeDevice = 0,
  MmeAdapterType_StereoPair = 1,
  MmeAdapterType_VirtualCable = 2,
};

struct MMEClientRecord {
  void* mpContext;
  MMEIrpControlFn mpIrpControl;
  MMEStcCallbackFn mpStcCallback;
  MMECheckExchangeFn mpCheckExchangeData;
  MMEVirtualCableFn mpVirtualCableIO;
  std::uintptr_t mVersion;
  const void* mpDeviceInfo;      // HWDeviceInfo
  void* mpDriverBlock;           // the driver block's shared part, in tarvusb's copy only
  std::uintptr_t mAttached;      // low byte
  void* mpRenderBlock;           // ClientStreamSM, in tarvusb's copy only
  const void* mpDeviceSettings;  // DeviceSettings of the settings store
  std::uint32_t mVendorId;
  std::uint32_t mProductId;
  std::uint32_t mConfiguration[6];  // ChannelSettings order
  std::uint32_t mSubDeviceId;
  std::uint32_t mType;
};
LAYOUT_SIZE(MMEClientRecord, 11 * sizeof(void*) + 40);
LAYOUT_OFFSET(MMEClientRecord, mpDeviceSettings, 10 * sizeof(void*));
LAYOUT_OFFSET(MMEClientRecord, mVendorId, 11 * sizeof(void*));
LAYOUT_OFFSET(MMEClientRecord, mConfiguration, 11 * sizeof(void*) + 8);
LAYOUT_OFFSET(MMEClientRecord, mSubDeviceId, 11 * sizeof(void*) + 32);
LAYOUT_OFFSET(MMEClientRecord, mType, 11 * sizeof(void*) + 36);
