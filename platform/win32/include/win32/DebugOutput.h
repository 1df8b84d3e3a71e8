// Debugger output of user mode: both forms write into the machine's log sink.
#pragma once

#include "platform/WinTypes.h"

void OutputDebugStringA(LPCSTR text);
// Converts UTF-16 to UTF-8 before writing; unpaired surrogates become U+FFFD.
void OutputDebugStringW(LPCWSTR text);
