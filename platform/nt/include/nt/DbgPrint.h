// The kernel debugger print: formats and writes into the machine's log sink (machine/LogSink.h), at any IRQL.
//
// printf conventions with the kernel's sizes and forms: l is 32 bits (LONG, ULONG), ll and I64 are 64 bits,
// I is pointer-sized; %ws, %ls and %S take a terminated WCHAR text, %wZ a UNICODE_STRING*, %Z an ANSI_STRING*,
// %wc and %C a WCHAR; %p prints all hex digits of the pointer; %n writes nothing. The text is not cut.
#pragma once

#include "platform/WinTypes.h"

// Returns STATUS_SUCCESS.
ULONG DbgPrint(LPCSTR format, ...);
