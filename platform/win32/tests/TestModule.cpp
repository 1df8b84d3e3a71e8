// A module for the module tests, built twice: as it is, and (TEST_MODULE_REFUSES) refusing its attach and carrying
// no version record. DllMain logs what it is called with.
#include <string>

#include "win32/DebugOutput.h"
#include "win32/Modules.h"
#include "win32/Version.h"

namespace {

int gCalls = 0;

}  // namespace

extern "C" {

[[gnu::visibility("default")]] BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(module);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    OutputDebugStringA(("attach " + std::string(path) + "\n").c_str());
#ifdef TEST_MODULE_REFUSES
    return FALSE;
#endif
  } else if (reason == DLL_PROCESS_DETACH) {
    OutputDebugStringA("detach\n");
  }
  return TRUE;
}

// Counts its calls in this copy of the module.
[[gnu::visibility("default")]] int testModuleCalls() {
  return ++gCalls;
}

#ifndef TEST_MODULE_REFUSES
[[gnu::visibility("default")]] extern const VERSION_RECORD VersionRecord;
const VERSION_RECORD VersionRecord = {
    VERSION_RECORD_SIGNATURE,
    sizeof(VERSION_RECORD),
    {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, 0x00020009, 0x005D0001, 0x00020009, 0x005D0001, 0x3F, 0, VOS_NT_WINDOWS32,
     VFT_DLL, 0, 0, 0},
    0x0409,
    1200,
    2,
    {{"FileVersion", "2.9.93.1"}, {"ProductName", "Tarvik test module"}},
};
#endif
}
