// A growable zero-terminated 8-bit text with its capacity in bytes, for building paths and command lines.
#pragma once

#include <cstdint>
#include <memory>

class TextBuffer {
 public:
  // Zeroed at capacity bytes; capacity 0 when the allocation fails.
  explicit TextBuffer(uint64_t capacity);
  ~TextBuffer() { free(); }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  // Grows to at least bytes, keeping the text; false when the allocation fails (the text is kept).
  bool reserve(uint64_t bytes);
  // Appends text (nothing for null), growing with 32 bytes to spare; false when it does not fit.
  bool append(const char* text);
  // Hands the text to the caller; the buffer is empty afterwards.
  std::unique_ptr<char[]> release();
  void free();

  char* data() const { return mpText.get(); }
  uint64_t capacity() const { return muCapacity; }
  // Characters before the terminator (at most capacity - 1).
  uint64_t length() const;

 private:
  std::unique_ptr<char[]> mpText;
  uint64_t muCapacity = 0;
};
