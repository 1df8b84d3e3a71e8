/*
 * Hands out a fixed set of interrupt request blocks in turn for one pipe. setPipe comes first,
 * because allocateIrps and prepare pass the pipe on to the blocks; next then reserves one block at
 * a time. A block counts as busy while its useCount is nonzero, which is what isIdle and
 * cancelAndWait look at.
 */
#include "engine/InterruptAudio.h"

#include "engine/UsbEndpoint.h"
#include "nt/Irql.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kCancelPollMs = 10;

}  // namespace

InterruptAudio::InterruptAudio(VLDevice* owner) : mpOwner(owner) {
  for (AudioInterruptRB& block : mBlocks) {
    block.init(owner);
  }
}

void InterruptAudio::setPipe(UsbEndpoint* endpoint) {
  mPacketSize = kDefaultPacketBytes;
  mpPipe = endpoint;
  if (endpoint != nullptr && endpoint->packetSize() != 0) {
    mPacketSize = endpoint->packetSize();
  }
}

void InterruptAudio::allocateIrps(CCHAR stackSize) {
  for (AudioInterruptRB& block : mBlocks) {
    // Blocks that already have an IRP keep it, so a repeated call only fills gaps.
    if (block.irp() == nullptr) {
      block.allocateIrp(stackSize, mpPipe);
    }
  }
}

void InterruptAudio::prepare(AudioInterruptRB::Format format, ULONG milliseconds) {
  mNext = 0;
  if (mpPipe == nullptr) {
    return;
  }
  // The caller's endpointBytes is replaced by the pipe's packet size; format is a copy, so the
  // caller's own stays unchanged.
  format.endpointBytes = mPacketSize;
  for (AudioInterruptRB& block : mBlocks) {
    block.init(mpOwner);
    block.prepare(mpPipe, mpPipe->isInterruptIn(), format, milliseconds);
  }
}

AudioInterruptRB* InterruptAudio::next(ULONG milliseconds) {
  if (mpPipe == nullptr || mpPipe->pipeHandle() == nullptr) {
    Core::debugPrint("InterruptAudio::next pipe:%p handle:%p\n", static_cast<void*>(mpPipe),
                     mpPipe != nullptr ? mpPipe->pipeHandle() : nullptr);
    return nullptr;
  }
  const ULONG index = mNext < kBlocks ? mNext : 0;
  // If the block cannot be used, mNext stays put and the next call tries the same block, which
  // keeps the blocks in order.
  if (!mBlocks[index].use(mpPipe, milliseconds)) {
    return nullptr;
  }
  mNext = index + 1;
  return &mBlocks[index];
}

void InterruptAudio::cancelAll() {
  for (AudioInterruptRB& block : mBlocks) {
    block.cancel();
  }
}

bool InterruptAudio::isIdle() const {
  for (const AudioInterruptRB& block : mBlocks) {
    if (block.useCount() != 0) {
      return false;
    }
  }
  return true;
}

void InterruptAudio::cancelAndWait() {
  cancelAll();
  // Sleeping needs PASSIVE_LEVEL. At a higher level the method returns right after cancelling, and
  // blocks may still be busy.
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
    return;
  }
  // There is no time limit: the loop ends only when all use counts are back to 0.
  while (!isIdle()) {
    threadSleep(kCancelPollMs);
  }
}

void InterruptAudio::onUnconfigure() {
  Core::debugPrint("InterruptAudio::onUnconfigure\n");
  mpPipe = nullptr;
  mPacketSize = kDefaultPacketBytes;
}

void InterruptAudio::term() {
  Core::debugPrint("InterruptAudio::term\n");
  for (AudioInterruptRB& block : mBlocks) {
    block.free();
  }
  setPipe(nullptr);
  mpOwner = nullptr;
}
