// Internal: a caller's buffer as a system call passes it to the kernel: at its own address when it lies in the
// process's address space, else as a copy in pages of that space for the length of the call.
#pragma once

#include "platform/WinTypes.h"

namespace win32 {

class StagedBuffer {
 public:
  // Copies the caller's bytes into the staging pages when they are needed; failed() when they cannot be had.
  StagedBuffer(void* buffer, DWORD length);
  // Gives the staging pages back.
  ~StagedBuffer();
  StagedBuffer(const StagedBuffer&) = delete;
  StagedBuffer& operator=(const StagedBuffer&) = delete;

  bool failed() const { return mFailed; }
  // The address the kernel sees.
  void* address() const { return mStaged != nullptr ? mStaged : mBuffer; }
  // Copies what the kernel left in the staging pages back to the caller's buffer.
  void copyBack() const;

 private:
  void* mBuffer;
  DWORD mLength;
  void* mStaged = nullptr;
  bool mFailed = false;
};

}  // namespace win32
