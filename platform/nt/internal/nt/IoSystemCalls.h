// The system calls of files on devices, for the Win32 layer: each runs in the calling thread at PASSIVE_LEVEL, in
// its process (machine::Process::current()), and waits there until the driver has completed the request. Buffers
// are user addresses of that process, accessed through guarded copies (nt/GuardedAccess.h).
#pragma once

#include <memory>
#include <string_view>

#include "nt/FileAccessMapping.h"
#include "nt/KeTypes.h"
#include "nt/NtStatus.h"
#include "platform/WinTypes.h"

namespace machine {
class KernelObject;
}

namespace nt {

// Opens ntPath ("\??\" + an enabled device interface path + an optional open name starting with '\'): sends
// IRP_MJ_CREATE to the top of the device's stack and, when the driver accepts it, stores a new handle of the calling
// process in *handle that grants desiredAccess (mapped with mapFileAccess). STATUS_OBJECT_NAME_NOT_FOUND when no
// enabled interface has that path, STATUS_OBJECT_NAME_INVALID for an open name above 32766 characters,
// STATUS_NO_SUCH_DEVICE while the top device is still initialising; otherwise the driver's status.
NTSTATUS createFile(std::u16string_view ntPath, ACCESS_MASK desiredAccess, HANDLE* handle);

// Sends IRP_MJ_DEVICE_CONTROL on the file of handle with METHOD_BUFFERED (nt/IoControl.h) and returns the final
// status, with the bytes copied back in *information (0 unless NT_SUCCESS). STATUS_INVALID_HANDLE for a handle that
// is no open file, STATUS_ACCESS_DENIED when the code asks for read or write access that the handle does not grant,
// STATUS_NOT_SUPPORTED for another method, STATUS_ACCESS_VIOLATION when a buffer is not accessible,
// STATUS_INSUFFICIENT_RESOURCES when pool runs out.
NTSTATUS deviceIoControlFile(HANDLE handle, ULONG ioControlCode, const void* inputBuffer, ULONG inputBufferLength,
                             void* outputBuffer, ULONG outputBufferLength, ULONG_PTR* information);

// The object a further handle to object holds: a file gets a handle record of its own, so that its cleanup comes
// with its last handle; any other object is shared as it is.
std::shared_ptr<machine::KernelObject> objectForNewHandle(const std::shared_ptr<machine::KernelObject>& object);

}  // namespace nt
