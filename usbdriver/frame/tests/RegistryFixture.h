// A machine registry emptied for each test, with the service key in place, and direct access to its values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "machine/LogSink.h"
#include "machine/Registry.h"

namespace frame_test {

// The one key the fixture creates; the tests derive their other paths from it.
inline constexpr const char16_t* kService = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\TARVIK";

// Registry and log are process-wide singletons, so they are emptied both before and after a test.
class RegistryFixture : public ::testing::Test {
 protected:
  RegistryFixture() {
    machine::Registry::instance().clear();
    machine::Registry::instance().create(kService, true);
    // Cleared last, so that nothing logged during the setup counts for the test.
    machine::LogSink::instance().clear();
  }
  ~RegistryFixture() override {
    machine::Registry::instance().clear();
    machine::LogSink::instance().clear();
  }

  // Creates the key if needed and stores type and size unchecked, which lets a test plant
  // malformed values. A failed assertion here leaves the helper, not the calling test.
  static void setRaw(const std::u16string& key, const std::u16string& name, ULONG type, const void* data,
                     std::size_t bytes) {
    auto node = machine::Registry::instance().create(key, true);
    ASSERT_NE(node, nullptr);
    node->setValue(name, type, data, bytes);
  }
  static void setDword(const std::u16string& key, const std::u16string& name, std::uint32_t value) {
    setRaw(key, name, machine::kRegDword, &value, sizeof value);
  }
  // A missing key and a missing value both give nullopt.
  static std::optional<machine::RegistryValue> value(const std::u16string& key, const std::u16string& name) {
    auto node = machine::Registry::instance().open(key);
    machine::RegistryValue out;
    if (node == nullptr || node->queryValue(name, out) != machine::RegistryStatus::ok) {
      return std::nullopt;
    }
    return out;
  }
  // Wrong type or size also gives nullopt, so comparing with a number checks the stored form too.
  static std::optional<std::uint32_t> dword(const std::u16string& key, const std::u16string& name) {
    auto found = value(key, name);
    if (!found || found->type != machine::kRegDword || found->data.size() != 4) {
      return std::nullopt;
    }
    std::uint32_t v;
    std::memcpy(&v, found->data.data(), 4);
    return v;
  }
  static bool logContains(const std::string& text) { return machine::LogSink::instance().contains(text); }
};

}  // namespace frame_test
