/*
 * Plays the client side of the port: requests go through DeviceIoControl, while blocks pass
 * through memory shared with the driver. Every method enters the client's process first, because
 * the block's address and the handles mean something only there. stage turns a free block into a
 * ready one, the driver finishes it, and reap collects it and frees it again. Each ring has its
 * own submit and reap index, kept outside the shared block, so garbage in the shared index words
 * cannot lead the client astray.
 */
#include "AsyncPortClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>

#include "frame/VlIoctlCodes.h"
#include "testing/MachineThreads.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Handles.h"
#include "win32/Synchronization.h"

namespace systest {

namespace {

constexpr ULONG kRing = AsyncRing::kBlocks;

// The shared words are plain integers that the driver changes at the same time, so each access to
// them goes through an atomic view.
std::atomic_ref<std::uint32_t> word(std::uint32_t& value) {
  return std::atomic_ref<std::uint32_t>(value);
}

}  // namespace

Bytes pattern(ULONG n, ULONG length) {
  Bytes bytes(length);
  for (ULONG at = 0; at < length; ++at) {
    // at * 7 alone repeats every 256 bytes, so at >> 8 shifts each further stretch: for n = 1,
    // byte 0 is 31 and byte 256 is 32. Misplaced pieces of a block therefore show up.
    bytes[at] = static_cast<BYTE>(n * 31 + at * 7 + (at >> 8));
  }
  return bytes;
}

AsyncClient::AsyncClient(std::shared_ptr<machine::Process> process, HANDLE file)
    : mProcess(std::move(process)), mFile(file) {
  testkit::runIn(mProcess, [&] {
    mShared = static_cast<AsyncPort_SM*>(mProcess->addressSpace().allocate(sizeof(AsyncPort_SM)));
    // Auto-reset and not signalled at first. The handle must be in the block before open, which
    // refuses a block without a valid event.
    mEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    mShared->mEventHandle = reinterpret_cast<std::uintptr_t>(mEvent);
  });
}

AsyncClient::~AsyncClient() {
  // Only the event is closed. The shared block is left alone, since some tests free it themselves
  // to prove that the driver released it.
  testkit::runIn(mProcess, [&] { CloseHandle(mEvent); });
}

ULONG AsyncClient::open(std::uint64_t size, std::optional<std::uint64_t> pointer, HANDLE file) {
  // The status starts as 0xFFFFFFFF so that a record the driver never filled in cannot pass for
  // success, which is 0. An explicit pointer of 0 is sent as it is; only an absent one means the
  // client's own block.
  cAsyncPortConnectData record{size, pointer.value_or(reinterpret_cast<std::uintptr_t>(mShared)), 0xFFFFFFFF};
  testkit::runIn(mProcess, [&] {
    DWORD bytes = 0;
    EXPECT_TRUE(DeviceIoControl(file != nullptr ? file : mFile, VLIOCTL_VENDOR_ASYNC_OPEN, &record, sizeof record,
                                &record, sizeof record, &bytes, nullptr));
  });
  return record.mStatus;
}

ULONG AsyncClient::close(HANDLE file) {
  ULONG answer = 0xFFFFFFFF;
  testkit::runIn(mProcess, [&] {
    DWORD bytes = 0;
    EXPECT_TRUE(DeviceIoControl(file != nullptr ? file : mFile, VLIOCTL_VENDOR_ASYNC_CLOSE, nullptr, 0, &answer,
                                sizeof answer, &bytes, nullptr));
  });
  return answer;
}

DWORD AsyncClient::trigger(bool out, HANDLE file) {
  DWORD error = ERROR_SUCCESS;
  testkit::runIn(mProcess, [&] {
    DWORD bytes = 0;
    const ULONG code = out ? VLIOCTL_VENDOR_ASYNC_TRIGGER_OUT : VLIOCTL_VENDOR_ASYNC_TRIGGER_IN;
    if (!DeviceIoControl(file != nullptr ? file : mFile, code, nullptr, 0, nullptr, 0, &bytes, nullptr)) {
      // Read at once and on the thread that made the call, since the last error belongs to that
      // thread.
      error = GetLastError();
    }
  });
  return error;
}

bool AsyncClient::submit(bool out, const Bytes& data, ULONG length) {
  bool wake = false;
  const bool queued = stage(out, data, length, &wake);
  // Only the block that makes the ring non-empty needs a trigger; the driver takes later ones as
  // transfers complete.
  if (queued && (wake || mAlwaysTrigger)) {
    EXPECT_EQ(trigger(out), static_cast<DWORD>(ERROR_SUCCESS));
  }
  return queued;
}

bool AsyncClient::stage(bool out, const Bytes& data, ULONG length, bool* wasEmpty) {
  bool queued = false;
  testkit::runIn(mProcess, [&] {
    AsyncRing& ring = out ? mShared->mOut : mShared->mIn;
    ULONG& submitIndex = out ? mOutSubmit : mInSubmit;
    AsyncBlock& block = ring.mBlocks[submitIndex];
    // The ring is full when the next block is not free, which includes a finished block that reap
    // has not collected yet.
    if (word(block.mStatus).load() != ASYNC_STATUS_FREE) {
      return;
    }
    if (!data.empty()) {
      std::memcpy(block.mData, data.data(), std::min<std::size_t>(data.size(), sizeof block.mData));
    }
    // The copy is cut to the block, but the length is stored as given, so tests can hand the
    // driver lengths such as 0x80000000.
    block.mLength = length;
    // Stored after data and length, because the driver may take the block as soon as it reads
    // READY.
    word(block.mStatus).store(ASYNC_STATUS_READY);
    const ULONG pendingWord = out ? ULONG{AsyncPort_SM::kOutPending} : ULONG{AsyncPort_SM::kInPending};
    // fetch_add returns the count before the addition, so 0 means that nothing was pending.
    const bool empty = word(ring.mIndexWords[pendingWord]).fetch_add(1) == 0;
    if (wasEmpty != nullptr) {
      *wasEmpty = empty;
    }
    submitIndex = (submitIndex + 1) % kRing;
    queued = true;
  });
  return queued;
}

std::vector<Result> AsyncClient::reap(bool out) {
  std::vector<Result> results;
  testkit::runIn(mProcess, [&] {
    AsyncRing& ring = out ? mShared->mOut : mShared->mIn;
    ULONG& reapIndex = out ? mOutReap : mInReap;
    for (;;) {
      AsyncBlock& block = ring.mBlocks[reapIndex];
      const std::uint32_t state = word(block.mStatus).load();
      // Stops at the first unfinished block, even if later ones are done, which keeps the results
      // in ring order. The test relies on the finished states lying together between DONE and
      // ERROR.
      if (state < ASYNC_STATUS_DONE || state > ASYNC_STATUS_ERROR) {
        break;
      }
      Result result{state, {}};
      if (!out && state == ASYNC_STATUS_DONE) {
        result.data.assign(block.mData, block.mData + std::min<std::uint32_t>(block.mLength, sizeof block.mData));
      }
      results.push_back(std::move(result));
      // Freed only after the data has been copied out, since stage may then fill the block again.
      word(block.mStatus).store(ASYNC_STATUS_FREE);
      reapIndex = (reapIndex + 1) % kRing;
    }
  });
  return results;
}

void AsyncClient::scribble(std::mt19937& random) {
  // With garbage in the pending counters, stage can no longer tell an empty ring, so submit has to
  // trigger every time.
  mAlwaysTrigger = true;
  testkit::runIn(mProcess, [&] {
    for (AsyncRing* ring : {&mShared->mOut, &mShared->mIn}) {
      for (std::uint32_t& each : ring->mIndexWords) {
        // Setting the lowest bit keeps each word non-zero. Block states and lengths are left
        // alone, because the client's own walk through the rings depends on them.
        word(each).store(static_cast<std::uint32_t>(random()) | 1);
      }
    }
    word(mShared->mNotify).store(static_cast<std::uint32_t>(random()));
    mShared->mEventHandle = (std::uint64_t{random()} << 32) | random();
  });
}

std::uint32_t AsyncClient::notifyState() {
  std::uint32_t state = 0;
  testkit::runIn(mProcess, [&] { state = word(mShared->mNotify).load(); });
  return state;
}

std::uint32_t AsyncClient::blockState(bool out, ULONG index) {
  std::uint32_t state = 0;
  // Moves no index, so a test can look at a block that is still in flight.
  testkit::runIn(mProcess, [&] { state = word((out ? mShared->mOut : mShared->mIn).mBlocks[index].mStatus).load(); });
  return state;
}

bool AsyncClient::eventSet() {
  bool set = false;
  // A zero timeout only polls. A successful wait resets the event, so a second call answers false
  // until it is signalled again.
  testkit::runIn(mProcess, [&] { set = WaitForSingleObject(mEvent, 0) == WAIT_OBJECT_0; });
  return set;
}

}  // namespace systest
