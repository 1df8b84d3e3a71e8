/*
 * Checks the registry services on keys and values: creating, opening, querying, enumerating and
 * deleting, with the status each misuse gets. The fixture builds the path down to the service key
 * and keeps it open in mService, below which the tests make their own keys and values. Value
 * queries go through query, which guards the end of the buffer, and ulongAt, which reads fields of
 * the raw record by byte offset, so the tests pin the record layout as well as the contents.
 */
#include "nt/ZwRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RegistryTestSupport.h"
#include "machine/Process.h"
#include "nt/PsThread.h"
#include "nt/SystemObjects.h"

namespace {

using registry_test::Name;

class ZwRegistry : public registry_test::RegistryTest {
 protected:
  // Builds the service key's parents.
  ZwRegistry() {
    // Top down, because a create makes only the last key of its path and is refused when one above
    // it does not exist.
    create(u"\\Registry\\Machine\\System");
    create(u"\\Registry\\Machine\\System\\CurrentControlSet");
    create(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services");
    mService = create(kService);
  }

  // Serves both as the key whose values are set and as the root for relative names. The tests
  // delete keys below it but not the key itself.
  HANDLE mService = nullptr;
};

TEST_F(ZwRegistry, CreateTellsWhetherTheKeyIsNewAndOpenFindsOnlyWhatExists) {
  HANDLE handle = nullptr;
  ULONG disposition = 0;
  ASSERT_EQ(create(std::u16string(kService) + u"\\Parameters", &handle, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // Differs from the key just made only in case, so a second key here would mean that case counts.
  ASSERT_EQ(create(std::u16string(kService) + u"\\PARAMETERS", &handle, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY) << "names match without regard to case";
  EXPECT_EQ(open(std::u16string(kService) + u"\\parameters", &handle), STATUS_SUCCESS);
  EXPECT_TRUE(nt::isKernelHandle(handle));

  EXPECT_EQ(open(std::u16string(kService) + u"\\Missing", &handle), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(create(std::u16string(kService) + u"\\Missing\\Below", &handle), STATUS_OBJECT_NAME_NOT_FOUND)
      << "the keys above must exist";

  // A relative name has no leading backslash. It also begins with the name of the existing key
  // Parameters and must still be new, so names are compared whole.
  ASSERT_EQ(create(u"Parameters_MME", &handle, &disposition, mService), STATUS_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(open(std::u16string(kService) + u"\\Parameters_MME", &handle), STATUS_SUCCESS)
      << "a key created relative to its parent";
}

TEST_F(ZwRegistry, AKeyHandleWithoutKernelFlagIsAHandleOfTheProcess) {
  Name name(kService);
  OBJECT_ATTRIBUTES attributes;
  // Without OBJ_KERNEL_HANDLE the handle goes into the current process's table, which is why the
  // lookup below finds it. The attributes hold only a pointer to the name, so name must outlive
  // the call.
  InitializeObjectAttributes(&attributes, name.get(), OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE handle = nullptr;
  ASSERT_EQ(ZwOpenKey(&handle, KEY_READ, &attributes), STATUS_SUCCESS);
  EXPECT_FALSE(nt::isKernelHandle(handle));
  EXPECT_NE(machine::Process::current().handles().lookup(handle), nullptr);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
}

TEST_F(ZwRegistry, MalformedNamesAreRefused) {
  std::u16string text = std::u16string(kService) + u"\\Parameters";
  struct Case {
    const char* what;
    USHORT length;
    USHORT maximum;
    bool buffer;
  };
  // The lengths of a UNICODE_STRING count bytes, not characters, and leave out the terminator.
  const auto bytes = static_cast<USHORT>(text.size() * sizeof(WCHAR));
  // Each case breaks one rule with the rest of the string in order, so a refusal can be traced to
  // that rule.
  const Case cases[] = {
      {"odd length", static_cast<USHORT>(bytes - 1), bytes, true},
      {"length above its maximum", bytes, static_cast<USHORT>(bytes - 2), true},
      {"no buffer", bytes, bytes, false},
      {"empty", 0, 0, true},
  };
  for (const Case& c : cases) {
    UNICODE_STRING name{c.length, c.maximum, c.buffer ? text.data() : nullptr};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    EXPECT_EQ(ZwCreateKey(&handle, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr), STATUS_OBJECT_NAME_INVALID)
        << c.what;
  }
  HANDLE handle = nullptr;
  // In turn: no leading backslash and no root key, a trailing backslash, and an empty name between
  // two backslashes.
  for (const char16_t* path : {u"Registry\\Machine", u"\\Registry\\Machine\\", u"\\Registry\\\\Machine"}) {
    EXPECT_EQ(create(path, &handle), STATUS_OBJECT_NAME_INVALID) << std::string(path, path + 3);
  }
  // With a root key given, the name must be relative, even though an absolute one would be well
  // formed alone.
  EXPECT_EQ(create(u"\\Absolute", &handle, nullptr, mService), STATUS_OBJECT_NAME_INVALID);
  // The name is good here, so the error is about the root handle.
  EXPECT_EQ(create(u"Name", &handle, nullptr, reinterpret_cast<HANDLE>(ULONG_PTR{4000})), STATUS_INVALID_HANDLE);
}

// A value information record read into a buffer of exactly length bytes.
struct Query {
  NTSTATUS status;
  ULONG resultLength;
  // One byte longer than the length the service is told; the last byte must keep its 0xCC.
  std::vector<UCHAR> buffer;
};

// Reads a value with room for length bytes. For length 12 the buffer has 13 bytes and byte 12 is
// the guard; for length 0 the service gets a null pointer. resultLength starts at 0xFFFFFFFF, so a
// call that leaves it unwritten shows up in the comparison.
Query query(HANDLE key, const std::u16string& value, KEY_VALUE_INFORMATION_CLASS kind, ULONG length) {
  Name name(value);
  Query result{0, 0xFFFFFFFF, std::vector<UCHAR>(length + 1, 0xCC)};
  result.status =
      ZwQueryValueKey(key, name.get(), kind, length > 0 ? result.buffer.data() : nullptr, length, &result.resultLength);
  return result;
}

// Copies the bytes out, so offset need not be aligned. Nothing checks the range: the caller must
// see that offset + 4 lies within the buffer.
ULONG ulongAt(const Query& query, std::size_t offset) {
  ULONG value;
  std::memcpy(&value, query.buffer.data() + offset, sizeof value);
  return value;
}

TEST_F(ZwRegistry, QueriesFillTheBufferAsFarAsItGoes) {
  ASSERT_EQ(setDword(mService, u"Level", 0x1234), STATUS_SUCCESS);
  // "Level" is 10 bytes: basic 12 + 10, partial 12 + 4, full 20 + 10 then data at 32 (4-byte aligned) + 4.
  struct Case {
    KEY_VALUE_INFORMATION_CLASS kind;
    ULONG length;
    NTSTATUS expected;
  };
  // The cases sit on both sides of each limit. Below the fixed part (12, 12 or 20 bytes) nothing
  // useful fits and the buffer is too small; from there to one byte short of the whole record it
  // is an overflow; at the full size it succeeds. For the basic record that is 11, then 12 to 21,
  // then 22.
  const Case cases[] = {
      {KeyValueBasicInformation, 0, STATUS_BUFFER_TOO_SMALL},
      {KeyValueBasicInformation, 11, STATUS_BUFFER_TOO_SMALL},
      {KeyValueBasicInformation, 12, STATUS_BUFFER_OVERFLOW},
      {KeyValueBasicInformation, 21, STATUS_BUFFER_OVERFLOW},
      {KeyValueBasicInformation, 22, STATUS_SUCCESS},
      {KeyValuePartialInformation, 11, STATUS_BUFFER_TOO_SMALL},
      {KeyValuePartialInformation, 12, STATUS_BUFFER_OVERFLOW},
      {KeyValuePartialInformation, 15, STATUS_BUFFER_OVERFLOW},
      {KeyValuePartialInformation, 16, STATUS_SUCCESS},
      {KeyValueFullInformation, 19, STATUS_BUFFER_TOO_SMALL},
      {KeyValueFullInformation, 20, STATUS_BUFFER_OVERFLOW},
      {KeyValueFullInformation, 32, STATUS_BUFFER_OVERFLOW},
      {KeyValueFullInformation, 35, STATUS_BUFFER_OVERFLOW},
      {KeyValueFullInformation, 36, STATUS_SUCCESS},
  };
  // Indexed by the information class, whose values run basic 0, full 1, partial 2; hence the 36 in
  // the middle.
  const ULONG required[] = {22, 36, 16};
  for (const Case& c : cases) {
    // Set as "Level" and asked for as "LEVEL", so value names too match without regard to case.
    const Query q = query(mService, u"LEVEL", c.kind, c.length);
    EXPECT_EQ(q.status, c.expected) << c.kind << " in " << c.length;
    // The full size is reported whatever the status, so a caller can ask with no buffer and then
    // allocate.
    EXPECT_EQ(q.resultLength, required[c.kind]) << c.kind << " in " << c.length;
    EXPECT_EQ(q.buffer[c.length], 0xCC) << "written past the buffer: " << c.kind << " in " << c.length;
    if (c.expected != STATUS_BUFFER_TOO_SMALL) {
      // The type lies at offset 4 in all three records, so one check serves them all.
      EXPECT_EQ(ulongAt(q, 4), REG_DWORD) << "the fixed part is filled: " << c.kind << " in " << c.length;
    }
  }
  const Query partial = query(mService, u"Level", KeyValuePartialInformation, 16);
  EXPECT_EQ(ulongAt(partial, 8), 4u);
  EXPECT_EQ(ulongAt(partial, 12), 0x1234u);
  const Query full = query(mService, u"Level", KeyValueFullInformation, 36);
  // The name ends at 20 + 10 = 30, and the data starts at the next multiple of 4.
  EXPECT_EQ(ulongAt(full, 8), 32u) << "DataOffset";
  EXPECT_EQ(ulongAt(full, 12), 4u) << "DataLength";
  EXPECT_EQ(ulongAt(full, 16), 10u) << "NameLength";
  EXPECT_EQ(std::memcmp(full.buffer.data() + 20, u"Level", 10), 0);
  EXPECT_EQ(ulongAt(full, 32), 0x1234u);
  // 14 bytes leave 2 after the fixed part, room for one character. The name length in the record
  // is still the whole 10.
  const Query basic = query(mService, u"Level", KeyValueBasicInformation, 14);
  EXPECT_EQ(ulongAt(basic, 8), 10u);
  EXPECT_EQ(std::memcmp(basic.buffer.data() + 12, u"L", 2), 0) << "a basic record carries what fits of the name";

  EXPECT_EQ(query(mService, u"Missing", KeyValuePartialInformation, 64).status, STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(ZwRegistry, TypedValuesAndValuesOfTheWrongTypeAreStoredAsGiven) {
  const ULONG64 qword = 0x1122334455667788;
  const char16_t text[] = u"UserName";
  // Six characters with the terminator the compiler adds: a, null, b, c, null, null. The second
  // null in a row ends the list.
  const char16_t multi[] = u"a\0bc\0";
  const UCHAR binary[100] = {1, 2, 3};
  struct Case {
    const char16_t* name;
    ULONG type;
    const void* data;
    ULONG bytes;
  };
  const ULONG dword = 7;
  // The types are stored without a look at the name or the data. The last case has a type but no
  // data at all, which is allowed.
  const Case cases[] = {
      {u"Dword", REG_DWORD, &dword, 4},
      {u"Qword", REG_QWORD, &qword, 8},
      {u"Text", REG_SZ, text, sizeof text},
      {u"Multi", REG_MULTI_SZ, multi, sizeof multi},
      {u"Binary", REG_BINARY, binary, sizeof binary},
      {u"DefBufferSize", REG_SZ, text, sizeof text},
      {u"DefBufferSize_Force", REG_BINARY, binary, sizeof binary},
      {u"PerformanceMode_USB_LEN", REG_DWORD, nullptr, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(set(mService, c.name, c.type, c.data, c.bytes), STATUS_SUCCESS);
    // Exactly the fixed part plus the data, so success shows that the stored size was not rounded
    // up: 112 bytes for the 100 of Binary.
    const Query q = query(mService, c.name, KeyValuePartialInformation, 12 + c.bytes);
    ASSERT_EQ(q.status, STATUS_SUCCESS);
    EXPECT_EQ(ulongAt(q, 4), c.type);
    EXPECT_EQ(ulongAt(q, 8), c.bytes);
    // The size is tested first, so memcmp is not called with the null data pointer of the last
    // case.
    EXPECT_TRUE(c.bytes == 0 || std::memcmp(q.buffer.data() + 12, c.data, c.bytes) == 0);
  }
  // Null data is refused once the size is not zero.
  EXPECT_EQ(set(mService, u"NoData", REG_BINARY, nullptr, 4), STATUS_INVALID_PARAMETER);
}

TEST_F(ZwRegistry, SubkeysEnumerateInNameOrderAndValuesInCreationOrder) {
  // Created out of order and in mixed case: a plain comparison of character codes would put alpha
  // last, so the expected order shows that case is ignored in sorting.
  for (const char16_t* name : {u"Zeta", u"alpha", u"Beta"}) {
    HANDLE handle = nullptr;
    create(name, &handle, nullptr, mService);
  }
  setDword(mService, u"Second", 2);
  setDword(mService, u"First", 1);
  std::vector<std::u16string> keys;
  // The loop has no bound of its own. It ends at STATUS_NO_MORE_ENTRIES, and any other failure
  // leaves the test through the ASSERT.
  for (ULONG index = 0;; ++index) {
    UCHAR buffer[536] = {};
    ULONG length = 0;
    const NTSTATUS status = ZwEnumerateKey(mService, index, KeyBasicInformation, buffer, sizeof buffer, &length);
    if (status == STATUS_NO_MORE_ENTRIES) {
      break;
    }
    ASSERT_EQ(status, STATUS_SUCCESS);
    const auto* info = reinterpret_cast<const KEY_BASIC_INFORMATION*>(buffer);
    EXPECT_EQ(length, 16 + info->NameLength);
    // The name in the record is counted in bytes and need not be terminated, so the string is
    // built from the count: 10 bytes give the 5 characters of alpha.
    keys.emplace_back(info->Name, info->NameLength / sizeof(WCHAR));
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"alpha", u"Beta", u"Zeta"}));

  // Room for the 16 fixed bytes and one character. The first key, alpha, needs 16 + 10 = 26, which
  // is the length reported despite the overflow; 15 bytes do not hold even the fixed part.
  UCHAR small[18];
  ULONG length = 0;
  EXPECT_EQ(ZwEnumerateKey(mService, 0, KeyBasicInformation, small, sizeof small, &length), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(length, 26u);
  EXPECT_EQ(ZwEnumerateKey(mService, 0, KeyBasicInformation, small, 15, &length), STATUS_BUFFER_TOO_SMALL);

  std::vector<std::u16string> values;
  for (ULONG index = 0;; ++index) {
    UCHAR buffer[64];
    const NTSTATUS status =
        ZwEnumerateValueKey(mService, index, KeyValueBasicInformation, buffer, sizeof buffer, &length);
    if (status == STATUS_NO_MORE_ENTRIES) {
      break;
    }
    ASSERT_EQ(status, STATUS_SUCCESS);
    const auto* info = reinterpret_cast<const KEY_VALUE_BASIC_INFORMATION*>(buffer);
    values.emplace_back(info->Name, info->NameLength / sizeof(WCHAR));
  }
  // Sorting would put First ahead, so this order can only be that of creation.
  EXPECT_EQ(values, (std::vector<std::u16string>{u"Second", u"First"}));
}

TEST_F(ZwRegistry, AKeyWithSubkeysIsNotDeletedAndADeletedKeysHandleStaysOpen) {
  HANDLE parent = create(std::u16string(kService) + u"\\Parameters");
  HANDLE child = create(std::u16string(kService) + u"\\Parameters\\MME");
  setDword(child, u"Volume", 3);
  // Refused while the child exists; the same call succeeds below once the child is deleted.
  EXPECT_EQ(ZwDeleteKey(parent), STATUS_CANNOT_DELETE);
  EXPECT_EQ(ZwDeleteValueKey(child, Name(u"Volume").get()), STATUS_SUCCESS);
  EXPECT_EQ(ZwDeleteValueKey(child, Name(u"Volume").get()), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ZwDeleteKey(child), STATUS_SUCCESS);
  EXPECT_EQ(ZwDeleteKey(parent), STATUS_SUCCESS);

  // The handle outlives its key: calls through it report a deleted key and not an invalid handle,
  // while a search by name no longer finds it.
  EXPECT_EQ(setDword(parent, u"Late", 1), STATUS_KEY_DELETED);
  EXPECT_EQ(query(parent, u"Late", KeyValuePartialInformation, 64).status, STATUS_KEY_DELETED);
  EXPECT_EQ(ZwDeleteKey(parent), STATUS_KEY_DELETED);
  HANDLE reopened = nullptr;
  EXPECT_EQ(open(std::u16string(kService) + u"\\Parameters", &reopened), STATUS_OBJECT_NAME_NOT_FOUND);
  HANDLE root = nullptr;
  ASSERT_EQ(open(u"\\Registry\\Machine", &root), STATUS_SUCCESS);
  EXPECT_EQ(ZwDeleteKey(root), STATUS_CANNOT_DELETE);
}

TEST_F(ZwRegistry, AHandleOfAnotherKindIsNoKey) {
  HANDLE thread = nullptr;
  OBJECT_ATTRIBUTES attributes;
  // A kernel handle, and a valid one, so what setDword meets below is an object of the wrong type.
  // The thread's routine does nothing; only its handle matters.
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  ASSERT_EQ(PsCreateSystemThread(
                &thread, 0, &attributes, nullptr, nullptr, [](PVOID) {}, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(setDword(thread, u"Value", 1), STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(ZwClose(thread), STATUS_SUCCESS);
  // No object stands behind this handle, which gives a different status from an object of the
  // wrong type.
  EXPECT_EQ(setDword(reinterpret_cast<HANDLE>(ULONG_PTR{4000}), u"Value", 1), STATUS_INVALID_HANDLE);
}

}  // namespace
