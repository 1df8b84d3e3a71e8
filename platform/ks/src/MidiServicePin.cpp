/*
 * Wraps one open MIDI stream: builds kernel events from byte messages for sending, and for capture
 * connects a sink that collects what arrives. Events come from the shared allocator and pass to
 * the stream with PutMessage, or go back to the allocator when building fails. After close,
 * setState and the send calls return STATUS_INVALID_DEVICE_STATE, while the sink stays until
 * destruction so that captured events can still be read.
 */
#include "ks/MidiServicePin.h"

#include <cstring>

#include "MidiCaptureSink.h"

namespace ks {

MidiServicePin::MidiServicePin(MidiPin* pin, PAllocatorMXF allocator, bool capture) : mPin(pin), mAllocator(allocator) {
  mAllocator->AddRef();
  if (capture) {
    mSink = new MidiCaptureSink(mAllocator);
    mPin->stream()->ConnectOutput(mSink);
  }
}

MidiServicePin::~MidiServicePin() {
  close();
  if (mSink != nullptr) {
    mSink->Release();
  }
  mAllocator->Release();
}

void MidiServicePin::close() {
  if (mPin == nullptr) {
    return;
  }
  // The stream stops before its sink is disconnected, and both happen before the pin closes, since
  // closing releases the stream. Clearing mPin makes a second close, such as the destructor's, do
  // nothing.
  mPin->stream()->SetState(KSSTATE_STOP);
  if (mSink != nullptr) {
    mPin->stream()->DisconnectOutput(mSink);
  }
  mPin->close();
  mPin = nullptr;
}

NTSTATUS MidiServicePin::setState(KSSTATE state) {
  return mPin != nullptr ? mPin->stream()->SetState(state) : STATUS_INVALID_DEVICE_STATE;
}

PDMUS_KERNEL_EVENT MidiServicePin::newEvent(const BYTE* bytes, ULONG length, USHORT channelGroup, NTSTATUS* status) {
  *status = STATUS_SUCCESS;
  if (length > mAllocator->GetBufferSize()) {
    *status = STATUS_BUFFER_OVERFLOW;
    return nullptr;
  }
  PDMUS_KERNEL_EVENT event = nullptr;
  mAllocator->GetMessage(&event);
  if (event == nullptr) {
    *status = STATUS_INSUFFICIENT_RESOURCES;
    return nullptr;
  }
  event->cbEvent = static_cast<USHORT>(length);
  event->usChannelGroup = channelGroup;
  // Up to a pointer's size the bytes sit in the event itself: on a 64-bit build a 3-byte message
  // does, while a 20-byte one needs a buffer from the allocator.
  if (length <= sizeof event->uData.abData) {
    if (length > 0) {
      std::memcpy(event->uData.abData, bytes, length);
    }
    return event;
  }
  PBYTE buffer = nullptr;
  if (!NT_SUCCESS(mAllocator->GetBuffer(&buffer)) || buffer == nullptr) {
    // The event has no buffer behind pbData yet, so its length is cleared before the allocator
    // sees it.
    event->cbEvent = 0;
    mAllocator->PutMessage(event);
    *status = STATUS_INSUFFICIENT_RESOURCES;
    return nullptr;
  }
  std::memcpy(buffer, bytes, length);
  event->uData.pbData = buffer;
  return event;
}

NTSTATUS MidiServicePin::send(const BYTE* bytes, ULONG length, USHORT channelGroup) {
  if (mPin == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  NTSTATUS status;
  PDMUS_KERNEL_EVENT event = newEvent(bytes, length, channelGroup, &status);
  return event != nullptr ? mPin->stream()->PutMessage(event) : status;
}

NTSTATUS MidiServicePin::sendPackage(const std::vector<std::vector<BYTE>>& messages, ULONG nesting) {
  if (mPin == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  NTSTATUS status;
  PDMUS_KERNEL_EVENT package = newEvent(nullptr, 0, 0, &status);
  if (package == nullptr) {
    return status;
  }
  package->usFlags = DMUS_KEF_PACKAGE_EVENT;
  // tail points at the link to fill next: first the package's own pointer, then the pNextEvt of
  // the last event, which keeps the messages in order.
  PDMUS_KERNEL_EVENT* tail = &package->uData.pPackageEvt;
  for (const std::vector<BYTE>& message : messages) {
    PDMUS_KERNEL_EVENT event = newEvent(message.data(), static_cast<ULONG>(message.size()), 0, &status);
    if (event == nullptr) {
      mAllocator->PutMessage(package);
      return status;
    }
    *tail = event;
    tail = &event->pNextEvt;
  }
  // One package exists already, so nesting 3 wraps it at levels 1 and 2, and nesting 0 or 1 adds
  // none.
  for (ULONG level = 1; level < nesting; ++level) {
    PDMUS_KERNEL_EVENT outer = newEvent(nullptr, 0, 0, &status);
    if (outer == nullptr) {
      mAllocator->PutMessage(package);
      return status;
    }
    outer->usFlags = DMUS_KEF_PACKAGE_EVENT;
    outer->uData.pPackageEvt = package;
    package = outer;
  }
  return mPin->stream()->PutMessage(package);
}

std::vector<MidiServicePin::Received> MidiServicePin::received() {
  return mSink != nullptr ? mSink->received() : std::vector<Received>{};
}

std::vector<MidiServicePin::Received> MidiServicePin::take() {
  return mSink != nullptr ? mSink->take() : std::vector<Received>{};
}

ULONG MidiServicePin::dropped() {
  return mSink != nullptr ? mSink->dropped() : 0;
}

PKEVENT MidiServicePin::receivedEvent() {
  return mSink != nullptr ? mSink->receivedEvent() : nullptr;
}

}  // namespace ks
