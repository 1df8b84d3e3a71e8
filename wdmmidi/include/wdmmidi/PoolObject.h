// Objects of tarvmidi in non-paged pool, untagged: poolNew constructs one (null when the pool is out), poolDelete
// destroys and frees it. Any IRQL <= DISPATCH_LEVEL.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "nt/Pool.h"

template <typename T, typename... Args>
T* poolNew(Args&&... args) {
  void* memory = ExAllocatePool(NonPagedPool, sizeof(T));
  return memory != nullptr ? new (memory) T(std::forward<Args>(args)...) : nullptr;
}

// Through any base: the block is the most derived object's.
template <typename T>
void poolDelete(T* object) {
  void* block;
  if constexpr (std::is_polymorphic_v<T>) {
    block = dynamic_cast<void*>(object);
  } else {
    block = object;
  }
  object->~T();
  ExFreePool(block);
}
