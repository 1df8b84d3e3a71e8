/*
 * Loads, queries and frees test DLLs installed at machine paths, and reads their version records.
 * Each test starts with an empty log and freshly installed files, so the attach and detach lines
 * it counts are its own. Those lines, together with a call counter inside the module, show whether
 * a load made a new copy or returned the one already there. Loads are counted, so each test pairs
 * them with frees, and a detach is expected only at the last one.
 */
#include "win32/Modules.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/LogSink.h"
#include "machine/Process.h"
#include "testing/MachineThreads.h"
#include "win32/DeviceIo.h"
#include "win32/MachineFiles.h"
#include "win32/Version.h"

namespace {

constexpr char kModulePath[] = "C:\\Program Files\\Tarvik Test\\TestModule.dll";
constexpr char kRefusingPath[] = "C:\\Program Files\\Tarvik Test\\Refusing.dll";

class Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::LogSink::instance().clear();
    win32::clearMachineFiles();
    win32::installModuleFile(kModulePath, TEST_MODULE);
    win32::installModuleFile(kRefusingPath, TEST_MODULE_REFUSING);
    // This module lies in a folder that is searched, so a bare name can find it; the two above
    // need their full path.
    win32::installModuleFile("C:\\Windows\\System32\\SysModule.dll", TEST_MODULE);
    win32::installProgram("C:\\Tools\\probe.exe", [](const std::string&) { return 0u; });
  }
  void TearDown() override { win32::clearMachineFiles(); }

  static std::string log() { return machine::LogSink::instance().text(); }
  // The export counts its own calls, so the result reveals the module's state. A missing export
  // gives -1, which no real count equals.
  static int calls(HMODULE module) {
    auto function = reinterpret_cast<int (*)()>(GetProcAddress(module, "testModuleCalls"));
    return function != nullptr ? function() : -1;
  }
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  // Moves on by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

TEST_F(Modules, TheFirstLoadAttachesAndTheLastFreeDetaches) {
  HMODULE first = LoadLibraryA(kModulePath);
  ASSERT_NE(first, nullptr) << GetLastError() << log();
  EXPECT_EQ(log(), std::string("attach ") + kModulePath + "\n");
  // Slashes, letter case and a missing extension make no difference: this is the same module, now
  // loaded twice.
  EXPECT_EQ(LoadLibraryA("c:/program files/TARVIK TEST/testmodule"), first);
  EXPECT_EQ(GetModuleHandleA("TESTMODULE.DLL"), first);
  EXPECT_EQ(calls(first), 1);
  EXPECT_EQ(calls(first), 2);
  EXPECT_EQ(count(log(), "attach"), 1u);

  // Two loads need two frees. GetModuleHandleA added no reference, so the second free is the last
  // and the third fails.
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(count(log(), "detach"), 0u);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(count(log(), "detach"), 1u);
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetModuleHandleA("TestModule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  HMODULE again = LoadLibraryA(kModulePath);
  // The counter is back at 1, so the module's variables did not survive the last free.
  EXPECT_EQ(calls(again), 1) << "a module loaded again starts afresh";
  EXPECT_TRUE(FreeLibrary(again));
}

TEST_F(Modules, GetProcAddressFindsOnlyTheModulesOwnExports) {
  HMODULE module = LoadLibraryA(kModulePath);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "DllMain"), nullptr);
  // A lookup that also searched the libraries the module depends on would find this name.
  EXPECT_EQ(GetProcAddress(module, "OutputDebugStringA"), nullptr) << "an import of the module";
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(module, "missing"), nullptr);
  // A pointer value this small means an export number and not a string; no export is found by it.
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(1))), nullptr);
  // The address of a local variable stands in for a handle that is not a loaded module.
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&module), "DllMain"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  FreeLibrary(module);
}

TEST_F(Modules, NamesThatDoNotLoad) {
  struct Case {
    std::string name;
    DWORD error;
  };
  // The name made of MAX_PATH letters is 3 characters over the limit with its "C:\\" and fails for
  // its length, not as a missing file.
  const Case cases[] = {
      {"C:\\Program Files\\Tarvik Test\\Missing.dll", ERROR_MOD_NOT_FOUND},
      {"TestModule.dll", ERROR_MOD_NOT_FOUND},  // not in a folder searched
      {"Tarvik Test\\TestModule.dll", ERROR_MOD_NOT_FOUND},
      {"C:\\Tools\\probe.exe", ERROR_BAD_EXE_FORMAT},
      {"C:\\" + std::string(MAX_PATH, 'x'), ERROR_FILENAME_EXCED_RANGE},
      {kRefusingPath, ERROR_DLL_INIT_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadLibraryA(c.name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Only the refusing module gets as far as running its attach, so the whole table leaves one
  // detach.
  EXPECT_EQ(count(log(), "detach"), 1u) << "the refused attach is followed by a detach";
}

TEST_F(Modules, ABareNameIsFoundInTheSystemFolder) {
  // The name has no folder, no extension and other letter case, yet the path read back is the one
  // installed, not the one typed.
  HMODULE module = LoadLibraryW(u"sysmodule");
  ASSERT_NE(module, nullptr) << GetLastError();
  const std::string expected = "C:\\Windows\\System32\\SysModule.dll";
  char path[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameA(module, path, MAX_PATH), expected.size());
  EXPECT_EQ(path, expected);
  FreeLibrary(module);
}

TEST_F(Modules, FileNamesAreCutToTheBuffer) {
  HMODULE module = LoadLibraryA(kModulePath);
  ASSERT_NE(module, nullptr);
  char small[8];
  // A cut name returns the buffer size, 8, and keeps 7 characters and the terminator.
  EXPECT_EQ(GetModuleFileNameA(module, small, sizeof(small)), sizeof(small));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(small, "C:\\Prog");
  WCHAR wide[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, wide, MAX_PATH);
  EXPECT_EQ(std::u16string(wide, length), u"C:\\Program Files\\Tarvik Test\\TestModule.dll");
  char program[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, program, MAX_PATH), 0u);
  // rfind from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(std::string(program).rfind("C:\\Host\\", 0), 0u);
  EXPECT_EQ(GetModuleHandleA(nullptr), GetModuleHandleA(nullptr));
  EXPECT_FALSE(DisableThreadLibraryCalls(GetModuleHandleA(nullptr)));
  FreeLibrary(module);
  // The last free has unloaded the module, so its handle no longer leads to a path.
  EXPECT_EQ(GetModuleFileNameA(module, program, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(Modules, EachProcessHasItsOwnCopy) {
  HMODULE mine = LoadLibraryA(kModulePath);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(calls(mine), 1);
  EXPECT_EQ(calls(mine), 2);
  // The other process attaches a copy whose counter starts at 1. Freeing it must not touch ours,
  // which goes on to 3 with no further detach.
  testkit::runIn(machine::Process::create(), [] {
    HMODULE theirs = LoadLibraryA(kModulePath);
    ASSERT_NE(theirs, nullptr) << GetLastError() << log();
    EXPECT_EQ(calls(theirs), 1);
    EXPECT_TRUE(FreeLibrary(theirs));
  });
  EXPECT_EQ(calls(mine), 3);
  EXPECT_EQ(count(log(), "attach"), 2u);
  EXPECT_EQ(count(log(), "detach"), 1u);
  FreeLibrary(mine);
}

TEST_F(Modules, TheVersionRecordIsReadBack) {
  // Starts as 7 so that the 0 expected below must have been written by the call.
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeA(kModulePath, &handle);
  ASSERT_EQ(size, sizeof(VERSION_RECORD));
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(count(log(), "attach"), 0u) << "reading the version runs no DllMain";
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoA(kModulePath, 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  // Each half holds two 16-bit parts: 2 and 9 here, then 0x5D = 93 and 1, which gives 2.9.93.1.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020009u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x005D0001u);
  WORD* translation = nullptr;
  ASSERT_TRUE(
      VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation), &length));
  // Language 0x0409 and code page 1200, or 0x04B0, together form the block name 040904B0 used
  // below.
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1200);
  char* text = nullptr;
  // The string name is matched without regard to letter case.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\fileversion", reinterpret_cast<LPVOID*>(&text),
                             &length));
  EXPECT_STREQ(text, "2.9.93.1");
  // The length includes the terminator: 8 characters + 1.
  EXPECT_EQ(length, 9u);
  EXPECT_FALSE(
      VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\Comments", reinterpret_cast<LPVOID*>(&text), &length));
  // A language block that the record does not have finds nothing, even for a string that exists in
  // another.
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\04070000\\FileVersion", reinterpret_cast<LPVOID*>(&text),
                              &length));

  auto* record = reinterpret_cast<VERSION_RECORD*>(block.data());
  // A count that cannot be right makes the whole block invalid, even for the root query, which
  // needs no strings. Only this copy is changed.
  record->StringCount = 99;
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  // One byte too few is refused outright rather than filled with a cut record.
  EXPECT_FALSE(GetFileVersionInfoA(kModulePath, 0, size - 1, block.data()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(Modules, AModuleWithoutARecordHasNoVersion) {
  // A file without a version record and a file that does not exist both give size 0; only the
  // error code tells them apart. The handle pointer may be null.
  EXPECT_EQ(GetFileVersionInfoSizeA(kRefusingPath, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\nowhere.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
