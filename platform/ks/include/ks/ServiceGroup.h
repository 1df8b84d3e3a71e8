// Service groups: a port's streams ask to be serviced through the group their miniport gave them. A request at
// any IRQL up to DISPATCH_LEVEL queues the group's DPC once; the DPC (on the machine's DPC thread) calls every
// member's RequestService in the order they joined.
#pragma once

#include "com/Unknown.h"
#include "ks/KsGuids.h"
#include "nt/NtStatus.h"

using PUNKNOWN = IUnknown*;

struct IServiceSink : IUnknown {
  // At IRQL <= DISPATCH_LEVEL.
  virtual void RequestService() = 0;
};
using PSERVICESINK = IServiceSink*;

struct IServiceGroup : IServiceSink {
  // Members are referenced while they belong to the group.
  virtual NTSTATUS AddMember(PSERVICESINK ServiceSink) = 0;
  // Returns once the group's DPC no longer calls the member.
  virtual void RemoveMember(PSERVICESINK ServiceSink) = 0;
  virtual void SupportDelayedService() = 0;
  // Due time in 100 ns units, relative when negative.
  virtual void RequestDelayedService(ULONGLONG ullDelay) = 0;
  virtual void CancelDelayedService() = 0;
};
using PSERVICEGROUP = IServiceGroup*;
