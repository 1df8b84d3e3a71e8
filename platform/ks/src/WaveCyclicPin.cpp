/*
 * Moves audio between a ring queue, which the client fills or empties with write and read, and the
 * miniport's cyclic DMA buffer. The service group calls RequestService, which handles the stretch
 * the stream has passed since mLastPosition and then signals mServiced. For render that stretch is
 * refilled from the queue, for capture it is copied into the queue. mLock keeps the client's calls
 * and the DPC apart. close ends the pin's use: it leaves the group first, then drops the stream,
 * the channel and the pin's initial reference.
 */
#include "WaveCyclicPin.h"

#include <algorithm>
#include <cstring>

#include "PortWaveCyclic.h"
#include "nt/KeEvent.h"
#include "nt/ObjectManager.h"

namespace ks {
namespace {

constexpr ULONG kQueueBuffers = 4;
constexpr ULONG kSmallestQueue = 65536;

}  // namespace

WaveCyclicPin::WaveCyclicPin(PortWaveCyclic& port, ULONG pin, bool capture, PMINIPORTWAVECYCLICSTREAM stream,
                             PDMACHANNEL channel, PSERVICEGROUP group, ULONG framing)
    : mPort(port),
      mPin(pin),
      mCapture(capture),
      mStream(stream),
      mChannel(channel),
      mGroup(group),
      mFraming(framing),
      mDevice(port.deviceObject()) {
  mPort.AddRef();
  // Like the file object of an open pin, the pin keeps the adapter's device object (and so its driver) until it
  // closes, also past the device's removal.
  if (mDevice != nullptr) {
    ObfReferenceObject(mDevice);
  }
  KeInitializeEvent(&mServiced, SynchronizationEvent, FALSE);
  KeInitializeSpinLock(&mLock);
  // Four laps of the cyclic buffer, but at least 64 KiB: a 4096-byte buffer gets 65536, a
  // 32768-byte one 131072.
  mQueue.resize(std::max(kSmallestQueue, kQueueBuffers * channel->BufferSize()));
  if (mGroup != nullptr) {
    // Joining comes last, because the group may call RequestService at once and that needs the
    // lock, the event and the queue. The group takes a second reference on the pin.
    mGroup->AddMember(this);
  }
}

WaveCyclicPin::~WaveCyclicPin() {
  // Has to come before the port's release, which may delete the port together with its instance
  // counts.
  mPort.pinClosed(mPin);
  mPort.Release();
  if (mDevice != nullptr) {
    ObfDereferenceObject(mDevice);
  }
}

HRESULT WaveCyclicPin::QueryInterface(REFIID riid, void** object) {
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IServiceSink)) {
    *object = static_cast<IServiceSink*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

void WaveCyclicPin::close() {
  // Steps down one state at a time; a step the miniport refuses ends the loop, and the teardown
  // goes on regardless.
  while (mState != KSSTATE_STOP && NT_SUCCESS(setState(static_cast<KSSTATE>(mState - 1)))) {
  }
  if (mGroup != nullptr) {
    // The group calls its members under the lock that RemoveMember takes, so a service call in
    // progress has finished before the stream and channel are released below.
    mGroup->RemoveMember(this);
    mGroup->Release();
    mGroup = nullptr;
  }
  mStream->Release();
  mChannel->Release();
  Release();
}

NTSTATUS WaveCyclicPin::setState(KSSTATE state) {
  // The miniport is asked before the spin lock is taken, so its SetState runs at the caller's
  // IRQL; on failure no state here has changed.
  const NTSTATUS status = mStream->SetState(state);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  mState = state;
  KIRQL old;
  KeAcquireSpinLock(&mLock, &old);
  ULONG offset = 0;
  ULONG size = 0;
  // Only the first RUN since STOP fills the buffer; a RUN after PAUSE plays on what the buffer already holds.
  const bool starts = state == KSSTATE_RUN && !mRunning && !mPrimed;
  mRunning = state == KSSTATE_RUN;
  // Over STOP, RUN, PAUSE, RUN this is false, true, true, true, so only the first RUN has starts
  // set.
  mPrimed = state != KSSTATE_STOP && (mPrimed || starts);
  if (position(&offset, &size)) {
    // Makes the next service count from here rather than from a position of an earlier run.
    mLastPosition = offset;
    if (starts && !mCapture) {
      transfer(offset, size, size);
    }
  }
  KeReleaseSpinLock(&mLock, old);
  return STATUS_SUCCESS;
}

NTSTATUS WaveCyclicPin::setFormat(PKSDATAFORMAT format) {
  return mStream->SetFormat(format);
}

ULONG WaveCyclicPin::write(const void* data, ULONG bytes) {
  KIRQL old;
  KeAcquireSpinLock(&mLock, &old);
  const ULONG capacity = static_cast<ULONG>(mQueue.size());
  const ULONG taken = std::min(bytes, capacity - mQueueCount);
  for (ULONG done = 0; done < taken;) {
    // The free space may wrap. With capacity 65536, head 65000 and count 400, the tail is 65400,
    // so 300 bytes go in as 136 up to the end and 164 from index 0.
    const ULONG tail = (mQueueHead + mQueueCount) % capacity;
    const ULONG chunk = std::min(taken - done, capacity - tail);
    std::memcpy(mQueue.data() + tail, static_cast<const BYTE*>(data) + done, chunk);
    mQueueCount += chunk;
    done += chunk;
  }
  KeReleaseSpinLock(&mLock, old);
  return taken;
}

ULONG WaveCyclicPin::read(void* data, ULONG bytes) {
  KIRQL old;
  KeAcquireSpinLock(&mLock, &old);
  const ULONG capacity = static_cast<ULONG>(mQueue.size());
  const ULONG given = std::min(bytes, mQueueCount);
  for (ULONG done = 0; done < given;) {
    const ULONG chunk = std::min(given - done, capacity - mQueueHead);
    std::memcpy(static_cast<BYTE*>(data) + done, mQueue.data() + mQueueHead, chunk);
    mQueueHead = (mQueueHead + chunk) % capacity;
    mQueueCount -= chunk;
    done += chunk;
  }
  KeReleaseSpinLock(&mLock, old);
  return given;
}

ULONG WaveCyclicPin::queued() {
  KIRQL old;
  KeAcquireSpinLock(&mLock, &old);
  const ULONG count = mQueueCount;
  KeReleaseSpinLock(&mLock, old);
  return count;
}

WavePin::Counters WaveCyclicPin::counters() {
  KIRQL old;
  KeAcquireSpinLock(&mLock, &old);
  const Counters counters = mCounters;
  KeReleaseSpinLock(&mLock, old);
  return counters;
}

bool WaveCyclicPin::position(ULONG* offset, ULONG* size) {
  *size = mChannel->BufferSize();
  return *size != 0 && mChannel->SystemAddress() != nullptr && NT_SUCCESS(mStream->GetPosition(offset)) &&
         *offset < *size;
}

void WaveCyclicPin::RequestService() {
  KeAcquireSpinLockAtDpcLevel(&mLock);
  ++mCounters.services;
  ULONG offset = 0;
  ULONG size = 0;
  if (position(&offset, &size)) {
    // The channel's size may have changed since the last service; a position beyond it restarts at
    // 0.
    const ULONG last = mLastPosition < size ? mLastPosition : 0;
    if (mRunning) {
      // Adding size before subtracting keeps the unsigned distance right across the wrap: with
      // size 4096, last 4000 and offset 200 it is 296, which transfer splits into 96 and 200
      // bytes.
      transfer(last, (offset + size - last) % size, size);
    }
    mLastPosition = offset;
  }
  KeReleaseSpinLockFromDpcLevel(&mLock);
  // Signalled even when nothing moved, and after the lock is dropped, since a woken client goes on
  // to take it.
  KeSetEvent(&mServiced, IO_NO_INCREMENT, FALSE);
}

void WaveCyclicPin::transfer(ULONG offset, ULONG bytes, ULONG size) {
  auto* base = static_cast<BYTE*>(mChannel->SystemAddress());
  while (bytes > 0) {
    const ULONG chunk = std::min(bytes, size - offset);
    transferChunk(base + offset, chunk);
    bytes -= chunk;
    offset = (offset + chunk) % size;
  }
}

void WaveCyclicPin::transferChunk(BYTE* cyclic, ULONG bytes) {
  const ULONG capacity = static_cast<ULONG>(mQueue.size());
  if (!mCapture) {
    const ULONG available = std::min(bytes, mQueueCount);
    for (ULONG done = 0; done < available;) {
      const ULONG chunk = std::min(available - done, capacity - mQueueHead);
      mChannel->CopyTo(cyclic + done, mQueue.data() + mQueueHead, chunk);
      mQueueHead = (mQueueHead + chunk) % capacity;
      mQueueCount -= chunk;
      done += chunk;
    }
    // The miniport writes silence over the part the queue could not fill, or the last lap's audio
    // would play again.
    if (available < bytes) {
      mStream->Silence(cyclic + available, bytes - available);
      mCounters.underrun += bytes - available;
    }
    mCounters.transferred += available;
    return;
  }
  // When a capture queue is full the newest bytes are dropped and counted as overflow, while what
  // is already queued stays intact.
  const ULONG room = std::min(bytes, capacity - mQueueCount);
  for (ULONG done = 0; done < room;) {
    const ULONG tail = (mQueueHead + mQueueCount) % capacity;
    const ULONG chunk = std::min(room - done, capacity - tail);
    mChannel->CopyFrom(mQueue.data() + tail, cyclic + done, chunk);
    mQueueCount += chunk;
    done += chunk;
  }
  mCounters.overflow += bytes - room;
  mCounters.transferred += room;
}

}  // namespace ks
