// The two kernel settings the driver exposes, performance mode and default buffer size: through the manager's
// current device when there is one, else in tarvusb's service parameters (ServiceSettings.h).
#pragma once

#include "records/DeviceSettings.h"

class VLDeviceManager;

// out := the defaults (3, 3), then the device's answer or the stored pair; false when neither could be read.
bool readPerformanceMode(VLDeviceManager* manager, PerformanceMode& out);
bool writePerformanceMode(VLDeviceManager* manager, const PerformanceMode& mode);
// out := the device's answer as it comes, or the stored pair clamped into 32..4096.
bool readDefaultBufferSize(VLDeviceManager* manager, BufferSizeSetting& out);
// The device's answer is copied back into setting.
bool writeDefaultBufferSize(VLDeviceManager* manager, BufferSizeSetting& setting);
