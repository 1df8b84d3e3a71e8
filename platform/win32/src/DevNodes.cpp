/*
 * Turns an interface path into a device instance path and hands out a number for it from a table
 * that lasts as long as the process, so that the same device keeps its number.
 */
#include "DevNodes.h"

#include <map>
#include <mutex>
#include <string>

namespace win32 {

DWORD devNodeOfInterface(std::u16string_view interfacePath) {
  constexpr std::u16string_view kNtPrefix = u"\\??\\";
  if (interfacePath.substr(0, kNtPrefix.size()) == kNtPrefix) {
    interfacePath.remove_prefix(kNtPrefix.size());
  }
  // Cuts off the last '#' and the class GUID behind it. Without a '#', rfind gives npos and the
  // minimum keeps the whole path.
  interfacePath = interfacePath.substr(0, std::min(interfacePath.rfind(u'#'), interfacePath.size()));
  std::u16string instance;
  for (const char16_t c : interfacePath) {
    instance += c == u'#' ? u'\\' : (c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c);
  }
  static std::mutex lock;
  static std::map<std::u16string, DWORD> nodes;
  std::lock_guard guard(lock);
  // The size is read before the insertion, so the first path gets 1; a known path keeps its old
  // number and the new one is dropped.
  return nodes.try_emplace(instance, static_cast<DWORD>(nodes.size() + 1)).first->second;
}

}  // namespace win32
