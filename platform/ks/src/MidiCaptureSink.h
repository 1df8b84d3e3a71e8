// The sink of a capture stream for the system MIDI service: records each event of the chains it is given, then
// gives the chain back to the allocator. Called at DISPATCH_LEVEL from the stream's service; the record has its
// room set aside at creation.
#pragma once

#include <vector>

#include "Referenced.h"
#include "ks/MidiServicePin.h"
#include "nt/SpinLock.h"

namespace ks {

class MidiCaptureSink final : public IMXF, private Referenced {
 public:
  static constexpr std::size_t kCapacity = 16384;

  explicit MidiCaptureSink(PAllocatorMXF allocator);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return addReference(); }
  ULONG Release() override { return releaseReference(); }
  NTSTATUS SetState(KSSTATE) override { return STATUS_SUCCESS; }
  NTSTATUS PutMessage(PDMUS_KERNEL_EVENT event) override;
  NTSTATUS ConnectOutput(PMXF) override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS DisconnectOutput(PMXF) override { return STATUS_NOT_IMPLEMENTED; }

  std::vector<MidiServicePin::Received> received();
  // What arrived since the last take, its room freed for what comes next.
  std::vector<MidiServicePin::Received> take();
  ULONG dropped();
  PKEVENT receivedEvent() { return &mReceived; }

 private:
  struct Entry {
    BYTE bytes[4];
    USHORT count;
    USHORT channelGroup;
    REFERENCE_TIME time;
  };

  ~MidiCaptureSink() override;

  static std::vector<MidiServicePin::Received> convert(const std::vector<Entry>& entries);

  PAllocatorMXF mAllocator;
  KEVENT mReceived;
  KSPIN_LOCK mLock;  // guards the record
  std::vector<Entry> mRecord;
  ULONG mDropped = 0;
};

}  // namespace ks
