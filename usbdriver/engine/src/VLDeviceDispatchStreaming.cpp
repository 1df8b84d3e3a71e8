// The property requests of a client's stream file: the exclusive input of the shared input ring and the master
// file. The driver keeps both owners privately; the ring's words only mirror the exclusive input for readers.
#include "engine/VLDevice.h"
#include "frame/VlDriverSM.h"
#include "records/DispatchRecord.h"

namespace {

constexpr LONG kOwnsExclusiveInput = 27;
constexpr LONG kTakeExclusiveInput = 28;
constexpr LONG kIsMasterFile = 29;
constexpr LONG kTakeMasterFile = 30;

}  // namespace

// Names the codes whose cases in onDispatchStreaming write members; codes 0, 27 and 29 just read.
// A new case that changes an owner belongs here too.
bool VLDevice::dispatchStreamingChangesState(LONG code) {
  return code == kTakeExclusiveInput || code == kTakeMasterFile;
}

NTSTATUS VLDevice::onDispatchStreaming(const VLDeviceFile* file, DispatchRecord& record) {
  // A null file would equal an owner of nullptr, and the ownership questions below would then
  // answer 1 although nobody owns anything.
  if (file == nullptr) {
    return STATUS_NO_SUCH_FILE;
  }
  switch (record.mCode) {
    case 0:
      return STATUS_SUCCESS;
    case kOwnsExclusiveInput:
      record.setWord(1, mpDriverSM != nullptr && mpExclusiveInputFile == file ? 1 : 0);
      return STATUS_SUCCESS;
    case kTakeExclusiveInput: {
      // Word 2 is the upper half: word 1 = 5 and word 2 = 1 give the tag 0x100000005. A tag of 0
      // gives the input up.
      const ULONGLONG tag = static_cast<ULONGLONG>(record.word(2)) << 32 | record.word(1);
      if (mpDriverSM != nullptr) {
        if (tag == 0) {
          mpExclusiveInputFile = nullptr;
          mExclusiveInputToken = 0;
        } else if (mpExclusiveInputFile != file) {
          mpExclusiveInputFile = file;
          // Token 0 means no owner, so a counter that wraps to 0 steps on to 1. An owner that asks
          // again keeps its token and changes the tag alone.
          if (++mLastExclusiveInputToken == 0) {
            ++mLastExclusiveInputToken;
          }
          mExclusiveInputToken = mLastExclusiveInputToken;
        }
        mExclusiveInputTag = tag;
        publishExclusiveInput();
      }
      record.setWord(1, mpDriverSM != nullptr && mpExclusiveInputFile == file ? 1 : 0);
      return STATUS_SUCCESS;
    }
    case kIsMasterFile:
      record.setWord(1, mpMasterFile == file ? 1 : 0);
      return STATUS_SUCCESS;
    case kTakeMasterFile:
      mpMasterFile = record.word(1) != 0 ? file : nullptr;
      record.setWord(1, mpMasterFile == file ? 1 : 0);
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

void VLDevice::releaseExclusiveInput(const VLDeviceFile* file) {
  // A file that is not the owner changes nothing, so closing it leaves another file's exclusive
  // input in place.
  if (file == nullptr || mpExclusiveInputFile != file) {
    return;
  }
  mpExclusiveInputFile = nullptr;
  mExclusiveInputToken = 0;
  mExclusiveInputTag = 0;
  publishExclusiveInput();
}

void VLDevice::publishExclusiveInput() {
  if (mpDriverSM == nullptr) {
    return;
  }
  AudioSM& ring = mpDriverSM->shared().mInputRing;
  // The tag goes before the token, so that the new owner does not appear in the ring while the
  // earlier tag still stands there.
  ring.mExclusiveTag.store(mExclusiveInputTag);
  ring.mExclusiveOwner.store(mExclusiveInputToken);
}
