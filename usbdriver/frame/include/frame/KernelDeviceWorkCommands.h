// The commands of the kernel device's work thread.
#pragma once

#include "platform/WinTypes.h"

enum DeviceWorkCommand : UCHAR {
  kWorkStopStreamAfterHwError = 5,
  // The port cycle that rebuilds the device after a stay in low power.
  kWorkCycleAfterPowerUp = 8,
};
