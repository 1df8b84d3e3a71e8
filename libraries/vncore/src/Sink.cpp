/*
 * Gives text output one interface over three kinds of destination: a callback fed through a
 * buffer, a fixed buffer that drops what does not fit, and a mere counter. The init methods select
 * a table of operations, and writers then go through it without knowing the kind. In the two
 * buffered kinds mLength and mRoom add up to mCapacity, while mTotal counts the characters
 * offered. Finishing is needed to pass on the last buffered piece or to terminate the fixed
 * buffer.
 */
#include "vncore/Sink.h"

#include <cstring>

namespace Core {
namespace {

void resetBuffered(Sink& sink) {
  sink.mLength = 0;
  sink.mTotal = 0;
  sink.mRoom = sink.mCapacity;
}

void handOver(Sink& sink) {
  // An empty buffer is not reported, so the callback is not run with a length of 0.
  if (sink.mLength > 0) {
    sink.mpCallback(sink.mpBuffer, sink.mLength, sink.mpUserData);
  }
  sink.mLength = 0;
  sink.mRoom = sink.mCapacity;
}

void callbackWrite(Sink& sink, const char* characters, std::size_t count) {
  sink.mTotal += count;
  // Needs mRoom above 0 on entry, or the loop would not advance; handing over as soon as the
  // buffer is full ensures that. With capacity 4, writing abcdef sends abcd to the callback and
  // keeps ef for later.
  while (count > 0) {
    const std::size_t piece = count < sink.mRoom ? count : sink.mRoom;
    std::memcpy(sink.mpBuffer + sink.mLength, characters, piece);
    sink.mLength += piece;
    sink.mRoom -= piece;
    characters += piece;
    count -= piece;
    if (sink.mRoom == 0) {
      handOver(sink);
    }
  }
}

void callbackFill(Sink& sink, char character, std::size_t count) {
  sink.mTotal += count;
  while (count > 0) {
    const std::size_t piece = count < sink.mRoom ? count : sink.mRoom;
    std::memset(sink.mpBuffer + sink.mLength, character, piece);
    sink.mLength += piece;
    sink.mRoom -= piece;
    count -= piece;
    if (sink.mRoom == 0) {
      handOver(sink);
    }
  }
}

void callbackPutc(Sink& sink, char character) {
  callbackWrite(sink, &character, 1);
}

std::size_t totalCount(const Sink& sink) {
  return sink.mTotal;
}

std::size_t countingFinish(Sink& sink) {
  return sink.mTotal;
}

std::size_t callbackFinish(Sink& sink) {
  handOver(sink);
  return sink.mTotal;
}

void fixedWrite(Sink& sink, const char* characters, std::size_t count) {
  const std::size_t piece = count < sink.mRoom ? count : sink.mRoom;
  std::memcpy(sink.mpBuffer + sink.mLength, characters, piece);
  sink.mLength += piece;
  sink.mRoom -= piece;
  // Counts the dropped characters too, unlike mLength, which fixedCount and fixedFinish report.
  sink.mTotal += count;
}

void fixedFill(Sink& sink, char character, std::size_t count) {
  const std::size_t piece = count < sink.mRoom ? count : sink.mRoom;
  std::memset(sink.mpBuffer + sink.mLength, character, piece);
  sink.mLength += piece;
  sink.mRoom -= piece;
  sink.mTotal += count;
}

void fixedPutc(Sink& sink, char character) {
  fixedWrite(sink, &character, 1);
}

std::size_t fixedCount(const Sink& sink) {
  return sink.mLength;
}

std::size_t fixedFinish(Sink& sink) {
  // A full buffer gives up its last character for the terminator. With capacity 4 and abcdef
  // written, it ends as abc plus the terminator, and 4 is returned. initFixed turns capacity 0
  // into a counting sink, so the subtraction cannot wrap.
  const std::size_t end = sink.mRoom > 0 ? sink.mLength : sink.mCapacity - 1;
  sink.mpBuffer[end] = 0;
  return sink.mLength;
}

// mLength and mRoom stay 0 from initCounting, so only the total needs resetting.
void countingReset(Sink& sink) {
  sink.mTotal = 0;
}

void countingWrite(Sink& sink, const char*, std::size_t count) {
  sink.mTotal += count;
}

void countingPutc(Sink& sink, char) {
  sink.mTotal += 1;
}

void countingFill(Sink& sink, char, std::size_t count) {
  sink.mTotal += count;
}

// These tables are filled by position, so the entries must keep the order of the members of
// SinkOperations.
constexpr SinkOperations callbackOperations{resetBuffered, callbackWrite, callbackPutc,
                                            callbackFill,  totalCount,    callbackFinish};
constexpr SinkOperations fixedOperations{resetBuffered, fixedWrite, fixedPutc, fixedFill, fixedCount, fixedFinish};
constexpr SinkOperations countingOperations{countingReset, countingWrite, countingPutc,
                                            countingFill,  totalCount,    countingFinish};

}  // namespace

void Sink::initCallback(char* buffer, std::size_t capacity, Callback callback, void* userData) {
  if (callback == nullptr) {
    // Without a callback the buffer itself is the destination, and without a buffer initFixed in
    // turn falls back to counting.
    initFixed(buffer, capacity);
    return;
  }
  if (buffer == nullptr || capacity == 0) {
    // mpBuffer now points at this sink's own storage, so a bytewise copy of the sink would still
    // write into the original.
    buffer = mInline;
    capacity = InlineCapacity;
  }
  mpOperations = &callbackOperations;
  mpBuffer = buffer;
  mCapacity = capacity;
  mpUserData = userData;
  mpCallback = callback;
  resetBuffered(*this);
}

void Sink::initFixed(char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) {
    initCounting();
    return;
  }
  mpOperations = &fixedOperations;
  mpBuffer = buffer;
  mCapacity = capacity;
  mpUserData = nullptr;
  mpCallback = nullptr;
  resetBuffered(*this);
}

void Sink::initCounting() {
  mpOperations = &countingOperations;
  mpBuffer = nullptr;
  mCapacity = 0;
  mLength = 0;
  mRoom = 0;
  mTotal = 0;
  mpUserData = nullptr;
  mInline[0] = 0;
  mpCallback = nullptr;
}

void Sink::flush() {
  // The other kinds hold nothing back. The total is kept, so flushing midway does not change the
  // final count.
  if (mpOperations == &callbackOperations) {
    handOver(*this);
  }
}

}  // namespace Core
