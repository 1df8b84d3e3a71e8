// A system machine with two stream clients in processes of their own, set up as the ASIO driver sets up its
// streams: the first maps the shared input ring, both attach output blocks and register their audio threads.
// While streaming, the first writes a ramp into its output ring and the second silence, each keeping its
// output a lead ahead of the input.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ClientEvents.h"
#include "StreamClientRequests.h"
#include "SystemDevices.h"
#include "SystemMachine.h"
#include "engine/ClientStreamSM.h"
#include "engine/StreamInfoStruct.h"
#include "frame/ClientRecords.h"
#include "hardware/FamilyModel.h"
#include "machine/Process.h"
#include "nt/IoControl.h"
#include "testing/MachineThreads.h"
#include "testing/SoleOwner.h"
#include "vncore/AudioSMView.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"
#include "win32/Threads.h"

namespace systest {

// Frame n of the ramp as the device carries it: every channel its own step above channel 0, 24 bits in bits
// 31..8. A client writes the 24-bit values themselves.
inline std::int32_t streamRamp(std::uint32_t frame, ULONG channel, ULONG channels) {
  return static_cast<std::int32_t>((((frame + 1) * channels + channel) & 0x7FFFFF) << 8);
}

// Frames of interleaved words that continue the ramp from frame to frame, whatever frame they start at.
inline ::testing::AssertionResult continuesTheRamp(const std::vector<std::int32_t>& words, ULONG channels) {
  const std::size_t frames = channels != 0 ? words.size() / channels : 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const auto first = static_cast<std::uint32_t>(words[f * channels]);
    for (ULONG c = 0; c < channels; ++c) {
      const auto expected = static_cast<std::int32_t>((first + (c << 8)) & 0xFFFFFF00u);
      if (words[f * channels + c] != expected) {
        return ::testing::AssertionFailure() << "frame " << f << " channel " << c;
      }
    }
    if (f != 0 &&
        first != ((static_cast<std::uint32_t>(words[(f - 1) * channels]) + (channels << 8)) & 0xFFFFFF00u)) {
      return ::testing::AssertionFailure() << "frame " << f << " does not follow its predecessor";
    }
  }
  return frames != 0 && words[0] != 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "silence";
}

class StreamClientsMachine : public SystemMachine {
 protected:
  static constexpr ULONG kGenericRequest = CTL_CODE(0x22, 4, METHOD_BUFFERED, FILE_ANY_ACCESS);
  static constexpr ULONG kTransmitStreamInfo = CTL_CODE(0x22, 12, METHOD_BUFFERED, FILE_ANY_ACCESS);
  static constexpr ULONG kSetClientPid = CTL_CODE(0x22, 44, METHOD_BUFFERED, FILE_ANY_ACCESS);
  static constexpr std::uint32_t kLeadFrames = 4096;
  static constexpr std::uint32_t kChunkFrames = 512;
  // The shared part that a generic file maps: its input ring lies at byte 4.
  static constexpr std::uint32_t kSharedPartBytes = 1577040;
  static constexpr std::uintptr_t kInputRingOffset = 4;

  // Binds the family's identity to tarvusb and plugs its device; the interface path clients open.
  void plugFamily() {
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(mFamily.key);
    bind(hardwareId(identity.idVendor, identity.idProduct));
    mDevice = plug(mFamily.device);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    mPath = tarvikInterfacePath();
    ASSERT_FALSE(mPath.empty());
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
      testkit::awaitSoleOwner(client.process, "the client's process");
      client.process.reset();
    }
    SystemMachine::TearDown();
  }

  // A stream client in a process of its own; the second one writes silence.
  struct Client {
    std::shared_ptr<machine::Process> process = machine::Process::create();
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
        client.block = static_cast<ClientStreamSM*>(
            machine::Process::current().addressSpace().allocate(sizeof(ClientStreamSM)));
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
        EXPECT_TRUE(registerAudioThread(client.stream, client.event));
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

  // The last frames frames of the shared input ring, with its channel count.
  std::vector<std::int32_t> inputTail(std::uint32_t frames, ULONG& channels) {
    std::vector<std::int32_t> words;
    const std::uint32_t written = inputWritten();
    testkit::runIn(mClients[0].process, [&] {
      AudioSMView view;
      ASSERT_EQ(view.attach(mInputRing), Core::Result::Success);
      channels = view.getChannelCount();
      ASSERT_GE(written, frames);
      words.resize(std::size_t{frames} * channels);
      std::uint32_t position = written - frames;
      view.readFrames(position, words.data(), nullptr, frames, copyingWith(copySamples), nullptr, nullptr);
    });
    return words;
  }

  // Streams for ms of machine time, each client keeping its output kLeadFrames ahead of the input.
  void stream(LONGLONG ms) {
    std::vector<std::int32_t> chunk;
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
          const ULONG channels = view.getChannelCount();
          chunk.resize(std::size_t{kChunkFrames} * channels);
          if (!client.writing) {
            view.setWritePosition(static_cast<std::uint32_t>(cursor) + kLeadFrames);
            client.writing = true;
          }
          while (static_cast<std::int32_t>(view.getWritePosition() - (input + kLeadFrames)) < 0) {
            for (std::uint32_t f = 0; f < kChunkFrames; ++f) {
              for (ULONG c = 0; c < channels; ++c) {
                chunk[std::size_t{f} * channels + c] = index == 0 ? streamRamp(client.frame + f, c, channels) >> 8 : 0;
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
  PDEVICE_OBJECT mDevice = nullptr;
  std::u16string mPath;
  Client mClients[2];
  AudioSM* mInputRing = nullptr;
  bool mStopped = false;
};

}  // namespace systest
