// The DMA channel of a wave-cyclic stream: the cyclic buffer that the port copies client audio into (render) or out
// of (capture), and the transfer the hardware runs over it. The port uses BufferSize, SystemAddress, CopyTo and
// CopyFrom; the rest belongs to the miniport.
#pragma once

#include "com/Unknown.h"
#include "ks/KsGuids.h"
#include "nt/NtStatus.h"
#include "platform/WinTypes.h"

using PHYSICAL_ADDRESS = LARGE_INTEGER;
using PPHYSICAL_ADDRESS = PHYSICAL_ADDRESS*;
struct ADAPTER_OBJECT;
using PADAPTER_OBJECT = ADAPTER_OBJECT*;

struct IDmaChannel : IUnknown {
  virtual NTSTATUS AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS PhysicalAddressConstraint) = 0;
  virtual void FreeBuffer() = 0;
  virtual ULONG TransferCount() = 0;
  virtual ULONG MaximumBufferSize() = 0;
  virtual ULONG AllocatedBufferSize() = 0;
  virtual ULONG BufferSize() = 0;
  virtual void SetBufferSize(ULONG BufferSize) = 0;
  virtual PVOID SystemAddress() = 0;
  virtual PHYSICAL_ADDRESS PhysicalAddress() = 0;
  virtual PADAPTER_OBJECT GetAdapterObject() = 0;
  // Render: Destination lies in the cyclic buffer.
  virtual void CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) = 0;
  // Capture: Source lies in the cyclic buffer.
  virtual void CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) = 0;
};
using PDMACHANNEL = IDmaChannel*;

struct IDmaChannelSlave : IDmaChannel {
  virtual NTSTATUS Start(ULONG MapSize, BOOLEAN WriteToDevice) = 0;
  virtual NTSTATUS Stop() = 0;
  virtual ULONG ReadCounter() = 0;
  virtual NTSTATUS WaitForTC(ULONG Timeout) = 0;
};
using PDMACHANNELSLAVE = IDmaChannelSlave*;
