// UTF-16 text converted to the 8-bit code page.
#pragma once

#include "nt/RtlString.h"
#include "platform/WinTypes.h"

// The counted UTF-16 text converted to the 8-bit code page in a new zero-filled buffer of the text's bytes plus a
// terminator (an odd last byte is no character and is dropped). The result is always terminated; a conversion that
// needs more room than that keeps the whole characters that fit. Both sizes receive the buffer's size, or 0 when the
// result is null: for a null text, no pool, or a conversion that fails. size32 may be null. Below DISPATCH_LEVEL;
// the caller frees the text with ExFreePool.
CHAR* keWideToAnsi(PCUNICODE_STRING text, USHORT* size16, ULONG* size32);
