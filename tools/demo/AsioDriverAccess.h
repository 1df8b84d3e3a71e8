// What every ASIO host of the machine's programs does the same way: it creates the installed Tarvik ASIO driver
// through COM, sends the driver's private commands, and routes the driver's callbacks, which carry no context, to
// the one host of the calling process.
#pragma once

#include <cstdint>

#include "asio/Asio.h"

namespace asiodemo {

inline constexpr char kTarvikDriverName[] = "Tarvik USB ASIO driver";

// Private commands through future(4097).
inline constexpr std::int32_t kReadOutputOffset = 10;
inline constexpr std::int32_t kTakeUnderruns = 15;

// The installed driver of that name, created through COM by the calling thread (which initialised COM); null when
// it is not installed or was not created.
IASIO* createInstalledDriver(const char* name);

// The command's answer, or fallback when the driver refused it.
std::int32_t privateCommand(IASIO& driver, std::int32_t command, std::int32_t parameter, std::int32_t fallback);

// The host the driver's callbacks reach: called on the driver's audio thread (bufferSwitch) or on a thread of the
// host's process that is in a driver call or dispatches the driver's window messages (message).
class AsioCallbackTarget {
 public:
  virtual void bufferSwitch(std::int32_t index) = 0;
  virtual std::int32_t message(std::int32_t selector, std::int32_t value) = 0;

 protected:
  ~AsioCallbackTarget() = default;
};

// Makes target the calling process's host (null: none) for the callbacks below.
void setProcessCallbackTarget(AsioCallbackTarget* target);
// The callbacks record a host hands to createBuffers: each call goes to its process's target.
ASIOCallbacks* processCallbacks();

}  // namespace asiodemo
