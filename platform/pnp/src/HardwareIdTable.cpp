/*
 * Maps hardware ids to service names, comparing ids without regard to ASCII letter case, and picks
 * a device's service from its ids.
 */
#include "pnp/HardwareIdTable.h"

#include <algorithm>

namespace pnp {
namespace {

char16_t folded(char16_t character) {
  return character >= u'a' && character <= u'z' ? static_cast<char16_t>(character - u'a' + u'A') : character;
}

bool sameId(std::u16string_view left, std::u16string_view right) {
  return std::ranges::equal(left, right, [](char16_t a, char16_t b) { return folded(a) == folded(b); });
}

}  // namespace

void HardwareIdTable::bind(std::u16string_view id, std::string_view service) {
  // Drops an earlier binding of the same id first, so the newest binding wins and an id occurs
  // once.
  std::erase_if(mBindings, [id](const Binding& binding) { return sameId(binding.id, id); });
  mBindings.push_back(Binding{std::u16string(id), std::string(service)});
}

std::optional<std::string> HardwareIdTable::serviceFor(const std::vector<std::u16string>& hardwareIds,
                                                       const std::vector<std::u16string>& compatibleIds) const {
  // The device's ids set the priority, not the order of binding: each hardware id in turn, then
  // the compatible ids.
  for (const auto* ids : {&hardwareIds, &compatibleIds}) {
    for (const std::u16string& id : *ids) {
      const auto found =
          std::ranges::find_if(mBindings, [&id](const Binding& binding) { return sameId(binding.id, id); });
      if (found != mBindings.end()) {
        return found->service;
      }
    }
  }
  return std::nullopt;
}

}  // namespace pnp
