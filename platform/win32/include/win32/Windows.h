// Every Win32 service of the platform.
#pragma once

#include "platform/Interlocked.h"
#include "platform/WinTypes.h"
#include "win32/DebugOutput.h"
#include "win32/Errors.h"
#include "win32/Handles.h"
#include "win32/Heap.h"
#include "win32/Synchronization.h"
#include "win32/Threads.h"
#include "win32/Time.h"
#include "win32/Tls.h"
