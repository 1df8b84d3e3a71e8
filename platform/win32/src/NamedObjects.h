// Internal: creating an object in the calling process, by name through the machine's namespace.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "HandleLookup.h"
#include "machine/ObjectNames.h"
#include "win32/Errors.h"

namespace win32 {

inline constexpr std::size_t kMaximumNameLength = 260;

// A name from a caller: absent (null or empty), too long, or its text in UTF-16 (narrow names read as Latin-1).
struct ObjectName {
  enum class Kind { Absent, TooLong, Present } kind;
  std::u16string text;
};

template <class Char>
ObjectName readObjectName(const Char* name) {
  if (name == nullptr || *name == 0) {
    return {ObjectName::Kind::Absent, {}};
  }
  std::u16string text;
  for (const Char* at = name; *at != 0; ++at) {
    if (text.size() == kMaximumNameLength) {
      return {ObjectName::Kind::TooLong, {}};
    }
    text += static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(*at));
  }
  return {ObjectName::Kind::Present, std::move(text)};
}

// A handle to a new T from make(), or, for a name that a live T holds, to that T (ERROR_ALREADY_EXISTS).
template <class T>
HANDLE createObject(const ObjectName& name, const std::function<std::shared_ptr<T>()>& make) {
  if (name.kind == ObjectName::Kind::TooLong) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  if (name.kind == ObjectName::Kind::Absent) {
    HANDLE handle = insertHandle(make());
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  const machine::ObjectNames::Found found = machine::ObjectNames::instance().findOrCreate(name.text, make);
  if (!std::dynamic_pointer_cast<T>(found.object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HANDLE handle = insertHandle(found.object);
  SetLastError(found.created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

}  // namespace win32
