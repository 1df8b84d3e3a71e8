/*
 * Manages a fixed array of isochronous blocks, of which the first mCount are in play, for one
 * endpoint. The order is init, allocate, then setPipe, because setPipe relies on the speed and the
 * blocks that allocate set up. Readers receive a claimed and prepared block, writers a merely
 * claimed one that they still have to prepare. Blocks return to the pool through their own use
 * counts, which the search, reset and pending methods inspect.
 */
#include "engine/VLIsocRBPool.h"

#include <algorithm>

#include "engine/UsbEndpoint.h"
#include "vncore/Trace.h"

VLIsocRBPool::VLIsocRBPool(LONG count) {
  init(count);
}

void VLIsocRBPool::init(LONG count) {
  mbHighSpeed = 0;
  mpPipe = nullptr;
  mCount = std::clamp(count, kFewestBlocks, kMostBlocks);
}

void VLIsocRBPool::allocate(UCHAR highSpeed, CCHAR stackSize) {
  mbHighSpeed = highSpeed != 0 ? 1 : 0;
  for (LONG at = 0; at < mCount; ++at) {
    mBlocks[at].allocate(mbHighSpeed, stackSize);
  }
}

// A null pipe counts as packet size 0, so it is accepted and simply detaches the endpoint. An
// oversized one also leaves the pool without a pipe, and claimForRead then finds no block.
bool VLIsocRBPool::setPipe(UsbEndpoint* pipe) {
  const ULONG packetSize = VLIsocRB::readPacketSize(pipe);
  if (packetSize > VLIsocRB::kPacketSlotBytes) {
    Core::debugPrint("VLIsocRBPool::setPipe - endpoint %02X: packets of %u bytes exceed %u, refused\n", pipe->address(),
                     packetSize, VLIsocRB::kPacketSlotBytes);
    mpPipe = nullptr;
    return false;
  }
  mpPipe = pipe;
  if (pipe != nullptr) {
    // Only a high-speed endpoint with interval 1 is marked as per microframe.
    const UCHAR perMicroframe = mbHighSpeed != 0 && pipe->interval() == 1 ? 1 : 0;
    for (LONG at = 0; at < mCount; ++at) {
      mBlocks[at].initForStream(perMicroframe);
    }
  }
  return true;
}

VLIsocRB* VLIsocRBPool::claimForRead(ULONG startFrame, ULONG packets) {
  for (LONG at = 0; at < mCount; ++at) {
    if (mBlocks[at].prepareIsocRead(startFrame, packets, mpPipe)) {
      return &mBlocks[at];
    }
  }
  return nullptr;
}

VLIsocRB* VLIsocRBPool::claimForWrite(ULONG startFrame) {
  for (LONG at = 0; at < mCount; ++at) {
    if (mBlocks[at].claim(startFrame)) {
      return &mBlocks[at];
    }
  }
  return nullptr;
}

// Looks for blocks that are released but no longer idle and picks the lowest start frame; on a tie
// the lower index wins. The block is not claimed by this.
VLIsocRB* VLIsocRBPool::oldestCompleted() {
  VLIsocRB* oldest = nullptr;
  for (LONG at = 0; at < mCount; ++at) {
    VLIsocRB& block = mBlocks[at];
    if (block.isAllocated() && !block.isInUse() && block.isIdle() == 0 &&
        (oldest == nullptr || block.startFrame() < oldest->startFrame())) {
      oldest = &block;
    }
  }
  return oldest;
}

// Checks the whole pool before touching it, so one busy block leaves the others as they were.
bool VLIsocRBPool::resetAll() {
  for (LONG at = 0; at < mCount; ++at) {
    if (mBlocks[at].isInUse()) {
      Core::debugPrint("VLIsocRBPool::resetAll - block %d in flight, not reset\n", static_cast<int>(at));
      return false;
    }
  }
  bool reset = true;
  for (LONG at = 0; at < mCount; ++at) {
    // reset() stands first in the expression so that it still runs on the remaining blocks after
    // one has failed.
    reset = mBlocks[at].reset() && reset;
  }
  return reset;
}

bool VLIsocRBPool::hasPending() const {
  for (LONG at = 0; at < mCount; ++at) {
    if (mBlocks[at].isInUse()) {
      Core::debugPrint("...found pending VLIsocRB\n");
      return true;
    }
  }
  return false;
}

LONG VLIsocRBPool::countPending() const {
  LONG pending = 0;
  for (LONG at = 0; at < mCount; ++at) {
    pending += mBlocks[at].isAllocated() && mBlocks[at].isInUse() ? 1 : 0;
  }
  return pending;
}

// Walks the whole array rather than mCount. Afterwards mCount is 0, so the loops of the other
// methods find nothing until init sets a count again.
void VLIsocRBPool::free() {
  for (VLIsocRB& block : mBlocks) {
    block.free();
  }
  mCount = 0;
  mbHighSpeed = 0;
  mpPipe = nullptr;
}

VLIsocRB* VLIsocRBPool::block(LONG index) {
  return index >= 0 && index < mCount ? &mBlocks[index] : nullptr;
}
