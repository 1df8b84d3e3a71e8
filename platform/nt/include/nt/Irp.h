// I/O request packets. An IRP carries one request down a stack of device objects, one stack location per driver,
// and back up through the completion routines that the drivers set, from the lowest to the highest.
//
// The I/O manager checks the rules of IRPs as a driver verifier would, each a bug check naming the rule: an IRP
// completed twice, completed with STATUS_PENDING or with a cancel routine still set, freed or reused while a driver
// holds it, sent beyond its last stack location, an IRP of IoAllocateIrp that completes to its end (its completion
// routine must return STATUS_MORE_PROCESSING_REQUIRED), and a dispatch, completion or cancel routine that returns at
// another IRQL or with other spin locks held than it was called with.
//
// Dispatch routines run in the driver scope of the driver that owns the device object (nt/DriverContext.h), at the
// IRQL of the caller of IoCallDriver. Completion routines run in the scope of the driver that set them, at the IRQL
// of the caller of IoCompleteRequest (DISPATCH_LEVEL when a DPC completes), in its thread.
#pragma once

#include "nt/Irql.h"
#include "nt/KeEvent.h"
#include "nt/Mdl.h"
#include "nt/NtStatus.h"
#include "nt/Pnp.h"
#include "nt/Power.h"
#include "nt/ProcessorMode.h"
#include "nt/PsThread.h"
#include "platform/Layout.h"
#include "platform/WinTypes.h"

using CCHAR = CHAR;

struct DEVICE_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
struct FILE_OBJECT;
using PFILE_OBJECT = FILE_OBJECT*;

struct IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
// Called with the cancel spin lock held (nt/IrpCancel.h); it releases the lock with Irp->CancelIrql.
using PDRIVER_CANCEL = VOID (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// Control bits of a stack location.
inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;
inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  // The lengths and the code are pointer-aligned, so that Others.Argument1 (the URB of a USB request) shares its
  // place with OutputBufferLength and IoControlCode stays readable beside it.
  union {
    struct {
      ULONG OutputBufferLength;
      alignas(PVOID) ULONG InputBufferLength;
      alignas(PVOID) ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
    struct {
      DEVICE_RELATION_TYPE Type;
    } QueryDeviceRelations;
    struct {
      const GUID* InterfaceType;
      USHORT Size;
      USHORT Version;
      PINTERFACE Interface;
      PVOID InterfaceSpecificData;
    } QueryInterface;
    struct {
      PDEVICE_CAPABILITIES Capabilities;
    } DeviceCapabilities;
    struct {
      BUS_QUERY_ID_TYPE IdType;
    } QueryId;
    struct {
      DEVICE_TEXT_TYPE DeviceTextType;
      alignas(PVOID) LCID LocaleId;
    } QueryDeviceText;
    struct {
      ULONG SystemContext;
      alignas(PVOID) POWER_STATE_TYPE Type;
      alignas(PVOID) POWER_STATE State;
    } Power;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

LAYOUT_OFFSET(IO_STACK_LOCATION, Parameters.DeviceIoControl.InputBufferLength, layout::byWidth(8, 16));
LAYOUT_OFFSET(IO_STACK_LOCATION, Parameters.DeviceIoControl.IoControlCode, layout::byWidth(12, 24));
LAYOUT_OFFSET(IO_STACK_LOCATION, Parameters.DeviceIoControl.Type3InputBuffer, layout::byWidth(16, 32));
LAYOUT_OFFSET(IO_STACK_LOCATION, Parameters.Others.Argument1, layout::byWidth(4, 8));
LAYOUT_OFFSET(IO_STACK_LOCATION, Parameters.Others.Argument4, layout::byWidth(16, 32));

// IRP flags of the buffered method: the I/O manager owns the system buffer and copies it back on success.
inline constexpr ULONG IRP_BUFFERED_IO = 0x00000010;
inline constexpr ULONG IRP_DEALLOCATE_BUFFER = 0x00000020;
inline constexpr ULONG IRP_INPUT_OPERATION = 0x00000040;

inline constexpr CSHORT IO_TYPE_IRP = 6;

// The priority boost of IoCompleteRequest; accepted and without effect on this machine.
inline constexpr CCHAR IO_NO_INCREMENT = 0;

// The stack locations follow the IRP in its block; location n (1 .. StackCount) is the n-th of them, and a request
// travels from the highest to the lowest. CurrentLocation is StackCount + 1 while no driver holds the IRP.
// Irp->Cancel: set by the cancel path while completion routines and drivers read it on other processors, so each
// access is one atomic access of the byte.
struct IrpCancelFlag {
  BOOLEAN mValue;

  operator BOOLEAN() const { return __atomic_load_n(&mValue, __ATOMIC_ACQUIRE); }
  IrpCancelFlag& operator=(BOOLEAN value) {
    __atomic_store_n(&mValue, value, __ATOMIC_RELEASE);
    return *this;
  }
};
LAYOUT_SIZE(IrpCancelFlag, 1);

struct IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    IRP* MasterIrp;
    PVOID SystemBuffer;
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CHAR StackCount;
  CHAR CurrentLocation;
  IrpCancelFlag Cancel;
  KIRQL CancelIrql;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  PDRIVER_CANCEL CancelRoutine;  // changed through IoSetCancelRoutine only
  PVOID UserBuffer;
  struct {
    struct {
      PVOID DriverContext[4];  // the driver's own while it holds the IRP
      PETHREAD Thread;         // the thread that issued the request
      PIO_STACK_LOCATION CurrentStackLocation;
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
  } Tail;
};

// At IRQL <= DISPATCH_LEVEL. A driver's IRP with StackSize locations (1 .. 127; otherwise null), from non-paged pool
// counted against the calling driver; null when pool runs out. ChargeQuota is not modelled.
PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
// At IRQL <= DISPATCH_LEVEL. Frees an IRP of IoAllocateIrp while no driver holds it: before it is sent, or once a
// completion routine of its originator has returned it (also from inside that routine).
VOID IoFreeIrp(PIRP Irp);
// Makes an IRP of IoAllocateIrp as new, with IoStatus.Status = Status, under the same rules as IoFreeIrp.
VOID IoReuseIrp(PIRP Irp, NTSTATUS Status);

PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp);
// The location of the driver the IRP is sent to next; bug check NO_MORE_IRP_STACK_LOCATIONS when there is none.
PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp);
// The next location becomes a copy of the current one without its completion routine.
VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp);
// The next driver receives the current location as it is.
VOID IoSkipCurrentIrpStackLocation(PIRP Irp);

// Sets the completion routine of the next location, run in the calling driver's scope when the lower driver
// completes the IRP with success, with an error, or when the IRP was cancelled, as chosen.
VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context, BOOLEAN InvokeOnSuccess,
                            BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel);
// The same, run in the scope of the driver of DeviceObject; always STATUS_SUCCESS.
NTSTATUS IoSetCompletionRoutineEx(PDEVICE_OBJECT DeviceObject, PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine,
                                  PVOID Context, BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError,
                                  BOOLEAN InvokeOnCancel);

// At IRQL <= DISPATCH_LEVEL: moves to the next location, records DeviceObject in it and calls the dispatch routine
// of the location's major function; returns what that routine returns.
NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// At IRQL <= DISPATCH_LEVEL: completes the current location with IoStatus and runs the completion routines above
// it; a routine that returns STATUS_MORE_PROCESSING_REQUIRED stops the completion there and keeps the IRP.
VOID IoCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
// Marks the current location pending; the completion passes PendingReturned up to the routine above. A dispatch
// routine that marks the IRP must return STATUS_PENDING, one that returns STATUS_PENDING must mark it (unless it
// returns the STATUS_PENDING of the driver below), and a completion routine that sees PendingReturned must mark it
// again; else bug check DRIVER_VERIFIER_IOMANAGER_VIOLATION.
VOID IoMarkIrpPending(PIRP Irp);
