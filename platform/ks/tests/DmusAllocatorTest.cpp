// The system MIDI service's event allocator: whole chains come back, with the events inside packages and the
// buffers of long events.
#include "DmusAllocator.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/VirtualTime.h"

namespace {

// Gives each test a new allocator to take events from, released again in TearDown.
class DmusAllocatorTest : public testkit::VirtualTimeTest {
 protected:
  void TearDown() override { mAllocator->Release(); }

  // Checks the status only, because an exhausted allocator also reports success, with a null
  // event; a test that needs an event has to check the pointer.
  PDMUS_KERNEL_EVENT take() {
    PDMUS_KERNEL_EVENT event = nullptr;
    EXPECT_EQ(mAllocator->GetMessage(&event), STATUS_SUCCESS);
    return event;
  }

  ks::DmusAllocator* mAllocator = new ks::DmusAllocator;
};

// Builds a package followed by a second event, with two chained events inside the package, the
// last of which owns a buffer. One PutMessage on the package has to bring back all four events and
// the buffer.
TEST_F(DmusAllocatorTest, TakesBackChainsPackagesAndBuffers) {
  PDMUS_KERNEL_EVENT package = take();
  package->usFlags = DMUS_KEF_PACKAGE_EVENT;
  PDMUS_KERNEL_EVENT inner = take();
  PDMUS_KERNEL_EVENT longEvent = take();
  // 100 bytes do not fit in the space of a pointer, which marks the data as held in pbData.
  longEvent->cbEvent = 100;
  ASSERT_EQ(mAllocator->GetBuffer(&longEvent->uData.pbData), STATUS_SUCCESS);
  inner->pNextEvt = longEvent;
  package->uData.pPackageEvt = inner;
  PDMUS_KERNEL_EVENT follower = take();
  package->pNextEvt = follower;
  EXPECT_EQ(mAllocator->outstandingEvents(), 4u);
  EXPECT_EQ(mAllocator->PutMessage(package), STATUS_SUCCESS);
  EXPECT_EQ(mAllocator->outstandingEvents(), 0u);
  // Every buffer is back: all of them can be taken again.
  std::vector<PBYTE> buffers(ks::DmusAllocator::kBuffers);
  for (PBYTE& buffer : buffers) {
    ASSERT_EQ(mAllocator->GetBuffer(&buffer), STATUS_SUCCESS);
  }
  PBYTE none = nullptr;
  EXPECT_EQ(mAllocator->GetBuffer(&none), STATUS_INSUFFICIENT_RESOURCES);
  for (PBYTE buffer : buffers) {
    EXPECT_EQ(mAllocator->PutBuffer(buffer), STATUS_SUCCESS);
  }
  // An address inside a buffer, not at its start, must be refused.
  EXPECT_EQ(mAllocator->PutBuffer(buffers[0] + 1), STATUS_INVALID_PARAMETER);
}

TEST_F(DmusAllocatorTest, RunsOutWithSuccessAndNoEvent) {
  std::vector<PDMUS_KERNEL_EVENT> events;
  for (ULONG i = 0; i < ks::DmusAllocator::kEvents; ++i) {
    events.push_back(take());
    ASSERT_NE(events.back(), nullptr);
  }
  // One take beyond kEvents still reports success, which take itself checks, but yields no event.
  EXPECT_EQ(take(), nullptr);
  for (PDMUS_KERNEL_EVENT event : events) {
    mAllocator->PutMessage(event);
  }
  EXPECT_EQ(mAllocator->outstandingEvents(), 0u);
}

}  // namespace
