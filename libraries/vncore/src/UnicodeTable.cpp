/*
 * Looks up case mappings and categories of code points in a sorted table. uniCharInfoInit measures
 * the leading part of the table where index and code point agree, and later lookups index that
 * part directly and use a binary search for the rest. Before it has run the count is 0, so lookups
 * still work but take the search.
 */
#include "vncore/UnicodeTable.h"

#include "vncore/Sort.h"
#include "vncore/Trace.h"

namespace Core {

namespace {

ULONG gLinearCount = 0;

LONG_PTR compareCodePoint(const void* key, const void* element) {
  const ULONG codePoint = *static_cast<const ULONG*>(key);
  const ULONG entry = static_cast<const UniCharInfo*>(element)->mCodePoint;
  if (codePoint < entry) {
    return -1;
  }
  return codePoint > entry ? 1 : 0;
}

UniCharInfo searchTable(ULONG codePoint) {
  const void* found =
      bsearch(&codePoint, uniCharInfoTable, uniCharInfoCount, sizeof(UniCharInfo), compareCodePoint, nullptr);
  if (found == nullptr) {
    // A code point without an entry is its own lower and upper case, so case conversion returns it
    // unchanged.
    return {codePoint, codePoint, codePoint, UniNone};
  }
  return *static_cast<const UniCharInfo*>(found);
}

}  // namespace

void uniCharInfoInit() {
  ULONG linear = 0;
  // Entries for 0, 1, 2, 5 give a count of 3: index 3 holds 5, so 5 has to be searched for.
  while (linear < uniCharInfoCount && uniCharInfoTable[linear].mCodePoint == linear) {
    ++linear;
  }
  gLinearCount = linear;
  debugPrint("_UniCharInfo_LinearCount:%d\n", static_cast<int>(linear));
}

ULONG uniCharInfoLinearCount() {
  return gLinearCount;
}

UniCharInfo uniCharInfo(ULONG codePoint) {
  if (codePoint < gLinearCount) {
    return uniCharInfoTable[codePoint];
  }
  return searchTable(codePoint);
}

bool uniIsCasedLetter(ULONG codePoint) {
  const ULONG category = uniCharInfo(codePoint).mCategory;
  return category == UniLu || category == UniLl || category == UniLt;
}

bool uniIsLower(ULONG codePoint) {
  return uniCharInfo(codePoint).mCategory == UniLl;
}

// Titlecase letters count as upper case here, though uniToUpper may still map them to another code
// point.
bool uniIsUpper(ULONG codePoint) {
  const ULONG category = uniCharInfo(codePoint).mCategory;
  return category == UniLu || category == UniLt;
}

ULONG uniToLower(ULONG codePoint) {
  return uniCharInfo(codePoint).mLower;
}

ULONG uniToUpper(ULONG codePoint) {
  return uniCharInfo(codePoint).mUpper;
}

}  // namespace Core
