// Internal: what the memory manager's routines share about MDLs: flags, page lists, rule checks and the record of
// the views mapped into processes.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "machine/PhysicalMemory.h"
#include "machine/Process.h"
#include "nt/Mdl.h"

namespace nt::detail {

static_assert(std::is_same_v<PFN_NUMBER, machine::FrameNumber>, "a page list entry is a machine frame number");
static_assert(PAGE_SIZE == machine::PhysicalMemory::kPageSize);

// The most pages an MDL describes: its Size must fit a CSHORT.
inline constexpr SIZE_T kMaxMdlPages = (0x7FFF - sizeof(MDL)) / sizeof(PFN_NUMBER);

// A pool tag from its four characters in memory order.
constexpr ULONG tagOf(const char (&text)[5]) {
  return static_cast<ULONG>(static_cast<UCHAR>(text[0])) | static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
         static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 | static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}

inline bool hasFlag(const MDL* mdl, CSHORT flag) {
  return (mdl->MdlFlags & flag) != 0;
}
inline void setFlag(MDL* mdl, CSHORT flag) {
  mdl->MdlFlags = static_cast<CSHORT>(mdl->MdlFlags | flag);
}
inline void clearFlag(MDL* mdl, CSHORT flag) {
  mdl->MdlFlags = static_cast<CSHORT>(mdl->MdlFlags & ~flag);
}

// The entries of the MDL's page list, one per page of its range.
std::span<PFN_NUMBER> pageList(MDL* mdl);

// A new MDL from non-paged pool of the caller's driver that describes bytes from virtualAddress; null when it
// would hold more than kMaxMdlPages or pool runs out.
PMDL allocateMdl(PVOID virtualAddress, SIZE_T bytes, const char* service, const void* caller);

// Bug check DRIVER_VERIFIER_DETECTED_VIOLATION for a broken MDL rule; the parameters are the MDL, its flags and
// detail.
[[noreturn]] void mdlViolation(std::string_view rule, const char* service, const void* caller, const MDL* mdl,
                               ULONG_PTR detail = 0);

// Removes the MDL's system mapping (MDL_MAPPED_TO_SYSTEM_VA).
void unmapFromSystem(MDL* mdl);

// The views MmMapLockedPagesSpecifyCache made in processes, by their page-aligned base.
class ProcessViews {
 public:
  struct View {
    machine::Process* process;
    std::uint32_t processId;
    const MDL* mdl;
  };

  static ProcessViews& instance();
  void add(void* base, machine::Process& process, const MDL* mdl);
  std::optional<View> find(void* base);
  void remove(void* base);
  // Forgets the views of a process that ends and returns their bases.
  std::vector<void*> removeAllOf(const machine::Process& process);
  // A view of the MDL, if it has one.
  std::optional<View> anyOf(const MDL* mdl);

 private:
  std::mutex mLock;
  std::unordered_map<void*, View> mViews;
};

// Bug check when a process view of the MDL remains; service names the routine that needs none.
void requireNoProcessView(const MDL* mdl, const char* service, const void* caller);

}  // namespace nt::detail
