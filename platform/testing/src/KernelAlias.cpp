/*
 * Gives a test a second, writable mapping of the physical pages under a process's buffer: the
 * constructor translates the view into frames and maps those into the system address space, and
 * the destructor unmaps them.
 */
#include "testing/KernelAlias.h"

#include <vector>

#include "machine/AddressSpace.h"
#include "machine/PhysicalMemory.h"

namespace testkit {

KernelAlias::KernelAlias(machine::Process& process, const void* view, std::size_t bytes)
    : mView(static_cast<const std::uint8_t*>(view)) {
  constexpr std::size_t kPage = machine::PhysicalMemory::kPageSize;
  const auto address = reinterpret_cast<std::uintptr_t>(view);
  const std::size_t offset = address % kPage;
  // Counts the pages touched, partial ones included: with 4096-byte pages, offset 4000 and 200
  // bytes give 8295 / 4096 = 2 frames.
  std::vector<machine::FrameNumber> frames((offset + bytes + kPage - 1) / kPage);
  if (bytes == 0 || !process.addressSpace().translate(view, bytes, frames.data())) {
    return;
  }
  mBase = machine::AddressSpace::system().mapView(frames, machine::AddressSpace::Protection::readWrite);
  if (mBase != nullptr) {
    mData = static_cast<std::uint8_t*>(mBase) + offset;
  }
}

KernelAlias::~KernelAlias() {
  if (mBase != nullptr) {
    machine::AddressSpace::system().unmapView(mBase);
  }
}

}  // namespace testkit
