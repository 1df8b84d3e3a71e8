// A process of the machine: an id, a handle table, its thread-local storage indexes and its address space. Adopted
// threads belong to the default process; a test creates further processes and starts threads in them with
// Thread::start. The process lives while its threads run or anyone holds it; when it goes its handles close first,
// then its address space.
#pragma once

#include <cstdint>
#include <memory>

#include "machine/AddressSpace.h"
#include "machine/HandleTable.h"
#include "machine/TlsSlots.h"

namespace machine {

class Process : public std::enable_shared_from_this<Process> {
 public:
  static std::shared_ptr<Process> create();
  // The process of adopted threads (the test program's own threads); lives as long as the host process.
  static const std::shared_ptr<Process>& defaultProcess();
  // The calling thread's process (adopting the thread on first use).
  static Process& current();

  // Machine-wide unique, a multiple of 4; shares its sequence with thread ids.
  std::uint32_t id() const { return mId; }
  HandleTable& handles() { return mHandles; }
  AddressSpace& addressSpace() { return mAddressSpace; }
  TlsSlots& tlsSlots() { return mTlsSlots; }

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

 private:
  Process();
  const std::uint32_t mId;
  AddressSpace mAddressSpace;  // before the handles, so that closing them can still unmap views
  HandleTable mHandles;
  TlsSlots mTlsSlots;
};

}  // namespace machine
