// The library's own Unicode character table (Unicode 10.0.0): case mapping and letter classes per code point,
// the same in user and kernel builds. Read-only data; no lock.
#pragma once

#include "platform/WinTypes.h"

namespace Core {

// General categories, numbered as the table stores them; 0 means the table has no entry.
enum UniCategory : ULONG {
  UniNone = 0,
  UniLu,
  UniLl,
  UniLt,
  UniLm,
  UniLo,
  UniMn,
  UniMc,
  UniMe,
  UniNd,
  UniNl,
  UniNo,
  UniPc,
  UniPd,
  UniPs,
  UniPe,
  UniPi,
  UniPf,
  UniPo,
  UniSm,
  UniSc,
  UniSk,
  UniSo,
  UniZs,
  UniZl,
  UniZp,
  UniCc,
  UniCf,
  UniCs,
  UniCo,
};

// One table entry. lower and upper are the simple case mappings, the code point itself when there is none.
struct UniCharInfo {
  ULONG mCodePoint;
  ULONG mLower;
  ULONG mUpper;
  ULONG mCategory;
};
static_assert(sizeof(UniCharInfo) == 16);

// One entry per line of UnicodeData.txt, ascending; a First/Last range is its two end entries only.
extern const UniCharInfo uniCharInfoTable[];
extern const ULONG uniCharInfoCount;

// Measures the prefix in which entry i has code point i and logs it; run once by the module's init.
void uniCharInfoInit();
// Length of that prefix, 0 until uniCharInfoInit has run.
ULONG uniCharInfoLinearCount();

// The entry of the code point, or {codePoint, codePoint, codePoint, UniNone} when the table has none
// (code points inside a range are not found).
UniCharInfo uniCharInfo(ULONG codePoint);
// Uppercase, lowercase or titlecase letter.
bool uniIsCasedLetter(ULONG codePoint);
bool uniIsLower(ULONG codePoint);
// Uppercase or titlecase letter.
bool uniIsUpper(ULONG codePoint);
ULONG uniToLower(ULONG codePoint);
ULONG uniToUpper(ULONG codePoint);

}  // namespace Core
