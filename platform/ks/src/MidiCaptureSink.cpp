/*
 * Copies short MIDI events out of a stream's chains into a bounded record that a reader empties.
 * PutMessage records a chain, returns it to the allocator and signals the event; the reader can
 * wait on that event and then call take, or received to look without emptying. One spin lock
 * covers the record and the drop count, and conversion to the caller's form happens after it is
 * let go.
 */
#include "MidiCaptureSink.h"

#include <algorithm>
#include <cstring>

namespace ks {

MidiCaptureSink::MidiCaptureSink(PAllocatorMXF allocator) : mAllocator(allocator) {
  mAllocator->AddRef();
  // A synchronization event resets as it releases one waiter, so several chains may stand behind a
  // single wake-up.
  KeInitializeEvent(&mReceived, SynchronizationEvent, FALSE);
  KeInitializeSpinLock(&mLock);
  mRecord.reserve(kCapacity);
}

MidiCaptureSink::~MidiCaptureSink() {
  mAllocator->Release();
}

HRESULT MidiCaptureSink::QueryInterface(REFIID riid, void** object) {
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMXF)) {
    *object = static_cast<IMXF*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS MidiCaptureSink::PutMessage(PDMUS_KERNEL_EVENT event) {
  if (event == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  KIRQL irql;
  KeAcquireSpinLock(&mLock, &irql);
  for (PDMUS_KERNEL_EVENT at = event; at != nullptr; at = at->pNextEvt) {
    // An entry holds 4 bytes: a 3-byte note message is recorded, a 5-byte event is only counted as
    // dropped, as is any event once 16384 entries wait.
    if (mRecord.size() == kCapacity || at->cbEvent > sizeof(Entry::bytes) || at->cbEvent > sizeof(at->uData.abData)) {
      ++mDropped;
      continue;
    }
    Entry entry{};
    std::memcpy(entry.bytes, at->uData.abData, at->cbEvent);
    entry.count = at->cbEvent;
    entry.channelGroup = at->usChannelGroup;
    entry.time = at->ullPresTime100ns;
    mRecord.push_back(entry);
  }
  KeReleaseSpinLock(&mLock, irql);
  // The loop above still reads the events, so the chain goes back only after it.
  mAllocator->PutMessage(event);
  KeSetEvent(&mReceived, IO_NO_INCREMENT, FALSE);
  return STATUS_SUCCESS;
}

std::vector<MidiServicePin::Received> MidiCaptureSink::received() {
  KIRQL irql;
  KeAcquireSpinLock(&mLock, &irql);
  const std::vector<Entry> copy = mRecord;
  KeReleaseSpinLock(&mLock, irql);
  return convert(copy);
}

std::vector<MidiServicePin::Received> MidiCaptureSink::take() {
  // The record the sink goes on with has its room set aside here, outside the lock.
  std::vector<Entry> taken;
  taken.reserve(kCapacity);
  KIRQL irql;
  KeAcquireSpinLock(&mLock, &irql);
  // The swap leaves the reserved empty vector as the record, so PutMessage needs no allocation
  // under the lock.
  taken.swap(mRecord);
  KeReleaseSpinLock(&mLock, irql);
  return convert(taken);
}

std::vector<MidiServicePin::Received> MidiCaptureSink::convert(const std::vector<Entry>& entries) {
  std::vector<MidiServicePin::Received> out;
  out.reserve(entries.size());
  for (const Entry& entry : entries) {
    out.push_back({std::vector<BYTE>(entry.bytes, entry.bytes + entry.count), entry.channelGroup, entry.time});
  }
  return out;
}

ULONG MidiCaptureSink::dropped() {
  KIRQL irql;
  KeAcquireSpinLock(&mLock, &irql);
  const ULONG dropped = mDropped;
  KeReleaseSpinLock(&mLock, irql);
  return dropped;
}

}  // namespace ks
