/*
 * Checks the processor feature query and the guard that tries an instruction and reports whether
 * it faulted. The guard takes a plain function, returns 1 if it came back and 0 if it raised an
 * illegal instruction, and must leave the process's SIGILL handler as it found it.
 */
#include "codecs/ProcessorFeature.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

void raiseIllegalInstruction() {
  // ud2 is defined to raise an invalid-opcode fault, on every x86 processor.
  asm volatile("ud2");
}

void returnNormally() {}

int sForeignHandlerCalls = 0;
void foreignHandler(int) {
  ++sForeignHandlerCalls;
}

TEST(ProcessorFeature, MmxAndSseIntegerInstructionsRunOnThisProcessor) {
  EXPECT_EQ(isProcessorFeaturePresent(ProcessorFeature::kMmx), 1u);
  EXPECT_EQ(isProcessorFeaturePresent(ProcessorFeature::kSseInteger), 1u);
}

TEST(ProcessorFeature, OtherFeatureNumbersAreNotPresent) {
  for (ULONG feature : {0u, 3u, 4u, 0xFFFFFFFFu}) {
    EXPECT_EQ(isProcessorFeaturePresent(feature), 0u) << "feature " << feature;
  }
}

TEST(ProcessorFeature, GuardReadsAFaultingInstructionAsAbsentAgainAndAgain) {
  // Repeats would expose a signal left blocked after the first fault.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(runsWithoutException(raiseIllegalInstruction), 0u) << "attempt " << attempt;
    EXPECT_EQ(runsWithoutException(returnNormally), 1u) << "attempt " << attempt;
  }
}

TEST(ProcessorFeature, GuardPutsThePreviousFaultHandlerBack) {
  struct sigaction foreign {};
  foreign.sa_handler = foreignHandler;
  sigemptyset(&foreign.sa_mask);
  struct sigaction original {};
  ASSERT_EQ(sigaction(SIGILL, &foreign, &original), 0);

  EXPECT_EQ(runsWithoutException(raiseIllegalInstruction), 0u);
  struct sigaction after {};
  sigaction(SIGILL, nullptr, &after);
  EXPECT_EQ(after.sa_handler, foreignHandler);
  // The guard's own handler took the fault.
  EXPECT_EQ(sForeignHandlerCalls, 0);

  // Later tests in this process need the original handler.
  sigaction(SIGILL, &original, nullptr);
}

}  // namespace
