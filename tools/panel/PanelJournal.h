// What the control-panel stand-ins of the machine received, for tests to read: one session per started panel.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PanelArguments.h"
#include "machine/Event.h"
#include "platform/WinTypes.h"
#include "win32/WindowTypes.h"

namespace panel {

// One WM_USER+12 the panel took.
struct BringForward {
  WPARAM wParam;
  LPARAM hostWindow;
};

struct PanelSession {
  DWORD processId = 0;
  std::string commandLine;
  std::optional<PanelArguments> arguments;  // none when the command line was refused
  HWND window = nullptr;                    // the panel's window once it is up
  std::vector<BringForward> requests;
  bool ended = false;
};

class PanelJournal {
 public:
  static PanelJournal& instance();

  void clear();
  std::vector<PanelSession> sessions() const;
  // Waits on the machine clock until condition holds for the sessions; false after timeoutMs.
  bool waitFor(const std::function<bool(const std::vector<PanelSession>&)>& condition, DWORD timeoutMs = 60000);

  // The panel's side; each returns or takes the session's index.
  std::size_t begin(DWORD processId, const std::string& commandLine, std::optional<PanelArguments> arguments);
  void windowUp(std::size_t session, HWND window);
  void request(std::size_t session, BringForward request);
  void end(std::size_t session);

 private:
  template <class Change>
  void change(std::size_t session, Change&& apply);

  mutable std::mutex mLock;  // held only to copy or change the sessions, never across a wait
  std::vector<PanelSession> mSessions;
  machine::Event mChanged{machine::Event::Reset::Automatic, false};
};

}  // namespace panel
