// A process of the machine: an id, the token it runs with, a handle table, its thread-local storage indexes and its
// address space. Adopted threads belong to the default process (an administrator's); a test creates further processes
// and starts threads in them with Thread::start. The process lives while its threads run or anyone holds it; when it
// goes its handles close first, in its own context (Process::current() is the process while they close, as a process
// that exits runs down its handle table), then its address space goes.
#pragma once

#include <cstdint>
#include <memory>

#include "machine/AddressSpace.h"
#include "machine/HandleTable.h"
#include "machine/KernelObject.h"
#include "machine/TlsSlots.h"

namespace machine {

class Process : public KernelObject, public std::enable_shared_from_this<Process> {
 public:
  // Who the process runs as: the kernel's security checks ask this.
  enum class Token { administrator, standardUser };

  static std::shared_ptr<Process> create(Token token = Token::standardUser);
  // The process of adopted threads (the test program's own threads); lives as long as the host process.
  static const std::shared_ptr<Process>& defaultProcess();
  // The process whose context the calling thread runs in: the process it is attached to (attachCurrentThread), else
  // ownProcess().
  static Process& current();
  // The calling thread's own process (adopting the thread on first use); while a process runs down its handles, that
  // process. An attach does not change it.
  static Process& ownProcess();
  // The living process with this id, or null once it has begun to end.
  static std::shared_ptr<Process> find(std::uint32_t id);
  // Runs the calling thread in process's context from now on; returns the process it was attached to before (null
  // for none), which detachCurrentThread restores.
  static Process* attachCurrentThread(Process& process);
  static void detachCurrentThread(Process* previous);
  static bool isCurrentThreadAttached();
  ~Process() override;
  // Runs for each ending process after its handles closed and before its address space goes (the kernel layer
  // removes the views it mapped there).
  using EndHook = void (*)(Process& process);
  static void setEndHook(EndHook hook);

  // Machine-wide unique, a multiple of 4; shares its sequence with thread ids.
  std::uint32_t id() const { return mId; }
  Token token() const { return mToken; }
  HandleTable& handles() { return mHandles; }
  AddressSpace& addressSpace() { return mAddressSpace; }
  TlsSlots& tlsSlots() { return mTlsSlots; }

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

 private:
  explicit Process(Token token);
  const std::uint32_t mId;
  const Token mToken;
  AddressSpace mAddressSpace;  // before the handles, so that closing them can still unmap views
  HandleTable mHandles;
  TlsSlots mTlsSlots;
};

}  // namespace machine
