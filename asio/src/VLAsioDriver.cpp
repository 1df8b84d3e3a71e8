#include "VLAsioDriver.h"

VLAsioDriver::VLAsioDriver(IUnknown* outer) : CUnknown(outer) {}
