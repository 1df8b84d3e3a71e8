// A writable mapping, in the system space, of the frames behind a view a process holds: a test rewrites words
// its clients can only read, as the kernel writes them through its own mapping.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/Process.h"

namespace testkit {

class KernelAlias {
 public:
  // Maps the pages covering the bytes at view in process's space; mapped() is false when a page is not there.
  KernelAlias(machine::Process& process, const void* view, std::size_t bytes);
  ~KernelAlias();

  bool mapped() const { return mBase != nullptr; }
  // The writable alias of an address inside the view.
  template <class T>
  T* at(const T* inView) const {
    const auto offset = reinterpret_cast<const std::uint8_t*>(inView) - mView;
    return reinterpret_cast<T*>(mData + offset);
  }

  KernelAlias(const KernelAlias&) = delete;
  KernelAlias& operator=(const KernelAlias&) = delete;

 private:
  const std::uint8_t* mView;
  void* mBase = nullptr;
  std::uint8_t* mData = nullptr;
};

}  // namespace testkit
