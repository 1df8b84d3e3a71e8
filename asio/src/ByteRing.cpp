/*
 * Keeps a byte queue in a fixed array, splitting each transfer where the used array ends. miRead
 * equals miWrite both when the ring is empty and when it is full; miFill tells the two apart.
 * Until init succeeds the capacity is 0, and write and read return 0.
 */
#include "ByteRing.h"

#include <algorithm>
#include <cstring>

bool ByteRing::init(int32_t capacity) {
  if (capacity < kSmallestCapacity || capacity > kLargestCapacity) {
    return false;
  }
  miCapacity = capacity;
  miWrite = 0;
  miRead = 0;
  miFill = 0;
  std::memset(maData, 0, sizeof(maData));
  return true;
}

int32_t ByteRing::writePart(const uint8_t* data, int32_t part) {
  const int32_t start = miWrite;
  // Taken before the fill changes, so bytes that overwrite older ones are not counted.
  const int32_t counted = std::min(part, miCapacity - miFill);
  if (data != nullptr) {
    std::memcpy(maData + start, data, static_cast<size_t>(part));
  }
  miWrite += part;
  const bool readOverwritten = miFill != 0 && miRead > start && miRead < miWrite;
  if (readOverwritten || miFill + part > miCapacity) {
    // The oldest byte left now lies just after the newest. Capacity 16, read at 4, write at 12, 10
    // bytes: parts of 4 and 6 leave both positions at 6, the fill at 16 and a count of 8.
    miRead = miWrite == miCapacity ? 0 : miWrite;
    miFill = miCapacity;
  } else {
    miFill += part;
  }
  return counted;
}

int32_t ByteRing::write(const uint8_t* data, int32_t n) {
  int32_t counted = 0;
  // More than the capacity goes round in parts of at most the space up to the end.
  while (n > 0 && miCapacity > 0) {
    // Wrapped before the part is sized; at the end of the array the part would be 0 and the loop
    // would not finish.
    if (miWrite == miCapacity) {
      miWrite = 0;
      if (miRead == miCapacity) {
        miRead = 0;
      }
    }
    const int32_t part = std::min(n, miCapacity - miWrite);
    counted += writePart(data, part);
    data = data != nullptr ? data + part : nullptr;
    n -= part;
  }
  if (miWrite == miCapacity) {
    miWrite = 0;
    if (miRead == miCapacity) {
      miRead = 0;
    }
  }
  return counted;
}

int32_t ByteRing::readPart(uint8_t* data, int32_t part) {
  if (data != nullptr) {
    std::memcpy(data, maData + miRead, static_cast<size_t>(part));
  }
  miRead += part;
  if (miRead == miCapacity) {
    miRead = 0;
  }
  miFill -= part;
  return part;
}

int32_t ByteRing::read(uint8_t* data, int32_t n) {
  if (n <= 0 || miFill == 0) {
    return 0;
  }
  // A full ring has equal positions, so the first test misses it; its data wraps unless reading
  // starts at 0.
  const bool wraps = miWrite < miRead || (miFill == miCapacity && miRead != 0);
  const int32_t upToEnd = miCapacity - miRead;
  if (wraps && upToEnd < n) {
    const int32_t first = readPart(data, upToEnd);
    // miRead is 0 by now, so the nested call cannot split again.
    return first + read(data != nullptr ? data + first : nullptr, n - first);
  }
  return readPart(data, std::min({n, miFill, upToEnd}));
}

int32_t ByteRing::state(int32_t* fill, int32_t* free) const {
  if (fill != nullptr) {
    *fill = miFill;
  }
  if (free != nullptr) {
    *free = miCapacity - miFill;
  }
  return miCapacity - miFill;
}
