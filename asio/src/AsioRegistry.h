// The driver's settings below HKEY_LOCAL_MACHINE: numbers as REG_DWORD of 4 bytes, texts as REG_BINARY holding the
// characters and their NUL (at most kMaxTextBytes). Every failure is reported by a false result only.
#pragma once

#include <cstdint>

#include "objects/VLString.h"

class AsioRegistry {
 public:
  static constexpr uint32_t kMaxTextBytes = 2048;

  // path: below HKEY_LOCAL_MACHINE, without a leading backslash.
  explicit AsioRegistry(const char* path);
  virtual ~AsioRegistry() = default;

  // A registry on path\name, owned by the caller; null when it cannot be allocated.
  AsioRegistry* subKey(const char* name) const;
  // Opens HKEY_LOCAL_MACHINE\path, creating it when it does not open; true when either worked.
  static bool ensureKey(const char* path);

  const VLString& path() const { return mPath; }

  // out := the stored REG_DWORD of 4 bytes; otherwise out := defaultValue and false.
  bool readDWORD(const char* name, uint32_t& out, uint32_t defaultValue) const;
  // out := the stored REG_BINARY text, cut at its first NUL and never read beyond kMaxTextBytes. Without a path
  // out := defaultText; when the key or the value cannot be read, out is left as it was.
  bool readString(const char* name, VLString& out, const char* defaultText) const;
  // Both create the key when it does not exist.
  bool writeDWORD(const char* name, uint32_t value) const;
  bool writeString(const char* name, const VLString& text) const;

 private:
  VLString mPath;
};
