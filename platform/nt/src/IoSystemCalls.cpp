/*
 * Turns open and device-control system calls into work for the device stack. An open resolves a
 * path to an interface device, opens a file on the top device attached above it and puts a handle
 * in the current process's table. A control request goes back from that handle to the open file,
 * checks rights and buffers, and sends a buffered IRP to the file's target device. Both run at
 * PASSIVE_LEVEL in the kernel's driver scope, and the granted access stored with the handle at
 * open decides which control codes pass later.
 */
#include "nt/IoSystemCalls.h"

#include "DeviceInterfaces.h"
#include "OpenFile.h"
#include "SystemRequest.h"
#include "machine/Process.h"
#include "nt/DeviceObject.h"
#include "nt/DriverContext.h"
#include "nt/FileAccess.h"
#include "nt/FileAccessMapping.h"
#include "nt/IoControl.h"
#include "nt/KernelRules.h"
#include "nt/ObjectManager.h"
#include "nt/Probe.h"

namespace nt {
namespace {

// Counted in char16_t units of the part after the interface name. The limit itself is allowed:
// 32766 units pass and 32767 fail.
constexpr std::size_t kLongestOpenName = 32766;

// A reference on an open file for the length of a request.
class FileReference {
 public:
  explicit FileReference(detail::OpenFile& file) : mFile(file) { mFile.reference(); }
  ~FileReference() { mFile.dereference(); }
  FileReference(const FileReference&) = delete;
  FileReference& operator=(const FileReference&) = delete;

 private:
  detail::OpenFile& mFile;
};

// Each access bit in the control code needs its matching right on the handle, and a code with
// neither bit passes on any handle. A code that asks for read and write is refused on a handle
// that has just FILE_READ_DATA.
bool grants(ACCESS_MASK granted, ULONG ioControlCode) {
  const ULONG access = ACCESS_FROM_CTL_CODE(ioControlCode);
  return ((access & FILE_READ_ACCESS) == 0 || (granted & FILE_READ_DATA) != 0) &&
         ((access & FILE_WRITE_ACCESS) == 0 || (granted & FILE_WRITE_DATA) != 0);
}

// Both buffers are probed with byte alignment. When both are bad, the caller gets the status of
// the input buffer.
NTSTATUS probeBuffers(const void* input, ULONG inputLength, void* output, ULONG outputLength) {
  if (const NTSTATUS status = ProbeForRead(input, inputLength, 1); !NT_SUCCESS(status)) {
    return status;
  }
  return ProbeForWrite(output, outputLength, 1);
}

}  // namespace

NTSTATUS createFile(std::u16string_view ntPath, ACCESS_MASK desiredAccess, HANDLE* handle) {
  requireIrqlAtMost(PASSIVE_LEVEL, "nt::createFile", __builtin_return_address(0));
  DriverScope kernel(DriverId::kernel);
  *handle = nullptr;
  std::size_t nameStart = 0;
  PDEVICE_OBJECT named = detail::referenceInterfaceDevice(ntPath, &nameStart);
  if (named == nullptr) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  const std::u16string_view name = ntPath.substr(nameStart);
  if (name.size() > kLongestOpenName) {
    ObDereferenceObject(named);
    return STATUS_OBJECT_NAME_INVALID;
  }
  // Requests must enter at the top of the stack, so that filters attached above the named device
  // see them. From here two device references are held.
  PDEVICE_OBJECT target = IoGetAttachedDeviceReference(named);
  if ((target->Flags & DO_DEVICE_INITIALIZING) != 0) {
    ObDereferenceObject(target);
    ObDereferenceObject(named);
    return STATUS_NO_SUCH_DEVICE;
  }
  detail::OpenFile* file = nullptr;
  // Generic rights are mapped before the open, so the open file and the handle table get the same
  // specific rights, which are what grants tests.
  const ACCESS_MASK granted = mapFileAccess(desiredAccess);
  if (const NTSTATUS status = detail::OpenFile::open(named, target, name, granted, &file); !NT_SUCCESS(status)) {
    return status;
  }
  *handle = machine::Process::current().handles().insert(std::make_shared<detail::FileHandle>(*file), granted);
  // Drops the reference that open handed to this function; it must stay until the handle object is
  // in the table.
  file->dereference();
  return STATUS_SUCCESS;
}

NTSTATUS deviceIoControlFile(HANDLE handle, ULONG ioControlCode, const void* inputBuffer, ULONG inputBufferLength,
                             void* outputBuffer, ULONG outputBufferLength, ULONG_PTR* information) {
  requireIrqlAtMost(PASSIVE_LEVEL, "nt::deviceIoControlFile", __builtin_return_address(0));
  DriverScope kernel(DriverId::kernel);
  *information = 0;
  ACCESS_MASK granted = 0;
  std::shared_ptr<machine::KernelObject> object = machine::Process::current().handles().lookup(handle, &granted);
  // The cast gives null both for a handle that was not found and for a handle to another kind of
  // object, so both end in STATUS_INVALID_HANDLE.
  auto* fileHandle = dynamic_cast<detail::FileHandle*>(object.get());
  if (fileHandle == nullptr) {
    return STATUS_INVALID_HANDLE;
  }
  detail::OpenFile& file = fileHandle->file();
  // Taken before object.reset(): if another thread closes the handle, that reset may destroy the
  // FileHandle, and this reference then keeps the open file for the rest of the request.
  const FileReference request(file);
  object.reset();
  if (!grants(granted, ioControlCode)) {
    return STATUS_ACCESS_DENIED;
  }
  if (METHOD_FROM_CTL_CODE(ioControlCode) != METHOD_BUFFERED) {
    return STATUS_NOT_SUPPORTED;
  }
  if (const NTSTATUS status = probeBuffers(inputBuffer, inputBufferLength, outputBuffer, outputBufferLength);
      !NT_SUCCESS(status)) {
    return status;
  }
  detail::SystemRequest control(file.target(), &file.fileObject(), IRP_MJ_DEVICE_CONTROL, UserMode);
  if (control.irp() == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PIO_STACK_LOCATION location = control.firstLocation();
  location->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
  location->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
  location->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
  location->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(inputBuffer);
  // The driver works on the buffered copy that is set up here, so this must succeed before the IRP
  // is sent.
  if (const NTSTATUS status = control.setBufferedIo(inputBuffer, inputBufferLength, outputBuffer, outputBufferLength);
      !NT_SUCCESS(status)) {
    return status;
  }
  const IO_STATUS_BLOCK result = control.send();
  if (NT_SUCCESS(result.Status)) {
    *information = result.Information;
  }
  return result.Status;
}

// A file gets a new FileHandle on the same open file, so two handles share the file but not the
// handle object. Other objects are shared as they are, and null comes back as null.
std::shared_ptr<machine::KernelObject> objectForNewHandle(const std::shared_ptr<machine::KernelObject>& object) {
  if (auto* fileHandle = dynamic_cast<detail::FileHandle*>(object.get())) {
    return std::make_shared<detail::FileHandle>(fileHandle->file());
  }
  return object;
}

}  // namespace nt
