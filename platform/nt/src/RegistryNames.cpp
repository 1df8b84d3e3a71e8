/*
 * Turns caller-supplied names into owned strings and registry results into NTSTATUS values,
 * rejecting malformed names with an empty optional.
 */
#include "RegistryNames.h"

namespace nt::detail {

std::optional<std::u16string> readCountedName(PCUNICODE_STRING name) {
  if (name == nullptr || name->Length % sizeof(WCHAR) != 0 || name->Length > name->MaximumLength ||
      (name->Buffer == nullptr && name->Length > 0)) {
    return std::nullopt;
  }
  return std::u16string(name->Buffer, name->Length / sizeof(WCHAR));
}

std::optional<std::u16string> readTerminatedName(PCWSTR text) {
  if (text == nullptr) {
    return std::nullopt;
  }
  // The bound is inclusive, so 32766 units followed by a terminator still pass; nothing past that
  // index is read.
  for (std::size_t units = 0; units <= kLongestName; ++units) {
    if (text[units] == 0) {
      return std::u16string(text, units);
    }
  }
  return std::nullopt;
}

// "\A\B" passes; "\", "A", "\A\" and "\A\\B" do not.
bool isWellFormedPath(std::u16string_view path) {
  if (path.size() < 2 || path.front() != u'\\' || path.back() == u'\\') {
    return false;
  }
  return path.find(u"\\\\") == std::u16string_view::npos;
}

NTSTATUS statusOf(machine::RegistryStatus status) {
  switch (status) {
    case machine::RegistryStatus::ok:
      return STATUS_SUCCESS;
    case machine::RegistryStatus::notFound:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case machine::RegistryStatus::keyDeleted:
      return STATUS_KEY_DELETED;
    case machine::RegistryStatus::hasSubkeys:
    case machine::RegistryStatus::badPath:
      return STATUS_CANNOT_DELETE;
  }
  // Reached only by a value outside the listed enumerators. With no default label, compilers can
  // point out an enumerator added later.
  return STATUS_UNSUCCESSFUL;
}

}  // namespace nt::detail
