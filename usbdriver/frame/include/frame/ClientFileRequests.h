// The I/O control requests of client files that reach the shared driver block and the stream files: mapping the
// block and taking a notification (the generic request), the attach and detach record, the client's process id,
// the client counts and the audio thread's registration. They run in the caller's thread at PASSIVE_LEVEL under the
// dispatch lock. A record in the caller's output buffer is read and written there through guarded copies only.
#pragma once

#include "frame/ClientFiles.h"
#include "nt/Irp.h"
#include "nt/NtStatus.h"

class VLDevice;

// The request's status, with its Information set; STATUS_INVALID_PARAMETER for a code it does not serve, a buffer of
// the wrong length or a file of the wrong kind, STATUS_INVALID_DEVICE_STATE for an attach or a registration while
// the device cannot accept requests.
NTSTATUS clientFileRequest(ClientFileHost& host, VLDevice* device, PIRP irp);
