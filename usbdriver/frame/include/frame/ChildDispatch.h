// The requests of the audio and MIDI children, under the dispatch lock. The children's own device framework is
// not part of this driver yet: a child answers each request as a bus driver answers one it does not handle,
// completing it with the status it carries.
#pragma once

#include "engine/DriverDispatchData.h"

NTSTATUS childPnpIrp(DriverDispatchData& data);
NTSTATUS childPowerIrp(DriverDispatchData& data);
NTSTATUS childInternalIrp(DriverDispatchData& data);
