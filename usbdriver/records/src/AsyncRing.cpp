/*
 * Zeroes every block's length, status and client values, then all index words.
 */
#include "records/AsyncRing.h"

void AsyncRing::reset() {
  for (AsyncBlock& block : mBlocks) {
    block.mLength = 0;
    block.mStatus = 0;
    block.mClientValue0 = 0;
    block.mClientValue1 = 0;
  }
  for (std::uint32_t& word : mIndexWords) {
    word = 0;
  }
}
