// The output sink of the format engine: a table of six operations followed by their state.
#pragma once

#include <cstddef>

namespace Core {

struct Sink;

struct SinkOperations {
  void (*reset)(Sink& sink);
  void (*write)(Sink& sink, const char* characters, std::size_t count);
  void (*putc)(Sink& sink, char character);
  void (*fill)(Sink& sink, char character, std::size_t count);
  std::size_t (*count)(const Sink& sink);
  std::size_t (*finish)(Sink& sink);
};

// Three kinds: callback (hands each full buffer to a callback), fixed (a caller buffer that
// truncates and terminates) and counting (stores nothing). A sink is set up in place and not
// copied, since a callback sink may use its own inline buffer.
struct Sink {
  using Callback = void (*)(char* buffer, std::size_t length, void* userData);

  static constexpr std::size_t InlineCapacity = 63;

  // A counting sink.
  Sink() { initCounting(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Without a buffer or capacity the inline buffer (63 characters) is used; without a
  // callback the sink becomes fixed or counting.
  void initCallback(char* buffer, std::size_t capacity, Callback callback, void* userData);
  // Counting without a buffer or capacity.
  void initFixed(char* buffer, std::size_t capacity);
  void initCounting();

  void reset() { mpOperations->reset(*this); }
  void write(const char* characters, std::size_t count) { mpOperations->write(*this, characters, count); }
  void putc(char character) { mpOperations->putc(*this, character); }
  void fill(char character, std::size_t count) { mpOperations->fill(*this, character, count); }
  // Characters produced so far: the total (callback, counting) or the stored length (fixed).
  std::size_t count() const { return mpOperations->count(*this); }
  // Completes the run: a callback sink hands over its rest and returns the total; a fixed sink
  // terminates its text and returns its length; a counting sink returns the total.
  std::size_t finish() { return mpOperations->finish(*this); }
  // Hands the characters a callback sink holds to its callback at once.
  void flush();

  const SinkOperations* mpOperations;
  char* mpBuffer;
  std::size_t mCapacity;
  std::size_t mLength;
  std::size_t mRoom;
  std::size_t mTotal;
  void* mpUserData;
  char mInline[InlineCapacity + 1];
  Callback mpCallback;
};

}  // namespace Core
