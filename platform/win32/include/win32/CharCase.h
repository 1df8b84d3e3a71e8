// Lower-casing text as the Western code page does: ASCII letters and the Latin-1 capitals (U+00C0 to U+00DE but
// U+00D7) become their small letters; every other character stays.
#pragma once

#include "platform/WinTypes.h"

// Lowers the NUL-terminated text in place and returns it; a value below 0x10000 is one character (in the low word),
// returned lowered.
LPSTR CharLowerA(LPSTR lpsz);
// Lowers cchLength characters in place; returns that count.
DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength);
