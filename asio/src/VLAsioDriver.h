// The driver object that hosts create through the class factory. Here it is the COM object only; the ASIO
// interface is added to it by the driver proper.
#pragma once

#include "CUnknown.h"

class VLAsioDriver : public CUnknown {
 public:
  explicit VLAsioDriver(IUnknown* outer);
};
