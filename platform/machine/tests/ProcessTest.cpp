/*
 * Covers threads with their processes, exit codes and census, then handle tables, object names and
 * thread-local slots. Thread bodies pass what they saw through atomics, and the tests wait on the
 * thread object before they check the results. The table, name and slot tests run in the calling
 * thread alone and look mainly at what happens when an entry is given up and its place is used
 * again.
 */
#include "machine/Process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "machine/Event.h"
#include "machine/HandleTable.h"
#include "machine/Mutex.h"
#include "machine/ObjectNames.h"
#include "machine/Thread.h"
#include "machine/ThreadCensus.h"
#include "machine/TlsSlots.h"
#include "machine/Wait.h"

namespace {

using machine::Process;
using machine::Thread;

void join(Thread& thread) {
  ASSERT_EQ(machine::wait(thread, machine::kNoDeadline).status, machine::WaitStatus::Signalled);
}

TEST(MachineThread, AnAdoptedThreadBelongsToTheDefaultProcess) {
  // The machine did not start the test's own thread, so asking for the current thread adopts it;
  // asking again must return the same object.
  Thread& self = Thread::current();
  EXPECT_EQ(&Thread::current(), &self);
  EXPECT_FALSE(self.isStarted());
  EXPECT_EQ(&self.process(), Process::defaultProcess().get());
  EXPECT_EQ(&Process::current(), Process::defaultProcess().get());
}

TEST(MachineThread, AThreadStartedInAnotherProcessRunsThere) {
  auto other = Process::create();
  std::atomic<const Process*> seen{nullptr};
  std::atomic<std::uint32_t> seenId{0};
  auto thread = Thread::start(other, [&] {
    seen = &Process::current();
    seenId = Thread::current().id();
    return 7u;
  });
  ASSERT_TRUE(thread);
  join(*thread);
  EXPECT_EQ(seen.load(), other.get());
  EXPECT_EQ(seenId.load(), thread->id());
  EXPECT_TRUE(thread->isStarted());
  EXPECT_TRUE(thread->hasEnded());
  EXPECT_EQ(thread->exitCode(), 7u);

  // A set drops duplicates, so a size of 4 proves that the two process ids and two thread ids all
  // differ.
  const std::set<std::uint32_t> ids{Process::defaultProcess()->id(), other->id(), Thread::current().id(), thread->id()};
  EXPECT_EQ(ids.size(), 4u) << "process and thread ids share one sequence";
  for (std::uint32_t id : ids) {
    EXPECT_EQ(id % 4, 0u);
  }
}

TEST(MachineThread, TheCensusCountsAThreadFromItsStartToItsEnd) {
  // Adopts the calling thread before the first count, so that its adoption cannot shift the
  // numbers compared below.
  Thread::current();
  const std::size_t before = machine::machineThreadCount();
  // The thread's function holds its own reference, so the event lives as long as the waiting
  // thread needs it.
  auto release = std::make_shared<machine::Event>(machine::Event::Reset::Manual, false);
  auto thread = Thread::start(Process::create(), [release] {
    machine::wait(*release, machine::kNoDeadline);
    return 0u;
  });
  ASSERT_TRUE(thread);
  EXPECT_EQ(machine::machineThreadCount(), before + 1);
  release->set();
  join(*thread);
  EXPECT_EQ(machine::machineThreadCount(), before);
}

TEST(MachineThread, ExitCurrentEndsTheThreadWithItsCode) {
  std::atomic<bool> after{false};
  auto thread = Thread::start(Process::defaultProcess(), [&] {
    // Does not return, so the flag stays false and the exit code is 42, not the 0 of the return
    // statement.
    Thread::exitCurrent(42);
    after = true;
    return 0u;
  });
  ASSERT_TRUE(thread);
  join(*thread);
  EXPECT_EQ(thread->exitCode(), 42u);
  EXPECT_FALSE(after.load());
}

TEST(MachineThread, ExitCurrentOnAnAdoptedThreadIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Thread::exitCurrent(1), "the machine did not start it");
}

TEST(HandleTable, HandlesAreSmallMultiplesOfFourAndTheLowestFreeIsReused) {
  machine::HandleTable table;
  auto event = std::make_shared<machine::Event>(machine::Event::Reset::Manual, false);
  const HANDLE first = table.insert(event);
  const HANDLE second = table.insert(std::make_shared<machine::Mutex>());
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(first), 4u);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(second), 8u);
  EXPECT_EQ(table.size(), 2u);

  EXPECT_EQ(table.lookupAs<machine::Event>(first), event);
  EXPECT_EQ(table.lookupAs<machine::Event>(second), nullptr) << "a mutex handle looked up as an event";
  // 6 lies between the handles 4 and 8; rounding it down to a multiple of four would wrongly find
  // the event.
  EXPECT_EQ(table.lookup(reinterpret_cast<HANDLE>(ULONG_PTR{6})), nullptr);
  EXPECT_EQ(table.lookup(nullptr), nullptr);

  EXPECT_TRUE(table.close(first));
  EXPECT_FALSE(table.close(first));
  EXPECT_EQ(table.lookup(first), nullptr);
  // 8 is still in use, so the closed handle 4 is the lowest free one and comes back.
  EXPECT_EQ(table.insert(event), first);
  EXPECT_EQ(table.insert(nullptr), nullptr);
}

TEST(HandleTable, EachHandleKeepsTheAccessItGrants) {
  machine::HandleTable table;
  auto event = std::make_shared<machine::Event>(machine::Event::Reset::Manual, false);
  const HANDLE restricted = table.insert(event, 0x00100000);
  const HANDLE full = table.insert(event);
  ULONG granted = 0;
  EXPECT_EQ(table.lookup(restricted, &granted), event);
  EXPECT_EQ(granted, 0x00100000u);
  EXPECT_EQ(table.lookup(full, &granted), event);
  EXPECT_EQ(granted, machine::HandleTable::kAllAccess);
  // A recognisable value, to show that a failed lookup leaves the output alone. Handle 12 would be
  // the third, but only 4 and 8 were given out.
  granted = 7;
  EXPECT_EQ(table.lookup(reinterpret_cast<HANDLE>(ULONG_PTR{12}), &granted), nullptr);
  EXPECT_EQ(granted, 7u) << "a closed handle grants nothing";
}

TEST(ObjectNames, ANameIsHeldWhileItsObjectLives) {
  machine::ObjectNames& names = machine::ObjectNames::instance();
  const auto make = [] { return std::make_shared<machine::Mutex>(); };
  auto created = names.findOrCreate(u"ProcessTest.name", make);
  ASSERT_TRUE(created.object);
  EXPECT_TRUE(created.created);
  auto again = names.findOrCreate(u"ProcessTest.name", make);
  EXPECT_EQ(again.object, created.object);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(names.find(u"processtest.name"), nullptr) << "names are case-sensitive";

  // One of two references goes, so the name must still lead to the object.
  created = {};
  EXPECT_EQ(names.find(u"ProcessTest.name"), again.object);
  // A weak pointer does not keep the mutex alive. Once the last strong reference is dropped it
  // expires, which shows that the name table does not own its objects.
  const std::weak_ptr<machine::KernelObject> gone = again.object;
  again = {};
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(names.find(u"ProcessTest.name"), nullptr);
  EXPECT_TRUE(names.findOrCreate(u"ProcessTest.name", make).created);
}

TEST(TlsSlots, AllSlotsAllocateAndAReallocatedSlotIsANewGeneration) {
  machine::TlsSlots slots;
  std::set<std::uint32_t> indexes;
  for (std::uint32_t i = 0; i < machine::TlsSlots::kCount; ++i) {
    const auto index = slots.allocate();
    ASSERT_TRUE(index);
    indexes.insert(*index);
  }
  EXPECT_EQ(indexes.size(), machine::TlsSlots::kCount);
  EXPECT_FALSE(slots.allocate());

  // The generation is non-zero while a slot is allocated and 0 while it is free.
  const std::uint64_t before = slots.generation(5);
  EXPECT_NE(before, 0u);
  EXPECT_TRUE(slots.free(5));
  EXPECT_FALSE(slots.free(5));
  EXPECT_EQ(slots.generation(5), 0u);
  // All other slots are taken, so 5 is the only one to hand out. Its new generation tells values
  // stored under the old allocation from new ones.
  EXPECT_EQ(slots.allocate(), 5u);
  EXPECT_NE(slots.generation(5), before);
  // kCount is one past the last index, so there is no such slot to free.
  EXPECT_FALSE(slots.free(machine::TlsSlots::kCount));
}

}  // namespace
