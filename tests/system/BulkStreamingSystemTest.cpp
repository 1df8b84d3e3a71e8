// tarvusb streaming with a device of the bulk platform family in loopback: a client writes a ramp into its
// output ring, the device model records what the bulk OUT blocks carry and sends it back in its bulk IN blocks,
// and the client reads it from the shared input ring, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "engine/ClientStreamSM.h"
#include "engine/StreamInfoStruct.h"
#include "frame/ClientRecords.h"
#include "hardware/BulkStreams.h"
#include "hardware/FamilyModel.h"
#include "machine/Process.h"
#include "machine/Registry.h"
#include "nt/DeviceInstances.h"
#include "nt/IoControl.h"
#include "testing/MachineThreads.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"
#include "win32/HandleDuplication.h"
#include "win32/Threads.h"
#include "ClientEvents.h"
#include "vncore/AudioSMView.h"

namespace systest {
namespace {

using machine::Process;

constexpr ULONG code(ULONG function) {
  return CTL_CODE(0x22, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}
constexpr ULONG kGenericRequest = code(4);
constexpr ULONG kTransmitStreamInfo = code(12);
constexpr ULONG kSetClientPid = code(44);
constexpr ULONG kRegisterAudioClient = code(57);
constexpr ULONG kChannels = 16;
constexpr std::uint32_t kLeadFrames = 4096;
constexpr std::uint32_t kChunkFrames = 512;
constexpr std::uint32_t kCheckedFrames = 2048;
// The shared part that a generic file maps: its input ring lies at byte 4.
constexpr std::uint32_t kSharedPartBytes = 1577040;
constexpr std::uintptr_t kInputRingOffset = 4;

// Frame n of the ramp as the device carries it: every channel its own step above channel 0, 24 bits in bits
// 31..8. A client writes the 24-bit values themselves.
std::int32_t ramp(std::uint32_t frame, ULONG channel) {
  return static_cast<std::int32_t>((((frame + 1) * kChannels + channel) & 0x7FFFFF) << 8);
}

// Frames of interleaved words that continue the ramp from frame to frame, whatever frame they start at.
::testing::AssertionResult continuesTheRamp(const std::vector<std::int32_t>& words) {
  const std::size_t frames = words.size() / kChannels;
  for (std::size_t f = 0; f < frames; ++f) {
    const auto first = static_cast<std::uint32_t>(words[f * kChannels]);
    for (ULONG c = 0; c < kChannels; ++c) {
      const auto expected = static_cast<std::int32_t>((first + (c << 8)) & 0xFFFFFF00u);
      if (words[f * kChannels + c] != expected) {
        return ::testing::AssertionFailure() << "frame " << f << " channel " << c;
      }
    }
    if (f != 0 && first != ((static_cast<std::uint32_t>(words[(f - 1) * kChannels]) + (kChannels << 8)) & 0xFFFFFF00u)) {
      return ::testing::AssertionFailure() << "frame " << f << " does not follow its predecessor";
    }
  }
  return frames != 0 && words[0] != 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "silence";
}

class BulkStreamingSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    mFamily = hardware::familyModel(hardware::FamilyKey::bulkPlatform);
    mStreams = hardware::BulkStreams::attach(mFamily);
    ASSERT_NE(mStreams, nullptr);
    mStreams->setLoopback(true);
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(mFamily.key);
    char id[32];
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", identity.idVendor, identity.idProduct);
    bind(machine::widen(id));
    mDevice = plug(mFamily.device);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    const std::vector<std::u16string> interfaces = nt::enabledDeviceInterfaces(kTarvikInterfaceClass);
    ASSERT_EQ(interfaces.size(), 1u);
    mPath = u"\\\\?\\" + interfaces.front().substr(4);
  }

  void TearDown() override {
    testkit::runIn(mProcess, [&] {
      for (HANDLE handle : {mStream, mGeneric}) {
        if (handle != INVALID_HANDLE_VALUE) {
          CloseHandle(handle);
        }
      }
    });
    if (physicalDevice() != nullptr) {
      unplug();
    }
    while (mProcess.use_count() > 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    mProcess.reset();
    SystemMachine::TearDown();
  }

  HANDLE open(const std::u16string& name) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    testkit::runIn(mProcess, [&] {
      const std::u16string path = mPath + name;
      handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    });
    return handle;
  }
  BOOL request(HANDLE handle, ULONG ioControl, void* record, DWORD bytes, bool input = false) {
    BOOL result = FALSE;
    testkit::runIn(mProcess, [&] {
      DWORD answered = 0;
      result = DeviceIoControl(handle, ioControl, input ? record : nullptr, input ? bytes : 0, record, bytes,
                               &answered, nullptr);
    });
    return result;
  }

  // The stream client as the ASIO driver sets it up, and the shared part mapped into its process.
  void startClient() {
    mStream = open(u"\\IO_ASIO");
    ASSERT_NE(mStream, INVALID_HANDLE_VALUE) << log();
    mGeneric = open(u"");
    ASSERT_NE(mGeneric, INVALID_HANDLE_VALUE) << log();
    VnIOCTL map{24, VnIOCTL::kMapSharedPart, VnIOCTL::kMemoryTypeShared, kSharedPartBytes, 0, 0};
    ASSERT_TRUE(request(mGeneric, kGenericRequest, &map, sizeof map, true)) << log();
    const auto shared = static_cast<std::uintptr_t>((static_cast<std::uint64_t>(map.mResultHigh) << 32) | map.mResultLow);
    ASSERT_NE(shared, 0u);
    mInputRing = reinterpret_cast<AudioSM*>(shared + kInputRingOffset);
    testkit::runIn(mProcess, [&] {
      mBlock = static_cast<ClientStreamSM*>(Process::current().addressSpace().allocate(sizeof(ClientStreamSM)));
      mBlock->mTriggerFrames = kChunkFrames;
      mBlock->mReadCursor = -1;
      mEvent = createClientEvent();
    });
    std::uint32_t pid = 77;
    EXPECT_TRUE(request(mStream, kSetClientPid, &pid, sizeof pid));
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(mBlock));
    StreamInfoStruct record{1, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(address >> 32)};
    ASSERT_TRUE(request(mStream, kTransmitStreamInfo, &record, sizeof record)) << log();
    testkit::runIn(mProcess, [&] {
      HANDLE thread = nullptr;
      ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS));
      ThreadRegistration registration{reinterpret_cast<ULONG_PTR>(thread), reinterpret_cast<ULONG_PTR>(mEvent)};
      DWORD bytes = 0;
      EXPECT_TRUE(DeviceIoControl(mStream, kRegisterAudioClient, nullptr, 0, &registration, sizeof registration,
                                  &bytes, nullptr));
      CloseHandle(thread);
      mBlock->mAttachRequest = 1;
    });
  }

  std::uint32_t inputWritten() {
    std::uint32_t position = 0;
    testkit::runIn(mProcess, [&] {
      AudioSMView view;
      if (view.attach(mInputRing) == Core::Result::Success) {
        position = view.getWritePosition();
      }
    });
    return position;
  }

  // Streams for ms of machine time, the client keeping its output kLeadFrames ahead of the input.
  void stream(LONGLONG ms) {
    std::vector<std::int32_t> chunk(std::size_t{kChunkFrames} * kChannels);
    for (LONGLONG elapsed = 0; elapsed < ms; elapsed += 4) {
      sleepMs(4);
      std::int32_t cursor = -1;
      testkit::runIn(mProcess, [&] { cursor = *static_cast<volatile std::int32_t*>(&mBlock->mReadCursor); });
      if (cursor == -1 || mStopped) {
        continue;
      }
      const std::uint32_t input = inputWritten();
      testkit::runIn(mProcess, [&] {
        AudioSMView view;
        ASSERT_EQ(view.attach(&mBlock->mRing), Core::Result::Success);
        if (!mWriting) {
          view.setWritePosition(static_cast<std::uint32_t>(cursor) + kLeadFrames);
          mWriting = true;
        }
        while (static_cast<std::int32_t>(view.getWritePosition() - (input + kLeadFrames)) < 0) {
          for (std::uint32_t f = 0; f < kChunkFrames; ++f) {
            for (ULONG c = 0; c < kChannels; ++c) {
              chunk[std::size_t{f} * kChannels + c] = ramp(mRampFrame + f, c) >> 8;
            }
          }
          view.writeFrames(chunk.data(), nullptr, kChunkFrames, 0, nullptr);
          mRampFrame += kChunkFrames;
        }
      });
    }
  }

  hardware::FamilyModel mFamily;
  std::shared_ptr<hardware::BulkStreams> mStreams;
  PDEVICE_OBJECT mDevice = nullptr;
  std::u16string mPath;
  std::shared_ptr<Process> mProcess = Process::create();
  HANDLE mStream = INVALID_HANDLE_VALUE;
  HANDLE mGeneric = INVALID_HANDLE_VALUE;
  HANDLE mEvent = nullptr;
  ClientStreamSM* mBlock = nullptr;
  AudioSM* mInputRing = nullptr;
  bool mWriting = false;
  bool mStopped = false;
  std::uint32_t mRampFrame = 0;
};

TEST_F(BulkStreamingSystemTest, ARampGoesOutAndComesBackBitExact) {
  startClient();
  stream(600);
  ASSERT_TRUE(mWriting) << "the client was never attached\n" << log();
  const std::vector<ULONG> received = mStreams->receivedSamples();
  ASSERT_GE(received.size(), std::size_t{kCheckedFrames} * kChannels) << log();
  const std::vector<std::int32_t> tail(received.end() - std::size_t{kCheckedFrames} * kChannels, received.end());
  EXPECT_TRUE(continuesTheRamp(tail)) << "bulk OUT";


  const std::uint32_t written = inputWritten();
  ASSERT_GE(written, kCheckedFrames);
  std::vector<std::int32_t> input(std::size_t{kCheckedFrames} * kChannels);
  testkit::runIn(mProcess, [&] {
    AudioSMView view;
    ASSERT_EQ(view.attach(mInputRing), Core::Result::Success);
    ASSERT_EQ(view.getChannelCount(), kChannels);
    std::uint32_t position = written - kCheckedFrames;
    view.readFrames(position, input.data(), nullptr, kCheckedFrames, copyingWith(copySamples), nullptr, nullptr);
  });
  EXPECT_TRUE(continuesTheRamp(input)) << "bulk IN";

  for (BYTE byte : mStreams->receivedControlBytes()) {
    ASSERT_EQ(byte, 0x18) << "no control byte queued: bits 3 and 4 only";
  }
  for (BYTE byte : mStreams->receivedMidiBytes()) {
    ASSERT_EQ(byte, 0xFD) << "no MIDI byte queued";
  }
}

}  // namespace
}  // namespace systest

namespace systest {
namespace {

// A client that stops writing: once what it wrote ahead has gone out, the device gets silence, never the audio
// an output transfer carried before.
TEST_F(BulkStreamingSystemTest, AClientThatStopsWritingIsFollowedBySilence) {
  startClient();
  stream(400);
  ASSERT_TRUE(mWriting) << log();
  const std::vector<ULONG> before = mStreams->receivedSamples();
  ASSERT_TRUE(std::any_of(before.begin(), before.end(), [](ULONG word) { return word != 0; })) << "the ramp went out";
  mStopped = true;
  stream(400);
  const std::vector<ULONG> received = mStreams->receivedSamples();
  ASSERT_GE(received.size(), std::size_t{kCheckedFrames} * kChannels);
  for (std::size_t at = received.size() - std::size_t{kCheckedFrames} * kChannels; at < received.size(); ++at) {
    ASSERT_EQ(received[at], 0u) << "sample " << at;
  }
}

}  // namespace
}  // namespace systest

namespace systest {
namespace {

// A stalled bulk IN transfer breaks the stream and hands it to the recovery; every transfer of the broken stream
// ends, the device stays started, and its removal leaves nothing behind.
TEST_F(BulkStreamingSystemTest, AStalledInputTransferBreaksTheStreamAndTheRecoveryRuns) {
  startClient();
  stream(300);
  ASSERT_TRUE(mWriting) << log();
  mStreams->planIn(hardware::EndpointOutcome::stall);
  stream(300);
  EXPECT_NE(log().find("VLDevice::irqlOnStreamBroken from VLDevice::bulkInpEvent"), std::string::npos) << log();
  EXPECT_NE(log().find("EXIT m_cKernelDevice.dispatchHandleStreamBroken()"), std::string::npos);
  EXPECT_NE(log().find("VLDevice::stopAudioRequests countUsed:0"), std::string::npos);
  EXPECT_EQ(manager().state(mDevice), pnp::DeviceState::started);
}

}  // namespace
}  // namespace systest
