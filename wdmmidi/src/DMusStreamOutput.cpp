// The render path: events queued from PutMessage, written to tarvusb while its MIDI-out buffer has room.
#include "nt/DbgPrint.h"
#include "records/MidiRegistrationRecord.h"
#include "wdmmidi/DMusStream.h"
#include "wdmmidi/USBMidiAdapter.h"

namespace {

// The bytes of a message event: inline when they fit in the pointer's place, else in its buffer.
const BYTE* eventBytes(const DMUS_KERNEL_EVENT& event) {
  return event.cbEvent <= sizeof(event.uData.abData) ? event.uData.abData : event.uData.pbData;
}

}  // namespace

void DMusStream::put(PDMUS_KERNEL_EVENT event) {
  // Iterative: a package's events take its place in the chain, however deeply packages nest.
  while (event != nullptr) {
    PDMUS_KERNEL_EVENT next = event->pNextEvt;
    if ((event->usFlags & DMUS_KEF_PACKAGE_EVENT) == 0) {
      mOut.append(event);
      event = next;
      continue;
    }
    DbgPrint("DMusStream::put - PackageEvent\n");
    PDMUS_KERNEL_EVENT content = event->uData.pPackageEvt;
    event->uData.pPackageEvt = nullptr;
    if (next != nullptr) {
      DbgPrint("DMusStream::put - FIXME PackageEvent with pDMKEvt->pNextEvt \n");
    }
    event->pNextEvt = nullptr;
    mpAllocatorMXF->PutMessage(event);
    if (content == nullptr) {
      event = next;
      continue;
    }
    PDMUS_KERNEL_EVENT last = content;
    while (last->pNextEvt != nullptr) {
      last = last->pNextEvt;
    }
    last->pNextEvt = next;
    event = content;
  }
}

void DMusStream::processOutputEvents() {
  for (;;) {
    if (!isRunning()) {
      DbgPrint("DMusStream::processOutputEvents : KSSTATE_RUN != mKSSTATE\n");
      return;
    }
    if (mOut.isTerminating()) {
      DbgPrint("DMusStream::processOutputEvents mOut.mbIsInTerminate\n");
      return;
    }
    if (!mOut.tryLock()) {
      return;  // the running pass sees the queue again before it lets go
    }
    const bool waiting = writeWhileRoom();
    const bool timerArmed = waiting && !mOut.isTerminating();
    if (timerArmed) {
      mOut.setTimer(kRetryMilliseconds);
    }
    if (!mOut.unlock()) {
      DbgPrint("DMusStream::processOutputEvents InterlockedCompareExchange returned unexpected result\n");
    }
    // An event appended while the lock was held found it taken: pick it up now, or the timer will.
    if (timerArmed || !mOut.hasQueued()) {
      return;
    }
  }
}

bool DMusStream::writeWhileRoom() {
  LONG room = getOutputSpace();
  while (room >= static_cast<LONG>(kMinimumOutputSpace)) {
    const bool partial = mOut.mpPartial != nullptr;
    PDMUS_KERNEL_EVENT event = mOut.get();
    if (event == nullptr || mOut.isTerminating()) {
      if (event != nullptr) {
        mOut.mpPartial = event;  // back where it was; term gives it to the allocator
      }
      break;
    }
    if ((event->usFlags & DMUS_KEF_PACKAGE_EVENT) != 0) {
      DbgPrint("DMusStream::processOutputEvents - ERROR found PACKAGE_EVT(pEvent)\n");
    }
    const ULONG sent = partial ? mOut.mPartialSent : 0;
    const ULONG remaining = event->cbEvent - sent;
    const LONG written = writeOutput(eventBytes(*event) + sent, remaining);
    if (written < static_cast<LONG>(remaining)) {
      DbgPrint("DMusStream::processOutputEvents ERROR message %d bytes written:%d\n", event->cbEvent, written);
      mOut.mPartialSent = sent + (written > 0 ? static_cast<ULONG>(written) : 0);
      mOut.mpPartial = event;
      break;
    }
    mOut.mPartialSent = 0;
    event->pNextEvt = nullptr;
    mpAllocatorMXF->PutMessage(event);
    room = getOutputSpace();
  }
  // A message written in part waits as well: its rest must not hang on the next PutMessage.
  return (mOut.mpPartial != nullptr || mOut.hasQueued()) && !mOut.isTerminating();
}

LONG DMusStream::getOutputSpace() {
  return static_cast<LONG>(mpAdapter->callUSBDriver(kMidiOpFreeSpace, mPortIndex, nullptr));
}

LONG DMusStream::writeOutput(const BYTE* bytes, ULONG count) {
  const ULONG operation = mPortIndex == 0 ? kMidiOpWritePort1 : kMidiOpWritePort2;
  const ULONG written = mpAdapter->writeOutput(operation, bytes, count);
  return written > count ? static_cast<LONG>(count) : static_cast<LONG>(written);
}

void DMusStream::dpcRoutine(PKDPC, PVOID context, PVOID, PVOID) {
  static_cast<DMusStream*>(context)->processOutputEvents();
}
