// The ZV unit's output: the three FIFOs, the kicks that drain them into OUT packets, the control channel and
// the side bytes of the interrupt encoders.
#include <cstring>

#include "engine/PipeRB.h"
#include "engine/UsbEndpoint.h"
#include "engine/ZvUnit.h"
#include "platform/Interlocked.h"
#include "vncore/Threads.h"

// Queues what fits and returns that count, which may be less than length; the caller keeps the
// rest. A full FIFO gives 0 and no kick, as nothing new was queued.
ULONG ZV::queueMidiPort1(const UCHAR* bytes, ULONG length) {
  const ULONG taken = mPort1Fifo.write(bytes, length);
  if (taken != 0) {
    kick();
  }
  return taken;
}

ULONG ZV::queueMidiPort2(const UCHAR* bytes, ULONG length) {
  const ULONG taken = mPort2Fifo.write(bytes, length);
  if (taken != 0) {
    kick();
  }
  return taken;
}

// Ports count from 0 here: 0 is the FIFO of queueMidiPort1, 1 that of queueMidiPort2. Another
// number has no space.
ULONG ZV::outputSpace(ULONG port) const {
  if (port == 0) {
    return mPort1Fifo.freeSpace();
  }
  if (port == 1) {
    return mPort2Fifo.freeSpace();
  }
  return 0;
}

// Writes what fits, kicks a drain to make room and sleeps before the next pass, so the caller must
// be able to block. It gives up after kControlPasses passes or when the unit stops running; bytes
// queued by then stay queued although the answer is a failure.
NTSTATUS ZV::queueControlBytes(const UCHAR* bytes, ULONG length) {
  if (bytes == nullptr || length == 0) {
    return STATUS_SUCCESS;
  }
  if (!isRunning()) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  ULONG sent = 0;
  for (ULONG pass = 0; pass < kControlPasses && sent < length && isRunning(); ++pass) {
    sent += mControlFifo.write(bytes + sent, length - sent);
    kick();
    if (sent < length) {
      threadSleep(kControlPassSleepMs);
    }
  }
  return sent == length ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
}

// Static form for callers that hold the unit as a plain pointer. A null unit counts as sent.
bool ZV::sendControlBytes(void* unit, const UCHAR* bytes, ULONG length) {
  if (unit == nullptr) {
    return true;
  }
  return NT_SUCCESS(static_cast<ZV*>(unit)->queueControlBytes(bytes, length));
}

// mKicks is both lock and request count: whoever moves it from 0 to 1 drains, the others only
// leave their mark.
void ZV::kick() {
  if (mKick == Kick::none) {
    return;
  }
  // The first kicker drains; a kick asked for meanwhile makes it drain once more.
  if (InterlockedIncrement(&mKicks) != 1) {
    return;
  }
  do {
    // Folds the waiting kicks into one more drain: two kicks during a drain make 3, the decrement
    // leaves 2, this sets 1, and after the next drain 0 ends the loop.
    InterlockedExchange(&mKicks, 1);
    drainOnce();
  } while (InterlockedDecrement(&mKicks) != 0);
}

// Gives back a claim that set mKicks to 1 without kick(). Kicks that came meanwhile returned at
// once, so their drain has to happen here.
void ZV::finishDrain() {
  while (InterlockedDecrement(&mKicks) != 0) {
    InterlockedExchange(&mKicks, 1);
    drainOnce();
  }
}

void ZV::drainOnce() {
  switch (mKick) {
    case Kick::dualPort:
      writeDualPortPacket();
      return;
    case Kick::port1:
      writePort1();
      return;
    case Kick::port1Burst:
      writePort1Burst();
      return;
    case Kick::none:
      return;
  }
}

void ZV::discardOutput() {
  UCHAR scratch[256];
  while (mPort1Fifo.read(scratch, sizeof scratch) != 0) {
  }
  while (mPort2Fifo.read(scratch, sizeof scratch) != 0) {
  }
  while (!mBulkControlBytes && mControlFifo.read(scratch, 255) != 0) {
  }
}

// A request returned here is claimed: the caller must send it or call unuse().
PipeRB* ZV::takeWriteRequest() {
  for (PipeRB* rb : mpWriteRequests) {
    if (rb != nullptr && rb->use(0)) {
      return rb;
    }
  }
  // The completion that releases a request kicks again.
  InterlockedExchange(&mWriteStarved, 1);
  return nullptr;
}

// The cap keeps a port's bytes inside its own kPortBytes, so that port 1 never runs into port 2's
// part of the packet.
ULONG ZV::nextMidiBudget() {
  const ULONG budget = mPacketPattern.nextTableEntry();
  return budget < kPortBytes ? budget : kPortBytes;
}

void ZV::writeDualPortPacket() {
  if (!isRunning() || mpOutEndpoint == nullptr || mpOutEndpoint->pipeHandle() == nullptr) {
    discardOutput();
    return;
  }
  // With nothing queued no packet goes out, which ends the chain of completions kicking the next
  // write.
  if (mPort1Fifo.isEmpty() && mPort2Fifo.isEmpty() && mControlFifo.isEmpty()) {
    return;
  }
  PipeRB* rb = takeWriteRequest();
  if (rb == nullptr) {
    return;
  }
  UCHAR* packet = rb->getData();
  // The fill stays wherever a port has fewer bytes than its part; the last byte is left out
  // because the control byte is stored there below.
  std::memset(packet, kFillByte, kDualPortPacketBytes - 1);
  const ULONG each = nextMidiBudget();
  mPort1Fifo.read(packet, each);
  mPort2Fifo.read(packet + kPortBytes, each);
  // One control byte goes into each packet; when the FIFO is empty the last one is repeated.
  UCHAR control = 0;
  if (mControlFifo.read(&control, 1) == 1) {
    mControlByte.store(control, std::memory_order_relaxed);
  }
  packet[kDualPortPacketBytes - 1] = mControlByte.load(std::memory_order_relaxed);
  PIRP irp = rb->prepareWrite(kDualPortPacketBytes, mpOutEndpoint->pipeHandle());
  if (irp == nullptr) {
    rb->unuse();
    return;
  }
  send(*rb, irp, outCompletion);
}

// Returns true only when a packet was sent, which writePort1Burst uses to go on until the FIFO or
// the requests run out.
bool ZV::writePort1() {
  if (!isRunning() || mpOutEndpoint == nullptr || mpOutEndpoint->pipeHandle() == nullptr) {
    discardOutput();
    return false;
  }
  if (mPort1Fifo.isEmpty()) {
    return false;
  }
  PipeRB* rb = takeWriteRequest();
  if (rb == nullptr) {
    return false;
  }
  // The endpoint's packet size comes from the device: the buffer bounds it.
  const ULONG limit = mOutPacketSize < kWriteBytes ? mOutPacketSize : kWriteBytes;
  UCHAR* packet = rb->getData();
  ULONG length = mPort1Fifo.read(packet, limit);
  if (length == 0) {
    rb->unuse();
    return false;
  }
  // Pads to a whole multiple of kPortBytes, but not beyond the buffer.
  while (length % kPortBytes != 0 && length < kWriteBytes) {
    packet[length++] = kFillByte;
  }
  PIRP irp = rb->prepareWrite(length, mpOutEndpoint->pipeHandle());
  if (irp == nullptr) {
    rb->unuse();
    return false;
  }
  send(*rb, irp, outCompletion);
  return true;
}

void ZV::writePort1Burst() {
  while (writePort1()) {
  }
}

NTSTATUS ZV::outCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* rb = static_cast<PipeRB*>(context);
  auto* unit = static_cast<ZV*>(rb->owner());
  const NTSTATUS status = irp->IoStatus.Status;
  const bool going = irp->Cancel == FALSE && status != STATUS_DEVICE_NOT_CONNECTED && status != STATUS_CANCELLED;
  // Other errors still count as going, so one failed transfer does not stop the output.
  if (going) {
    unit->kick();
  }
  rb->unuse();
  // A drain that found both requests taken (this one among them) left bytes behind: kick once it is free, while
  // this request's count still keeps the unit.
  if (going && InterlockedExchange(&unit->mWriteStarved, 0) != 0) {
    unit->kick();
  }
  // Comes last, because the unit may go away once this count is released.
  unit->pendingRelease();
  // Keeps the I/O manager from processing the IRP further, since the request block reuses it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

ULONG ZV::fillIsoOutBytes(UCHAR* packet, ZV* unit) {
  if (packet == nullptr || unit == nullptr) {
    return 1;
  }
  // Port 1 is drained here only while no kick drains it.
  const bool owner = InterlockedCompareExchange(&unit->mKicks, 1, 0) == 0;
  for (const ULONG slot : kSideByteSlots) {
    // The pattern advances for each slot even when this call does not own the drain, so its
    // position does not depend on who drains.
    const bool flagged = unit->mPacketPattern.next() != 0;
    packet[slot] = flagged && owner ? unit->mPort1Fifo.getByte() : kFillByte;
    packet[slot + 1] = kFillByte;
  }
  if (owner) {
    unit->finishDrain();
  }
  return 1;
}

ULONG ZV::fillIsoOutBytesNone(UCHAR*, ZV*) {
  return 0;
}
