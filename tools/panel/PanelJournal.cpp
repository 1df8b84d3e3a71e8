/*
 * Keeps the sessions of all panels in one process-wide list that panels append to and tests read
 * or wait on. Each writer changes the list under the lock and then sets the event, which makes
 * waitFor fetch a fresh copy and test its condition again.
 */
#include "PanelJournal.h"

#include "machine/Clock.h"
#include "machine/Wait.h"

namespace panel {

PanelJournal& PanelJournal::instance() {
  static PanelJournal journal;
  return journal;
}

void PanelJournal::clear() {
  std::lock_guard held(mLock);
  mSessions.clear();
}

std::vector<PanelSession> PanelJournal::sessions() const {
  std::lock_guard held(mLock);
  // Returns a copy, so a condition can examine it without holding up the panels.
  return mSessions;
}

bool PanelJournal::waitFor(const std::function<bool(const std::vector<PanelSession>&)>& condition, DWORD timeoutMs) {
  // One deadline covers all rounds of the loop, so frequent changes do not prolong the wait.
  const machine::Ticks deadline =
      machine::Clock::deadlineAfter(machine::Ticks{timeoutMs} * machine::kTicksPerMillisecond);
  // One waiter at a time: a change after the check leaves the event set, so the wait ends at once.
  while (!condition(sessions())) {
    if (machine::wait(mChanged, deadline).status == machine::WaitStatus::Timeout) {
      // A last look, for a change that came just as the time ran out.
      return condition(sessions());
    }
  }
  return true;
}

std::size_t PanelJournal::begin(DWORD processId, const std::string& commandLine,
                                std::optional<PanelArguments> arguments) {
  std::size_t index = 0;
  {
    std::lock_guard held(mLock);
    PanelSession session;
    session.processId = processId;
    session.commandLine = commandLine;
    session.arguments = std::move(arguments);
    mSessions.push_back(std::move(session));
    index = mSessions.size() - 1;
  }
  mChanged.set();
  return index;
}

template <class Change>
void PanelJournal::change(std::size_t session, Change&& apply) {
  {
    std::lock_guard held(mLock);
    // An index beyond the list, as one kept across clear() can be, changes nothing.
    if (session < mSessions.size()) {
      apply(mSessions[session]);
    }
  }
  // Set after the lock is released, so a woken waiter does not run straight into it.
  mChanged.set();
}

void PanelJournal::windowUp(std::size_t session, HWND window) {
  change(session, [&](PanelSession& record) { record.window = window; });
}

void PanelJournal::request(std::size_t session, BringForward request) {
  change(session, [&](PanelSession& record) { record.requests.push_back(request); });
}

void PanelJournal::end(std::size_t session) {
  change(session, [](PanelSession& record) { record.ended = true; });
}

}  // namespace panel
