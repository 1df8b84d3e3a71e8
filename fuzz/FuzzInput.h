// Taking typed values off the front of a fuzz input: each read consumes bytes while they last and reads 0 after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : mpData(data), mSize(size) {}

  template <typename Value>
  Value take() {
    Value value{};
    const std::size_t n = sizeof(Value) < mSize ? sizeof(Value) : mSize;
    std::memcpy(&value, mpData, n);
    mpData += n;
    mSize -= n;
    return value;
  }
  // A value in [0, bound); 0 for a bound of 0.
  std::uint32_t below(std::uint32_t bound) { return bound == 0 ? 0 : take<std::uint32_t>() % bound; }
  // At most n of the remaining bytes.
  std::vector<std::uint8_t> bytes(std::size_t n) {
    const std::size_t count = n < mSize ? n : mSize;
    std::vector<std::uint8_t> out(mpData, mpData + count);
    mpData += count;
    mSize -= count;
    return out;
  }
  std::vector<std::uint8_t> rest() { return bytes(mSize); }
  bool empty() const { return mSize == 0; }

 private:
  const std::uint8_t* mpData;
  std::size_t mSize;
};
