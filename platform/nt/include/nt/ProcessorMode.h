// The processor mode a request comes from: kernel mode, or user mode, whose addresses and handles are checked.
#pragma once

#include "platform/WinTypes.h"

using KPROCESSOR_MODE = CHAR;

enum MODE {
  KernelMode = 0,
  UserMode = 1,
};
