/*
 * Stages a caller's buffer in pages of the process's address space: the constructor copies it in,
 * copyBack copies it out and the destructor frees the pages.
 */
#include "StagedBuffer.h"

#include <cstring>

#include "machine/AddressSpace.h"
#include "machine/Process.h"

namespace win32 {
namespace {

machine::AddressSpace& addressSpace() {
  return machine::Process::current().addressSpace();
}

}  // namespace

StagedBuffer::StagedBuffer(void* buffer, DWORD length) : mBuffer(buffer), mLength(length) {
  // With nothing staged, address() returns the caller's own pointer and copyBack does nothing.
  if (buffer == nullptr || length == 0 || addressSpace().overlaps(buffer, length)) {
    return;
  }
  mStaged = addressSpace().allocate(length);
  if (mStaged == nullptr) {
    mFailed = true;
    return;
  }
  std::memcpy(mStaged, buffer, length);
}

StagedBuffer::~StagedBuffer() {
  if (mStaged != nullptr) {
    addressSpace().free(mStaged);
  }
}

void StagedBuffer::copyBack() const {
  if (mStaged != nullptr) {
    std::memcpy(mBuffer, mStaged, mLength);
  }
}

}  // namespace win32
