// What the notification thread posts for one of tarvusb's answers: a broken stream alone while streaming, else a
// performance change alone, else a changed rate, the channel map and the device name in that order, each post
// for the device; flags that concern no one here post nothing.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "VLDeviceManager.h"
#include "VLWinDevice.h"
#include "frame/ClientRecords.h"

namespace {

struct RecordingSink final : DeviceMessageSink {
  bool postDeviceMessage(VLWinDevice& device, UINT message, WPARAM wParam) override {
    EXPECT_EQ(&device, expected);
    posts.emplace_back(message, wParam);
    return true;
  }
  const VLWinDevice* expected = nullptr;
  std::vector<std::pair<UINT, WPARAM>> posts;
};

using Posts = std::vector<std::pair<UINT, WPARAM>>;

struct NotificationCase {
  const char* what;
  uint32_t flags;
  uint32_t value;
  bool streaming;
  Posts posts;
};

TEST(NotificationPosts, EachAnswerPostsWhatItsFlagsAskInTheirOrder) {
  using namespace NotificationCode;
  const NotificationCase cases[] = {
      {"broken stream and performance while streaming",
       kStreamBroken | kPerformance,
       0,
       true,
       {{WM_DEVICE_RESTART, 0}}},
      {"broken stream while stopped", kStreamBroken, 0, false, {}},
      {"performance while streaming", kPerformance | kChannelMap, 0, true, {{WM_DEVICE_PERFORMANCE, 0}}},
      {"performance while stopped", kPerformance, 0, false, {}},
      {"the configured rate", kSampleRate, 44100, true, {}},
      {"another rate while stopped", kSampleRate, 48000, false, {}},
      {"another rate while streaming", kSampleRate, 48000, true, {{WM_DEVICE_RATE, 48000}}},
      {"map and name while stopped",
       kChannelMap | kDeviceName,
       0,
       false,
       {{WM_DEVICE_NOTIFICATION, kChannelMap}, {WM_DEVICE_NOTIFICATION, kDeviceName}}},
      {"rate, map and name while streaming",
       kSampleRate | kChannelMap | kDeviceName,
       96000,
       true,
       {{WM_DEVICE_RATE, 96000}, {WM_DEVICE_NOTIFICATION, kChannelMap}, {WM_DEVICE_NOTIFICATION, kDeviceName}}},
      {"flags that concern no one here", 4 | 16 | 4096 | 8192, 0, true, {}},
      {"nothing", 0, 0, true, {}},
  };
  for (const NotificationCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSink sink;
    VLWinDevice device(&sink, "\\\\?\\none", 1);
    ChannelSettings config{};
    config.mSampleRate = 44100;
    device.setStreamConfig(config);
    sink.expected = &device;
    device.postNotification(c.flags, c.value, c.streaming);
    EXPECT_EQ(sink.posts, c.posts);
  }
}

}  // namespace
