/*
 * Sends one request as an IRP to the top of a device's stack, blocks until it completes, records
 * it and returns its status and information. sendPnp() and sendPower() share send() and differ in
 * how they fill the stack location. takeIds() and takeRelations() turn a successful answer into
 * vectors: they check that it is the start of a pool block, read no further than its size and free
 * it, so an answer may be taken only once.
 */
#include "PnpRequest.h"

#include <algorithm>
#include <cstring>

#include "machine/Event.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "nt/BugCheck.h"
#include "nt/Irql.h"
#include "nt/KernelRules.h"
#include "nt/ObjectManager.h"
#include "nt/PoolRanges.h"
#include "nt/PsThread.h"
#include "nt/RuleBugCheck.h"

namespace pnp::detail {
namespace {

// The most ids one answer may hold.
constexpr std::size_t kMaximumIds = 64;

NTSTATUS onCompleted(PDEVICE_OBJECT, PIRP, PVOID context) {
  static_cast<machine::Event*>(context)->set();
  // Stops completion here, so the IRP stays with send(), which still reads its status and frees
  // it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

template <typename Fill>
Answer send(PnpJournal& journal, PDEVICE_OBJECT physicalDevice, UCHAR major, UCHAR minor, ULONG parameter,
            bool devicePower, Fill fill) {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "pnp::PnpManager", __builtin_return_address(0));
  // The reference keeps the top device through the request, even when REMOVE_DEVICE makes its
  // driver delete it.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(physicalDevice);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  // A stack that handles nothing leaves this status, which takeIds() and takeRelations() read as
  // no answer.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->IoStatus.Information = 0;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  fill(*next);
  machine::Event done(machine::Event::Reset::Manual, false);
  // Called on success, error and cancel alike: the wait below has no deadline and would hang if
  // one outcome were left out.
  IoSetCompletionRoutine(irp, onCompleted, &done, TRUE, TRUE, TRUE);
  const KIRQL irql = KeGetCurrentIrql();
  IoCallDriver(top, irp);
  machine::wait(done, machine::kNoDeadline);
  const Answer answer{irp->IoStatus.Status, irp->IoStatus.Information};
  IoFreeIrp(irp);
  ObDereferenceObject(top);
  // Added after completion, so the record has its final status and needs no done().
  journal.add(PnpRecord{physicalDevice, major, minor, parameter, requestText(major, minor, parameter, devicePower),
                        irql, machine::Thread::current().id(), answer.status});
  return answer;
}

// The pool block of an answer and its size; a bug check when the answer is not pool.
SIZE_T answerBlock(const void* answer, PDEVICE_OBJECT physicalDevice, const char* what) {
  const void* block = nullptr;
  SIZE_T bytes = 0;
  // An address inside a block is refused too, because ExFreePool needs the block's start.
  if (!nt::detail::poolBlockHolding(answer, &block, &bytes) || block != answer) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, std::string("the answer to ") + what + " is not a pool block",
                 "pnp::PnpManager", nullptr, reinterpret_cast<ULONG_PTR>(answer),
                 reinterpret_cast<ULONG_PTR>(physicalDevice));
  }
  return bytes;
}

}  // namespace

Answer sendPnp(PnpJournal& journal, PDEVICE_OBJECT physicalDevice, UCHAR minor, ULONG parameter,
               PDEVICE_CAPABILITIES capabilities) {
  return send(journal, physicalDevice, IRP_MJ_PNP, minor, parameter, false, [&](IO_STACK_LOCATION& location) {
    if (minor == IRP_MN_QUERY_DEVICE_RELATIONS) {
      location.Parameters.QueryDeviceRelations.Type = static_cast<DEVICE_RELATION_TYPE>(parameter);
    } else if (minor == IRP_MN_QUERY_ID) {
      location.Parameters.QueryId.IdType = static_cast<BUS_QUERY_ID_TYPE>(parameter);
    } else if (minor == IRP_MN_QUERY_CAPABILITIES) {
      location.Parameters.DeviceCapabilities.Capabilities = capabilities;
    }
  });
}

Answer sendPower(PnpJournal& journal, PDEVICE_OBJECT physicalDevice, UCHAR minor, POWER_STATE_TYPE type,
                 POWER_STATE state) {
  const bool device = type == DevicePowerState;
  const ULONG parameter = device ? static_cast<ULONG>(state.DeviceState) : static_cast<ULONG>(state.SystemState);
  return send(journal, physicalDevice, IRP_MJ_POWER, minor, parameter, device, [&](IO_STACK_LOCATION& location) {
    location.Parameters.Power.Type = type;
    location.Parameters.Power.State = state;
  });
}

std::vector<std::u16string> takeIds(const Answer& answer, PDEVICE_OBJECT physicalDevice) {
  std::vector<std::u16string> ids;
  if (!NT_SUCCESS(answer.status) || answer.information == 0) {
    return ids;
  }
  const auto* text = reinterpret_cast<const char16_t*>(answer.information);
  const SIZE_T characters = answerBlock(text, physicalDevice, "QUERY_ID") / sizeof(char16_t);
  SIZE_T index = 0;
  // Six characters A, 0, B, C, 0, 0 give "A" and "BC" and stop at the second zero in a row. A
  // block of just A, B, 0 needs no extra terminator: index reaches 3, its end.
  while (index < characters && text[index] != u'\0' && ids.size() < kMaximumIds) {
    const SIZE_T start = index;
    while (index < characters && text[index] != u'\0') {
      ++index;
    }
    if (index == characters) {
      nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "a QUERY_ID answer runs past its pool block", "pnp::PnpManager",
                   nullptr, answer.information, reinterpret_cast<ULONG_PTR>(physicalDevice));
    }
    ids.emplace_back(text + start, index - start);
    ++index;
  }
  ExFreePool(reinterpret_cast<PVOID>(answer.information));
  return ids;
}

std::vector<PDEVICE_OBJECT> takeRelations(const Answer& answer, PDEVICE_OBJECT physicalDevice) {
  std::vector<PDEVICE_OBJECT> objects;
  if (!NT_SUCCESS(answer.status) || answer.information == 0) {
    return objects;
  }
  auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(answer.information);
  const SIZE_T bytes = answerBlock(relations, physicalDevice, "QUERY_DEVICE_RELATIONS");
  // With 8-byte pointers Objects starts at offset 8: a 24-byte block has room for (24 - 8) / 8 = 2
  // objects, and a Count of 3 is a bug check. A block smaller than the offset would wrap the
  // subtraction, hence the 0.
  const SIZE_T room = bytes < offsetof(DEVICE_RELATIONS, Objects)
                          ? 0
                          : (bytes - offsetof(DEVICE_RELATIONS, Objects)) / sizeof(PDEVICE_OBJECT);
  // The size test comes first, so that Count is not read from a block too small to hold it.
  if (bytes < sizeof(ULONG) || relations->Count > room) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "a QUERY_DEVICE_RELATIONS answer counts more than it holds",
                 "pnp::PnpManager", nullptr, answer.information, reinterpret_cast<ULONG_PTR>(physicalDevice));
  }
  objects.assign(relations->Objects, relations->Objects + relations->Count);
  ExFreePool(relations);
  return objects;
}

}  // namespace pnp::detail
