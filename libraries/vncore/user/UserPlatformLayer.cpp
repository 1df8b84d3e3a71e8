// User build: debugger output, interlocked operations and the layer's step of VnCore::init.
#include <csignal>

#include "platform/Interlocked.h"
#include "vncore/PlatformLayer.h"
#include "vncore/Trace.h"
#include "vncore/UnicodeTable.h"
#include "win32/DebugOutput.h"

namespace Core {

void PlatformLayer::debugOutput(const char* text) {
  OutputDebugStringA(text);
}

std::int32_t PlatformLayer::interlockedExchangeAdd(volatile std::int32_t* target, std::int32_t value) {
  return InterlockedExchangeAdd(target, value);
}

void PlatformLayer::finishInit() {
  uniCharInfoInit();
}

void abortProcess() {
  std::raise(SIGABRT);
}

}  // namespace Core
