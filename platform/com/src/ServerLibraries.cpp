/*
 * Keeps, for each process, the list of loaded servers and the number of threads with COM
 * initialised. A server is looked up by its folded path and loaded on a miss; it leaves the list
 * when it agrees to unload. The shared state has no lock of its own: the two thread functions take
 * the library lock themselves, while callers of the other two must already hold it.
 */
#include "ServerLibraries.h"

#include <map>
#include <memory>
#include <vector>

#include "machine/Process.h"
#include "win32/CharCase.h"

namespace com {
namespace {

struct Server {
  std::string foldedPath;
  HMODULE module;
  LPFNGETCLASSOBJECT getClassObject;
  LPFNCANUNLOADNOW canUnloadNow;
};

struct ProcessServers {
  // Weak, so the entry does not keep the process alive, and its expiry marks the entry as stale.
  std::weak_ptr<machine::Process> process;
  std::vector<Server> servers;
  int initialisedThreads = 0;
};

// By process id; guarded by the library lock.
std::map<std::uint32_t, ProcessServers>& processes() {
  // Allocated once and not freed, so it stays usable while other statics are destroyed at exit.
  static auto* const shared = new std::map<std::uint32_t, ProcessServers>;
  return *shared;
}

ProcessServers& currentServers() {
  machine::Process& process = machine::Process::current();
  // Drops ended processes first, so a new process that reuses an id does not inherit the old one's
  // servers and thread count.
  std::erase_if(processes(), [](const auto& entry) { return entry.second.process.expired(); });
  ProcessServers& servers = processes()[process.id()];
  if (servers.process.expired()) {
    servers.process = process.shared_from_this();
  }
  return servers;
}

// One spelling per path, so that C:/Srv/A.dll and c:\srv\a.dll share an entry. It serves for
// comparison; loading uses the path as given.
std::string folded(const std::string& path) {
  std::string text = path;
  CharLowerA(text.data());
  for (char& c : text) {
    c = c == '/' ? '\\' : c;
  }
  return text;
}

}  // namespace

win32::MachineLock& libraryLock() {
  static auto* const shared = new win32::MachineLock;
  return *shared;
}

LPFNGETCLASSOBJECT serverClassObjectEntry(const std::string& path, HRESULT* error) {
  ProcessServers& current = currentServers();
  const std::string key = folded(path);
  for (const Server& server : current.servers) {
    if (server.foldedPath == key) {
      return server.getClassObject;
    }
  }
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    *error = HRESULT_FROM_WIN32(GetLastError());
    return nullptr;
  }
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (getClassObject == nullptr) {
    FreeLibrary(module);
    *error = CO_E_ERRORINDLL;
    return nullptr;
  }
  auto canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
  current.servers.push_back({key, module, getClassObject, canUnloadNow});
  return getClassObject;
}

void freeUnusedServers() {
  ProcessServers& current = currentServers();
  std::vector<HMODULE> unloading;
  // The entries go before the modules are freed, so code that runs on detach and re-enters the
  // library finds no server that is about to vanish.
  std::erase_if(current.servers, [&](const Server& server) {
    if (server.canUnloadNow == nullptr || server.canUnloadNow() != S_OK) {
      return false;
    }
    unloading.push_back(server.module);
    return true;
  });
  for (HMODULE module : unloading) {
    FreeLibrary(module);
  }
}

void threadInitialised() {
  std::lock_guard guard(libraryLock());
  ++currentServers().initialisedThreads;
}

void threadUninitialised() {
  std::lock_guard guard(libraryLock());
  if (--currentServers().initialisedThreads == 0) {
    freeUnusedServers();
  }
}

}  // namespace com
