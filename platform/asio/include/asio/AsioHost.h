// The host side of ASIO as audio programs have it: the installed drivers are the subkeys of
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, and a driver is created through COM with its class identifier as the interface
// identifier. The calling thread must have initialised COM.
#pragma once

#include <string>
#include <vector>

#include "asio/Asio.h"
#include "com/ComTypes.h"

namespace asiohost {

struct InstalledDriver {
  std::string name;  // the subkey's name
  CLSID clsid;
  std::string description;
};

// The drivers whose subkey holds a well-formed "CLSID" text, in the registry's name order.
std::vector<InstalledDriver> installedDrivers();

// The driver's IASIO (CoCreateInstance in process); null and the failure's HRESULT otherwise.
HRESULT createDriver(const InstalledDriver& driver, IASIO** result);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case) as a class identifier; false for any other text.
bool parseClsid(const std::string& text, CLSID& clsid);

}  // namespace asiohost
