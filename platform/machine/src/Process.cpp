#include "machine/Process.h"

#include <atomic>
#include <string>

#include "ClientIds.h"
#include "machine/Thread.h"

namespace machine {

std::uint32_t nextClientId() {
  static std::atomic<std::uint32_t> next{4};
  return next.fetch_add(4, std::memory_order_relaxed);
}

Process::Process() : mId(nextClientId()), mAddressSpace("process " + std::to_string(mId)) {}

std::shared_ptr<Process> Process::create() {
  return std::shared_ptr<Process>(new Process());
}

const std::shared_ptr<Process>& Process::defaultProcess() {
  static const auto* const process = new std::shared_ptr<Process>(create());
  return *process;
}

Process& Process::current() {
  return Thread::current().process();
}

}  // namespace machine
