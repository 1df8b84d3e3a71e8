/*
 * Checks the two hooks that bracket a batch of codec calls: saveFpuState() stores the FPU state in
 * a scratch area and loads the MXCSR for the batch, and restoreFpuState() brings the stored state
 * back. Both must be given the same scratch address, which need not be aligned. The fixture saves
 * and restores the state around each test, since the tests change the control state of the thread
 * they run on.
 */
#include "codecs/DmaCodecHooks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "FpuState.h"
#include "codecs/DmaCodecTable.h"

namespace {

constexpr std::uint8_t kSentinel = 0xC3;

// A 16-byte aligned buffer with room for a scratch area at any offset 0..15 and guard bytes after it.
struct alignas(16) ScratchBuffer {
  // The first 16 bytes take up the offset; the last 16 show a write past the area.
  std::uint8_t bytes[16 + kDmaCodecHookScratchBytes + 16];
};

// Clobbers MMX register 0 and empties the MMX state, as an MMX codec does.
void clobberMmxRegisters() {
  // The compare of a register with itself sets it to all ones. MMX registers share storage with
  // the x87 registers, so this destroys ST data, and emms then tags all of them empty.
  asm volatile("pcmpeqb %%mm0, %%mm0\n\temms" ::: "memory");
}

class DmaCodecHooks : public testing::Test {
 protected:
  void SetUp() override { fpu::save(mOriginal); }
  void TearDown() override { fpu::restore(mOriginal); }

  fpu::Image mOriginal;
};

TEST_F(DmaCodecHooks, SaveStoresTheStateAtTheFirst16ByteBoundaryOfTheArea) {
  // 0x1F80 is the power-on value, and 0x6000 selects rounding toward zero. The sum, 0x7F80,
  // differs from the default, so the stored word must come from the live register.
  fpu::setMxcsr(0x1F80 | 0x6000);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    ScratchBuffer buffer;
    std::memset(buffer.bytes, kSentinel, sizeof(buffer.bytes));
    saveFpuState(buffer.bytes + offset);
    // The save has just replaced MXCSR, so the value is set again for the next offset.
    fpu::setMxcsr(0x1F80 | 0x6000);

    // Offset 0 is already aligned, so the image starts there; offsets 1 to 15 all round up to 16.
    const std::size_t image = offset == 0 ? 0 : 16;
    for (std::size_t byte = 0; byte < image; ++byte) {
      ASSERT_EQ(buffer.bytes[byte], kSentinel) << "offset " << offset << " byte " << byte;
    }
    EXPECT_EQ(fpu::word16(buffer.bytes + image + fpu::kControlWord), fpu::x87ControlWord()) << "offset " << offset;
    EXPECT_EQ(fpu::word32(buffer.bytes + image + fpu::kMxcsr), 0x7F80u) << "offset " << offset;
    for (std::size_t byte = image + kFpuStateBytes; byte < sizeof(buffer.bytes); ++byte) {
      ASSERT_EQ(buffer.bytes[byte], kSentinel) << "offset " << offset << " byte " << byte;
    }
  }
}

class DmaCodecHooksMxcsr : public DmaCodecHooks, public testing::WithParamInterface<std::uint32_t> {};

// The scratch address is misaligned by 5, so save and restore must both find the same aligned
// image.
TEST_P(DmaCodecHooksMxcsr, SaveLoadsTheBatchMxcsrAndRestoreBringsBackThePriorOne) {
  const std::uint32_t prior = GetParam();
  fpu::setMxcsr(prior);
  ScratchBuffer buffer;
  saveFpuState(buffer.bytes + 5);
  EXPECT_EQ(fpu::mxcsr(), kDmaCodecMxcsr);
  restoreFpuState(buffer.bytes + 5);
  EXPECT_EQ(fpu::mxcsr(), prior);
}

// Round toward zero; round down with the invalid-operation exception unmasked; flush to zero and
// round up; denormals are zero.
INSTANTIATE_TEST_SUITE_P(PriorStates, DmaCodecHooksMxcsr, testing::Values(0x7F80u, 0x3F00u, 0xDF80u, 0x1FC0u),
                         [](const testing::TestParamInfo<std::uint32_t>& info) {
                           char name[32];
                           std::snprintf(name, sizeof(name), "Entry%zu_Mxcsr%04X", info.index, info.param);
                           return std::string(name);
                         });

// Each batch keeps its state in its own area, not in a shared place, so the inner save cannot
// overwrite the outer one. Restores run in the reverse order of the saves.
TEST_F(DmaCodecHooks, NestedBatchesEachRestoreWhatTheirSaveFound) {
  ScratchBuffer outer;
  ScratchBuffer inner;
  fpu::setMxcsr(0x7F80);
  saveFpuState(outer.bytes + 3);
  fpu::setMxcsr(0x3F80);
  saveFpuState(inner.bytes + 9);
  EXPECT_EQ(fpu::mxcsr(), kDmaCodecMxcsr);
  restoreFpuState(inner.bytes + 9);
  EXPECT_EQ(fpu::mxcsr(), 0x3F80u);
  restoreFpuState(outer.bytes + 3);
  EXPECT_EQ(fpu::mxcsr(), 0x7F80u);
}

TEST_F(DmaCodecHooks, BatchKeepsTheInterruptedX87AndMmxRegisters) {
  // The interrupted context: a value in ST0/MM0, its register tagged valid.
  fpu::Image interrupted = mOriginal;
  for (std::size_t i = 0; i < 10; ++i) {
    interrupted.bytes[fpu::kRegisters + i] = static_cast<std::uint8_t>(0x11 * (i + 1));
  }
  interrupted.bytes[fpu::kAbridgedTagWord] = 0x01;
  // MXCSR is stored low byte first, so these two bytes make 0x7F80.
  interrupted.bytes[fpu::kMxcsr] = 0x80;
  interrupted.bytes[fpu::kMxcsr + 1] = 0x7F;

  fpu::Image after;
  ScratchBuffer buffer;
  fpu::restore(interrupted);
  saveFpuState(buffer.bytes + 1);
  clobberMmxRegisters();
  restoreFpuState(buffer.bytes + 1);
  fpu::save(after);
  // The checks below run library code, which should not meet the rounding mode and the occupied
  // register set up above.
  fpu::restore(mOriginal);

  EXPECT_EQ(fpu::word16(after.bytes + fpu::kControlWord), fpu::word16(interrupted.bytes + fpu::kControlWord));
  EXPECT_EQ(fpu::word16(after.bytes + fpu::kStatusWord), fpu::word16(interrupted.bytes + fpu::kStatusWord));
  EXPECT_EQ(after.bytes[fpu::kAbridgedTagWord], 0x01);
  EXPECT_EQ(fpu::word32(after.bytes + fpu::kMxcsr), 0x7F80u);
  EXPECT_EQ(std::memcmp(after.bytes + fpu::kRegisters, interrupted.bytes + fpu::kRegisters, fpu::kRegisterBytes), 0);
}

}  // namespace
