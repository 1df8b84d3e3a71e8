/*
 * Loads and unloads the driver. The entry point starts the runtime, keeps the service key path,
 * fills the driver object's routine table and sets up the codecs, and only then works on the
 * registry. Once it returns success, the I/O manager calls AddDevice for devices and the dispatch
 * routines for their requests. The unload routine ends the runtime that the entry point started.
 */
#include "frame/DriverEntry.h"

#include "codecs/DmaCodecSets.h"
#include "frame/DispatchEntries.h"
#include "frame/DriverIdentity.h"
#include "frame/RegistryTreeDelete.h"
#include "frame/ServiceRegistry.h"
#include "vncore/Trace.h"
#include "vncore/VnCore.h"

namespace {

void writeCheckValues() {
  for (PCWSTR key : {kDriverRootKey, kDriverParametersKey, kDriverMmeKey}) {
    writeRegistryDword(key, u"Check", 0);
  }
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
  Core::debugPrint("***** UsbDriver %s (USB) %s built:%s - %s\n", kDriverName, kDriverVersion, kDriverBuildDate,
                   kDriverBuildTime);
  VnCore::init("UsbDriver");
  setServiceKeyPath(registryPath);
  driverObject->MajorFunction[IRP_MJ_CREATE] = Dispatch_Create;
  driverObject->MajorFunction[IRP_MJ_CLOSE] = Dispatch_Close;
  driverObject->MajorFunction[IRP_MJ_CLEANUP] = Dispatch_Cleanup;
  driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch_IOCTL;
  driverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = Dispatch_InternalDeviceControl;
  driverObject->MajorFunction[IRP_MJ_POWER] = Dispatch_ProcessPowerIrp;
  driverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = Dispatch_SysControl;
  driverObject->MajorFunction[IRP_MJ_PNP] = Dispatch_ProcessPnPIrp;
  driverObject->DriverUnload = DriverUnload;
  driverObject->DriverExtension->AddDevice = AddDevice;
  initDmaCodecs(DmaCodecMode::kAutomatic);
  // The read needs the path kept by setServiceKeyPath above. The tree goes before writeCheckValues
  // runs: in the other order, the value just written under the parameters key would be deleted
  // with it.
  if (readRegistryDword(serviceKeyPath(), u"DRIVERSETUPACTIVE", 0) != 0) {
    deleteRegistryKeyTree(kDriverParametersKey);
  }
  writeCheckValues();
  return STATUS_SUCCESS;
}

void DriverUnload(PDRIVER_OBJECT) {
  Core::debugPrint("UNLOAD %s (USB) %s built:%s - %s\n", kDriverName, kDriverVersion, kDriverBuildDate,
                   kDriverBuildTime);
  Core::term();
}
