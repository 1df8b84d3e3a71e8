/*
 * Checks RtlQueryRegistryValues and RtlWriteRegistryValue on a registry that holds just the path
 * down to one service's Parameters key. Values are stored through set and setDword and read back
 * in two ways: with the DIRECT flag the data lands at EntryContext, as in readDword, while
 * queryWith passes it to a routine such as recordValue or readBinary. Status and destination are
 * checked together where a refused or missing value must leave the old contents alone. Each table
 * has one more entry than it fills, because the zeroed entry is what ends the query.
 */
#include "nt/RtlRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RegistryTestSupport.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"

namespace {

constexpr const char16_t* kParameters = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TARVIK\\Parameters";

class RtlRegistry : public registry_test::RegistryTest {
 protected:
  RtlRegistry() {
    // Keys are created from the top down, since creating a key needs its parent to exist.
    create(u"\\Registry\\Machine\\System");
    create(u"\\Registry\\Machine\\System\\CurrentControlSet");
    create(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services");
    create(kService);
    mParameters = create(kParameters);
  }

  // One DIRECT entry for a ULONG with a REG_DWORD default, as a driver reads a setting.
  static NTSTATUS readDword(ULONG relativeTo, const char16_t* path, const char16_t* name, ULONG* value,
                            ULONG flags = 0) {
    // The default is a copy of what the caller passed in, so a missing value writes the same
    // number back: a 3 stays a 3. The copy is needed because value is also the destination.
    ULONG fallback = *value;
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | flags;
    table[0].Name = const_cast<PWSTR>(name);
    table[0].EntryContext = value;
    table[0].DefaultType = REG_DWORD;
    table[0].DefaultData = &fallback;
    table[0].DefaultLength = sizeof fallback;
    return RtlQueryRegistryValues(relativeTo, path, table, nullptr, nullptr);
  }

  HANDLE mParameters = nullptr;
};

TEST_F(RtlRegistry, DirectDwordsReadTheValueOrTheDefault) {
  setDword(mParameters, u"DefBufferSize", 512);
  struct Case {
    const char* what;
    ULONG relativeTo;
    const char16_t* path;
    const char16_t* name;
    NTSTATUS expected;
    ULONG value;
  };
  // Every case starts with 3, so 512 means the stored value was read and 3 means the default or no
  // write. The two cases for a missing key differ in the OPTIONAL flag alone, which turns the
  // error into success.
  const Case cases[] = {
      {"present", RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, kParameters, u"DefBufferSize", STATUS_SUCCESS, 512},
      {"missing value", RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, kParameters, u"PerformanceMode_USB_LEN",
       STATUS_SUCCESS, 3},
      {"missing optional key", RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, u"\\Registry\\Machine\\Nowhere",
       u"DefBufferSize", STATUS_SUCCESS, 3},
      {"missing key", RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\Nowhere", u"DefBufferSize",
       STATUS_OBJECT_NAME_NOT_FOUND, 3},
      {"relative to the services key", RTL_REGISTRY_SERVICES, u"TARVIK\\Parameters", u"DefBufferSize", STATUS_SUCCESS,
       512},
      {"unknown base", 9, u"TARVIK", u"DefBufferSize", STATUS_INVALID_PARAMETER, 3},
  };
  for (const Case& c : cases) {
    ULONG value = 3;
    EXPECT_EQ(readDword(c.relativeTo, c.path, c.name, &value), c.expected) << c.what;
    EXPECT_EQ(value, c.value) << c.what;
  }
}

TEST_F(RtlRegistry, AnEmptyValueLeavesADirectDestinationAsItWas) {
  // A value that exists but has no bytes is not an error, whatever its type. There is nothing to
  // copy, so the destination keeps its 3.
  for (const ULONG type : {ULONG{REG_DWORD}, ULONG{REG_BINARY}, ULONG{REG_NONE}}) {
    ASSERT_EQ(set(mParameters, u"Empty", type, nullptr, 0), STATUS_SUCCESS);
    ULONG value = 3;
    EXPECT_EQ(readDword(RTL_REGISTRY_ABSOLUTE, kParameters, u"Empty", &value), STATUS_SUCCESS) << type;
    EXPECT_EQ(value, 3u) << type;
  }
}

TEST_F(RtlRegistry, AnEmptyStringValueGivesAnEmptyTerminatedString) {
  // The stored string has no bytes at all, not even a terminator, so the terminator checked below
  // has to come from the query.
  ASSERT_EQ(set(mParameters, u"Empty", REG_SZ, nullptr, 0), STATUS_SUCCESS);
  // A null Buffer asks the query to allocate one, which the caller frees with
  // RtlFreeUnicodeString.
  UNICODE_STRING allocated{0, 0, nullptr};
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  table[0].Name = const_cast<PWSTR>(u"Empty");
  table[0].EntryContext = &allocated;
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParameters, table, nullptr, nullptr), STATUS_SUCCESS);
  ASSERT_NE(allocated.Buffer, nullptr);
  EXPECT_EQ(allocated.Length, 0u);
  EXPECT_EQ(allocated.Buffer[0], 0);
  RtlFreeUnicodeString(&allocated);
}

TEST_F(RtlRegistry, TypeCheckRefusesAValueOfAnotherTypeAndLeavesTheDestination) {
  const char16_t text[] = u"256";
  UCHAR binary[100] = {};
  set(mParameters, u"Text", REG_SZ, text, sizeof text);
  set(mParameters, u"Binary", REG_BINARY, binary, sizeof binary);
  setDword(mParameters, u"Dword", 9);
  // The expected type travels in the high bits of the same flags word, so REG_DWORD is shifted
  // there and combined with the flag that turns the check on.
  const ULONG typeCheck = RTL_QUERY_REGISTRY_TYPECHECK | (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT);
  // Both values are longer than the 4-byte destination, the text with 8 bytes and the binary with
  // 100, so the check must refuse them before anything is copied.
  for (const char16_t* name : {u"Text", u"Binary"}) {
    ULONG value = 256;
    EXPECT_EQ(readDword(RTL_REGISTRY_ABSOLUTE, kParameters, name, &value, typeCheck), STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(value, 256u);
  }
  ULONG value = 256;
  EXPECT_EQ(readDword(RTL_REGISTRY_ABSOLUTE, kParameters, u"Dword", &value, typeCheck), STATUS_SUCCESS);
  EXPECT_EQ(value, 9u);
  value = 256;
  // For a missing value the REG_DWORD default is used and passes the type check. With REQUIRED the
  // default no longer helps and the absence becomes an error.
  EXPECT_EQ(readDword(RTL_REGISTRY_ABSOLUTE, kParameters, u"Missing", &value, typeCheck), STATUS_SUCCESS);
  EXPECT_EQ(value, 256u);
  EXPECT_EQ(readDword(RTL_REGISTRY_ABSOLUTE, kParameters, u"Missing", &value, RTL_QUERY_REGISTRY_REQUIRED),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RtlRegistry, DirectDataLongerThanAUlongNeedsASizedBuffer) {
  // The two halves differ, so the expected words also show the order: on a little-endian machine
  // 0x55667788 comes first.
  const ULONG64 qword = 0x1122334455667788;
  set(mParameters, u"Qword", REG_QWORD, &qword, sizeof qword);
  struct Case {
    const char* what;
    LONG size;
    NTSTATUS expected;
    std::vector<ULONG> words;  // the buffer afterwards
  };
  // The first ULONG of the buffer states its size on entry. A negative size of -8 means 8 bytes
  // for the data alone. A positive one asks for length and type in front, so 4 + 4 + 8 = 16 bytes
  // are needed and 15 are too few. On failure the buffer keeps its contents, the size included.
  const Case cases[] = {
      {"data alone", -8, STATUS_SUCCESS, {0x55667788, 0x11223344, 0, 0}},
      {"data alone, too small", -7, STATUS_BUFFER_TOO_SMALL, {static_cast<ULONG>(-7), 0, 0, 0}},
      {"length, type and data", 16, STATUS_SUCCESS, {8, REG_QWORD, 0x55667788, 0x11223344}},
      {"length, type and data, too small", 15, STATUS_BUFFER_TOO_SMALL, {15, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ULONG buffer[4] = {static_cast<ULONG>(c.size), 0, 0, 0};
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    table[0].Name = const_cast<PWSTR>(u"Qword");
    table[0].EntryContext = buffer;
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParameters, table, nullptr, nullptr), c.expected)
        << c.what;
    EXPECT_EQ(std::vector<ULONG>(buffer, buffer + 4), c.words) << c.what;
  }
}

TEST_F(RtlRegistry, DirectStringsGoIntoAUnicodeString) {
  const char16_t name[] = u"Tarvik Unit";
  set(mParameters, u"UserFriendlyName", REG_SZ, name, sizeof name);
  const nt::DriverId driver = nt::registerDriver("registry test", nullptr);
  // The scope makes the allocation count for this driver, so that the pool usage below can show
  // who owns the string buffer.
  nt::DriverScope scope(driver);

  UNICODE_STRING allocated{0, 0, nullptr};
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  table[0].Name = const_cast<PWSTR>(u"UserFriendlyName");
  table[0].EntryContext = &allocated;
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParameters, table, nullptr, nullptr), STATUS_SUCCESS);
  // Length is in bytes, so half of it is the number of characters; the element after them is the
  // terminator.
  EXPECT_EQ(std::u16string(allocated.Buffer, allocated.Length / 2), u"Tarvik Unit");
  EXPECT_EQ(allocated.Buffer[allocated.Length / 2], 0);
  EXPECT_EQ(nt::poolUsage(driver).blocks, 1u) << "the buffer is the caller's pool";
  RtlFreeUnicodeString(&allocated);
  EXPECT_EQ(nt::poolUsage(driver).blocks, 0u);

  // The text has 11 characters and a terminator, 24 bytes in all. An array of 11 offers 22 bytes
  // and is refused although the characters alone would fit; the array of 12 below is just enough.
  WCHAR small[11];
  UNICODE_STRING tooSmall{0, sizeof small, small};
  table[0].EntryContext = &tooSmall;
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParameters, table, nullptr, nullptr),
            STATUS_BUFFER_TOO_SMALL);
  WCHAR fits[12];
  UNICODE_STRING given{0, sizeof fits, fits};
  table[0].EntryContext = &given;
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParameters, table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(given.Buffer, given.Length / 2), u"Tarvik Unit");

  // The table still points at the caller's 12-character buffer, and DefaultLength is still 0 from
  // the initialisation. The query must find the end of the default by its terminator.
  table[0].Name = const_cast<PWSTR>(u"Missing");
  table[0].DefaultType = REG_SZ;
  table[0].DefaultData = const_cast<char16_t*>(u"none");
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParameters, table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(given.Buffer, given.Length / 2), u"none") << "a string default of length 0 is measured";
}

// What a query routine saw, and what it answers.
struct Seen {
  std::vector<ULONG> types;
  std::vector<std::vector<UCHAR>> data;
  NTSTATUS answer = STATUS_SUCCESS;
};

// Copies the bytes, since the data is lent to the routine for the call. Tests pass the same
// pointer as context and as entry context, which is checked here, and choose through answer
// whether the query goes on.
NTSTATUS recordValue(PWSTR, ULONG type, PVOID data, ULONG length, PVOID context, PVOID entryContext) {
  auto* seen = static_cast<Seen*>(context);
  EXPECT_EQ(entryContext, context);
  seen->types.push_back(type);
  const auto* bytes = static_cast<const UCHAR*>(data);
  seen->data.emplace_back(bytes, bytes + length);
  return seen->answer;
}

// A reader of a REG_BINARY of exactly 4 bytes, that refuses anything else.
NTSTATUS readBinary(PWSTR, ULONG type, PVOID data, ULONG length, PVOID, PVOID destination) {
  // Type and length are checked before the copy, so a refused value leaves the destination
  // untouched and memcpy cannot write past its 4 bytes.
  if (type != REG_BINARY || length != 4) {
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  std::memcpy(destination, data, length);
  return STATUS_SUCCESS;
}

NTSTATUS queryWith(PRTL_QUERY_REGISTRY_ROUTINE routine, const char16_t* name, PVOID context, PVOID entryContext,
                   ULONG flags = 0, ULONG defaultType = REG_NONE, PVOID defaultData = nullptr,
                   ULONG defaultLength = 0) {
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  // The fields are routine, flags, name, entry context, and then the default's type, data and
  // length. With the default type left at REG_NONE there is no default, so a missing value does
  // not reach the routine.
  table[0] = {routine, flags, const_cast<PWSTR>(name), entryContext, defaultType, defaultData, defaultLength};
  return RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, kParameters, table, context, nullptr);
}

TEST_F(RtlRegistry, AQueryRoutineSeesTypeDataAndLengthAndItsFailureEndsTheQuery) {
  const UCHAR four[4] = {1, 2, 3, 4};
  const UCHAR five[5] = {1, 2, 3, 4, 5};
  set(mParameters, u"TQ481_BIN", REG_BINARY, four, sizeof four);
  set(mParameters, u"TQ472_BIN", REG_BINARY, five, sizeof five);
  setDword(mParameters, u"TQ4900_BIN", 4);
  struct Case {
    const char16_t* name;
    NTSTATUS expected;
    bool copied;
  };
  const Case cases[] = {
      {u"TQ481_BIN", STATUS_SUCCESS, true},
      {u"TQ472_BIN", STATUS_OBJECT_TYPE_MISMATCH, false},
      {u"TQ4900_BIN", STATUS_OBJECT_TYPE_MISMATCH, false},
      {u"TQ4950_BIN", STATUS_SUCCESS, false},
      {u"TQ4950_BIN", STATUS_OBJECT_NAME_NOT_FOUND, false},
  };
  // The last two cases use the same missing name; index 4 adds REQUIRED and so turns success into
  // an error. The flag hangs on the index, so the order of the cases matters.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    UCHAR destination[4] = {};
    const ULONG flags = i == 4 ? RTL_QUERY_REGISTRY_REQUIRED : 0;
    EXPECT_EQ(queryWith(readBinary, c.name, nullptr, destination, flags), c.expected) << i;
    // The last byte stored is 4, so finding it shows that the copy reached the end; 0 shows that
    // nothing was copied.
    EXPECT_EQ(destination[3], c.copied ? 4 : 0) << i;
  }

  Seen seen;
  ULONG fallback = 77;
  EXPECT_EQ(queryWith(recordValue, u"Missing", &seen, &seen, 0, REG_DWORD, &fallback, sizeof fallback), STATUS_SUCCESS);
  ASSERT_EQ(seen.types, (std::vector<ULONG>{REG_DWORD}));
  // The ULONG 77 arrives as its four little-endian bytes.
  EXPECT_EQ(seen.data[0], (std::vector<UCHAR>{77, 0, 0, 0})) << "the routine gets the default";

  seen = Seen{};
  // The routine records the first value and then fails. The query must return that very status and
  // not go on to the second entry.
  seen.answer = STATUS_INSUFFICIENT_RESOURCES;
  RTL_QUERY_REGISTRY_TABLE table[3] = {};
  table[0] = {recordValue, 0, const_cast<PWSTR>(u"TQ481_BIN"), &seen, REG_NONE, nullptr, 0};
  table[1] = {recordValue, 0, const_cast<PWSTR>(u"TQ472_BIN"), &seen, REG_NONE, nullptr, 0};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParameters, table, &seen, nullptr),
            STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(seen.types.size(), 1u) << "the entry after a failed routine was read";
}

TEST_F(RtlRegistry, AMultiStringReachesTheRoutineOneStringAtATimeUnlessNotExpanded) {
  // The literal adds its own terminator to the two written out, so the value ends with an empty
  // string as a multi-string must: 8 characters, 16 bytes.
  const char16_t multi[] = u"In\0Out\0";
  set(mParameters, u"Routes", REG_MULTI_SZ, multi, sizeof multi);
  Seen seen;
  EXPECT_EQ(queryWith(recordValue, u"Routes", &seen, &seen), STATUS_SUCCESS);
  EXPECT_EQ(seen.types, (std::vector<ULONG>{REG_SZ, REG_SZ}));
  ASSERT_EQ(seen.data.size(), 2u);
  // Each string arrives as REG_SZ with its terminator counted: three letters and a null make 8
  // bytes.
  EXPECT_EQ(seen.data[1].size(), 8u);
  EXPECT_EQ(std::memcmp(seen.data[1].data(), u"Out", 8), 0);

  seen = Seen{};
  // With NOEXPAND the routine is called once and gets all 16 bytes under the original type.
  EXPECT_EQ(queryWith(recordValue, u"Routes", &seen, &seen, RTL_QUERY_REGISTRY_NOEXPAND), STATUS_SUCCESS);
  EXPECT_EQ(seen.types, (std::vector<ULONG>{REG_MULTI_SZ}));
  EXPECT_EQ(seen.data[0].size(), sizeof multi);
}

TEST_F(RtlRegistry, TablesThisRegistryDoesNotServeAreRefused) {
  Seen seen;
  ULONG value = 0;
  const ULONG subkey = 0x00000001;
  // The refused forms are, in turn, a subkey entry, an entry without a name, a DIRECT entry
  // without a destination, a missing table and a missing path.
  EXPECT_EQ(queryWith(recordValue, u"Value", &seen, &seen, subkey), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(queryWith(recordValue, nullptr, &seen, &seen), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(queryWith(nullptr, u"Value", &seen, nullptr, RTL_QUERY_REGISTRY_DIRECT), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParameters, nullptr, nullptr, nullptr),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(readDword(RTL_REGISTRY_ABSOLUTE, nullptr, u"Value", &value), STATUS_INVALID_PARAMETER);
}

TEST_F(RtlRegistry, WritingCreatesTheFinalKeyOnly) {
  // The suffix makes a sibling of the Parameters key, whose parent exists, so just the last key is
  // new and the write may create it.
  const std::u16string unit = std::u16string(kParameters) + u"_1234_ABCD";
  ULONG check = 0;
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, unit.c_str(), u"Check", REG_DWORD, &check, sizeof check),
            STATUS_SUCCESS);
  HANDLE key = nullptr;
  EXPECT_EQ(open(unit, &key), STATUS_SUCCESS);
  // Starts at 5, so the 0 read back must be the stored value and not the default, which readDword
  // takes from here.
  ULONG value = 5;
  EXPECT_EQ(readDword(RTL_REGISTRY_ABSOLUTE, unit.c_str(), u"Check", &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0u);

  // Here the parent is missing as well, and the write fails instead of creating two levels.
  const std::u16string deeper = std::u16string(kParameters) + u"_Missing\\Controls";
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, deeper.c_str(), u"Version", REG_DWORD, &check, sizeof check),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // A length of 4 without data is refused.
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"TARVIK\\Parameters", u"Data", REG_BINARY, nullptr, 4),
            STATUS_INVALID_PARAMETER);
  const char16_t text[] = u"MME";
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"TARVIK\\Parameters", u"Name", REG_SZ,
                                  const_cast<char16_t*>(text), sizeof text),
            STATUS_SUCCESS);
  // The string is read back through the absolute path although it was written relative to the
  // services key, which shows that both lead to the same key.
  UNICODE_STRING read{0, 0, nullptr};
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Name"), &read, REG_NONE, nullptr, 0};
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParameters, table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(read.Buffer, read.Length / 2), u"MME");
  RtlFreeUnicodeString(&read);
}

}  // namespace
