// Internal: which service drives a device, by its hardware ids and then its compatible ids, as the installed
// driver packages tell setup. Ids match without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pnp {

class HardwareIdTable {
 public:
  // Binds an id ("USB\VID_1234&PID_5678", "USB\Class_01") to a service; a later bind of the same id wins.
  void bind(std::u16string_view id, std::string_view service);
  // The service of the first hardware id bound, else of the first compatible id bound; none without a match.
  std::optional<std::string> serviceFor(const std::vector<std::u16string>& hardwareIds,
                                        const std::vector<std::u16string>& compatibleIds) const;

 private:
  struct Binding {
    std::u16string id;
    std::string service;
  };
  std::vector<Binding> mBindings;
};

}  // namespace pnp
