/*
 * Starts programs of the machine on machine threads and answers questions about them.
 * CreateProcessA turns a name into a machine file with an entry function, makes a machine::Process
 * and runs the entry on a new thread. A ProcessObject ties the two together: the thread signals it
 * with the exit code, and the process handle refers to it. The priority calls get from a handle to
 * its process through processOf and keep the class in the shared ProcessState.
 */
#include "win32/Processes.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "HandleLookup.h"
#include "MachinePaths.h"
#include "NarrowText.h"
#include "ProcessState.h"
#include "machine/Event.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "win32/DeviceIo.h"
#include "win32/MachineFiles.h"
#include "win32/Modules.h"

namespace {

constexpr std::size_t kLongestCommandLine = 32766;

// A process started by CreateProcessA: signalled when its program returns.
class ProcessObject final : public machine::Event {
 public:
  // Manual reset keeps the object signalled after the end, which exitCode() relies on through
  // isSet().
  explicit ProcessObject(std::shared_ptr<machine::Process> process)
      : machine::Event(Reset::Manual, false), mProcess(std::move(process)) {}

  machine::Process& process() const { return *mProcess; }
  DWORD exitCode() const { return isSet() ? mExitCode.load() : STILL_ACTIVE; }
  // The code is stored before the event is set, so whoever sees it set reads the final code and
  // not the initial 0.
  void finish(DWORD exitCode) {
    mExitCode.store(exitCode);
    set();
  }
  const char* kind() const override { return "process"; }

 private:
  const std::shared_ptr<machine::Process> mProcess;
  std::atomic<DWORD> mExitCode{0};
};

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The program's name: the application name, or the command line's first word.
std::string programNameOf(const char* application, const std::string& commandLine) {
  if (application != nullptr) {
    return application;
  }
  // For "C:\My App\a.exe" -x the text between the quotes is taken, spaces included; unquoted, the
  // name ends at the first space or tab. With no closing quote the rest of the line is used.
  if (!commandLine.empty() && commandLine.front() == '"') {
    const std::size_t end = commandLine.find('"', 1);
    return commandLine.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  return commandLine.substr(0, commandLine.find_first_of(" \t"));
}

// The process a handle names: the caller's for GetCurrentProcess(), else a process handle's.
machine::Process* processOf(HANDLE handle) {
  if (handle == GetCurrentProcess()) {
    return &machine::Process::current();
  }
  const auto object = win32::lookupHandleAs<ProcessObject>(handle);
  return object ? &object->process() : nullptr;
}

// Exactly one class must be given; two combined match no case and are refused.
bool isPriorityClass(DWORD value) {
  switch (value) {
    case IDLE_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS:
      return true;
    default:
      return false;
  }
}

}  // namespace

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD dwCreationFlags, LPVOID, LPCSTR, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
  // The startup information is only checked for null. CREATE_NEW_PROCESS_GROUP is the one flag let
  // through, and it changes nothing further here.
  if (lpStartupInfo == nullptr || lpProcessInformation == nullptr ||
      (lpApplicationName == nullptr && lpCommandLine == nullptr) ||
      (dwCreationFlags & ~CREATE_NEW_PROCESS_GROUP) != 0) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  std::optional<std::string> commandLine =
      lpCommandLine != nullptr ? win32::readBoundedText(lpCommandLine, kLongestCommandLine) : std::string();
  const std::optional<std::string> application =
      lpApplicationName != nullptr ? win32::readBoundedText(lpApplicationName, kLongestCommandLine) : std::nullopt;
  // A null command line became an empty string above, so having none here means too long. For the
  // application it can also mean null, hence the pointer test.
  if (!commandLine || (lpApplicationName != nullptr && !application)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (commandLine->empty()) {
    *commandLine = *application;
  }
  const std::string name =
      win32::withDefaultExtension(programNameOf(application ? application->c_str() : nullptr, *commandLine), ".exe");
  machine::Process& caller = machine::Process::current();
  const std::optional<std::string> path =
      win32::resolveMachineFile(name, {std::string(win32::folderOf(win32::processStateOf(caller)->programPath))});
  if (!path) {
    return fail(ERROR_FILE_NOT_FOUND);
  }
  const std::optional<win32::MachineFile> file = win32::findMachineFile(*path);
  if (!file || !file->entry) {
    return fail(ERROR_BAD_EXE_FORMAT);
  }
  std::shared_ptr<machine::Process> process = machine::Process::create(caller.token());
  // Set before the thread starts, so the program finds its own path in ProcessState from the
  // beginning.
  win32::setProgramPath(*process, file->path);
  auto object = std::make_shared<ProcessObject>(process);
  // The captures are copies, so the caller may reuse its command line at once, and the shared
  // object lives on if the process handle is closed early.
  std::shared_ptr<machine::Thread> thread =
      machine::Thread::start(process, [entry = file->entry, line = *commandLine, object]() -> std::uint32_t {
        // Signals the end however the program leaves (ExitThread included).
        struct End {
          ProcessObject& object;
          DWORD code = 0;
          // Runs when the scope is left; code is still 0 if entry did not return.
          ~End() { object.finish(code); }
        } end{*object};
        end.code = entry(line);
        return end.code;
      });
  if (!thread) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  lpProcessInformation->dwProcessId = process->id();
  lpProcessInformation->dwThreadId = thread->id();
  lpProcessInformation->hProcess = win32::insertHandle(std::move(object));
  lpProcessInformation->hThread = win32::insertHandle(std::move(thread));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode) {
  if (lpExitCode == nullptr) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const auto object = win32::lookupHandleAs<ProcessObject>(hProcess);
  if (!object) {
    return FALSE;
  }
  *lpExitCode = object->exitCode();
  return TRUE;
}

BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass) {
  machine::Process* process = processOf(hProcess);
  if (process == nullptr) {
    return FALSE;
  }
  if (!isPriorityClass(dwPriorityClass)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  // Without the administrator token the request is lowered to HIGH_PRIORITY_CLASS and still
  // succeeds.
  if (dwPriorityClass == REALTIME_PRIORITY_CLASS && process->token() != machine::Process::Token::administrator) {
    dwPriorityClass = HIGH_PRIORITY_CLASS;
  }
  const std::shared_ptr<win32::ProcessState> state = win32::processStateOf(*process);
  std::lock_guard guard(state->lock);
  state->priorityClass = dwPriorityClass;
  return TRUE;
}

DWORD GetPriorityClass(HANDLE hProcess) {
  machine::Process* process = processOf(hProcess);
  if (process == nullptr) {
    return 0;
  }
  const std::shared_ptr<win32::ProcessState> state = win32::processStateOf(*process);
  std::lock_guard guard(state->lock);
  return state->priorityClass;
}

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  const std::size_t length = std::strlen(win32::kWindowsFolder);
  // For a folder of 10 characters uSize must be at least 11: a null or smaller buffer gets 11 back
  // and nothing written, while success returns 10, without the NUL.
  if (lpBuffer == nullptr || uSize <= length) {
    return static_cast<UINT>(length + 1);
  }
  std::memcpy(lpBuffer, win32::kWindowsFolder, length + 1);
  return static_cast<UINT>(length);
}
