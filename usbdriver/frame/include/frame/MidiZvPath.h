// The MIDI child's way to the ZV unit of its parent: the write and free-space operations of the call function,
// and the input callbacks of the registration that the unit's reads are delivered to.
#pragma once

#include <cstdint>

#include "engine/ZvUnit.h"
#include "platform/WinTypes.h"

class VLKernelDevice;

// Operations 4 and 5 (argument: the byte count, buffer: the bytes) queue MIDI bytes for the first and second
// port; operation 6 (argument: port 0 or 1) answers the free space. Up to DISPATCH_LEVEL. 0 for other
// operations and without a device model.
std::uint32_t zvMidiOperation(VLKernelDevice& device, std::uint32_t operation, std::uint32_t argument, void* buffer);
// The device model's MIDI input path (context: the kernel device): each form to its registered callback, only
// while a client is registered. From the unit's read completions, up to DISPATCH_LEVEL.
void zvDeliverMidiInput(void* kernelDevice, ZvInputForm form, const UCHAR* bytes, ULONG length);
