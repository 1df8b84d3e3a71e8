// The device side of one completed input request: handed to the real-time service under the input lock, which
// decodes it into the input ring, attaches waiting clients and signals the ready ones. The completion is the one
// decoder of its block in every mode: the block is idle before it is released, so the "isoc in" service of the
// real-time thread, which takes only completed blocks holding input, never takes it again, and a renewal never
// claims a block whose input was not taken.
#include "engine/VLDevice.h"

void VLDevice::deliverIsocInput(ULONG, VLIsocRB& block, bool headered) {
  IsocKindLock lock(mIsocState, IsocKind::input);
  headered ? rtsProcessIsocInWithRBVostrel(&block) : rtsProcessIsocInWithRB(&block);
  rtsUpdateStreamingParams();
  rtsAttachPendingFiles();
}
