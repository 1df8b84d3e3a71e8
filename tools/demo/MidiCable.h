// A MIDI cable from the simulated device's MIDI OUT jack to its IN jack: what the host sends on the MIDI streaming
// OUT endpoint comes back, in order, on the IN endpoint as USB-MIDI event packets of cable 0 (a NAK while none
// waits). The OUT endpoint takes either USB-MIDI event packets or the ZV unit's single-port bytes, filled up with
// 0xFD, which the cable packs into event packets as a device's jack would.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <span>

#include "hardware/FamilyModel.h"

namespace asiodemo {

enum class MidiWire { eventPackets, zvBytes };

class MidiCable {
 public:
  // Hooks the MIDI streaming endpoints of the family's model; null when it has none.
  static std::shared_ptr<MidiCable> attach(const hardware::FamilyModel& model, MidiWire wire);

  explicit MidiCable(MidiWire wire) : mWire(wire) {}

 private:
  hardware::EndpointResult take(std::span<const BYTE> data);
  hardware::EndpointResult give(std::span<BYTE> buffer);
  // One byte of the single-port stream into the packet being formed.
  void pack(BYTE byte);
  void emit(BYTE cin, const BYTE* message, std::size_t bytes);

  MidiWire mWire;
  std::mutex mLock;
  std::deque<BYTE> mPackets;  // whole 4-byte event packets
  BYTE mMessage[3] = {};      // the message being formed
  std::size_t mHeld = 0;
  std::size_t mNeeded = 0;  // bytes of the message being formed, status included
  BYTE mRunning = 0;        // running status of the channel messages
  bool mSysex = false;
};

}  // namespace asiodemo
