// A test MIDI child for the adapter's tests: a physical device that answers the target relation and the
// registration (code 1) as tarvusb's MIDI child does, with a call function whose free space and accepted byte
// counts a test scripts; it logs the operations and the bytes written per port, and calls the adapter's entries.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "nt/KeEvent.h"
#include "records/MidiRegistrationRecord.h"
#include "testing/DeviceStack.h"

namespace miditest {

class TestMidiChild {
 public:
  static constexpr USHORT kVendor = 0xF005;
  static constexpr USHORT kProduct = 0x0501;

  TestMidiChild();
  ~TestMidiChild();

  PDEVICE_OBJECT device() { return mStack.device(0); }

  // Scripted answers: the free space of op 6 and, per write, how many bytes are taken (all when none is queued).
  void setFreeSpace(ULONG bytes);
  void takeNext(ULONG bytes);
  void refuseRegistration() { mRefuse = true; }
  // The next free-space query waits inside the call until releaseHeldCall; waitUntilHeld returns once it waits.
  void holdNextFreeSpace();
  void waitUntilHeld();
  void releaseHeldCall();
  // The product id the registration reports; before the adapter starts.
  void setProduct(USHORT product) { mProduct = product; }

  // The adapter's registration as the child kept it; zero once the adapter detached.
  MidiRegistrationRecord record();
  std::vector<ULONG> operations();
  std::vector<UCHAR> written(ULONG port);

  // The child's removal notification (MIDINotify_DetachMidi), as tarvusb sends it.
  void notifyDetach();
  // The adapter's input entries.
  void input8(const UCHAR (&bytes)[8]);
  void input4(const UCHAR (&bytes)[4]);
  void input1(UCHAR byte);
  void inputPackets(const std::vector<UCHAR>& packets);

 private:
  static std::uint32_t call(VLKernelDevice* context, std::uint32_t operation, std::uint32_t argument, void* buffer);
  NTSTATUS onRequest(PIRP irp);
  std::uint32_t onCall(std::uint32_t operation, std::uint32_t argument, void* buffer);

  testkit::DeviceStack mStack{1, u"USB\\VID_F005&PID_0501&MI_03\\ID01"};
  std::mutex mLock;
  MidiRegistrationRecord mRecord{};
  bool mRefuse = false;
  USHORT mProduct = kProduct;
  ULONG mFreeSpace = 16384;
  std::deque<ULONG> mTakes;
  bool mHoldNext = false;
  KEVENT mHeld;
  KEVENT mRelease;
  std::vector<ULONG> mOperations;
  std::vector<UCHAR> mWritten[2];
};

}  // namespace miditest
