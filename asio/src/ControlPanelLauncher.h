// The ASIO controlPanel call: brings the control-panel program tarvpan forward when the panel this process started
// still runs, else starts it and waits, pumping the host thread's messages, until it is closed.
//
// Single-instance protocol: a mutex and a top-level window, both named "Tarvik"; the running panel is sent
// WM_USER+12 with wparam 1 and the host window. A window of that name counts only when it belongs to the panel
// process this process started: names can be taken by any process, so neither the mutex nor a window of another
// process stops a start or receives the host window.
#pragma once

#include <cstdint>

#include "TextBuffer.h"
#include "win32/Messages.h"
#include "win32/Modules.h"
#include "win32/WindowTypes.h"

inline constexpr UINT kPanelMessage = WM_USER + 12;
inline constexpr char kPanelName[] = "Tarvik";

// Runs on the host's thread; true when a panel was brought forward or started and has ended.
bool launchControlPanel(HWND hostWindow, uint64_t deviceId, HMODULE module);
// True when the running panel was sent the host window. Otherwise the mutex goes to mutex when it is not null
// (null when it could not be created), else it is closed.
bool isControlPanelRunning(HANDLE* mutex, HWND hostWindow);
// The quoted path; " /w" and the window in hex digits of its width when there is one; " /i" and 16 hex digits
// when the device id is not 0. False when memory runs out.
bool panelCommandLine(const char* path, HWND hostWindow, uint64_t deviceId, TextBuffer& commandLine);
// Whether the device id of a device of this vendor goes to the panel.
bool passesDeviceIdToPanel(uint16_t idVendor);
