// The requests of the audio and MIDI children, under the parent's dispatch lock: each goes to its child, which
// completes it. A child the parent has deleted meanwhile answers STATUS_NO_SUCH_DEVICE.
#pragma once

#include "engine/DriverDispatchData.h"

NTSTATUS childPnpIrp(DriverDispatchData& data);
NTSTATUS childPowerIrp(DriverDispatchData& data);
NTSTATUS childInternalIrp(DriverDispatchData& data);
