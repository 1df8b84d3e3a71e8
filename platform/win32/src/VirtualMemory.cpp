/*
 * Hands out and takes back memory of the current process's address space in whole blocks, reserved
 * and committed together at an address the caller cannot choose.
 */
#include "win32/VirtualMemory.h"

#include "machine/AddressSpace.h"
#include "machine/Process.h"
#include "win32/Errors.h"

LPVOID VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD allocationType, DWORD protection) {
  if (address != nullptr || bytes == 0 || allocationType != (MEM_COMMIT | MEM_RESERVE) ||
      protection != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* memory = machine::Process::current().addressSpace().allocate(bytes);
  if (memory == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return memory;
}

BOOL VirtualFree(LPVOID address, SIZE_T bytes, DWORD freeType) {
  // The release must pass size 0. The tests run left to right, so free is reached only with
  // acceptable arguments.
  if (address == nullptr || bytes != 0 || freeType != MEM_RELEASE ||
      !machine::Process::current().addressSpace().free(address)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
