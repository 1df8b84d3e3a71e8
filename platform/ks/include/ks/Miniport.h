// The interfaces a port class adapter implements: the miniports of its filters and the streams of a wave-cyclic
// miniport. The port calls GetDescription, DataRangeIntersection, Init and NewStream at PASSIVE_LEVEL, the stream's
// SetFormat and SetState at PASSIVE_LEVEL, GetPosition at any IRQL up to DISPATCH_LEVEL.
#pragma once

#include "com/Unknown.h"
#include "ks/DmaChannel.h"
#include "ks/KsDataFormat.h"
#include "ks/KsGuids.h"
#include "ks/PcDescriptors.h"
#include "ks/ServiceGroup.h"
#include "nt/KeTypes.h"
#include "nt/NtStatus.h"
#include "nt/Pool.h"

using PLONGLONG = LONGLONG*;
using PULONGLONG = ULONGLONG*;
struct IResourceList;
using PRESOURCELIST = IResourceList*;
struct IPortTopology;
using PPORTTOPOLOGY = IPortTopology*;
struct IPortWaveCyclic;
using PPORTWAVECYCLIC = IPortWaveCyclic*;

struct IMiniport : IUnknown {
  virtual NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* OutFilterDescriptor) = 0;
  // Writes the format in which the pin's MatchingDataRange meets the client's DataRange. An OutputBufferLength of 0
  // asks for the size: STATUS_BUFFER_OVERFLOW with it in ResultantFormatLength. STATUS_NOT_IMPLEMENTED lets the
  // port intersect by itself.
  virtual NTSTATUS DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange,
                                         ULONG OutputBufferLength, PVOID ResultantFormat,
                                         PULONG ResultantFormatLength) = 0;
};
using PMINIPORT = IMiniport*;

struct IMiniportTopology : IMiniport {
  virtual NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) = 0;
};
using PMINIPORTTOPOLOGY = IMiniportTopology*;

struct IMiniportWaveCyclicStream : IUnknown {
  virtual NTSTATUS SetFormat(PKSDATAFORMAT DataFormat) = 0;
  // Returns the interval in milliseconds it settles on and its size in bytes in FramingSize.
  virtual ULONG SetNotificationFreq(ULONG Interval, PULONG FramingSize) = 0;
  virtual NTSTATUS SetState(KSSTATE State) = 0;
  // The byte offset in the cyclic buffer that the transfer has reached.
  virtual NTSTATUS GetPosition(PULONG Position) = 0;
  // A byte position into 100 ns units.
  virtual NTSTATUS NormalizePhysicalPosition(PLONGLONG PhysicalPosition) = 0;
  virtual void Silence(PVOID Buffer, ULONG ByteCount) = 0;
};
using PMINIPORTWAVECYCLICSTREAM = IMiniportWaveCyclicStream*;

struct IMiniportWaveCyclic : IMiniport {
  virtual NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTWAVECYCLIC Port) = 0;
  // The stream, its DMA channel and the service group the port joins, each with a reference for the port.
  virtual NTSTATUS NewStream(PMINIPORTWAVECYCLICSTREAM* Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType, ULONG Pin,
                             BOOLEAN Capture, PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                             PSERVICEGROUP* ServiceGroup) = 0;
};
using PMINIPORTWAVECYCLIC = IMiniportWaveCyclic*;
