// Private profile (INI) files over real files.
//
// A file name without a folder is looked up in the profile folder (the machine's Windows folder); other names are
// paths, with '\' read as '/'. Section and key names match without regard to ASCII case and with surrounding white
// space ignored; lines starting with ';' are comments. Reads accept "\n" and "\r\n"; writes keep every other line of
// the file as it was and end new lines with "\r\n".
#pragma once

#include "platform/WinTypes.h"

// Copies the section's lines ("key=value", or the line itself when it has no '='), each NUL-terminated, and a
// final NUL. Returns the characters copied without the final NUL; nSize - 2 when the buffer was too small (the
// list is then cut and ends with two NULs). A missing file or section gives an empty list.
DWORD GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);

// Copies the key's value (one pair of enclosing quotes removed) or lpDefault (null reads as "", trailing blanks
// dropped), cut to nSize - 1 characters; returns the characters copied. A null lpAppName lists the section names,
// a null lpKeyName the section's key names, as NUL-terminated entries with a final NUL (returning nSize - 2 when
// cut).
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName);

// The key's value as a signed decimal number (stopping at the first non-digit); nDefault when the key is missing or
// its value empty.
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);

// Sets key=value in the section, adding the section at the end of the file and the key at the end of the section
// when missing, and creating the file. A null lpString deletes the key, a null lpKeyName the whole section.
// FALSE for a null section or file name, or when the file cannot be written.
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName);

// Replaces the section's lines with the NUL-separated lines of lpString (ended by an empty one), adding the section
// when missing; "" leaves it without keys, null deletes it. FALSE for a null section or file name, or when the file
// cannot be written.
BOOL WritePrivateProfileSectionA(LPCSTR lpAppName, LPCSTR lpString, LPCSTR lpFileName);
