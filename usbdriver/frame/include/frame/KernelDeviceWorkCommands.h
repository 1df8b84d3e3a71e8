// The commands of the kernel device's work thread.
#pragma once

#include "platform/WinTypes.h"

enum DeviceWorkCommand : UCHAR {
  // The ZV unit's input pipe halted: reset it and read again while streaming runs.
  kWorkResetZvInPipe = 2,
  // The stream ends and starts again; an absent device is brought back at its port first.
  kWorkRestartStream = 3,
  // The device is asked to enumerate again.
  kWorkCallReplug = 4,
  kWorkStopStreamAfterHwError = 5,
  // Stream starts keep failing: the settings are reloaded and the device configured again.
  kWorkInitRecovery = 6,
  // The port cycle that rebuilds the device after a stay in low power.
  kWorkCycleAfterPowerUp = 8,
};
