// A ring of bytes that overwrites its oldest bytes when it is full: positions and fill in four words, then the
// data area. Nothing in the driver uses it yet.
#pragma once

#include <cstdint>

class ByteRing {
 public:
  static constexpr int32_t kSmallestCapacity = 16;
  static constexpr int32_t kLargestCapacity = 32768;

  // Empties the ring at capacity bytes and zeroes its data; false outside 16 .. 32768 (the ring is then unchanged).
  bool init(int32_t capacity);
  // Writes n bytes (null data: only the positions move), overwriting the oldest bytes where the ring is full; the
  // bytes that found free space.
  int32_t write(const uint8_t* data, int32_t n);
  // Takes at most n bytes, oldest first (null data: skips them); the bytes taken.
  int32_t read(uint8_t* data, int32_t n);
  // The fill and the free space; returns the free space.
  int32_t state(int32_t* fill, int32_t* free) const;

 private:
  // One part that ends at or before the end of the data area.
  int32_t writePart(const uint8_t* data, int32_t part);
  int32_t readPart(uint8_t* data, int32_t part);

  int32_t miWrite = 0;
  int32_t miRead = 0;
  int32_t miFill = 0;
  int32_t miCapacity = 0;
  uint8_t maData[kLargestCapacity] = {};
};
