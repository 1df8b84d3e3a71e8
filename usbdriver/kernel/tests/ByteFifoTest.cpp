/*
 * Checks both byte FIFOs with scripted writes and reads, then with a producer and a consumer
 * thread. runSteps tests the count each call returns and compares the bytes that came out with
 * those that went in, so both amount and order are covered. The scripts expect room for 256 bytes
 * in SmallByteFifo and 16384 in ByteFifo.
 */
#include "kernel/ByteFifo.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kernel/SmallByteFifo.h"

namespace {

std::vector<UCHAR> pattern(size_t size, unsigned seed) {
  std::vector<UCHAR> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    // A linear congruential step: the same seed repeats the same bytes. Bits 16 to 23 are taken
    // because the lowest bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<UCHAR>(seed >> 16);
  }
  return bytes;
}

struct Step {
  bool write;
  ULONG n;
  ULONG expected;
};

template <typename Fifo>
void runSteps(Fifo& fifo, std::initializer_list<Step> steps) {
  // The source must cover what a whole script writes, and buffer its largest single read, here
  // 20000; a longer script needs these sizes raised.
  const std::vector<UCHAR> source = pattern(70000, 1);
  std::vector<UCHAR> written;
  std::vector<UCHAR> read;
  std::vector<UCHAR> buffer(20000);
  size_t next = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.write ? "write " : "read ") + std::to_string(step.n));
    if (step.write) {
      const ULONG stored = fifo.write(&source[next], step.n);
      EXPECT_EQ(stored, step.expected);
      written.insert(written.end(), &source[next], &source[next] + stored);
      // Moves on by what was stored, so refused bytes are offered again by the next write.
      next += stored;
    } else {
      const ULONG taken = fifo.read(buffer.data(), step.n);
      EXPECT_EQ(taken, step.expected);
      read.insert(read.end(), buffer.begin(), buffer.begin() + taken);
    }
  }
  // A script may leave bytes in the FIFO, so just the part already read is compared.
  written.resize(read.size());
  EXPECT_EQ(read, written);
}

TEST(SmallByteFifo, MovesAtMost255BytesACallAndHolds256) {
  SmallByteFifo fifo;
  // The first write stops at the 255 a call may move, which leaves one place: the write of 10
  // stores 1 and the next stores none. The reads mirror this.
  runSteps(fifo, {{true, 300, 255}, {true, 10, 1}, {true, 1, 0}, {false, 300, 255}, {false, 10, 1}, {false, 1, 0}});
}

TEST(SmallByteFifo, WrapsAroundInTwoPieces) {
  SmallByteFifo fifo;
  // Passing 200 bytes through moves the ring's positions to 200, so the next 100 take 56 places at
  // the end and 44 at the start.
  runSteps(fifo, {{true, 200, 200}, {false, 200, 200}, {true, 100, 100}, {true, 100, 100}, {false, 255, 200}});
}

TEST(ByteFifo, TableOfWritesAndReads) {
  ByteFifo fifo;
  // With 1000 bytes held, 16384 - 1000 = 15384 of the fifth step's neighbor, the write of 16384,
  // still fit; the read of 20000 then gets the full 16384.
  runSteps(fifo, {{true, 16000, 16000},
                  {false, 16000, 16000},
                  {true, 1000, 1000},
                  {true, 16384, 15384},
                  {true, 1, 0},
                  {false, 20000, 16384},
                  {false, 1, 0}});
}

TEST(ByteFifo, GetByteAnswersTheFillerWhenEmpty) {
  ByteFifo fifo;
  EXPECT_EQ(fifo.getByte(), 0xFD);
  EXPECT_EQ(fifo.freeSpace(), 16384u);
  const UCHAR bytes[] = {0x90, 0x3C};
  EXPECT_EQ(fifo.write(bytes, 2), 2u);
  EXPECT_EQ(fifo.freeSpace(), 16382u);
  EXPECT_EQ(fifo.getByte(), 0x90);
  EXPECT_EQ(fifo.getByte(), 0x3C);
  EXPECT_EQ(fifo.getByte(), 0xFD);
  EXPECT_EQ(fifo.freeSpace(), 16384u);
}

TEST(ByteFifo, NullBuffersMoveNothingAndResetEmpties) {
  ByteFifo fifo;
  const UCHAR bytes[] = {1, 2, 3};
  EXPECT_EQ(fifo.write(nullptr, 3), 0u);
  EXPECT_EQ(fifo.write(bytes, 3), 3u);
  EXPECT_EQ(fifo.read(nullptr, 3), 0u);
  EXPECT_EQ(fifo.freeSpace(), 16381u);
  fifo.reset();
  EXPECT_EQ(fifo.freeSpace(), 16384u);
  EXPECT_EQ(fifo.getByte(), 0xFD);
}

template <typename Fifo>
class ByteFifoStress : public ::testing::Test {};
using Fifos = ::testing::Types<SmallByteFifo, ByteFifo>;
TYPED_TEST_SUITE(ByteFifoStress, Fifos);

TYPED_TEST(ByteFifoStress, OneProducerAndOneConsumerKeepTheByteOrder) {
  constexpr size_t kTotal = 1 << 20;
  const std::vector<UCHAR> source = pattern(kTotal, 7);
  std::vector<UCHAR> received(kTotal);
  TypeParam fifo;
  std::thread producer([&] {
    size_t sent = 0;
    // Chunks run from 1 to 300 here and from 1 to 257 in the consumer, so the two sizes drift
    // against each other and also pass the 255 limit of SmallByteFifo.
    for (ULONG chunk = 1; sent < kTotal; chunk = chunk % 300 + 1) {
      const ULONG n = static_cast<ULONG>(std::min<size_t>(chunk, kTotal - sent));
      const ULONG stored = fifo.write(&source[sent], n);
      sent += stored;
      if (stored == 0) {
        std::this_thread::yield();
      }
    }
  });
  size_t got = 0;
  for (ULONG chunk = 1; got < kTotal; chunk = chunk % 257 + 1) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(chunk, kTotal - got));
    const ULONG taken = fifo.read(&received[got], n);
    got += taken;
    if (taken == 0) {
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_TRUE(received == source);
}

}  // namespace
