/*
 * Gives the demo's ASIO hosts their three dealings with the driver: creating it, sending it
 * private commands and receiving its callbacks. ASIO callbacks are plain functions without a
 * context argument, so one shared callbacks record serves every process, and each call looks its
 * host up in a table keyed by the current machine process. A host has to enter itself from a
 * thread of its own process before the driver can reach it.
 */
#include "AsioDriverAccess.h"

#include <map>
#include <mutex>
#include <string>

#include "asio/AsioHost.h"
#include "machine/Process.h"
#include "platform/Layout.h"

namespace asiodemo {
namespace {

constexpr std::int32_t kPrivateSelector = 4097;
constexpr std::int32_t kPrivateTag = 0x54564B31;
#pragma pack(push, 1)
// The packing is part of the layout: without it, function would move from offset 12 to 16 and
// result away from 28, where the driver answers.
struct PrivateCommand {
  std::int32_t tag;
  std::int32_t command;
  std::int32_t parameter;
  std::uint64_t function;
  std::uint64_t userValue;
  std::int32_t result;
  std::uint8_t payload[776];
  std::uint8_t reply[8];
};
#pragma pack(pop)
LAYOUT_SIZE(PrivateCommand, 816);
LAYOUT_OFFSET(PrivateCommand, result, 28);

std::mutex& targetsLock() {
  static std::mutex lock;
  return lock;
}
std::map<const machine::Process*, AsioCallbackTarget*>& targets() {
  static std::map<const machine::Process*, AsioCallbackTarget*> table;
  return table;
}
// The lock covers only the lookup, so a host's callback never runs under it; the target must
// therefore stay alive until its driver is released.
AsioCallbackTarget* currentTarget() {
  std::lock_guard guard(targetsLock());
  const auto found = targets().find(&machine::Process::current());
  return found != targets().end() ? found->second : nullptr;
}

void onBufferSwitch(std::int32_t index, ASIOBool) {
  if (AsioCallbackTarget* target = currentTarget()) {
    target->bufferSwitch(index);
  }
}
ASIOTime* onBufferSwitchTimeInfo(ASIOTime* time, std::int32_t index, ASIOBool) {
  onBufferSwitch(index, ASIOTrue);
  return time;
}
void onSampleRateDidChange(ASIOSampleRate) {}
std::int32_t onAsioMessage(std::int32_t selector, std::int32_t value, void*, double*) {
  AsioCallbackTarget* target = currentTarget();
  return target != nullptr ? target->message(selector, value) : 0;
}
ASIOCallbacks gCallbacks{onBufferSwitch, onSampleRateDidChange, onAsioMessage, onBufferSwitchTimeInfo};

}  // namespace

IASIO* createInstalledDriver(const char* name) {
  IASIO* driver = nullptr;
  for (const asiohost::InstalledDriver& installed : asiohost::installedDrivers()) {
    if (installed.name == name && asiohost::createDriver(installed, &driver) != S_OK) {
      driver = nullptr;
    }
  }
  return driver;
}

std::int32_t privateCommand(IASIO& driver, std::int32_t command, std::int32_t parameter, std::int32_t fallback) {
  // Zeroed first, so function, userValue and payload go out as 0.
  PrivateCommand record{};
  record.tag = kPrivateTag;
  record.command = command;
  record.parameter = parameter;
  return driver.future(kPrivateSelector, &record) == ASE_OK ? record.result : fallback;
}

void setProcessCallbackTarget(AsioCallbackTarget* target) {
  std::lock_guard guard(targetsLock());
  if (target != nullptr) {
    targets()[&machine::Process::current()] = target;
  } else {
    targets().erase(&machine::Process::current());
  }
}

ASIOCallbacks* processCallbacks() {
  return &gCallbacks;
}

}  // namespace asiodemo
