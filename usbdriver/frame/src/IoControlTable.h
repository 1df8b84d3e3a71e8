// The rows of tarvusb's device I/O control interface: for each code its gate, buffers, length rule, what it needs,
// who may send it and its handler.
#pragma once

#include "nt/NtStatus.h"
#include "platform/WinTypes.h"

class VLKernelDevice;
struct IoControlRequest;

// G: the acceptance gate first; G*: only when the request would register or attach (the handler asks).
enum class IoGate : UCHAR { never, always, onRegister };
// SB: the system buffer; OB: the record at the caller's output buffer, copied in once; both: OB copied into SB.
enum class IoBuffers : UCHAR { none, system, output, both };
enum class IoLength : UCHAR { any, exactly, atLeast, aboveZero };
// read and write: the access the file was opened with; controlFile: a "\CONTROL" or "\FW_UPDATE" file, which only
// an administrator opens.
enum class IoAccess : UCHAR { any, read, write, controlFile };

namespace IoNeeds {
inline constexpr UCHAR kFile = 1;
inline constexpr UCHAR kStreamFile = 4;
inline constexpr UCHAR kDevice = 8;
}  // namespace IoNeeds

using IoControlHandler = NTSTATUS (*)(VLKernelDevice& device, IoControlRequest& request);

struct IoControlRow {
  ULONG code;
  const char* name;
  IoGate gate;
  IoBuffers buffers;
  IoLength rule;
  ULONG length;
  UCHAR needs;
  IoAccess access;
  // A missing system buffer or a length outside the rule.
  NTSTATUS wrongBuffer;
  // Null: the request is known but not served by this driver.
  IoControlHandler handler;
  // The name the gate's refusal prints, when it is not the request's name.
  const char* gateName = nullptr;
  // Logged for a length outside the rule, with the given and the expected length (or the reverse).
  const char* lengthLog = nullptr;
  bool expectedFirst = false;
  // Logged after the gate, before the buffer checks, with OB, the input length, SB and the output length.
  const char* entryLog = nullptr;
};

// The row of code, or null when the code is not one of the interface's.
const IoControlRow* findIoControlRow(ULONG code);
