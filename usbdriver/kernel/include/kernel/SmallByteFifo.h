// A byte FIFO of 256 bytes with 8-bit indices; each call moves at most 255 bytes.
//
// Single producer, single consumer (kernel/ByteRing.h). The work thread's command queue has several producers
// (dispatch routines, completion routines, the main thread): its writers must take a lock of their own around
// write, one that is legal at DISPATCH_LEVEL.
#pragma once

#include "kernel/ByteRing.h"

class SmallByteFifo : public ByteRing<UCHAR, 256, 255> {};
