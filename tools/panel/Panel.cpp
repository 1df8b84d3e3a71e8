/*
 * Acts as a small windowed program whose every run is recorded as a session in the journal.
 * runPanel parses the command line, opens the session, creates the window and pumps messages until
 * the window is destroyed. The session index is kept in the window's user data, which is how the
 * window procedure, a plain function, finds the session to record requests in.
 */
#include "Panel.h"

#include "PanelJournal.h"
#include "win32/DebugOutput.h"
#include "win32/Handles.h"
#include "win32/MachineFiles.h"
#include "win32/Messages.h"
#include "win32/Modules.h"
#include "win32/Synchronization.h"
#include "win32/Threads.h"
#include "win32/UserWindows.h"
#include "win32/WindowClasses.h"

namespace panel {
namespace {

constexpr char kName[] = "Tarvik";
constexpr char kWindowClass[] = "TarvpanFrame";
constexpr UINT kBringForward = WM_USER + 12;

LRESULT panelProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kBringForward:
      // The journal gets the request before the window is raised, so a test woken by the entry may
      // still see the old window order.
      PanelJournal::instance().request(static_cast<std::size_t>(GetWindowLongPtrA(window, GWLP_USERDATA)),
                                       BringForward{wParam, lParam});
      // The flags make the zero position and size ignored; only the order and visibility change.
      SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
      return 0;
    case WM_DESTROY:
      // Ends the message loop in runPanel.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

HWND createPanelWindow(std::size_t session) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = panelProcedure;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kWindowClass;
  RegisterClassA(&windowClass);
  HWND window =
      CreateWindowExA(0, kWindowClass, kName, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window != nullptr) {
    SetWindowLongPtrA(window, GWLP_USERDATA, static_cast<LONG_PTR>(session));
  }
  return window;
}

}  // namespace

DWORD runPanel(const std::string& commandLine) {
  std::optional<PanelArguments> arguments = parsePanelArguments(commandLine);
  const bool accepted = arguments.has_value();
  PanelJournal& journal = PanelJournal::instance();
  // A refused command line gets a session too, without arguments and ended at once, so that tests
  // can see the refusal.
  const std::size_t session = journal.begin(GetCurrentProcessId(), commandLine, std::move(arguments));
  OutputDebugStringA((std::string("tarvpan: ") + (accepted ? "started: " : "refused: ") + commandLine + "\n").c_str());
  if (!accepted) {
    journal.end(session);
    return 1;
  }
  // Created without being owned: it is the existence of the name that counts, and it lasts until
  // the handle is closed after the loop.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
  const HWND window = createPanelWindow(session);
  if (window != nullptr) {
    journal.windowUp(session, window);
    MSG message;
    // GetMessageA gives 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  if (mutex != nullptr) {
    CloseHandle(mutex);
  }
  journal.end(session);
  return 0;
}

void installPanel(std::string_view path) {
  win32::installProgram(path, runPanel);
}

}  // namespace panel
