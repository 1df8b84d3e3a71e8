/*
 * Loads a DLL named on the command line and calls its registration or unregistration export with
 * COM initialised around the call. requestOf turns the words into a Request, runRegServer walks
 * through the steps, and report writes each outcome and passes its exit code back. The module is
 * released before COM is shut down.
 */
#include "RegServer.h"

#include <optional>
#include <vector>

#include "com/ComApi.h"
#include "win32/CommandLineWords.h"
#include "win32/DebugOutput.h"
#include "win32/MachineFiles.h"
#include "win32/Modules.h"

namespace regserver {
namespace {

struct Request {
  bool unregister = false;
  bool silent = false;
  std::string module;
};

// Switches may stand before or after the module. Word 0, the program's name, is skipped; a second
// module or no module gives no request.
std::optional<Request> requestOf(const std::string& commandLine) {
  const std::vector<std::string> words = win32::commandLineWords(commandLine);
  Request request;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Only words of two characters count as switches; a longer one that starts with '/' is taken
    // for the module.
    if (word.size() == 2 && (word[0] == '/' || word[0] == '-')) {
      const char option = static_cast<char>(word[1] | 0x20);
      if (option == 'u') {
        request.unregister = true;
      } else if (option == 's') {
        request.silent = true;
      } else {
        return std::nullopt;
      }
    } else if (request.module.empty()) {
      request.module = word;
    } else {
      return std::nullopt;
    }
  }
  return request.module.empty() ? std::nullopt : std::optional<Request>(request);
}

// Returns the code it was given, so a caller can report and set the result in one expression.
// Silence covers success only.
DWORD report(const Request& request, DWORD code, const std::string& text) {
  if (code != kSucceeded || !request.silent) {
    OutputDebugStringA((std::string("regsvr32: ") + text + "\n").c_str());
  }
  return code;
}

}  // namespace

DWORD runRegServer(const std::string& commandLine) {
  const std::optional<Request> request = requestOf(commandLine);
  if (!request) {
    // Without a parsed request there is no /s to honour, so the usage text is always written.
    OutputDebugStringA("regsvr32: usage: regsvr32 [/u] [/s] <module>\n");
    return kBadArguments;
  }
  const char* entryName = request->unregister ? "DllUnregisterServer" : "DllRegisterServer";
  // S_FALSE, for a thread already initialised, passes as success and needs the CoUninitialize
  // below just the same; a failure must not be matched by one.
  if (FAILED(CoInitialize(nullptr))) {
    return report(*request, kNoCom, "COM did not initialise");
  }
  DWORD code = kSucceeded;
  HMODULE module = LoadLibraryA(request->module.c_str());
  if (module == nullptr) {
    // The error number is read while the text is built, before report makes its output call.
    code = report(*request, kNotLoaded,
                  std::string("cannot load ") + request->module + " (error " + std::to_string(GetLastError()) + ")");
  } else {
    auto entry = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, entryName));
    if (entry == nullptr) {
      code = report(*request, kNoEntry, request->module + " exports no " + entryName);
    } else if (const HRESULT hr = entry(); FAILED(hr)) {
      code = report(*request, kEntryFailed,
                    std::string(entryName) + " in " + request->module + " failed (" + std::to_string(hr) + ")");
    } else {
      code = report(*request, kSucceeded, std::string(entryName) + " in " + request->module + " succeeded");
    }
    // Reached whether the entry was missing, failed or succeeded, so each successful load is
    // matched.
    FreeLibrary(module);
  }
  CoUninitialize();
  return code;
}

void installRegServer() {
  win32::installProgram(kProgramPath, runRegServer);
}

}  // namespace regserver
