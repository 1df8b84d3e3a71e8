// The capture path: received bytes into the two FIFOs, and the parser's messages as events for the sink.
#include "nt/DbgPrint.h"
#include "nt/KeWait.h"
#include "wdmmidi/DMusStream.h"

namespace {

constexpr ULONG kBatchBytes = 64;
constexpr UCHAR kFirstRealtime = 0xF8;
// A negative interval is relative: 10000 units of 100 ns make 1 ms.
constexpr LONGLONG kParserPollInterval100ns = -1 * 10000;

}  // namespace

// Splits received bytes by kind: 90 F8 3C 40 puts F8 in the real-time FIFO and 90 3C 40 in the
// main one, so a clock byte cannot break up a message.
void DMusStream::putInput(const UCHAR* bytes, ULONG length) {
  if (!isRunning() || !mbCapture || mpAllocatorMXF == nullptr || bytes == nullptr) {
    return;
  }
  UCHAR batch[kBatchBytes];
  ULONG collected = 0;
  KIRQL irql;
  // Serialises writers only; the parser reads without this lock and relies on the FIFO's atomic
  // count.
  KeAcquireSpinLock(&mInputLock, &irql);
  for (ULONG i = 0; i < length; ++i) {
    const UCHAR byte = bytes[i];
    if (byte >= kFirstRealtime) {
      if (mpRealtimeFifo->write(&byte, 1) != 1) {
        DbgPrint("InQueue RealTime overrun\n");
      }
      continue;
    }
    batch[collected++] = byte;
    // Full batches go out at once and the rest after the loop: 100 message bytes are written as 64
    // and 36. Bytes that find no room are lost.
    if (collected == kBatchBytes) {
      if (mpMainFifo->write(batch, collected) < collected) {
        DbgPrint("InQueue overrun\n");
      }
      collected = 0;
    }
  }
  if (collected > 0 && mpMainFifo->write(batch, collected) < collected) {
    DbgPrint("InQueue overrun\n");
  }
  KeReleaseSpinLock(&mInputLock, irql);
  if (mpPort != nullptr && mpServiceGroup != nullptr) {
    mpPort->Notify(mpServiceGroup);
  }
}

void DMusStream::processInput() {
  // One parser pass at a time; a pass that finds another running leaves the bytes to it.
  if (InterlockedCompareExchange(&mParsing, 1, 0) != 0) {
    return;
  }
  mParser.process(*mpMainFifo, *mpRealtimeFifo, *this);
  InterlockedExchange(&mParsing, 0);
}

void DMusStream::resetInput() {
  // Holding the parsing flag keeps processInput out while the FIFOs and the parser state are
  // cleared.
  while (InterlockedCompareExchange(&mParsing, 1, 0) != 0) {
    LARGE_INTEGER interval;
    interval.QuadPart = kParserPollInterval100ns;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
  mpMainFifo->reset();
  mpRealtimeFifo->reset();
  mParser.reset();
  InterlockedExchange(&mParsing, 0);
}

// Returns false when no event could be had or the sink refused it; the parser then keeps the bytes
// and tries again on a later pass.
bool DMusStream::sendEvent(ULONG count, USHORT channelGroup, UCHAR byte0, UCHAR byte1, UCHAR byte2) {
  PDMUS_KERNEL_EVENT event = nullptr;
  const NTSTATUS status = mpAllocatorMXF->GetMessage(&event);
  if (!NT_SUCCESS(status)) {
    DbgPrint("mpAllocatorMXF->GetMessage returned %08X\n", status);
    return false;
  }
  if (event == nullptr) {
    DbgPrint("DMusStream::sendEvent(%d bytes) - no free event\n", count);
    return false;
  }
  REFERENCE_TIME now = 0;
  mpMasterClock->GetTime(&now);
  // The stamp is the time of parsing, not of the byte's arrival.
  event->ullPresTime100ns = now;
  event->cbEvent = static_cast<USHORT>(count);
  event->usChannelGroup = channelGroup;
  event->usFlags = 0;
  event->pNextEvt = nullptr;
  // The pointer shares its storage with abData, so it is cleared before the bytes are filled in;
  // the other order would wipe them.
  event->uData.pbData = nullptr;
  event->uData.abData[0] = byte0;
  event->uData.abData[1] = byte1;
  event->uData.abData[2] = byte2;
  PMXF sink = __atomic_load_n(&mpSinkMXF, __ATOMIC_ACQUIRE);
  const NTSTATUS put = sink->PutMessage(event);
  if (!NT_SUCCESS(put)) {
    DbgPrint("mpSinkMXF->PutMessage returned %08X\n", put);
    mpAllocatorMXF->PutMessage(event);  // a sink that refuses takes nothing
    return false;
  }
  return true;
}
