/*
 * Creates processes, finds them by id and answers which process the calling thread acts for. Three
 * answers are tried in turn: the process the thread is attached to, the one it is tearing down,
 * and the one its machine thread belongs to. The first two are thread-local, so attaching affects
 * one thread. The id map holds weak references, so being listed does not keep a process alive.
 */
#include "machine/Process.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ClientIds.h"
#include "machine/Thread.h"

namespace machine {

std::uint32_t nextClientId() {
  // Ids run 4, 8, 12 and so on.
  static std::atomic<std::uint32_t> next{4};
  return next.fetch_add(4, std::memory_order_relaxed);
}

namespace {

// The process whose handles the calling thread is closing at its end, or null.
thread_local Process* tRundownProcess = nullptr;
// The process the calling thread is attached to, or null.
thread_local Process* tAttachedProcess = nullptr;
std::atomic<Process::EndHook> gEndHook{nullptr};

// The processes by id, held weakly: a process that begins to end is found no more.
class ProcessIds {
 public:
  static ProcessIds& instance() {
    static ProcessIds* const ids = new ProcessIds;
    return *ids;
  }
  void add(const std::shared_ptr<Process>& process) {
    std::lock_guard guard(mLock);
    mProcesses[process->id()] = process;
  }
  void remove(std::uint32_t id) {
    std::lock_guard guard(mLock);
    mProcesses.erase(id);
  }
  std::shared_ptr<Process> find(std::uint32_t id) {
    std::lock_guard guard(mLock);
    const auto found = mProcesses.find(id);
    return found != mProcesses.end() ? found->second.lock() : nullptr;
  }

 private:
  std::mutex mLock;
  std::unordered_map<std::uint32_t, std::weak_ptr<Process>> mProcesses;
};

}  // namespace

Process::Process(Token token) : mId(nextClientId()), mToken(token), mAddressSpace("process " + std::to_string(mId)) {}

Process::~Process() {
  ProcessIds::instance().remove(mId);
  // Saved because closing a handle can end another process inside this destructor; restoring it
  // lets the outer teardown go on under its own process.
  Process* const outer = tRundownProcess;
  tRundownProcess = this;
  mHandles.closeAll();
  // Runs after the handles are closed, while ownProcess still answers with this process.
  if (const EndHook hook = gEndHook.load()) {
    hook(*this);
  }
  tRundownProcess = outer;
}

void Process::setEndHook(EndHook hook) {
  gEndHook.store(hook);
}

std::shared_ptr<Process> Process::create(Token token) {
  std::shared_ptr<Process> process(new Process(token));
  // Registered after construction, since a weak reference needs the shared_ptr to exist.
  ProcessIds::instance().add(process);
  return process;
}

std::shared_ptr<Process> Process::find(std::uint32_t id) {
  return ProcessIds::instance().find(id);
}

Process* Process::attachCurrentThread(Process& process) {
  Process* const previous = tAttachedProcess;
  tAttachedProcess = &process;
  // Callers hand this back to detachCurrentThread, which lets attachments nest.
  return previous;
}

void Process::detachCurrentThread(Process* previous) {
  tAttachedProcess = previous;
}

bool Process::isCurrentThreadAttached() {
  return tAttachedProcess != nullptr;
}

const std::shared_ptr<Process>& Process::defaultProcess() {
  // Leaked, so its reference keeps the default process from ending.
  static const auto* const process = new std::shared_ptr<Process>(create(Token::administrator));
  return *process;
}

Process& Process::current() {
  if (tAttachedProcess != nullptr) {
    return *tAttachedProcess;
  }
  return ownProcess();
}

Process& Process::ownProcess() {
  if (tRundownProcess != nullptr) {
    return *tRundownProcess;
  }
  return Thread::current().process();
}

}  // namespace machine
