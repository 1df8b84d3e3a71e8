// Helpers for the registry tests: counted names, key handles and a registry emptied for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "machine/Registry.h"
#include "nt/ObjectManager.h"
#include "nt/ZwRegistry.h"

namespace registry_test {

// A counted string over its own text.
class Name {
 public:
  // Length counts bytes and leaves out the terminator: "Empty" has 5 characters and gives 10.
  // Buffer points into mText, so the text must not change afterwards.
  explicit Name(std::u16string text) : mText(std::move(text)) {
    mString.Buffer = mText.data();
    mString.Length = static_cast<USHORT>(mText.size() * sizeof(WCHAR));
    mString.MaximumLength = mString.Length;
  }
  // A copied mString would still point into the text of the object it came from.
  Name(const Name&) = delete;
  Name& operator=(const Name&) = delete;

  // The pointer is good for as long as this Name lives, so callers keep the Name in a local
  // variable across the Zw call.
  PUNICODE_STRING get() { return &mString; }

 private:
  std::u16string mText;
  UNICODE_STRING mString;
};

class RegistryTest : public ::testing::Test {
 protected:
  // The registry is one shared instance, so it is emptied before and after each test to keep keys
  // from leaking into the next.
  RegistryTest() { machine::Registry::instance().clear(); }
  ~RegistryTest() override {
    // Handles are closed while their keys still exist, before the registry is cleared.
    for (HANDLE handle : mHandles) {
      ZwClose(handle);
    }
    machine::Registry::instance().clear();
  }

  // ZwCreateKey with a kernel handle, closed at the end of the test.
  NTSTATUS create(const std::u16string& path, HANDLE* handle, ULONG* disposition = nullptr, HANDLE root = nullptr) {
    Name name(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, name.get(), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
    const NTSTATUS status = ZwCreateKey(handle, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, disposition);
    // A failed call adds nothing to the list, so the destructor closes just the handles that were
    // really opened.
    if (NT_SUCCESS(status)) {
      mHandles.push_back(*handle);
    }
    return status;
  }
  HANDLE create(const std::u16string& path) {
    HANDLE handle = nullptr;
    EXPECT_EQ(create(path, &handle), STATUS_SUCCESS) << std::string(path.begin(), path.end());
    return handle;
  }
  NTSTATUS open(const std::u16string& path, HANDLE* handle, HANDLE root = nullptr) {
    Name name(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, name.get(), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
    const NTSTATUS status = ZwOpenKey(handle, KEY_READ, &attributes);
    if (NT_SUCCESS(status)) {
      mHandles.push_back(*handle);
    }
    return status;
  }
  static NTSTATUS set(HANDLE key, const std::u16string& value, ULONG type, const void* data, ULONG bytes) {
    Name name(value);
    // The cast is needed because ZwSetValueKey takes its data through a non-const pointer.
    return ZwSetValueKey(key, name.get(), 0, type, const_cast<void*>(data), bytes);
  }
  static NTSTATUS setDword(HANDLE key, const std::u16string& value, ULONG data) {
    return set(key, value, REG_DWORD, &data, sizeof data);
  }

  static constexpr const char16_t* kService = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TARVIK";
  std::vector<HANDLE> mHandles;
};

}  // namespace registry_test
