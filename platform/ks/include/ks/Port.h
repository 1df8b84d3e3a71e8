// The ports of the port class: a port joins a miniport to kernel streaming. Init keeps a reference on the miniport
// and on the adapter's object and calls the miniport's Init; a miniport that fails its Init is let go again.
#pragma once

#include "com/Unknown.h"
#include "ks/KsGuids.h"
#include "ks/Miniport.h"
#include "ks/ServiceGroup.h"
#include "nt/DeviceObject.h"
#include "nt/Irp.h"
#include "nt/NtStatus.h"

struct IPort : IUnknown {
  // At PASSIVE_LEVEL, from StartDevice with its device and request.
  virtual NTSTATUS Init(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
                        PRESOURCELIST ResourceList) = 0;
};
using PPORT = IPort*;

struct IPortTopology : IPort {};

struct IPortWaveCyclic : IPort {
  // At IRQL <= DISPATCH_LEVEL: the streams that joined ServiceGroup are serviced from the group's DPC.
  virtual void Notify(PSERVICEGROUP ServiceGroup) = 0;
};

// Event lists of a port; nothing is generated on this machine.
struct IPortEvents : IUnknown {
  virtual void AddEventToEventList(PVOID EventEntry) = 0;
  virtual void GenerateEventList(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent,
                                 ULONG NodeId) = 0;
};
using PPORTEVENTS = IPortEvents*;
