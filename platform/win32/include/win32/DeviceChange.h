// WM_DEVICECHANGE: what the system broadcasts to every top-level window when a device interface arrives or goes.
//
// An arrival sends DBT_DEVNODES_CHANGED (lParam 0), then DBT_DEVICEARRIVAL; a removal DBT_DEVICEREMOVECOMPLETE, then
// DBT_DEVNODES_CHANGED. The two with a record carry a DEV_BROADCAST_DEVNODE_INTERFACE, valid during the call. The
// messages come from a thread of the system, in the order of the changes, to the windows that existed when the change
// happened (from the first top-level window on); a window whose thread does not answer within 30 seconds is passed
// over. Query-remove (DBT_DEVICEQUERYREMOVE) is not broadcast: the machine removes devices by surprise only.
#pragma once

#include "nt/Guid.h"
#include "platform/Layout.h"
#include "platform/WinTypes.h"

inline constexpr WORD DBT_DEVNODES_CHANGED = 0x0007;
inline constexpr WORD DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WORD DBT_DEVICEQUERYREMOVE = 0x8001;
inline constexpr WORD DBT_DEVICEREMOVECOMPLETE = 0x8004;
// A window's answer to a query that refuses it.
inline constexpr LONG_PTR BROADCAST_QUERY_DENY = 0x424D5144;

inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;

// The machine's record of an interface change: the device node of the interface's device at byte 16.
struct DEV_BROADCAST_DEVNODE_INTERFACE {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;  // DBT_DEVTYP_DEVICEINTERFACE
  DWORD dbcc_reserved;
  DWORD dbcc_reserved2;
  DWORD dbcc_devnode;  // as SP_DEVINFO_DATA::DevInst names it
  GUID dbcc_classguid;
  char dbcc_name[260];  // the device path SetupDiGetDeviceInterfaceDetailA gives, NUL-terminated
};
LAYOUT_SIZE(DEV_BROADCAST_DEVNODE_INTERFACE, 296);
LAYOUT_OFFSET(DEV_BROADCAST_DEVNODE_INTERFACE, dbcc_devnode, 16);
LAYOUT_OFFSET(DEV_BROADCAST_DEVNODE_INTERFACE, dbcc_classguid, 20);
LAYOUT_OFFSET(DEV_BROADCAST_DEVNODE_INTERFACE, dbcc_name, 36);
