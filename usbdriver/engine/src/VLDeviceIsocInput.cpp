// The device side of one completed input request: handed to the real-time service under the input lock, which
// decodes it into the input ring, attaches waiting clients and signals the ready ones; in "isoc in" the real-time
// thread's service takes the block instead.
#include "engine/VLDevice.h"

bool VLDevice::deliverIsocInput(ULONG, VLIsocRB& block, bool headered) {
  if (!headered && mThreadBank.rtsFunc() == rtsServiceIsocIn) {
    mThreadBank.wake();
    return false;
  }
  IsocKindLock lock(mIsocState, IsocKind::input);
  headered ? rtsProcessIsocInWithRBVostrel(&block) : rtsProcessIsocInWithRB(&block);
  rtsUpdateStreamingParams();
  rtsAttachPendingFiles();
  return true;
}
