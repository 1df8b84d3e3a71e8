/*
 * Keeps stream pointers in lock-free entries: add claims the first empty one by compare-and-swap,
 * remove clears the one that holds the stream, and deliver passes the bytes to each stream it
 * loads.
 */
#include "wdmmidi/PortSlot.h"

#include "wdmmidi/DMusStream.h"

bool PortSlot::add(DMusStream* stream) {
  for (DMusStream*& entry : mStreams) {
    // Set anew for each entry, because a failed exchange overwrites it with the value found there.
    DMusStream* expected = nullptr;
    if (__atomic_compare_exchange_n(&entry, &expected, stream, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      return true;
    }
  }
  return false;
}

bool PortSlot::remove(DMusStream* stream) {
  for (DMusStream*& entry : mStreams) {
    DMusStream* expected = stream;
    if (__atomic_compare_exchange_n(&entry, &expected, nullptr, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      return true;
    }
  }
  return false;
}

void PortSlot::deliver(const UCHAR* bytes, ULONG length) {
  for (DMusStream*& entry : mStreams) {
    DMusStream* stream = __atomic_load_n(&entry, __ATOMIC_SEQ_CST);
    if (stream != nullptr) {
      stream->putInput(bytes, length);
    }
  }
}
