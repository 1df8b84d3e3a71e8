// The MIDI of the soak: the system MIDI service holds the running render and capture pins of tarvmidi on the ZV
// device, and a plain stream client in a process of its own keeps the device streaming (its ZV unit moves MIDI only
// then). Each pump sends note-ons keyed with a running counter through tarvmidi to the device, and has the device
// send as many keyed USB-MIDI event packets back; every message that arrives either way is checked: none lost,
// doubled, torn or out of order. stop() first waits until everything sent has arrived. The session is the device
// side of the ZV device's MIDI endpoints for its whole life. Every call from the soak's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hardware/FamilyModel.h"
#include "ks/MidiService.h"
#include "machine/Process.h"
#include "win32/DeviceIo.h"

struct ClientStreamSM;

namespace soak {

struct MidiCounts {
  std::uint64_t sent = 0;       // note-ons the service sent to the device
  std::uint64_t delivered = 0;  // of them, those that reached the device in order
  std::uint64_t returned = 0;   // note-ons the device sent that reached the service in order
  std::uint32_t sessions = 0;   // starts that opened the pins and attached the client
};

class MidiSession {
 public:
  // Hooks the MIDI endpoints of the ZV device's model; they stay hooked to the session's device side.
  explicit MidiSession(const hardware::FamilyModel& zv);
  ~MidiSession();
  MidiSession(const MidiSession&) = delete;
  MidiSession& operator=(const MidiSession&) = delete;

  // Opens the filter of tarvmidi's device adapter, its pins, and the stream client on the ZV device's interface
  // path; false (with a fault) on failure.
  bool start(const std::u16string& path, PDEVICE_OBJECT adapter);
  // Checks what arrived, then sends messages each way.
  void pump(std::uint32_t messages);
  // Waits until every message sent arrived (a fault otherwise), then closes the pins, the service and the client.
  void stop();
  // After a committed fault: waits as stop() does, then takes what went wrong since the last settle as let
  // through (the count) instead of as faults, and expects the next messages sent.
  std::size_t settle();
  bool isRunning() const { return mRender != nullptr; }
  MidiCounts counts() const { return mCounts; }
  std::vector<std::string> takeFaults();

 private:
  struct DeviceSide;

  void check();
  void checkDelivered(BYTE status, std::uint32_t key);
  bool allArrived() const;
  void drain();
  void closeClient();
  void fault(const std::string& text);

  std::shared_ptr<DeviceSide> mDevice;
  std::shared_ptr<machine::Process> mProcess = machine::Process::create();
  ClientStreamSM* mBlock = nullptr;
  HANDLE mStream = INVALID_HANDLE_VALUE;
  HANDLE mEvent = nullptr;
  ks::MidiService mService;
  std::unique_ptr<ks::MidiServicePin> mRender;
  std::unique_ptr<ks::MidiServicePin> mCapture;
  std::vector<BYTE> mPartial;  // the device's bytes of a message not whole yet
  ULONG mDropped = 0;          // capture events the service's record dropped, as last seen
  std::uint32_t mOutKey = 0;   // the next counter to send, and to expect, each way
  std::uint32_t mOutExpected = 0;
  std::uint32_t mInKey = 0;
  std::uint32_t mInExpected = 0;
  MidiCounts mCounts;
  std::vector<std::string> mFaults;
  std::size_t mFaultsSeen = 0;  // faults found since the last settle, kept or not
};

}  // namespace soak
