// DispatchGate: keeps the requests of the function device apart from its teardown. Every dispatch routine passes
// the gate for the whole of its request, counted in one word of the device's extension header. Once the teardown
// has closed the gate it waits until the admitted requests have left; requests that come later are refused and
// counted apart, and the teardown waits for them too before the device object goes. The word stays readable after
// the header is cleared, so a late request needs nothing else of the device.
#pragma once

#include "platform/WinTypes.h"

class DispatchGate {
 public:
  explicit DispatchGate(volatile LONG& word) : mWord(word) {}

  // Counts one request; true when it is admitted, false when the teardown has closed the gate.
  bool enter();
  // Ends the request that enter counted (admitted or refused).
  void leave(bool admitted);

  // Whether the teardown has finished with the device (a refused close may then give its file back).
  bool isTornDown() const;
  // At PASSIVE_LEVEL, by the refused request of a client file: waits until the teardown is done.
  void waitTornDown() const;

  // The teardown, at PASSIVE_LEVEL: closes the gate and waits until no admitted request is inside.
  void close();
  // The teardown, once the device model, the shared block and the children are gone: refused requests no longer
  // wait for it.
  void markTornDown();
  // At PASSIVE_LEVEL, right before the device object is deleted: waits until the refused requests have left.
  void drainRefused();

 private:
  static constexpr LONG kAdmittedMask = 0xFFFF;
  static constexpr LONG kRefusedUnit = 0x10000;
  static constexpr LONG kRefusedMask = 0x0FFF0000;
  static constexpr LONG kClosed = 0x10000000;
  static constexpr LONG kTornDown = 0x20000000;

  LONG read() const;
  void waitUntil(LONG mask, LONG value) const;

  volatile LONG& mWord;
};
