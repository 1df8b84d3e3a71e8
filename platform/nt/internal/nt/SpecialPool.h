// Special pool: every pool block of up to a page sits on a page of its own between two unmapped guard pages, so
// that an overrun (or, with guardBefore, an underrun) faults at the first byte past the block; the bytes of the
// page around the block hold a pattern that is checked when the block is freed. A new block is filled with a
// pattern, not zeros; a freed one with another, and its page stays protected for a while (the quarantine), so
// that a use after free faults. Pages are handed out in turn, so an address comes back only after all the
// others; a free of a block whose page has since been reused is told apart by the block's generation. A fault
// in a special-pool page is a bug check naming the block's owner and tag. Larger blocks, and blocks beyond the
// pool's capacity, come from the host heap with the same fill patterns.
#pragma once

#include "platform/WinTypes.h"

namespace nt {

enum class SpecialPoolMode { off, guardAfter, guardBefore };

// For tests: where blocks allocated from now on are placed; guardAfter at start.
void setSpecialPoolMode(SpecialPoolMode mode);
SpecialPoolMode specialPoolMode();

// Whether address lies in the page of a live special-pool block. A fault on such a page is left to the classifier
// of the rule that protected it (forced IRQL checking, nt/ForcedIrqlChecking.h).
bool isSpecialPoolBlock(const void* address);

// The byte a new block is filled with, and the byte a freed block is filled with.
inline constexpr UCHAR kPoolAllocatedFill = 0xA5;
inline constexpr UCHAR kPoolFreedFill = 0xF5;

}  // namespace nt
