// USBMidiAdapter: tarvmidi's adapter on tarvusb's MIDI child. It registers with the child through a
// MidiRegistrationRecord, writes MIDI bytes through the call function tarvusb fills in, and routes the bytes
// tarvusb delivers to the capture streams of each port. A stream is on its port's list only while it runs.
#pragma once

#include "nt/DeviceObject.h"
#include "nt/Irp.h"
#include "nt/SpinLock.h"
#include "records/MidiRegistrationRecord.h"
#include "wdmmidi/PortSlot.h"
#include "wdmmidi/USBMidiAdapterBase.h"

struct IUnknown;
class DMusStream;

class USBMidiAdapter final : public USBMidiAdapterBase {
 public:
  static constexpr ULONG kPorts = 16;

  friend USBMidiAdapter* createUSBMidiAdapter(PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT physicalDevice, PIRP irp);

  // Sends the registration record (internal request code 1); true when the child accepted it.
  bool fetchVidPid();
  // Tells the child that the adapter started; false without a request.
  bool start();
  // The call function of the registration; 0 when there is none (not registered, or detached). Any IRQL.
  ULONG callUSBDriver(ULONG operation, ULONG argument, void* buffer);
  // Write operation 4 or 5 with count bytes; the count taken. Every render stream of a port writes to the same
  // MIDI-out FIFO of the child, which takes one writer at a time: the writes are serialised here.
  ULONG writeOutput(ULONG operation, const BYTE* bytes, ULONG count);
  // Ends the registration once, from the child's detach notification or when the subdevice goes: the child is
  // told, the record cleared and the registration's reference released. The child's notification runs in
  // tarvusb's context, so the lower device's reference is dropped only when the adapter ends.
  void detach();

  // A running stream joins (and leaves) the slot of its port and direction. Leaving waits at PASSIVE_LEVEL until
  // no delivery to the slots is in progress, so the stream may then go.
  void attachStream(DMusStream* stream);
  void detachStream(DMusStream* stream);

  // The entries of the registration; tarvusb calls them at IRQL <= DISPATCH_LEVEL.
  static void notifyCallback(void* adapter, std::uint32_t type, std::uint32_t argument);
  static void onInput8(void* adapter, void* bytes);
  static void onInput4(void* adapter, void* bytes);
  static void onInput1(void* adapter, void* bytes);
  static void onInputRaw(void* adapter, void* bytes, std::uint32_t length);
  static void onInputPackets(void* adapter, void* bytes, std::uint32_t length);

  // The bytes to the capture streams of a port; bytes of ports above 15 are dropped.
  void deliverInput(ULONG port, const UCHAR* bytes, ULONG length);

 private:
  template <typename T, typename... Args>
  friend T* poolNew(Args&&... args);
  template <typename T>
  friend void poolDelete(T* object);

  USBMidiAdapter(PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT physicalDevice);
  ~USBMidiAdapter() override = default;
  void onTerminate() override;

  // At PASSIVE_LEVEL: name as "FriendlyName" (REG_SZ with its null) of every audio, render and capture interface
  // of physicalDevice, enabled or not, whose path contains reference. Nothing when an argument is missing.
  static void setFriendlyNames(PDEVICE_OBJECT physicalDevice, const WCHAR* name, const WCHAR* reference);
  static NTSTATUS installSubdevice(PDEVICE_OBJECT functionalDevice, PIRP irp, PCWSTR name, IUnknown** miniport);
  void clearRegistration();
  void deliverWithoutFiller(ULONG port, const UCHAR* bytes, ULONG length);
  void waitForDeliveries();
  PortSlot* slotOf(DMusStream* stream);

  PortSlot mCapture[kPorts];
  PortSlot mRender[kPorts];
  PDEVICE_OBJECT mpFunctionalDevice;
  bool mbStarted = false;
  MidiRegistrationRecord mRecord{};
  PDEVICE_OBJECT mpLowerDevice = nullptr;  // slot 10 of the registration, referenced until the adapter ends
  volatile LONG mDeliveries = 0;           // input entries in progress
  KSPIN_LOCK mOutputLock;                  // one writer of the child's MIDI-out FIFOs at a time
  volatile LONG mRegistered = 0;
};

// At PASSIVE_LEVEL: the adapter, registered with the child and its DirectMusic subdevice installed; null when the
// pool is out or the miniport cannot be linked. The caller holds one reference.
USBMidiAdapter* createUSBMidiAdapter(PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT physicalDevice, PIRP irp);
