#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/UserBuffer.h"
#include "machine/AddressSpace.h"
#include "machine/Event.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "nt/PoolAccounting.h"

namespace {

using machine::AddressSpace;

constexpr int kUsers = 4;
constexpr int kRounds = 2000;
constexpr ULONG kBlockBytes = 2 * PAGE_SIZE;

// The unlocking thread moves the phase: 2k while mapping k is up, 2k + 1 once the unlock of mapping k has
// returned. A user that saw an unlock return while it held the buffer has used a mapping that was being removed.
int unlocksReturned(int phase) {
  return (phase + 1) / 2;
}

// Users acquire, write through the address and release at DISPATCH_LEVEL on several threads while the test's
// thread maps and unlocks the block again and again.
TEST(UserBufferStress, NoUserHoldsTheAddressWhileUnlockRemovesTheMapping) {
  const nt::DriverId driver = nt::registerDriver("user buffer stress test", nullptr);
  nt::DriverScope scope(driver);
  AddressSpace& space = machine::Process::current().addressSpace();
  const std::size_t systemViews = AddressSpace::system().viewCount();
  auto* block = static_cast<ULONG*>(space.allocate(kBlockBytes));
  ASSERT_NE(block, nullptr);

  UserBuffer buffer;
  std::atomic<int> phase{-1};
  std::atomic<bool> stop{false};
  std::atomic<long> uses{0};
  // The users set usesReached once uses reaches usesWanted.
  std::atomic<long> usesWanted{LONG_MAX};
  machine::Event usesReached(machine::Event::Reset::Automatic, false);
  std::atomic<long> refusals{0};
  std::atomic<long> violations{0};
  std::vector<std::shared_ptr<machine::Thread>> users;
  for (int index = 0; index < kUsers; ++index) {
    users.push_back(machine::Thread::start(machine::Process::defaultProcess(), [&, index] {
      while (!stop.load()) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        auto* kernel = static_cast<ULONG*>(buffer.acquire());
        if (kernel != nullptr) {
          const int before = phase.load();
          kernel[index] += 1;
          kernel[kBlockBytes / sizeof(ULONG) - 1 - index] += 1;
          if (unlocksReturned(phase.load()) != unlocksReturned(before)) {
            ++violations;
          }
          if (++uses >= usesWanted.load()) {
            usesReached.set();
          }
          buffer.release();
        } else {
          ++refusals;
        }
        KeLowerIrql(old);
      }
      return 0u;
    }));
    ASSERT_TRUE(users.back());
  }

  for (int round = 0; round < kRounds; ++round) {
    ASSERT_NE(buffer.lockAndMap(block, kBlockBytes, alignof(std::uint32_t)), nullptr);
    phase = 2 * round;
    // Let the users in before the unlock races them.
    usesWanted = uses.load() + kUsers;
    usesReached.reset();
    while (uses.load() < usesWanted.load()) {
      ASSERT_EQ(machine::wait(usesReached, machine::kNoDeadline).status, machine::WaitStatus::Signalled);
    }
    usesWanted = LONG_MAX;
    buffer.unlock();
    phase = 2 * round + 1;
    EXPECT_EQ(buffer.acquire(), nullptr);
  }
  stop = true;
  for (const auto& user : users) {
    ASSERT_EQ(machine::wait(*user, machine::kNoDeadline).status, machine::WaitStatus::Signalled);
  }

  EXPECT_EQ(violations.load(), 0);
  EXPECT_GE(uses.load(), long{kRounds} * kUsers);
  EXPECT_GT(refusals.load(), 0);
  long written = 0;
  {
    nt::DriverScope client(nt::DriverId::kernel);
    for (int index = 0; index < kUsers; ++index) {
      written += block[index];
    }
  }
  EXPECT_EQ(written, uses.load()) << "every use wrote through a mapping of the client's pages";
  EXPECT_EQ(space.lockedPages(), 0u);
  EXPECT_EQ(AddressSpace::system().viewCount(), systemViews);
  EXPECT_EQ(nt::poolUsage(driver).blocks, 0u) << nt::poolReport(driver);
  EXPECT_TRUE(space.free(block));
}

}  // namespace
