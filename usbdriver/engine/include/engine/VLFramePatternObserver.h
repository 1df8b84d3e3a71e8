// The cyclic pattern of frames per isochronous packet for the current rate. It hands out the frame count of each
// output packet, checks every received input or feedback packet against the pattern, repairs the ones whose count
// is out of range, and writes the counts received back into the pattern, so that the output follows the device's
// clock one period later. A received stream that runs one full period without a bad packet locks the pattern,
// which the owner hears of.
//
// No lock: the output position belongs to the output requests, the input position to the input or feedback
// completions (a device has one or the other), and both to init, which runs before streaming starts.
#pragma once

#include "devices/DeviceIdentity.h"
#include "devices/PcmFormat.h"
#include "engine/FeedbackRecord.h"
#include "engine/IsocPacketList.h"
#include "platform/WinTypes.h"

class VLDevice;

class VLFramePatternObserver {
 public:
  static constexpr ULONG kMaxLength = 320;
  static constexpr ULONG kFeedbackBlock = 8;  // pattern entries per value in the interval-4 feedback form
  static constexpr ULONG kFeedbackVariants = 5;
  static constexpr ULONG kMaxRate = 384000;
  static constexpr ULONG kMaxChannels = 32;
  static constexpr ULONG kMaxBytesPerSample = 4;
  static constexpr ULONG kHeaderBytes = 6;  // header of a headered input packet; byte 0 is its frame count

  // Built for 44100 Hz, 2 channels of 2 bytes each way, full speed.
  explicit VLFramePatternObserver(VLDevice* owner);
  virtual ~VLFramePatternObserver() = default;
  VLFramePatternObserver(const VLFramePatternObserver&) = delete;
  VLFramePatternObserver& operator=(const VLFramePatternObserver&) = delete;

  // Builds the nominal pattern for the rate and resets positions and lock. Rates above kMaxRate, channel counts
  // above kMaxChannels and sample sizes above kMaxBytesPerSample are clamped.
  void init(ULONG rate, ULONG inBytesPerSample, ULONG inWireChannels, ULONG outBytesPerSample, ULONG outWireChannels,
            UCHAR highSpeed, const DeviceIdentity& identity);
  // init with the stream formats' bytes per sample and wire channel counts.
  void initFromSettings(ULONG rate, const PcmFormat& input, const PcmFormat& output, UCHAR highSpeed,
                        const DeviceIdentity& identity);

  // The pattern entries that one received input packet, or one feedback value of the one-entry form, covers: 1,
  // or at high speed the microframes of the receiving endpoint's interval (2, 4 or 8); anything else counts as 1.
  // Its bounds and its repair then cover that many entries, and its count is spread over them. Set after init.
  void setInputSpan(ULONG entries);
  ULONG inputSpan() const { return mInputSpan; }

  // Output requests, up to DISPATCH_LEVEL: the frames (or bytes) of the next output packet.
  ULONG nextOutFrames();
  ULONG nextOutBytes();

  // Input completions, at DISPATCH_LEVEL. Plain packets: cut to whole frames, repaired when their count is out
  // of range; answers the error count, 0 again when the pattern locks.
  ULONG isocReadCompleteRegular(IsocPacketList& packets, ULONG errorCount);
  // Headered packets: the count comes from byte 0 and each length becomes the sample bytes from byte 6.
  void isocReadCompleteVostrel1(IsocPacketList& packets, ULONG& errorCount);
  // Feedback completions, at DISPATCH_LEVEL; true when the pattern locked during this record. One pattern entry
  // per value, or kFeedbackBlock entries per value for endpoints with polling interval value 4.
  bool checkFeedback(FeedbackRecord& record);
  bool checkFeedback4(const FeedbackRecord& record);

  bool isLocked() const { return mbLocked != 0; }
  UCHAR isHighSpeed() const { return mbHighSpeed; }
  ULONG length() const { return mLength; }
  ULONG nominalFrames() const { return mNominalFrames; }
  ULONG lowerBound() const { return mLowerBound; }
  ULONG upperBound() const { return mUpperBound; }
  ULONG tolerance() const { return mTolerance; }
  ULONG framesPerMs() const { return mFramesPerMs; }
  ULONG inputFrameSize() const { return mInputFrameSize; }
  ULONG outputFrameSize() const { return mOutputFrameSize; }
  ULONG outputPosition() const { return mOutputPosition; }
  ULONG inputPosition() const { return mInputPosition; }
  // Entries at index below length(); 0 past it.
  ULONG liveEntry(ULONG index) const { return index < mLength ? mLivePattern[index] : 0; }
  ULONG nominalEntry(ULONG index) const { return index < mLength ? mNominalPattern[index] : 0; }
  // Entry index (below kFeedbackBlock) of variant k (below kFeedbackVariants); 0 outside.
  ULONG feedbackVariant(ULONG k, ULONG index) const;

 private:
  void buildNominal(ULONG rate);
  bool applyExactRow(ULONG rate);
  // A received count outside the bounds of the input span unlocks the pattern and moves the reference to the
  // input position.
  bool isBadCount(ULONG frames) const { return frames < mLowerBound * mInputSpan || frames > mUpperBound * mInputSpan; }
  void markBad();
  // The nominal frames of the input span from the input position.
  ULONG nominalSpan() const;
  // The live entries of the input span := frames spread over them, the first ones taking the remainder.
  void setLiveSpan(ULONG frames);
  // setLiveSpan, then the position moves on by the span; true when that locks the pattern.
  bool recordInput(ULONG frames);
  bool advanceInput(ULONG steps);
  void setLiveBlock(ULONG position, const ULONG* counts);

  ULONG mOutputFrameSize;
  VLDevice* mpOwner;
  ULONG mOutputPosition;
  ULONG mInputPosition;
  ULONG mReferencePosition;
  UCHAR mbLocked;
  UCHAR mbHighSpeed;
  ULONG mNominalFrames;
  ULONG mLowerBound;
  ULONG mUpperBound;
  ULONG mFramesPerMs;
  ULONG mTolerance;
  ULONG mInputFrameSize;
  LONG mFeedbackInPosToFix;
  ULONG mLength;
  ULONG mInputSpan;
  ULONG mLivePattern[kMaxLength];
  ULONG mNominalPattern[kMaxLength];
  ULONG mFeedbackVariants[kFeedbackVariants][kFeedbackBlock];
};
