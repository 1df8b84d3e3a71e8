// Core::Event: an unnamed event, auto-reset or manual-reset, that owns its handle.
#pragma once

#include "platform/WinTypes.h"
#include "vncore/NoCopy.h"
#include "vncore/Result.h"
#include "vncore/Wait.h"

namespace Core {

class Event : public NoCopy {
 public:
  Event() = default;
  ~Event() { close(); }

  // Closes an event already held first. Failure when the platform cannot create one.
  Result create(bool manualReset, bool initiallySet);
  void close();

  // WrongState without a handle or when the platform refuses.
  Result set();
  // Manual-reset events only: WrongState for an auto-reset event, without a handle or when the platform refuses.
  Result reset();
  // BadArgument for a time-out below -1 (only -1 waits without limit), NoHandle without a handle.
  Result wait(LONG timeoutMs) const;

  bool isManualReset() const { return mManualReset; }
  bool isValid() const { return mHandle != nullptr; }

 private:
  bool mManualReset = false;
  HANDLE mHandle = nullptr;
};

}  // namespace Core
