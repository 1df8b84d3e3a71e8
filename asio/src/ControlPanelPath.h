// Where the control-panel program lies: a folder below the Windows directory chosen at build time, or this DLL's
// own folder when the setting is the placeholder.
#pragma once

#include <memory>

#include "win32/Modules.h"

// The folder setting that stands for the folder of this DLL.
inline constexpr char kDriverFolderPlaceholder[] = "$ASIODRIVERPATH$";
// The build-time folder setting: the panel is C:\Windows\Tarvik\tarvpan.exe.
inline constexpr char kPanelFolder[] = "Tarvik";
inline constexpr char kPanelProgram[] = "tarvpan.exe";

// The panel program's full path, owned by the caller; null when the Windows directory or the module's file name
// cannot be read or memory runs out.
std::unique_ptr<char[]> controlPanelPath(HMODULE module, const char* folderSetting = kPanelFolder);
