// Power states, and sending power requests down a device stack.
#pragma once

#include "nt/NtStatus.h"
#include "platform/WinTypes.h"

struct DEVICE_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
struct IRP;
using PIRP = IRP*;

enum SYSTEM_POWER_STATE {
  PowerSystemUnspecified = 0,
  PowerSystemWorking = 1,
  PowerSystemSleeping1 = 2,
  PowerSystemSleeping2 = 3,
  PowerSystemSleeping3 = 4,
  PowerSystemHibernate = 5,
  PowerSystemShutdown = 6,
  PowerSystemMaximum = 7,
};

enum DEVICE_POWER_STATE {
  PowerDeviceUnspecified = 0,
  PowerDeviceD0 = 1,
  PowerDeviceD1 = 2,
  PowerDeviceD2 = 3,
  PowerDeviceD3 = 4,
  PowerDeviceMaximum = 5,
};

union POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
};

enum POWER_STATE_TYPE {
  SystemPowerState = 0,
  DevicePowerState = 1,
};

// IoCallDriver for an IRP_MJ_POWER request.
NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Tells the power manager the device's new power state; answers the state it had. Up to DISPATCH_LEVEL.
POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State);
// Lets the next power request of the device start; power requests are not serialised here, so it has no effect.
VOID PoStartNextPowerIrp(PIRP Irp);
