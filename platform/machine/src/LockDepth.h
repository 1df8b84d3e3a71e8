// Internal: whether the calling host thread holds a lock of the wait core, so that taking a second one (which could
// only hang) is reported instead.
#pragma once

namespace machine {

// Fatal when the calling thread already holds a lock of the wait core; otherwise marks it as holding one.
void enterWaitCoreLock();
void leaveWaitCoreLock();

}  // namespace machine
