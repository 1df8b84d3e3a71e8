// Internal: the in-process servers the COM library loaded in each process, and the threads of each process that
// have COM initialised.
#pragma once

#include <mutex>
#include <string>

#include "com/Unknown.h"
#include "win32/MachineLock.h"
#include "win32/Modules.h"

namespace com {

// Held while a server is looked up, loaded, asked for a factory or unloaded, so that no server goes while it is
// being used. Recursive: a server's code may create objects of other servers.
win32::MachineLock& libraryLock();

// The DllGetClassObject of the calling process's server module at path, loaded on first use; null with *error
// set otherwise (the module's load error, or CO_E_ERRORINDLL for a module without the entry, which is not kept).
// Under the library lock.
LPFNGETCLASSOBJECT serverClassObjectEntry(const std::string& path, HRESULT* error);
// Unloads the calling process's servers whose DllCanUnloadNow says S_OK. Under the library lock.
void freeUnusedServers();

// A thread of the calling process initialised COM, or ended its last initialisation; the last one to end frees the
// servers that can unload.
void threadInitialised();
void threadUninitialised();
// Whether the calling thread has COM initialised.
bool isThreadInitialised();

}  // namespace com
