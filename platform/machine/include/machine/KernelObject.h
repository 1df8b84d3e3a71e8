// Base of every object that a handle can refer to (events, semaphores, mutexes, threads, ...).
#pragma once

namespace machine {

// Handle tables and the object namespace hold kernel objects through std::shared_ptr; the object lives as long as
// any handle, any name lookup in progress or any running wait refers to it.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

}  // namespace machine
