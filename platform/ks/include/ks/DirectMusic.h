// The DirectMusic port and its miniport: MIDI streams as chains of kernel events that move between the port's
// allocator, the miniport's streams and a sink.
#pragma once

#include "com/Unknown.h"
#include "ks/KsDataFormat.h"
#include "ks/KsGuids.h"
#include "ks/Miniport.h"
#include "ks/Port.h"
#include "ks/ServiceGroup.h"
#include "nt/NtStatus.h"
#include "nt/Pool.h"
#include "platform/Layout.h"

using REFERENCE_TIME = LONGLONG;
using PBYTE = BYTE*;

inline constexpr USHORT DMUS_KEF_EVENT_COMPLETE = 0x0000;
inline constexpr USHORT DMUS_KEF_EVENT_INCOMPLETE = 0x0001;
inline constexpr USHORT DMUS_KEF_PACKAGE_EVENT = 0x0002;

// Data of up to sizeof(PBYTE) bytes is inline in abData; larger data is in pbData; a package event carries a chain.
struct DMUS_KERNEL_EVENT {
  BYTE bReserved;
  BYTE cbStruct;
  USHORT cbEvent;
  USHORT usChannelGroup;
  USHORT usFlags;
  REFERENCE_TIME ullPresTime100ns;
  ULONGLONG ullBytePosition;
  DMUS_KERNEL_EVENT* pNextEvt;
  union {
    BYTE abData[sizeof(PBYTE)];
    PBYTE pbData;
    DMUS_KERNEL_EVENT* pPackageEvt;
  } uData;
};
using PDMUS_KERNEL_EVENT = DMUS_KERNEL_EVENT*;
LAYOUT_OFFSET(DMUS_KERNEL_EVENT, ullPresTime100ns, 8);
LAYOUT_OFFSET(DMUS_KERNEL_EVENT, pNextEvt, 24);

enum DMUS_STREAM_TYPE { DMUS_STREAM_MIDI_RENDER = 0, DMUS_STREAM_MIDI_CAPTURE = 1, DMUS_STREAM_WAVE_SINK = 2 };

struct IMXF : IUnknown {
  virtual NTSTATUS SetState(KSSTATE State) = 0;
  // A chain of events through pNextEvt; null asks a capture stream to pass on what it has.
  virtual NTSTATUS PutMessage(PDMUS_KERNEL_EVENT Event) = 0;
  virtual NTSTATUS ConnectOutput(IMXF* SinkMXF) = 0;
  virtual NTSTATUS DisconnectOutput(IMXF* SinkMXF) = 0;
};
using PMXF = IMXF*;

// The port's pool of events. PutMessage takes back a whole chain with the buffers of its events.
struct IAllocatorMXF : IMXF {
  virtual NTSTATUS GetMessage(PDMUS_KERNEL_EVENT* Event) = 0;
  virtual USHORT GetBufferSize() = 0;
  virtual NTSTATUS GetBuffer(PBYTE* Buffer) = 0;
  virtual NTSTATUS PutBuffer(PBYTE Buffer) = 0;
};
using PAllocatorMXF = IAllocatorMXF*;

struct IMasterClock : IUnknown {
  virtual NTSTATUS GetTime(REFERENCE_TIME* Time) = 0;
};
using PMASTERCLOCK = IMasterClock*;

struct IPortDMus;
using PPORTDMUS = IPortDMus*;

struct IMiniportDMus : IMiniport {
  virtual NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTDMUS Port,
                        PSERVICEGROUP* ServiceGroup) = 0;
  virtual void Service() = 0;
  virtual NTSTATUS NewStream(PMXF* MXF, PUNKNOWN OuterUnknown, POOL_TYPE PoolType, ULONG PinID,
                             DMUS_STREAM_TYPE StreamType, PKSDATAFORMAT DataFormat, PSERVICEGROUP* ServiceGroup,
                             PAllocatorMXF AllocatorMXF, PMASTERCLOCK MasterClock, PULONGLONG SchedulePreFetch) = 0;
};
using PMINIPORTDMUS = IMiniportDMus*;

struct IPortDMus : IPort {
  // At IRQL <= DISPATCH_LEVEL. Servicing the miniport's group calls its Service; servicing a capture stream's group
  // calls that stream's PutMessage(null).
  virtual void Notify(PSERVICEGROUP ServiceGroup) = 0;
  virtual void RegisterServiceGroup(PSERVICEGROUP ServiceGroup) = 0;
};
