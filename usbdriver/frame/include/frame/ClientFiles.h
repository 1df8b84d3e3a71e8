// Create, cleanup and close of client files by their open name, for the function device. They run under the device
// dispatch lock at PASSIVE_LEVEL in the caller's thread (a close may come from any thread). What they need of the
// device reaches them through ClientFileHost, which VLKernelDevice provides.
//
// Who may open what: every user opens generic and stream files; "\CONTROL" and "\FW_UPDATE" need an administrator
// (STATUS_ACCESS_DENIED otherwise). A process holds at most VlDriverSM::kSlotsPerProcess generic slots. The
// caller's process, token and granted access are captured in the KeFile at create.
#pragma once

#include "frame/KeFile.h"
#include "frame/VlDriverSM.h"
#include "nt/Irp.h"
#include "nt/NtStatus.h"

class ClientFileHost {
 public:
  virtual bool isPoweredDown() const = 0;
  virtual bool hasDevice() const = 0;
  virtual bool canAcceptIoRequests() const = 0;
  virtual bool isInFirmwareUpdateMode() const = 0;
  virtual bool hasHardwareFailure() const = 0;
  // Logs the ALERT when the caller runs on the device's main thread.
  virtual void checkNotMainThread(const char* who) const = 0;
  virtual VlDriverSM* driverBlock() const = 0;

  // The device's stream file for the KeFile (stream type 1 ASIO, 2 single instance), or null when refused.
  virtual PVOID createStreamFile(KeFile& file, ULONG streamType) = 0;
  virtual void deleteStreamFile(PVOID deviceFile) = 0;
  // A control slot linked back to the KeFile; it holds one I/O count of its own. Null when none is free.
  virtual PVOID createControlSlot(KeFile& file) = 0;
  // Gives the slot back and lowers the I/O count once.
  virtual void releaseControlSlot(PVOID slot) = 0;
  // Gives back the file's level-meter attaches and tells the async port that the file closes.
  virtual void onFileClosing(KeFile& file, PFILE_OBJECT fileObject) = 0;

  virtual LONG ioIncrement() = 0;
  virtual LONG ioDecrement() = 0;

 protected:
  ~ClientFileHost() = default;
};

// IRP_MJ_CREATE: on success the file object's FsContext holds the new KeFile.
NTSTATUS clientFileCreate(ClientFileHost& host, PIO_STACK_LOCATION stack);
// IRP_MJ_CLEANUP (the last handle closed, in the closing thread): removes a generic file's user view when the
// closing process owns it. Always STATUS_SUCCESS.
NTSTATUS clientFileCleanup(ClientFileHost& host, PIO_STACK_LOCATION stack);
// IRP_MJ_CLOSE: undoes the create; FsContext is null afterwards. Always STATUS_SUCCESS.
NTSTATUS clientFileClose(ClientFileHost& host, PIO_STACK_LOCATION stack);

// A close or cleanup that reaches a file of a removed device: the KeFile is given back (close) or its user view
// removed in the owning process (cleanup), without the device, which is gone. Always STATUS_NO_SUCH_DEVICE.
NTSTATUS clientFileCloseDetached(PIO_STACK_LOCATION stack);
NTSTATUS clientFileCleanupDetached(PIO_STACK_LOCATION stack);
