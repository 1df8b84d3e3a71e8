/*
 * Brings the library up and down and owns its global mutex. init starts the clock, timer, random
 * numbers, threads and mutex before the registered initialisers run, and term undoes this through
 * the callbacks collected meanwhile. A state marker guards both, so a repeated call only logs a
 * message, and init can run again after term.
 */
#include "vncore/VnCore.h"

#include <cstdint>

#include "ModuleState.h"
#include "vncore/Clock.h"
#include "vncore/Initialiser.h"
#include "vncore/PlatformLayer.h"
#include "vncore/Random.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"
#include "vncore/UserMutex.h"

namespace Core {
namespace {

constexpr std::uint64_t initialisedMarker = 0xdeadbeefbaadf00dull;
constexpr std::uint64_t terminatedMarker = 0x2152411045520ff2ull;

std::uint64_t gStateMarker = 0;
const char* gpModuleName = nullptr;
UserMutex gGlobalMutex;

}  // namespace

bool isInitialised() {
  return gStateMarker == initialisedMarker;
}

const char* moduleName() {
  return gpModuleName;
}

void lockGlobal() {
  gGlobalMutex.lock();
}

void unlockGlobal() {
  gGlobalMutex.unlock();
}

void term() {
  debugOutput("Core::term();\n", true);
  if (!isInitialised()) {
    debugPrint("%s - init not called or term already called\n", "Core::term");
    return;
  }
  debugPrint("%s\n", "Core::term");
  // Callbacks run while the global mutex still exists, so they can take it.
  runTermCallbacks();
  gGlobalMutex.close();
  PlatformLayer::endTimerResolution();
  gStateMarker = terminatedMarker;
}

}  // namespace Core

namespace VnCore {

void init(const char* name) {
  using namespace Core;
  if (isInitialised()) {
    debugPrint("VnCore::init already initialised\n");
    return;
  }
  gStateMarker = initialisedMarker;
  // Only the pointer is kept, so the string must stay alive as long as moduleName is used.
  gpModuleName = name;
  initClock();
  PlatformLayer::beginTimerResolution();
  // The seed comes from the clock, which is started above.
  seedRandom(static_cast<ULONG>(nanoseconds()));
  threadsInit();
  gGlobalMutex.create();
  PlatformLayer::finishInit();
  runInitialisers(0);
}

}  // namespace VnCore
