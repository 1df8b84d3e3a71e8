// A client process mapping tarvusb's shared block while a test rewrites the ring's words under it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/ClientRecords.h"
#include "frame/VlIoctlCodes.h"
#include "machine/AddressSpace.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "nt/GuardedAccess.h"
#include "testing/KernelAlias.h"
#include "testing/MachineThreads.h"
#include "testing/SoleOwner.h"
#include "vncore/AudioSM.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"
#include "win32/Threads.h"

namespace systest {

// A client process that maps tarvusb's shared block, as any client may; the test rewrites the input ring's geometry
// (and its positions too, when asked) through a writable alias of the view: continuously, or once every pauseMs
// of machine time.
class SharedBlockRewriter {
 public:
  static constexpr std::uint32_t kSharedBlockBytes = 1577040;  // the version word and the input ring


  explicit SharedBlockRewriter(const std::u16string& path) {
    testkit::runIn(mProcess, [&] {
      mGeneric = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(mGeneric, INVALID_HANDLE_VALUE);
      VnIOCTL record{24, VnIOCTL::kMapSharedPart, VnIOCTL::kMemoryTypeShared, kSharedBlockBytes, 0, 0};
      DWORD bytes = 0;
      ASSERT_TRUE(DeviceIoControl(mGeneric, VLIOCTL_GENERIC_REQUEST, &record, sizeof record, &record, sizeof record,
                                  &bytes, nullptr));
      const auto address = static_cast<uintptr_t>(static_cast<uint64_t>(record.mResultHigh) << 32 | record.mResultLow);
      mRing = reinterpret_cast<AudioSM*>(address + 4);
    });
    if (mRing != nullptr) {
      mAlias = std::make_unique<testkit::KernelAlias>(*mProcess, view(), kSharedBlockBytes);
    }
  }
  ~SharedBlockRewriter() {
    stop();
    testkit::runIn(mProcess, [&] { EXPECT_TRUE(CloseHandle(mGeneric)); });
    testkit::awaitSoleOwner(mProcess, "the rewriter's process");
  }

  bool mapped() const { return mAlias != nullptr && mAlias->mapped(); }

  // In the client: writing the whole view, or any word of the ring's geometry and positions, meets an access
  // violation, and the view cannot be made writable.
  void expectWritesRefused() {
    testkit::runIn(mProcess, [&] {
      const std::vector<BYTE> garbage(kSharedBlockBytes, 0xA5);
      EXPECT_EQ(nt::guardedCopyToUser(view(), garbage.data(), garbage.size()), STATUS_ACCESS_VIOLATION);
      for (std::uint32_t* word : ringWords(*mRing, true)) {
        EXPECT_EQ(nt::guardedWrite(word, 0xFFFFFFFFu), STATUS_ACCESS_VIOLATION);
      }
      EXPECT_FALSE(mProcess->addressSpace().protect(view(), kSharedBlockBytes,
                                                    machine::AddressSpace::Protection::readWrite));
    });
  }

  void start(bool positionsToo, DWORD pauseMs = 0) {
    mThread = machine::Thread::start(mProcess, [this, positionsToo, pauseMs]() -> std::uint32_t {
      std::uint32_t garbage = 0x2545F491;
      // The view is read-only: the words are rewritten through a writable alias of its frames.
      const std::vector<std::uint32_t*> words = ringWords(*mAlias->at(mRing), positionsToo);
      while (!mDone) {
        for (std::uint32_t* word : words) {
          garbage = garbage * 1664525u + 1013904223u;
          *static_cast<volatile std::uint32_t*>(word) = garbage;
        }
        if (pauseMs != 0) {
          Sleep(pauseMs);
        }
      }
      return 0;
    });
  }

  void stop() {
    if (mThread != nullptr) {
      mDone = true;
      testkit::join(*mThread);
      mThread.reset();
    }
  }

 private:
  static std::vector<std::uint32_t*> ringWords(AudioSM& ring, bool positionsToo) {
    std::vector<std::uint32_t*> words = {&ring.mRingFrames,          &ring.nChannels,         &ring.mMonoChannels,
                                         &ring.mFrameBytes,          &ring.mChannelBytes,     &ring.mRingBytes,
                                         &ring.mExclusiveOwner.mLow, &ring.mExclusiveTag.mLow};
    if (positionsToo) {
      words.push_back(&ring.mWritePosition);
      words.push_back(&ring.mWriteOffset);
    }
    return words;
  }

  BYTE* view() const { return reinterpret_cast<BYTE*>(mRing) - 4; }

  std::shared_ptr<machine::Process> mProcess = machine::Process::create();
  HANDLE mGeneric = INVALID_HANDLE_VALUE;
  AudioSM* mRing = nullptr;
  std::unique_ptr<testkit::KernelAlias> mAlias;
  std::atomic<bool> mDone{false};
  std::shared_ptr<machine::Thread> mThread;
};

}  // namespace systest
