// Bug checks: a broken kernel rule stops the machine with a message naming the rule, the service that found
// it and its caller, as a driver verifier would.
#pragma once

#include "platform/WinTypes.h"

inline constexpr ULONG INVALID_PROCESS_ATTACH_ATTEMPT = 0x00000005;
inline constexpr ULONG INVALID_PROCESS_DETACH_ATTEMPT = 0x00000006;
inline constexpr ULONG IRQL_NOT_GREATER_OR_EQUAL = 0x00000009;
inline constexpr ULONG IRQL_NOT_LESS_OR_EQUAL = 0x0000000A;
inline constexpr ULONG MAXIMUM_WAIT_OBJECTS_EXCEEDED = 0x0000000C;
inline constexpr ULONG SPIN_LOCK_ALREADY_OWNED = 0x0000000F;
inline constexpr ULONG SPIN_LOCK_NOT_OWNED = 0x00000010;
inline constexpr ULONG THREAD_NOT_MUTEX_OWNER = 0x00000011;
inline constexpr ULONG REFERENCE_BY_POINTER = 0x00000018;
// Parameter 1 is the status raised (STATUS_SEMAPHORE_LIMIT_EXCEEDED): this kernel has no exception handlers.
inline constexpr ULONG KMODE_EXCEPTION_NOT_HANDLED = 0x0000001E;
inline constexpr ULONG NO_MORE_IRP_STACK_LOCATIONS = 0x00000035;
inline constexpr ULONG PAGE_FAULT_IN_NONPAGED_AREA = 0x00000050;
inline constexpr ULONG MULTIPLE_IRP_COMPLETE_REQUESTS = 0x00000044;
inline constexpr ULONG CANCEL_STATE_IN_COMPLETED_IRP = 0x00000048;
inline constexpr ULONG INVALID_KERNEL_HANDLE = 0x00000093;
inline constexpr ULONG SPECIAL_POOL_DETECTED_MEMORY_CORRUPTION = 0x000000C1;
inline constexpr ULONG BAD_POOL_CALLER = 0x000000C2;
inline constexpr ULONG DRIVER_VERIFIER_DETECTED_VIOLATION = 0x000000C4;
inline constexpr ULONG TIMER_OR_DPC_INVALID = 0x000000C7;
inline constexpr ULONG DRIVER_VERIFIER_IOMANAGER_VIOLATION = 0x000000C9;
inline constexpr ULONG DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS = 0x000000CE;
inline constexpr ULONG DRIVER_PAGE_FAULT_IN_FREED_SPECIAL_POOL = 0x000000D5;
inline constexpr ULONG DRIVER_PAGE_FAULT_BEYOND_END_OF_ALLOCATION = 0x000000D6;

// A driver's own bug check.
[[noreturn]] void KeBugCheckEx(ULONG bugCheckCode, ULONG_PTR parameter1, ULONG_PTR parameter2, ULONG_PTR parameter3,
                               ULONG_PTR parameter4);
