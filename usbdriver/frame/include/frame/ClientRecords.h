// The records that clients send to tarvusb and the notification codes they collect: one layout in every width.
#pragma once

#include <cstdint>

#include "platform/Layout.h"

// The interface word that every file of the package compares.
inline constexpr std::uint32_t kDriverInterfaceVersion = 0x00200865;

// The generic request record, in and out. For request 1 the result is the view's user address (sign-extended by a
// driver with 32-bit addresses); for request 2 the notification code sits in its low half and the value in its high
// half.
struct VnIOCTL {
  static constexpr std::uint32_t kMapSharedPart = 1;
  static constexpr std::uint32_t kTakeNotification = 2;
  static constexpr std::uint32_t kMemoryTypeShared = 1;

  std::uint32_t mSize;
  std::uint32_t request;
  std::uint32_t mParam1;
  std::uint32_t mParam2;
  std::uint32_t mResultLow;
  std::uint32_t mResultHigh;
};
LAYOUT_SIZE(VnIOCTL, 24);
LAYOUT_ALIGN(VnIOCTL, 4);
LAYOUT_OFFSET(VnIOCTL, request, 4);
LAYOUT_OFFSET(VnIOCTL, mParam1, 8);
LAYOUT_OFFSET(VnIOCTL, mParam2, 12);
LAYOUT_OFFSET(VnIOCTL, mResultLow, 16);
LAYOUT_OFFSET(VnIOCTL, mResultHigh, 20);

// A client's thread and event handles, valid in the sending process; a zero in either asks to unregister. A driver
// with 32-bit handles uses the low halves.
struct ThreadRegistration {
  std::uint64_t mThreadHandle;
  std::uint64_t mEventHandle;
};
LAYOUT_SIZE(ThreadRegistration, 16);
LAYOUT_OFFSET(ThreadRegistration, mEventHandle, 8);

// Notification code bits; a client sees the OR of the bits since its last take and the latest value.
namespace NotificationCode {
inline constexpr std::uint32_t kSampleRate = 1;
inline constexpr std::uint32_t kStreamBroken = 2;
inline constexpr std::uint32_t kDeviceMode = 4;
inline constexpr std::uint32_t kPerformance = 8;
inline constexpr std::uint32_t kDeviceControls = 16;
inline constexpr std::uint32_t kOpenControlPanel = 4096;
inline constexpr std::uint32_t kFrontPanelSwitches = 8192;
inline constexpr std::uint32_t kChannelMap = 16384;
inline constexpr std::uint32_t kDeviceName = 32768;
}  // namespace NotificationCode
