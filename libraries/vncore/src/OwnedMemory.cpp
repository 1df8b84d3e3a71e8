/*
 * Manages a memory block together with the function that releases it. An object with mpRelease set
 * owns its block; one without it is a plain view and frees nothing. Moves hand over ownership,
 * whereas copies are views that must not be used after the owner lets go of the block.
 */
#include "vncore/Memory.h"

namespace Core {

OwnedMemory::OwnedMemory(void* data, std::size_t size, ReleaseFn release) {
  reset(data, size, release);
}

OwnedMemory OwnedMemory::allocate(std::size_t size) {
  OwnedMemory block;
  block.reallocate(size);
  return block;
}

OwnedMemory::OwnedMemory(OwnedMemory&& other) : mpData(other.mpData), mSize(other.mSize), mpRelease(other.mpRelease) {
  // Only the release function is taken away, so the source goes on as a view of the same block.
  other.mpRelease = nullptr;
}

OwnedMemory::OwnedMemory(const OwnedMemory& other)
    : mpData(other.mpData), mSize(other.mpData != nullptr ? other.mSize : 0) {}

OwnedMemory::~OwnedMemory() {
  giveUp();
}

OwnedMemory& OwnedMemory::operator=(OwnedMemory&& other) {
  if (this != &other) {
    giveUp();
    mpData = other.mpData;
    mSize = other.mSize;
    mpRelease = other.mpRelease;
    other.mpRelease = nullptr;
  }
  return *this;
}

OwnedMemory& OwnedMemory::operator=(const OwnedMemory& other) {
  if (this != &other) {
    // The values are taken before giveUp, whose release function may free the memory that other
    // itself lies in.
    const OwnedMemory view(other);
    giveUp();
    mpData = view.mpData;
    mSize = view.mSize;
  }
  return *this;
}

void OwnedMemory::reset(void* data, std::size_t size, ReleaseFn release) {
  giveUp();
  mpData = data;
  mSize = data != nullptr ? size : 0;
  mpRelease = data != nullptr ? release : nullptr;
}

// Frees the old block first and does not carry its contents over. If the allocation fails, the
// object is left empty and null is returned.
void* OwnedMemory::reallocate(std::size_t size) {
  giveUp();
  void* data = Core::alloc(size);
  reset(data, size, Core::free);
  return data;
}

void OwnedMemory::releaseData() {
  giveUp();
}

void OwnedMemory::giveUp() {
  if (mpData != nullptr && mpRelease != nullptr) {
    mpRelease(mpData);
  }
  mpData = nullptr;
  mSize = 0;
  mpRelease = nullptr;
}

}  // namespace Core
