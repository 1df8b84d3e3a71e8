// Small registry helpers of the registration: every path is relative to a root key and at most kMaxKeyPath
// characters; a longer one counts as a failure.
#pragma once

#include "win32/Registry.h"

inline constexpr size_t kMaxKeyPath = 360;

// 1 when root\path opens, 0 when it does not, -1 without a path.
int keyExists(HKEY root, const char* path);
// 0 when root\parent\name exists or was created (with the parent when it is missing), else -1.
int createSubKey(HKEY root, const char* parent, const char* name);
// REG_SZ value (null name: the default value) of root\path; 0 or -1.
int writeStringValue(HKEY root, const char* path, const char* name, const char* text);
// 0 when the REG_SZ value exists and fits in size bytes with its NUL, else -1 (the buffer then holds "").
int readStringValue(HKEY root, const char* path, const char* name, char* buffer, DWORD size);
// Deletes root\parent\name and all keys below it, deepest first; 0 when at least one key was deleted, else -1.
int deleteRegistryKeyTree(HKEY root, const char* parent, const char* name);
