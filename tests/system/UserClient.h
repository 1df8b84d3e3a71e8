// A standard user's process holding a read-write file on the one Tarvik interface, as a client of the device.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "InterfaceClass.h"
#include "frame/VlIoctlCodes.h"
#include "machine/Process.h"
#include "records/DispatchRecord.h"
#include "testing/MachineThreads.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Handles.h"

namespace systest {

class UserClient {
 public:
  // Starts the process and opens the interface in it; false when not exactly one is enabled or the open fails.
  bool open() {
    const std::u16string path = tarvikInterfacePath();
    if (path.empty()) {
      return false;
    }
    mProcess = machine::Process::create(machine::Process::Token::standardUser);
    testkit::runIn(mProcess, [&] {
      mHandle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    });
    return mHandle != INVALID_HANDLE_VALUE;
  }

  // Closes the file and lets the process go; nothing when none was started.
  void close() {
    if (mProcess) {
      testkit::runIn(mProcess, [handle = mHandle] { CloseHandle(handle); });
      mProcess.reset();
    }
  }

  // code with an output buffer of outLength bytes and input bytes; the error and the bytes answered.
  std::pair<DWORD, DWORD> send(ULONG code, void* output, DWORD outLength, const void* input = nullptr,
                               DWORD inLength = 0) {
    DWORD error = ERROR_SUCCESS;
    DWORD bytes = 0;
    testkit::runIn(mProcess, [&] {
      if (!DeviceIoControl(mHandle, code, const_cast<void*>(input), inLength, output, outLength, &bytes, nullptr)) {
        error = GetLastError();
      }
    });
    return {error, bytes};
  }

  // Sends record as a dispatch request and takes the answer into it; the error.
  DWORD dispatch(DispatchRecord& record) {
    const DispatchRecord in = record;
    return send(VLIOCTL_DISPATCH, &record, sizeof record, &in, sizeof in).first;
  }

 private:
  std::shared_ptr<machine::Process> mProcess;
  HANDLE mHandle = INVALID_HANDLE_VALUE;
};

}  // namespace systest
