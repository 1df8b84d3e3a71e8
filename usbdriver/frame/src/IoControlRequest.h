// One device I/O control request of a client file as its handler sees it: the row it matched, the buffers, the
// kernel copy of the record the caller placed at its output buffer, and the files of the request.
#pragma once

#include "nt/Irp.h"
#include "platform/WinTypes.h"

struct DriverDispatchData;
struct IoControlRow;
class KeFile;
class VLDeviceFile;

struct IoControlRequest {
  const IoControlRow& row;
  DriverDispatchData& data;
  ULONG inputLength;
  ULONG outputLength;
  // The I/O manager's kernel buffer of max(input, output) bytes, zeroed after the input; null when both are 0.
  UCHAR* systemBuffer;
  // The caller's output address: reached only through guarded copies in the caller's process.
  PVOID userOutput;
  // The kernel copy of the row's record at userOutput, taken once before the handler runs; null for other rows.
  UCHAR* record;
  KeFile* file;
  KeFile* genericFile;        // file, when it is a generic one
  VLDeviceFile* streamFile;   // the file's stream file, while the device lists it
  bool canAccept;             // canAcceptIoRequests, evaluated once at entry
  ULONG_PTR information = 0;  // at most outputLength
};
