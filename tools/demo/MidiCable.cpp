/*
 * Carries MIDI from the device's OUT endpoint back to its IN endpoint through one bounded queue of
 * 4-byte event packets. take() fills the queue, either with packets as they come or by way of
 * pack() and emit(), which form packets from single bytes; give() empties it. Both hold the lock,
 * which also covers the half-formed message that pack() keeps from one transfer to the next.
 */
#include "MidiCable.h"

#include <algorithm>

#include "hardware/StreamingEndpoint.h"

namespace asiodemo {
namespace {

constexpr std::size_t kPacketBytes = 4;
// What the cable holds at most; packets beyond it are lost, as a jack's buffer would lose them.
constexpr std::size_t kHeldBytes = 4096;
constexpr BYTE kFiller = 0xFD;

// Bytes of a message with that status, itself included; 0 for one of no fixed length (SysEx).
std::size_t messageBytes(BYTE status) {
  if (status < 0xF0) {
    const BYTE kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
  }
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 2;
    case 0xF2:
      return 3;
    case 0xF0:
      return 0;
    default:
      return 1;
  }
}

// The code index of a complete message of length bytes with that status.
BYTE codeIndex(BYTE status, std::size_t bytes) {
  if (status < 0xF0) {
    return status >> 4;
  }
  if (status >= 0xF8 || status == 0xF6) {
    return status >= 0xF8 ? 0x0F : 0x05;
  }
  return bytes == 2 ? 0x02 : 0x03;
}

}  // namespace

std::shared_ptr<MidiCable> MidiCable::attach(const hardware::FamilyModel& model, MidiWire wire) {
  const hardware::EndpointRole* out = model.role(hardware::EndpointUse::midiOut);
  const hardware::EndpointRole* in = model.role(hardware::EndpointUse::midiIn);
  if (out == nullptr || in == nullptr || model.endpoint(out->address) == nullptr ||
      model.endpoint(in->address) == nullptr) {
    return nullptr;
  }
  auto cable = std::make_shared<MidiCable>(wire);
  // The endpoints hold the cable weakly, so their hooks do not keep it alive. Once it is gone, OUT
  // still accepts everything and IN answers NAK.
  std::weak_ptr<MidiCable> weak = cable;
  model.endpoint(out->address)->setConsumer([weak](const hardware::EndpointTransaction&, std::span<const BYTE> data) {
    const std::shared_ptr<MidiCable> held = weak.lock();
    return held != nullptr ? held->take(data) : hardware::EndpointResult::done(data.size());
  });
  model.endpoint(in->address)->setProducer([weak](const hardware::EndpointTransaction&, std::span<BYTE> buffer) {
    const std::shared_ptr<MidiCable> held = weak.lock();
    return held != nullptr ? held->give(buffer) : hardware::EndpointResult::nak();
  });
  return cable;
}

hardware::EndpointResult MidiCable::take(std::span<const BYTE> data) {
  std::lock_guard lock(mLock);
  if (mWire == MidiWire::zvBytes) {
    for (const BYTE byte : data) {
      pack(byte);
    }
    return hardware::EndpointResult::done(data.size());
  }
  // Of 10 bytes the first 8 are kept, though all 10 are acknowledged. A transfer that does not fit
  // is dropped whole, so the queue stays a multiple of 4 bytes.
  const std::size_t whole = data.size() / kPacketBytes * kPacketBytes;
  if (mPackets.size() + whole <= kHeldBytes) {
    mPackets.insert(mPackets.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(whole));
  }
  return hardware::EndpointResult::done(data.size());
}

hardware::EndpointResult MidiCable::give(std::span<BYTE> buffer) {
  std::lock_guard lock(mLock);
  const std::size_t bytes = std::min(mPackets.size(), buffer.size() / kPacketBytes * kPacketBytes);
  if (bytes == 0) {
    return hardware::EndpointResult::nak();
  }
  std::copy_n(mPackets.begin(), bytes, buffer.begin());
  mPackets.erase(mPackets.begin(), mPackets.begin() + static_cast<std::ptrdiff_t>(bytes));
  return hardware::EndpointResult::done(bytes);
}

void MidiCable::pack(BYTE byte) {
  if (byte == kFiller) {
    return;
  }
  if (byte >= 0xF8) {  // real time, between the bytes of any message
    // Sent past the message being formed: mMessage, mHeld and the running status stay as they are.
    const BYTE alone[3] = {byte, 0, 0};
    emit(0x0F, alone, 1);
    return;
  }
  if (byte >= 0x80) {
    if (mSysex && byte == 0xF7) {
      mMessage[mHeld++] = byte;
      // Code 5, 6 or 7 tells that the SysEx ends with 1, 2 or 3 bytes. A message of 14 bytes makes
      // four full packets and a last one of 2 bytes with code 6.
      emit(static_cast<BYTE>(0x04 + mHeld), mMessage, mHeld);
      mHeld = 0;
      mSysex = false;
      return;
    }
    // Any other status drops an unfinished message and starts a new one. Those from 0xF0 up also
    // clear the running status.
    mSysex = byte == 0xF0;
    mRunning = byte < 0xF0 ? byte : 0;
    mMessage[0] = byte;
    mHeld = 1;
    mNeeded = messageBytes(byte);
  } else if (mSysex) {
    mMessage[mHeld++] = byte;
    // Sending at three bytes leaves at most two held between calls, so the end byte always has
    // room in mMessage.
    if (mHeld == 3) {
      emit(0x04, mMessage, 3);
      mHeld = 0;
    }
    return;
  } else if (mHeld == 0) {
    if (mRunning == 0) {
      return;  // a data byte without a status
    }
    // Running status: after 93 40 64, the bytes 43 50 go out as 93 43 50.
    mMessage[0] = mRunning;
    mHeld = 1;
    mNeeded = messageBytes(mRunning);
    mMessage[mHeld++] = byte;
  } else {
    mMessage[mHeld++] = byte;
  }
  // Reached by a lone status byte too, so a message of one byte goes out at once.
  if (!mSysex && mHeld == mNeeded) {
    emit(codeIndex(mMessage[0], mHeld), mMessage, mHeld);
    mHeld = 0;
  }
}

void MidiCable::emit(BYTE cin, const BYTE* message, std::size_t bytes) {
  // A packet enters the queue whole or not at all.
  if (mPackets.size() + kPacketBytes <= kHeldBytes) {
    mPackets.push_back(cin);
    for (std::size_t i = 0; i < 3; ++i) {
      mPackets.push_back(i < bytes ? message[i] : 0);
    }
  }
}

}  // namespace asiodemo
