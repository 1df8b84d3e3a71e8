// File objects: one per open of a device. The I/O manager sends IRP_MJ_CREATE when the file is opened,
// IRP_MJ_CLEANUP when its last handle is closed, and IRP_MJ_CLOSE when its last reference goes (a request in
// progress holds one), always to the device that received the create.
#pragma once

#include "nt/RtlString.h"
#include "platform/WinTypes.h"

namespace machine {
class Process;
}

struct DEVICE_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;

using CSHORT = SHORT;

inline constexpr CSHORT IO_TYPE_FILE = 5;

struct FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;  // the device that the open named (the physical device of an interface)
  PVOID FsContext;              // the driver's own, from the create on
  PVOID FsContext2;
  // The open name after the device interface path ("\IO_ASIO"); empty for the interface itself. Not terminated.
  UNICODE_STRING FileName;
  BOOLEAN ReadAccess;         // the open asked for FILE_READ_DATA
  BOOLEAN WriteAccess;        // the open asked for FILE_WRITE_DATA or FILE_APPEND_DATA
  machine::Process* Process;  // the process that opened the file; its handles, and so the file, close when it goes
};
using PFILE_OBJECT = FILE_OBJECT*;
