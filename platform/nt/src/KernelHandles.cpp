/*
 * Routes handles between two tables: that of the current process and that of the System process,
 * whose handles carry the top bit outside this code. insertHandle adds the bit; lookupHandle and
 * closeHandle pick the table while it is still there and strip it before asking the table.
 */
#include "KernelHandles.h"

#include "nt/ObjectAttributes.h"
#include "nt/ObjectManager.h"
#include "nt/SystemObjects.h"

namespace nt::detail {
namespace {

// The top bit of a 32-bit handle, sign-extended as every width carries it.
const ULONG_PTR kKernelHandleBit = static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000000u)));

ULONG_PTR valueOf(HANDLE handle) {
  return reinterpret_cast<ULONG_PTR>(handle);
}

HANDLE tableHandle(HANDLE kernelHandle) {
  // On 64 bits 0xFFFFFFFF80000004 becomes 4, the value the table knows.
  return reinterpret_cast<HANDLE>(valueOf(kernelHandle) & ~kKernelHandleBit);
}

machine::HandleTable& tableOf(HANDLE handle) {
  return isKernelHandle(handle) ? systemProcess().handles() : machine::Process::current().handles();
}

}  // namespace

const std::shared_ptr<machine::Process>& systemProcessPointer() {
  // Created on the first call and not destroyed, so references to it stay valid during static
  // destruction.
  static const auto* const process =
      new std::shared_ptr<machine::Process>(machine::Process::create(machine::Process::Token::administrator));
  return *process;
}

HANDLE insertHandle(std::shared_ptr<machine::KernelObject> object, ACCESS_MASK access, ULONG attributes) {
  if ((attributes & OBJ_KERNEL_HANDLE) == 0) {
    return machine::Process::current().handles().insert(std::move(object), access);
  }
  const HANDLE handle = systemProcess().handles().insert(std::move(object), access);
  // A failed insert stays null; with the bit added it would pass for a kernel handle.
  return handle != nullptr ? reinterpret_cast<HANDLE>(valueOf(handle) | kKernelHandleBit) : nullptr;
}

HandleEntry lookupHandle(HANDLE handle, KPROCESSOR_MODE mode) {
  const bool kernel = isKernelHandle(handle);
  // User-mode callers get the same empty entry as for a handle that is not open.
  if (kernel && mode != KernelMode) {
    return {};
  }
  HandleEntry entry;
  entry.object = tableOf(handle).lookup(kernel ? tableHandle(handle) : handle, &entry.grantedAccess);
  return entry;
}

bool closeHandle(HANDLE handle) {
  return tableOf(handle).close(isKernelHandle(handle) ? tableHandle(handle) : handle);
}

}  // namespace nt::detail

namespace nt {

machine::Process& systemProcess() {
  return *detail::systemProcessPointer();
}

bool isKernelHandle(HANDLE handle) {
  const ULONG_PTR value = detail::valueOf(handle);
  // The multiple-of-four test keeps out the pseudo handles -1 and -2, which have the bits set but
  // leave remainders of 3 and 2.
  return (value & detail::kKernelHandleBit) == detail::kKernelHandleBit && value % 4 == 0;
}

}  // namespace nt
