// tarvusb streaming with a device of the bulk platform family in loopback: of two clients one writes a ramp into
// its output ring and the other silence; the device model records what the bulk OUT blocks carry and sends it
// back in its bulk IN blocks, and the first client reads it from the shared input ring, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientEvents.h"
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
#include "vncore/AudioSMView.h"
#include "win32/DeviceIo.h"
#include "win32/HandleDuplication.h"
#include "win32/Handles.h"
#include "win32/Threads.h"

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
    if (f != 0 &&
        first != ((static_cast<std::uint32_t>(words[(f - 1) * kChannels]) + (kChannels << 8)) & 0xFFFFFF00u)) {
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
    for (Client& client : mClients) {
      testkit::runIn(client.process, [&] {
        for (HANDLE handle : {client.stream, client.generic}) {
          if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
          }
        }
      });
    }
    if (physicalDevice() != nullptr) {
      unplug();
    }
    for (Client& client : mClients) {
      while (client.process.use_count() > 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      client.process.reset();
    }
    SystemMachine::TearDown();
  }

  // A stream client in a process of its own; the second one writes silence.
  struct Client {
    std::shared_ptr<Process> process = Process::create();
    HANDLE stream = INVALID_HANDLE_VALUE;
    HANDLE generic = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    ClientStreamSM* block = nullptr;
    bool writing = false;
    std::uint32_t frame = 0;
  };

  HANDLE open(Client& client, const std::u16string& name) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    testkit::runIn(client.process, [&] {
      const std::u16string path = mPath + name;
      handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    });
    return handle;
  }
  static BOOL request(Client& client, HANDLE handle, ULONG ioControl, void* record, DWORD bytes, bool input = false) {
    BOOL result = FALSE;
    testkit::runIn(client.process, [&] {
      DWORD answered = 0;
      result = DeviceIoControl(handle, ioControl, input ? record : nullptr, input ? bytes : 0, record, bytes, &answered,
                               nullptr);
    });
    return result;
  }

  // The first client maps the shared part; both set up their streams as the ASIO driver does.
  void startClients() {
    Client& first = mClients[0];
    first.generic = open(first, u"");
    ASSERT_NE(first.generic, INVALID_HANDLE_VALUE) << log();
    VnIOCTL map{24, VnIOCTL::kMapSharedPart, VnIOCTL::kMemoryTypeShared, kSharedPartBytes, 0, 0};
    ASSERT_TRUE(request(first, first.generic, kGenericRequest, &map, sizeof map, true)) << log();
    const auto shared =
        static_cast<std::uintptr_t>((static_cast<std::uint64_t>(map.mResultHigh) << 32) | map.mResultLow);
    ASSERT_NE(shared, 0u);
    mInputRing = reinterpret_cast<AudioSM*>(shared + kInputRingOffset);
    std::uint32_t pid = 77;
    for (Client& client : mClients) {
      client.stream = open(client, u"\\IO_ASIO");
      ASSERT_NE(client.stream, INVALID_HANDLE_VALUE) << log();
      testkit::runIn(client.process, [&] {
        client.block = static_cast<ClientStreamSM*>(Process::current().addressSpace().allocate(sizeof(ClientStreamSM)));
        client.block->mTriggerFrames = kChunkFrames;
        client.block->mReadCursor = -1;
        client.event = createClientEvent();
      });
      ++pid;
      EXPECT_TRUE(request(client, client.stream, kSetClientPid, &pid, sizeof pid));
      const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(client.block));
      StreamInfoStruct record{1, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(address >> 32)};
      ASSERT_TRUE(request(client, client.stream, kTransmitStreamInfo, &record, sizeof record)) << log();
      testkit::runIn(client.process, [&] {
        HANDLE thread = nullptr;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS));
        ThreadRegistration registration{reinterpret_cast<ULONG_PTR>(thread), reinterpret_cast<ULONG_PTR>(client.event)};
        DWORD bytes = 0;
        EXPECT_TRUE(DeviceIoControl(client.stream, kRegisterAudioClient, nullptr, 0, &registration, sizeof registration,
                                    &bytes, nullptr));
        CloseHandle(thread);
        client.block->mAttachRequest = 1;
      });
    }
  }

  std::uint32_t inputWritten() {
    std::uint32_t position = 0;
    testkit::runIn(mClients[0].process, [&] {
      AudioSMView view;
      if (view.attach(mInputRing) == Core::Result::Success) {
        position = view.getWritePosition();
      }
    });
    return position;
  }

  // Streams for ms of machine time, each client keeping its output kLeadFrames ahead of the input.
  void stream(LONGLONG ms) {
    std::vector<std::int32_t> chunk(std::size_t{kChunkFrames} * kChannels);
    for (LONGLONG elapsed = 0; elapsed < ms; elapsed += 4) {
      sleepMs(4);
      if (mStopped) {
        continue;
      }
      const std::uint32_t input = inputWritten();
      for (ULONG index = 0; index < 2; ++index) {
        Client& client = mClients[index];
        testkit::runIn(client.process, [&] {
          const std::int32_t cursor = *static_cast<volatile std::int32_t*>(&client.block->mReadCursor);
          if (cursor == -1) {
            return;
          }
          AudioSMView view;
          ASSERT_EQ(view.attach(&client.block->mRing), Core::Result::Success);
          if (!client.writing) {
            view.setWritePosition(static_cast<std::uint32_t>(cursor) + kLeadFrames);
            client.writing = true;
          }
          while (static_cast<std::int32_t>(view.getWritePosition() - (input + kLeadFrames)) < 0) {
            for (std::uint32_t f = 0; f < kChunkFrames; ++f) {
              for (ULONG c = 0; c < kChannels; ++c) {
                chunk[std::size_t{f} * kChannels + c] = index == 0 ? ramp(client.frame + f, c) >> 8 : 0;
              }
            }
            view.writeFrames(chunk.data(), nullptr, kChunkFrames, 0, nullptr);
            client.frame += kChunkFrames;
          }
        });
      }
    }
  }
  bool writing() const { return mClients[0].writing && mClients[1].writing; }

  hardware::FamilyModel mFamily;
  std::shared_ptr<hardware::BulkStreams> mStreams;
  PDEVICE_OBJECT mDevice = nullptr;
  std::u16string mPath;
  Client mClients[2];
  AudioSM* mInputRing = nullptr;
  bool mStopped = false;
};

TEST_F(BulkStreamingSystemTest, ARampGoesOutAndComesBackBitExact) {
  startClients();
  stream(600);
  ASSERT_TRUE(writing()) << "the client was never attached\n" << log();
  const std::vector<ULONG> received = mStreams->receivedSamples();
  ASSERT_GE(received.size(), std::size_t{kCheckedFrames} * kChannels) << log();
  const std::vector<std::int32_t> tail(received.end() - std::size_t{kCheckedFrames} * kChannels, received.end());
  EXPECT_TRUE(continuesTheRamp(tail)) << "bulk OUT";

  const std::uint32_t written = inputWritten();
  ASSERT_GE(written, kCheckedFrames);
  std::vector<std::int32_t> input(std::size_t{kCheckedFrames} * kChannels);
  testkit::runIn(mClients[0].process, [&] {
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
  startClients();
  stream(400);
  ASSERT_TRUE(writing()) << log();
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
  startClients();
  stream(300);
  ASSERT_TRUE(writing()) << log();
  mStreams->planIn(hardware::EndpointOutcome::stall);
  stream(300);
  EXPECT_NE(log().find("VLDevice::irqlOnStreamBroken from VLDevice::bulkInpEvent"), std::string::npos) << log();
  EXPECT_NE(log().find("EXIT m_cKernelDevice.dispatchHandleStreamBroken()"), std::string::npos);
  EXPECT_NE(log().find("VLDevice::stopAudioRequests countUsed:0"), std::string::npos);
  EXPECT_EQ(manager().state(mDevice), pnp::DeviceState::started);
}

}  // namespace
}  // namespace systest
