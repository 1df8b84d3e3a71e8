// A client of tarvusb's asynchronous vendor port in its own process: the shared block in that process's memory,
// its event, and the ring protocol (submit, trigger when a ring becomes non-empty, collect in ring order).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "machine/Process.h"
#include "platform/WinTypes.h"
#include "records/AsyncPortShared.h"

namespace systest {

using Bytes = std::vector<BYTE>;

// The bytes of block number n, length bytes long.
Bytes pattern(ULONG n, ULONG length);

struct Result {
  std::uint32_t state;
  Bytes data;  // IN blocks done: the bytes received
};

class AsyncClient {
 public:
  // Every request goes through file unless another file is named.
  AsyncClient(std::shared_ptr<machine::Process> process, HANDLE file);
  ~AsyncClient();
  AsyncClient(const AsyncClient&) = delete;
  AsyncClient& operator=(const AsyncClient&) = delete;

  AsyncPort_SM* shared() const { return mShared; }
  HANDLE event() const { return mEvent; }

  // The status the open answers in its record.
  ULONG open(std::uint64_t size = sizeof(AsyncPort_SM), std::optional<std::uint64_t> pointer = std::nullopt,
             HANDLE file = nullptr);
  // The 4-byte answer of VLIOCTL_VENDOR_ASYNC_CLOSE.
  ULONG close(HANDLE file = nullptr);
  // The Win32 error of a trigger.
  DWORD trigger(bool out, HANDLE file = nullptr);
  // Queues an OUT block of data with length (IN: a request of length bytes); false when the ring is full.
  bool submit(bool out, const Bytes& data, ULONG length);
  // The same without the trigger; wasEmpty (may be null) tells whether the ring's pending count was 0.
  bool stage(bool out, const Bytes& data, ULONG length, bool* wasEmpty = nullptr);
  // Collects the finished blocks of one ring in ring order.
  std::vector<Result> reap(bool out);
  // Writes garbage into every word the driver writes or mirrors (indices, counters, reserved and notify words,
  // the event handle). The pending counters stay non-zero, and from now on every submit triggers.
  void scribble(std::mt19937& random);

  std::uint32_t notifyState();
  std::uint32_t blockState(bool out, ULONG index);
  // The event is signalled (the test resets it).
  bool eventSet();

 private:
  std::shared_ptr<machine::Process> mProcess;
  HANDLE mFile;
  AsyncPort_SM* mShared = nullptr;
  HANDLE mEvent = nullptr;
  ULONG mOutSubmit = 0, mOutReap = 0, mInSubmit = 0, mInReap = 0;
  bool mAlwaysTrigger = false;
};

}  // namespace systest
