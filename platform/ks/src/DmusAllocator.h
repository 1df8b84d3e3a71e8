// The DirectMusic port's event allocator: a fixed pool of events and of data buffers, set up at creation, so that
// no allocation happens at DISPATCH_LEVEL. PutMessage takes back a whole chain, the events inside packages and the
// buffers of long events with it.
#pragma once

#include <vector>

#include "Referenced.h"
#include "ks/PortClass.h"
#include "nt/SpinLock.h"
#include "platform/Layout.h"

// The event record the port, its allocator and the miniports share.
LAYOUT_SIZE(DMUS_KERNEL_EVENT, layout::byWidth(32, 40));
LAYOUT_OFFSET(DMUS_KERNEL_EVENT, uData, layout::byWidth(28, 32));

namespace ks {

class DmusAllocator final : public IAllocatorMXF, private Referenced {
 public:
  static constexpr ULONG kEvents = 4096;
  static constexpr ULONG kBuffers = 256;
  static constexpr USHORT kBufferBytes = 4096;

  DmusAllocator();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return addReference(); }
  ULONG Release() override { return releaseReference(); }
  NTSTATUS SetState(KSSTATE) override { return STATUS_SUCCESS; }
  NTSTATUS PutMessage(PDMUS_KERNEL_EVENT event) override;
  NTSTATUS ConnectOutput(PMXF) override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS DisconnectOutput(PMXF) override { return STATUS_NOT_IMPLEMENTED; }
  // A cleared event; null (with success) when all are out.
  NTSTATUS GetMessage(PDMUS_KERNEL_EVENT* event) override;
  USHORT GetBufferSize() override { return kBufferBytes; }
  NTSTATUS GetBuffer(PBYTE* buffer) override;
  NTSTATUS PutBuffer(PBYTE buffer) override;

  ULONG outstandingEvents();

 private:
  ~DmusAllocator() override = default;
  bool ownsBuffer(PBYTE buffer) const;

  KSPIN_LOCK mLock;  // guards the free lists
  std::vector<DMUS_KERNEL_EVENT> mEvents;
  std::vector<PDMUS_KERNEL_EVENT> mFreeEvents;
  std::vector<BYTE> mBufferSpace;
  std::vector<PBYTE> mFreeBuffers;
};

}  // namespace ks
