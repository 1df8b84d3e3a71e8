// The seal on processes' pages: once the kernel layer has enforced it, every time a thread enters kernel code
// the pages of every process's address space become inaccessible to the host, and they open again when user code
// touches them (its fault opens the space and the access is retried) or a guarded copy of AddressSpace reaches
// them. A thread that runs kernel code and touches a sealed page outside a guarded copy is reported: kernel
// code reaches user memory only through guarded copies and locked pages mapped into system space.
//
// The host's protection is one for all threads, so a page that user code opened while a kernel thread runs is
// not caught: the seal finds direct touches of kernel code as soon as user code is not touching the same pages
// at the same time, and never stops user code.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

class AddressSpace;

struct UserPageTouch {
  void* address;
  bool write;
  const void* instruction;
  const std::string* owner;  // the space's owner ("process 8")
  const AddressSpace* space;
};

// Whether the calling thread runs kernel code now.
using KernelCodeQuery = bool (*)();
// Reports a touch of kernel code; it must not return.
using UserTouchReport = void (*)(const UserPageTouch& touch);

// Installs the kernel layer's query and report; sealUserPages does nothing before.
void enforceUserPageSeal(KernelCodeQuery kernelCode, UserTouchReport report);
// Seals every process's pages that are open; cheap when none is.
void sealUserPages();
// Whether the calling thread runs kernel code, as the kernel layer answers (false before it is enforced).
bool runsKernelCode();

}  // namespace machine
