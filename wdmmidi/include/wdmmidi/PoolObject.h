// Objects of tarvmidi in non-paged pool: poolNew constructs one (null when the pool is out), poolDelete destroys
// and frees it. Any IRQL <= DISPATCH_LEVEL.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "nt/Pool.h"

inline constexpr ULONG kMidiPoolTag = 0x6964694D;  // 'Midi'

template <typename T, typename... Args>
T* poolNew(Args&&... args) {
  void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(T), kMidiPoolTag);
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
  ExFreePoolWithTag(block, kMidiPoolTag);
}
