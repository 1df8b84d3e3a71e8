// The asynchronous vendor port of the Spanholt families: one client file hands its shared block (AsyncPort_SM)
// once, queues write blocks and read requests in its two rings, and wakes the port with a trigger when a ring
// becomes non-empty. The port keeps the block locked and mapped while open and moves ready blocks through two
// write and two read request blocks (PipeRB) from its DPCs and completion routines.
//
// Every word of the shared block is client-writable. The port keeps its own ring indices and open state and only
// mirrors them into the block; it reads a block's length once and refuses one above 8192 bytes; it takes a ready
// block with a compare-and-swap of its state; one pass over a ring runs at a time (a pass asked for meanwhile
// runs right after). The I/O counter (1 for the open port, 1 per queued or running pass and per transfer in
// flight) keeps the mapping until nothing can touch it.
//
// open, close, triggers and stops run at PASSIVE_LEVEL under the device's dispatch lock; passes and completions
// at DISPATCH_LEVEL.
#pragma once

#include "nt/DeviceObject.h"
#include "nt/FileObject.h"
#include "nt/KeDpc.h"
#include "nt/KeEvent.h"
#include "nt/Mdl.h"
#include "platform/WinTypes.h"
#include "records/AsyncPortShared.h"

class PipeRB;
class UsbConfiguration;
class UsbEndpoint;
class UsbInterface;

class AsyncPort {
 public:
  static constexpr UCHAR kInterfaceNumber = 4;
  static constexpr USHORT kBlockBytes = 8192;
  static constexpr ULONG kTransferBlocks = 2;
  static constexpr LONG kStopWaitMs = 1000;
  static constexpr LONG kCancelRoundMs = 100;

  AsyncPort();
  // Stops the port and destroys the request blocks (term).
  ~AsyncPort();
  AsyncPort(const AsyncPort&) = delete;
  AsyncPort& operator=(const AsyncPort&) = delete;

  // Binds interface 4 of configuration and its pipes on a Spanholt device; a closed port only.
  void setup(bool spanholt, UsbConfiguration* configuration);
  // Keeps the lower device and creates the request blocks that do not exist yet.
  void allocateRBs(CCHAR stackSize, UCHAR highSpeed, PDEVICE_OBJECT lowerDevice);
  // In the client's thread: opens the port for file; the answer is in record.mStatus (STATUS_INVALID_DEVICE_STATE
  // while transfers of the last client's port still run).
  void ioctlOpen(cAsyncPortConnectData* record, PFILE_OBJECT file);
  // 0, or STATUS_INVALID_PARAMETER when file does not own the port.
  ULONG ioctlClose(PFILE_OBJECT file);
  // 0, or STATUS_INVALID_DEVICE_STATE when file does not own an open port.
  NTSTATUS onTriggerOut(PFILE_OBJECT file);
  NTSTATUS onTriggerIn(PFILE_OBJECT file);
  // The close of any file: the owner's close stops the port.
  void onDriverFileClosed(PFILE_OBJECT file);
  // Closes the port with notify state 2 (selector 1) or 1 (selector 0); 0xC0000182 above PASSIVE_LEVEL, with
  // nothing changed. Waits at most 1000 ms for the transfers; those still running keep the block locked until
  // they end (a later open or term releases it).
  NTSTATUS stopRead(UCHAR selector);
  // Stops the port and forgets interface and pipes.
  void clearEndpoints();
  // Stops the port, waits for every transfer still in flight, releases the block and destroys the request blocks.
  void term();

  bool isOpen() const;
  PFILE_OBJECT owner() const { return mpPluginFileObject; }
  // True when both write and both read request blocks exist.
  bool hasRequestBlocks() const;
  // The bound interface 4; null while unbound.
  const UsbInterface* boundInterface() const { return mpInterface; }

 private:
  enum class State : LONG { closed, open, closing };
  enum class Direction { out, in };

  struct Ring {
    KDPC mDpc;
    PipeRB* mpBlocks[kTransferBlocks];
    ULONG mRequested[kTransferBlocks];  // the length each request block carries
    ULONG mDriverIndex;                 // the next ring block this ring takes, 0..127
    volatile LONG mPasses;              // passes asked for; the one that takes it from 0 runs them
    volatile LONG mStarved;             // a pass found a ready block but no free request block
  };

  static VOID dpcRoutine(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2);
  static NTSTATUS outAsyncCompletionRoutine(PDEVICE_OBJECT device, PIRP irp, PVOID context);
  static NTSTATUS inAsyncCompletionRoutine(PDEVICE_OBJECT device, PIRP irp, PVOID context);

  Ring& ring(Direction direction) { return direction == Direction::out ? mOut : mIn; }
  AsyncRing& sharedRing(Direction direction) const;
  volatile LONG* sharedWord(Direction direction, bool pending) const;
  NTSTATUS trigger(Direction direction, PFILE_OBJECT file, const char* refusedLog);
  // Runs passes over the ring until none is asked for; owns one I/O reference and drops it.
  void runPasses(Direction direction);
  // One pass: sends ready blocks while a request block is free.
  void pass(Direction direction);
  // Sends ring block index; false ends the pass (the block stays as it was).
  bool sendBlock(Direction direction, ULONG index);
  // Gives the block its final state and wakes the client.
  void finishBlock(AsyncBlock& block, ULONG code);
  void advance(Direction direction);
  void complete(Direction direction, PIRP irp, PipeRB* rb);
  // The slot of rb in the ring's request blocks.
  ULONG slotOf(const Ring& ring, const PipeRB* rb) const;

  // Locks and maps the client block at address and references its event; clears both rings.
  NTSTATUS lockSharedMemory(ULONG_PTR address);
  void freeSharedMemory();
  void cancelTransfers();
  // At PASSIVE_LEVEL: waits until the I/O counter is 0, cancelling again every round, at most limitMs (negative:
  // without limit). The last wait's status.
  NTSTATUS waitForTransfers(LONG limitMs);
  void ioReference();
  // The last release sets mcIOZeroEvent; an input completion names the port in its log line.
  void ioRelease(bool inCompletion = false);
  State state() const;
  void setState(State state);
  void destroyBlocks();

  Ring mIn;
  Ring mOut;
  UsbInterface* mpInterface;
  UsbEndpoint* mpInPipe;
  UsbEndpoint* mpOutPipe;
  PFILE_OBJECT mpPluginFileObject;
  AsyncPort_SM* mpSharedMemory;
  PMDL mpSharedMemoryMDL;
  PKEVENT mpEvent;
  PDEVICE_OBJECT mpLowerDevice;
  KEVENT mcIOZeroEvent;
  volatile LONG mIoCount;
  volatile LONG mState;
};
