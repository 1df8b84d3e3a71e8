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

namespace {

// The process whose handles the calling thread is closing at its end, or null.
thread_local Process* tRundownProcess = nullptr;
std::atomic<Process::EndHook> gEndHook{nullptr};

}  // namespace

Process::Process(Token token)
    : mId(nextClientId()), mToken(token), mAddressSpace("process " + std::to_string(mId)) {}

Process::~Process() {
  Process* const outer = tRundownProcess;
  tRundownProcess = this;
  mHandles.closeAll();
  if (const EndHook hook = gEndHook.load()) {
    hook(*this);
  }
  tRundownProcess = outer;
}

void Process::setEndHook(EndHook hook) {
  gEndHook.store(hook);
}

std::shared_ptr<Process> Process::create(Token token) {
  return std::shared_ptr<Process>(new Process(token));
}

const std::shared_ptr<Process>& Process::defaultProcess() {
  static const auto* const process = new std::shared_ptr<Process>(create(Token::administrator));
  return *process;
}

Process& Process::current() {
  if (tRundownProcess != nullptr) {
    return *tRundownProcess;
  }
  return Thread::current().process();
}

}  // namespace machine
