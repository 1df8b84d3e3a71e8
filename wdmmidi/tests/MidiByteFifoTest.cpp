/*
 * Checks the byte ring at its edges: wrapping, filling up, and emptying by read or reset.
 * Transfers return the number of bytes moved, so a short count marks a full or empty ring.
 */
#include "wdmmidi/MidiByteFifo.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(MidiByteFifo, KeepsOrderAcrossTheWrap) {
  auto fifo = std::make_unique<MidiByteFifo>();
  // Filling and draining all but three places puts the next write three bytes before the ring's
  // end: 1, 2, 3 fit there and 4, 5, 6 wrap to its start.
  std::vector<UCHAR> filler(MidiByteFifo::kCapacity - 3, 0x11);
  ASSERT_EQ(fifo->write(filler.data(), static_cast<ULONG>(filler.size())), filler.size());
  // A null target discards the bytes.
  ASSERT_EQ(fifo->read(nullptr, static_cast<ULONG>(filler.size())), filler.size());
  const UCHAR bytes[] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(fifo->write(bytes, 6), 6u);
  // Offset 4 counts from the oldest byte and lies past the wrap.
  EXPECT_EQ(fifo->peek(4), 5);
  UCHAR out[6] = {};
  ASSERT_EQ(fifo->read(out, 6), 6u);
  EXPECT_EQ(std::vector<UCHAR>(out, out + 6), std::vector<UCHAR>(bytes, bytes + 6));
  EXPECT_EQ(fifo->count(), 0u);
}

TEST(MidiByteFifo, FullRingTakesOnlyWhatFits) {
  auto fifo = std::make_unique<MidiByteFifo>();
  std::vector<UCHAR> bytes(MidiByteFifo::kCapacity + 10, 0x22);
  EXPECT_EQ(fifo->write(bytes.data(), static_cast<ULONG>(bytes.size())), MidiByteFifo::kCapacity);
  EXPECT_EQ(fifo->write(bytes.data(), 1), 0u);
  EXPECT_EQ(fifo->read(nullptr, MidiByteFifo::kCapacity + 5), MidiByteFifo::kCapacity);
  EXPECT_EQ(fifo->write(nullptr, 4), 0u);
}

TEST(MidiByteFifo, ResetEmptiesIt) {
  auto fifo = std::make_unique<MidiByteFifo>();
  const UCHAR bytes[] = {0x90, 0x3C};
  fifo->write(bytes, 2);
  fifo->reset();
  EXPECT_EQ(fifo->count(), 0u);
  UCHAR out = 0;
  EXPECT_EQ(fifo->read(&out, 1), 0u);
}

}  // namespace
