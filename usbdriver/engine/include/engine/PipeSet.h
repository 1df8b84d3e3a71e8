// The pipes and interfaces of the selected configuration that streaming uses, and the clock source of its audio
// control interface. Filled at passive level by the interface selection, cleared when the device is deconfigured;
// read anywhere, up to DISPATCH_LEVEL, without a lock.
#pragma once

#include "platform/WinTypes.h"

class UsbEndpoint;
class UsbInterface;

// The streaming pipes, in the order their aborts go.
enum class StreamPipe { feedback, keepAlive, isocIn, isocOut, interruptIn, interruptOut, bulkIn, bulkOut };

class PipeSet {
 public:
  static constexpr ULONG kStreamPipeCount = 8;
  static constexpr ULONG kInterfaceSlots = 6;
  static constexpr StreamPipe kStreamPipes[kStreamPipeCount] = {
      StreamPipe::feedback,    StreamPipe::keepAlive,    StreamPipe::isocIn, StreamPipe::isocOut,
      StreamPipe::interruptIn, StreamPipe::interruptOut, StreamPipe::bulkIn, StreamPipe::bulkOut};
  enum InterfaceSlot : ULONG { kControlSlot, kInSlot, kOutSlot, kHidSlot, kVendorSlot };

  // Null when the configuration has no such pipe.
  UsbEndpoint* pipe(StreamPipe which) const { return mPipes[static_cast<ULONG>(which)]; }
  // Null forgets one.
  void setPipe(StreamPipe which, UsbEndpoint* endpoint) { mPipes[static_cast<ULONG>(which)] = endpoint; }

  UsbInterface* interfaceAt(InterfaceSlot slot) const { return mpInterfaces[slot]; }
  void setInterface(InterfaceSlot slot, UsbInterface* streaming) { mpInterfaces[slot] = streaming; }
  void clearInterfaces() {
    for (UsbInterface*& slot : mpInterfaces) {
      slot = nullptr;
    }
  }

  // The audio control interface's clock source; 0 while none was found.
  UCHAR clockSourceId() const { return mClockSourceId; }
  void setClockSourceId(UCHAR id) { mClockSourceId = id; }

 private:
  UsbEndpoint* mPipes[kStreamPipeCount] = {};
  UsbInterface* mpInterfaces[kInterfaceSlots] = {};
  UCHAR mClockSourceId = 0;
};
