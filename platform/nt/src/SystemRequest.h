// Internal: a request that the I/O manager makes for a system call and waits for in the calling thread.
#pragma once

#include "machine/Event.h"
#include "nt/FileObject.h"
#include "nt/Irp.h"
#include "nt/ProcessorMode.h"

namespace nt::detail {

class SystemRequest {
 public:
  // An IRP for target's stack with majorFunction in its first location, on behalf of file; irp() is null when pool
  // runs out.
  SystemRequest(PDEVICE_OBJECT target, PFILE_OBJECT file, UCHAR majorFunction, KPROCESSOR_MODE mode);
  // Frees the IRP and its system buffer.
  ~SystemRequest();
  SystemRequest(const SystemRequest&) = delete;
  SystemRequest& operator=(const SystemRequest&) = delete;

  PIRP irp() const { return mIrp; }
  // The location of the first driver.
  PIO_STACK_LOCATION firstLocation() const;

  // Device control with METHOD_BUFFERED on user buffers of the calling process: the system buffer with the input,
  // and the output address for the copy back.
  NTSTATUS setBufferedIo(const void* userInput, ULONG inputLength, void* userOutput, ULONG outputLength);

  // Sends the IRP and waits until it has completed. Returns its final status and information; a buffered output is
  // copied back to the caller first (STATUS_ACCESS_VIOLATION when that fails).
  IO_STATUS_BLOCK send();

 private:
  PDEVICE_OBJECT mTarget;
  PIRP mIrp;
  machine::Event mCompleted{machine::Event::Reset::Manual, false};
};

}  // namespace nt::detail
