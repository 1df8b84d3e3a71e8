// Checking received input and feedback packets against the frame pattern, repairing bad ones from the nominal
// pattern and writing the received counts into the live pattern. Runs in completion routines at DISPATCH_LEVEL.
#include <cstring>

#include "engine/VLDevice.h"
#include "engine/VLFramePatternObserver.h"
#include "vncore/Trace.h"

namespace {

// Keeps the live pattern in step with what the device really sends. Each input packet or feedback
// value is checked at mInputPosition; its count, or a nominal one if it is bad, goes into the live
// pattern, and the position moves on. A bad count drops the lock, which returns once the position
// has gone round the whole pattern without another. The owner is then told, and the packet paths
// also reset their error count.
constexpr LONG kVariantOffset = 2;

// Sign-extends the chosen byte: for 0x00002DFF, byte 0 gives -1 and byte 1 gives 45.
LONG signedByte(ULONG value, ULONG byte) {
  return static_cast<signed char>((value >> (8 * byte)) & 0xFF);
}

// The largest whole number of frames of bytes that fits in capacity, in bytes.
ULONG fitFrames(ULONG bytes, ULONG capacity, ULONG frameSize) {
  // For 290 bytes, a capacity of 294 and 6-byte frames, 290 - 290 % 6 = 288. The frame size must
  // not be 0, which init ensures for input.
  const ULONG fitting = bytes < capacity ? bytes : capacity;
  return fitting - fitting % frameSize;
}

// Zeroes the bytes from begin to end of a packet's data; both already lie within the packet's capacity.
void silence(UCHAR* data, ULONG begin, ULONG end) {
  if (end > begin) {
    std::memset(data + begin, 0, end - begin);
  }
}

}  // namespace

// Must run before the position advances: the bad entry itself becomes the reference, and a later
// bad one moves it again.
void VLFramePatternObserver::markBad() {
  mbLocked = 0;
  mReferencePosition = mInputPosition;
}

// True only at the step that regains the lock, not while it is held. With 120 entries and steps of
// 1, a bad count at entry 7 moves the position to 8, and the 119th good packet after it brings it
// back to 7.
bool VLFramePatternObserver::advanceInput(ULONG steps) {
  mInputPosition = (mInputPosition + steps) % mLength;
  if (mbLocked != 0 || mInputPosition != mReferencePosition) {
    return false;
  }
  mbLocked = 1;
  return true;
}

// The count expected at the current position, so it must be taken before advanceInput. At 44100 Hz
// in high speed, a span of 8 from entry 0 gives 6+6+5+6+5+6+5+6 = 45.
ULONG VLFramePatternObserver::nominalSpan() const {
  ULONG frames = 0;
  for (ULONG j = 0; j < mInputSpan; ++j) {
    frames += mNominalPattern[(mInputPosition + j) % mLength];
  }
  return frames;
}

// Spreads a packet's frames over its entries with the remainder in front: 45 over a span of 8
// gives five entries of 6 and three of 5. The sum is kept, so output packets sized from the
// pattern carry as many frames as came in.
void VLFramePatternObserver::setLiveSpan(ULONG frames) {
  const ULONG base = frames / mInputSpan;
  const ULONG rest = frames % mInputSpan;
  for (ULONG j = 0; j < mInputSpan; ++j) {
    mLivePattern[(mInputPosition + j) % mLength] = base + (j < rest ? 1 : 0);
  }
}

// The entries are written first because advanceInput moves the position they are written at. True
// means the lock was regained with this packet.
bool VLFramePatternObserver::recordInput(ULONG frames) {
  setLiveSpan(frames);
  if (!advanceInput(mInputSpan)) {
    return false;
  }
  Core::debugPrint("FramePattern Locked - reset nErrorCounter\n");
  if (mpOwner != nullptr) {
    mpOwner->onFramepatternLocked();
  }
  return true;
}

// Derives each frame count from the packet's byte length and returns the updated error count.
// Packet lengths and the list's total are rewritten to whole frames.
ULONG VLFramePatternObserver::isocReadCompleteRegular(IsocPacketList& packets, ULONG errorCount) {
  const ULONG frameSize = mInputFrameSize;
  ULONG total = 0;
  for (ULONG i = 0; i < packets.packetCount(); ++i) {
    IsocPacketList::Packet& packet = packets.mPackets[i];
    const ULONG capacity = packets.capacityOf(packet);
    const ULONG received = packet.mLength;
    ULONG frames = received / frameSize;
    if (received % frameSize != 0) {
      Core::debugPrint("FPO frame not aligned - received %d bytes\n", received);
    }
    packet.mLength = fitFrames(received, capacity, frameSize);
    if (isBadCount(frames)) {
      ++errorCount;
      markBad();
      frames = nominalSpan();
      const ULONG repaired = fitFrames(frames * frameSize, capacity, frameSize);
      Core::debugPrint("VLFramePatternObserver::isocReadCompleteRegular repair len:%d expected frames:%d new:%d\n",
                       received, frames, repaired);
      // Only the gap between received and repaired length is zeroed, so real samples are kept. An
      // empty packet with 44 nominal frames of 6 bytes gets 264 zero bytes, if they fit; an
      // overlong packet is just shortened.
      silence(packets.mpBuffer + packet.mOffset, packet.mLength, repaired);
      packet.mLength = repaired;
    }
    if (recordInput(frames)) {
      errorCount = 0;
    }
    total += packet.mLength;
  }
  packets.mTotalLength = total;
  return errorCount;
}

// Here the frame count comes from the packet's first byte, with the samples behind a header. The
// error count is updated in place instead of returned.
void VLFramePatternObserver::isocReadCompleteVostrel1(IsocPacketList& packets, ULONG& errorCount) {
  const ULONG frameSize = mInputFrameSize;
  ULONG total = 0;
  for (ULONG i = 0; i < packets.packetCount(); ++i) {
    IsocPacketList::Packet& packet = packets.mPackets[i];
    const ULONG capacity = packets.capacityOf(packet);
    const ULONG sampleCapacity = capacity > kHeaderBytes ? capacity - kHeaderBytes : 0;
    UCHAR* data = packets.mpBuffer + packet.mOffset;
    // A packet that brought no byte has no count of its own: byte 0 would be what an earlier request left.
    ULONG frames = packet.mLength != 0 && capacity != 0 ? data[0] : 0;
    // From here on mLength counts sample bytes without the header, so the total does too.
    packet.mLength = fitFrames(frames * frameSize, sampleCapacity, frameSize);
    if (isBadCount(frames)) {
      ++errorCount;
      markBad();
      const ULONG received = packet.mLength;
      frames = nominalSpan();
      const ULONG repaired = fitFrames(frames * frameSize, sampleCapacity, frameSize);
      Core::debugPrint("VLFramePatternObserver::isocReadCompleteVostrel1 repair len:%d expected frames:%d new:%d\n",
                       received, frames, repaired);
      // Both ends are shifted by the header, since the lengths count from the first sample.
      silence(data, kHeaderBytes + received, kHeaderBytes + repaired);
      packet.mLength = repaired;
    }
    if (recordInput(frames)) {
      errorCount = 0;
    }
    total += packet.mLength;
  }
  packets.mTotalLength = total;
}

// Each value's low byte is a signed frame count. The result reports a lock regained within this
// record and not lost again by a later value in it.
bool VLFramePatternObserver::checkFeedback(FeedbackRecord& record) {
  bool locked = false;
  for (ULONG i = 0; i < record.valueCount(); ++i) {
    ULONG& value = record.mValues[i];
    LONG frames = signedByte(value, 0);
    // The sign is tested first, as the cast would turn a negative count into a huge one.
    if (frames < 0 || isBadCount(static_cast<ULONG>(frames))) {
      markBad();
      locked = false;
      frames = static_cast<LONG>(nominalSpan());
      // The repair is written back into the record for whoever reads it next, and only the low
      // byte changes: 0x00002D80 with 44 nominal frames becomes 0x00002D2C.
      value = (value & ~0xFFu) | (static_cast<ULONG>(frames) & 0xFFu);
    }
    setLiveSpan(static_cast<ULONG>(frames));
    if (advanceInput(mInputSpan)) {
      locked = true;
      if (mpOwner != nullptr) {
        mpOwner->onFramepatternLocked();
      }
    }
  }
  return locked;
}

// Null counts restore the nominal entries of the same positions.
void VLFramePatternObserver::setLiveBlock(ULONG position, const ULONG* counts) {
  for (ULONG j = 0; j < kFeedbackBlock; ++j) {
    const ULONG index = (position + j) % mLength;
    mLivePattern[index] = counts != nullptr ? counts[j] : mNominalPattern[index];
  }
}

// Here one value covers a block of kFeedbackBlock entries and selects a prepared variant for it.
// The record is left unchanged; a bad value is mended in the live pattern by the next good one.
bool VLFramePatternObserver::checkFeedback4(const FeedbackRecord& record) {
  bool locked = false;
  const LONG framesPerMs = static_cast<LONG>(mFramesPerMs);
  for (ULONG i = 0; i < record.valueCount(); ++i) {
    const ULONG value = record.mValues[i];
    // Variant k was built for mFramesPerMs + k - 2 frames, and this inverts it: at 44 frames per
    // ms, a byte of 43 gives k = 1.
    const LONG k = signedByte(value, 0) - framesPerMs + kVariantOffset;
    if (k < 0 || k >= static_cast<LONG>(kFeedbackVariants)) {
      if (mbLocked != 0) {
        Core::debugPrint("FEEDBACK FramePattern Lost Sync\n");
      }
      markBad();
      locked = false;
      setLiveBlock(mInputPosition, nullptr);
      // Remembers the block now holding nominal counts. After several bad values in a row only the
      // latest block is remembered.
      mFeedbackInPosToFix = static_cast<LONG>(mInputPosition);
    } else {
      setLiveBlock(mInputPosition, mFeedbackVariants[k]);
      if (mFeedbackInPosToFix != -1) {
        // Byte 1 is taken as the count of the value before, which can replace the nominal guess in
        // the remembered block.
        const LONG previous = signedByte(value, 1);
        const LONG k2 = previous - framesPerMs + kVariantOffset;
        if (mFeedbackInPosToFix >= 0 && static_cast<ULONG>(mFeedbackInPosToFix) < mLength) {
          if (k2 >= 0 && k2 < static_cast<LONG>(kFeedbackVariants)) {
            Core::debugPrint("mFeedbackInPosToFix:%d with:%d\n", mFeedbackInPosToFix, previous);
            setLiveBlock(static_cast<ULONG>(mFeedbackInPosToFix), mFeedbackVariants[k2]);
          } else {
            Core::debugPrint("mFeedbackInPosToFix:%d - not possible with:%d lBase:%d uBaseExpectedLength:%d\n",
                             mFeedbackInPosToFix, previous, k2, framesPerMs);
          }
        }
        // Cleared whether or not the fix worked: by the next value, byte 1 would no longer refer
        // to that block.
        mFeedbackInPosToFix = -1;
      }
    }
    // The pattern length is a multiple of kFeedbackBlock, so whole-block steps do land on the
    // reference position again.
    if (advanceInput(kFeedbackBlock)) {
      Core::debugPrint("FEEDBACK FramePattern Locked\n");
      locked = true;
      if (mpOwner != nullptr) {
        mpOwner->onFramepatternLocked();
      }
    }
  }
  return locked;
}
