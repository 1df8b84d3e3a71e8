/*
 * Creates the port that matches a class id and hands the caller its one reference; an unknown
 * class gives a null pointer and STATUS_NOT_SUPPORTED.
 */
#include "Ports.h"

NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId) {
  if (OutPort == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  if (IsEqualGUID(ClassId, CLSID_PortTopology)) {
    *OutPort = ks::newPortTopology();
  } else if (IsEqualGUID(ClassId, CLSID_PortWaveCyclic)) {
    *OutPort = ks::newPortWaveCyclic();
  } else if (IsEqualGUID(ClassId, CLSID_PortDMus)) {
    *OutPort = ks::newPortDMus();
  } else {
    *OutPort = nullptr;
    return STATUS_NOT_SUPPORTED;
  }
  return *OutPort != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}
