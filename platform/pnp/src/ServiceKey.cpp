/*
 * Stores and reads back the registry values that describe a kernel driver service. Both directions
 * build their key with serviceKeyPath, so a path stored by installService is found again by
 * serviceImagePath under the same name.
 */
#include "pnp/ServiceKey.h"

#include <cstring>

#include "machine/Fatal.h"
#include "machine/Registry.h"

namespace pnp {

std::u16string serviceKeyPath(std::string_view service) {
  // Each char is widened on its own with no code page conversion, so service has to be plain
  // ASCII.
  return u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\" + std::u16string(service.begin(), service.end());
}

void installService(std::string_view service, std::string_view imagePath, ULONG startType) {
  const auto key = machine::Registry::instance().create(serviceKeyPath(service), true);
  if (!key) {
    machine::fatal("pnp::installService: no service key for " + std::string(service));
  }
  const ULONG type = SERVICE_KERNEL_DRIVER;
  std::u16string path(imagePath.begin(), imagePath.end());
  // The terminator is part of the stored value and counts in its size: a path of 3 characters is
  // written as 8 bytes.
  path.push_back(u'\0');
  key->setValue(u"Type", machine::kRegDword, &type, sizeof(type));
  key->setValue(u"Start", machine::kRegDword, &startType, sizeof(startType));
  key->setValue(u"ImagePath", machine::kRegExpandSz, path.data(), path.size() * sizeof(char16_t));
}

std::optional<std::string> serviceImagePath(std::string_view service) {
  const auto key = machine::Registry::instance().open(serviceKeyPath(service));
  machine::RegistryValue value;
  if (!key || key->queryValue(u"ImagePath", value) != machine::RegistryStatus::ok ||
      (value.type != machine::kRegSz && value.type != machine::kRegExpandSz)) {
    return std::nullopt;
  }
  // The division drops an odd trailing byte, so the loop reads whole characters only.
  const std::size_t characters = value.data.size() / sizeof(char16_t);
  std::string path;
  for (std::size_t index = 0; index < characters; ++index) {
    char16_t character;
    std::memcpy(&character, value.data.data() + index * sizeof(char16_t), sizeof(character));
    if (character == u'\0') {
      break;
    }
    // The length is tested before the append, so exactly kMaximumImagePath characters are accepted
    // and one more fails the read instead of truncating the path.
    if (character > 0x7F || path.size() == kMaximumImagePath) {
      return std::nullopt;
    }
    path.push_back(static_cast<char>(character));
  }
  if (path.empty()) {
    return std::nullopt;
  }
  return path;
}

}  // namespace pnp
