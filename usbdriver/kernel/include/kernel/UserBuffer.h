// A client's buffer, locked into memory and mapped into system space while the client is attached, and guarded so
// that it is unmapped only when no one uses it.
//
// One state word, changed only by interlocked compare-exchange, holds the use count (the mapping's own hold plus
// one per user inside an acquire/release pair) and a closing bit. unlock sets the closing bit and drops the own
// hold in one step; from then on acquire hands out no address, and the mapping goes once the last user has left.
// The streaming paths use the address only between acquire and release.
#pragma once

#include "nt/KeEvent.h"
#include "nt/Mdl.h"
#include "nt/NtStatus.h"
#include "platform/WinTypes.h"

class UserBuffer {
 public:
  UserBuffer();
  // Unlocks a buffer that is still mapped (PASSIVE_LEVEL).
  ~UserBuffer();
  UserBuffer(const UserBuffer&) = delete;
  UserBuffer& operator=(const UserBuffer&) = delete;

  // At PASSIVE_LEVEL, in the thread of the client process that owns the range: locks length bytes at
  // clientAddress, a multiple of alignment (1, 2, 4, 8 or 16), for write access and maps them into system space.
  // The system address, or null with nothing left locked; status (may be null) tells why:
  // STATUS_INVALID_PARAMETER for a null address or a buffer that is still mapped, STATUS_DATATYPE_MISALIGNMENT
  // for an address off its alignment, STATUS_INSUFFICIENT_RESOURCES when no descriptor or mapping is to be had,
  // or STATUS_ACCESS_VIOLATION for a range the client cannot write.
  [[nodiscard]] PVOID lockAndMap(PVOID clientAddress, ULONG length, ULONG alignment, NTSTATUS* status = nullptr);
  // Up to DISPATCH_LEVEL: the same for length bytes of non-paged pool at systemAddress, which stay resident and
  // are used where they are; the statuses as above but for the probe.
  [[nodiscard]] PVOID mapNonPaged(PVOID systemAddress, ULONG length, NTSTATUS* status = nullptr);

  // Up to DISPATCH_LEVEL, any processor: the system address with one use more, or null when the buffer is not
  // mapped or unlock has begun. Every address handed out is given back with release.
  [[nodiscard]] PVOID acquire();
  // Up to DISPATCH_LEVEL: ends the use that acquire began.
  void release();

  // At PASSIVE_LEVEL, not while another unlock or lockAndMap of this buffer runs: stops handing out the address,
  // waits without limit until the last user has released it, then unmaps and unlocks the pages. Nothing for a
  // buffer that is not mapped. Called above PASSIVE_LEVEL it cannot wait: while users remain it leaves the buffer
  // closing (no address handed out), and a later unlock finishes.
  void unlock();

 private:
  static constexpr LONG kClosing = 0x40000000;
  static constexpr LONG kCountMask = kClosing - 1;

  // Sets the closing bit and drops the mapping's own hold, once.
  void beginClosing();
  // Sets the idle event when a change of the state word left it closing with no hold.
  void signalIdleIf(LONG newState);

  PVOID mKernelAddress = nullptr;
  volatile LONG mState = 0;
  PMDL mMdl = nullptr;
  KEVENT mIdle;
};
