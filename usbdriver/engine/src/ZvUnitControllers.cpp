// The controller events of the TQ4XX DSP models: control values, switches, the level record and the foot
// switch, whose presses become MIDI messages on the input path.
#include <cstring>

#include "engine/ZvUnit.h"
#include "vncore/Trace.h"

namespace {

constexpr UCHAR kEventChannel = 0x0B;
constexpr UCHAR kEventStatus = 0xB0;
constexpr UCHAR kNoteOn = 0x90;
constexpr UCHAR kControlChange = 0xB0;
constexpr UCHAR kTickValue = 0x41;
constexpr UCHAR kNoteVelocity = 0x7F;
constexpr ULONG kLevelFirstOutputByte = 32;
constexpr ULONG kInjectedBytes = 5;
constexpr ULONG kInjectedBufferBytes = 16;

enum Controller : UCHAR {
  kValueLow = 0x66,
  kValueHigh = 0x67,
  kSwitches = 0x68,
  kFootRelease = 0x69,
  kFootPress = 0x6A,
  kLevelStart = 0x6B,
  kLevelOutputLast = 0x6F,
  kLevelInputFirst = 0x70,
  kLevelInputLast = 0x75,
};

}  // namespace

// Handles one four-byte event, which must begin with 0x0B 0xB0. Other events are logged and
// dropped without touching mLastController, so they do not break up a low and high pair.
void ZV::tq481ParseMidi(const UCHAR* event) {
  if (event[0] != kEventChannel) {
    Core::debugPrint("ZV::tq481ParseMidi puChar[0] is %02X \n", event[0]);
    return;
  }
  if (event[1] != kEventStatus) {
    Core::debugPrint("ZV::tq481ParseMidi puChar[1] is %02X \n", event[1]);
    return;
  }
  const UCHAR controller = event[2];
  const UCHAR value = event[3];
  if (controller == kValueLow) {
    mControllerValue = value;
  } else if (controller == kValueHigh) {
    // The low byte arrives first and overwrites the whole value; the high byte is then merged in.
    // Low 0x34 followed by high 0x12 gives 0x1234. The owner hears of it only if the high byte
    // came directly after a low one.
    mControllerValue = static_cast<USHORT>(mControllerValue | (value << 8));
    if (mLastController == kValueLow) {
      mOwner.setTq4xxControlValue(mControllerValue);
    }
  } else if (controller == kSwitches) {
    mOwner.onTq4xxSwitches(value, true);
  } else if (controller == kFootRelease) {
    footSwitchRelease(value);
  } else if (controller == kFootPress) {
    // Press and tick share a controller: the value 0x41 is a tick of the hold timer, anything else
    // a switch number.
    if (value == kTickValue) {
      footSwitchTick();
    } else {
      footSwitchPress(value);
    }
  } else if (controller == kLevelStart) {
    // 0x6B opens a new record and also carries its byte 32. Controllers 0x6C to 0x6F fill bytes 33
    // to 36, and 0x70 to 0x75 fill bytes 0 to 5; thus 0x6D lands in byte 34 and 0x72 in byte 2.
    mOwner.startDeviceMeterRecord();
    mOwner.setDeviceMeterByte(kLevelFirstOutputByte, value);
  } else if (controller > kLevelStart && controller <= kLevelOutputLast) {
    mOwner.setDeviceMeterByte(kLevelFirstOutputByte + (controller - kLevelStart), value);
  } else if (controller >= kLevelInputFirst && controller <= kLevelInputLast) {
    mOwner.setDeviceMeterByte(controller - kLevelInputFirst, value);
  } else {
    Core::debugPrint("tq481 - unimplemented controller %02X %02X\n", controller, value);
  }
  // Set at the end, because the high-byte branch needs the controller of the event before this
  // one.
  mLastController = controller;
}

// Feeds a message to the owner through the same call that deliver uses for received data, with the
// control byte in fifth place.
void ZV::injectInputMessage(UCHAR status, UCHAR data1, UCHAR data2) {
  // The callback takes no length: filler follows the five bytes, as after a short read.
  UCHAR message[kInjectedBufferBytes];
  std::memset(message, kFillByte, sizeof message);
  const UCHAR bytes[kInjectedBytes] = {status, data1, data2, kFillByte, controlByte()};
  std::memcpy(message, bytes, sizeof bytes);
  mOwner.onZvMidiInput(ZvInputForm::fourByte, message, kInjectedBytes);
}

void ZV::note(UCHAR number, UCHAR velocity) {
  injectInputMessage(kNoteOn, number, velocity);
}

// The first message is the same for each value; the second carries the value itself.
void ZV::pair(UCHAR value) {
  injectInputMessage(kControlChange, 0x0F, 0x0E);
  injectInputMessage(kControlChange, 0x2F, value);
}

void ZV::footSwitchPress(UCHAR which) {
  // Mode and function are read once, so a change through setFootSwitchWord cannot mix two settings
  // within one press.
  const ULONG m = mFootSwitchMode;
  const ULONG f = mFootSwitchFunction;
  if (m > 1 || f > 1 || which < 1 || which > 3) {
    return;
  }
  // Switch 1 with function 0 has two meanings, so the press only starts the countdown. A release
  // before it runs out sends the short action, and footSwitchTick sends the long one. The zero at
  // the head of each table below is therefore never sent.
  if (which == 1 && f == 0) {
    mHoldCountdown = kHoldTicks;
    return;
  }
  // Per switch 1 to 3: the note (mode 0) or the pair value (mode 1), for function 0 and 1.
  static constexpr UCHAR kNotes[2][3] = {{0, 0x5B, 0x5C}, {0x5F, 0x5E, 0x5D}};
  static constexpr UCHAR kPairs[2][3] = {{0, 0x41, 0x42}, {0x45, 0x44, 0x43}};
  if (m == 0) {
    // Switch 2 in mode 0 with function 0 picks row 0, column 1, and sends note 0x5B.
    note(kNotes[f][which - 1], kNoteVelocity);
  } else {
    pair(kPairs[f][which - 1]);
  }
}

// Ends what footSwitchPress began: mode 0 repeats the note with velocity 0, and mode 1 sends the
// pair value less 0x40, so 0x45 on the press becomes 0x05 here.
void ZV::footSwitchRelease(UCHAR which) {
  const ULONG m = mFootSwitchMode;
  const ULONG f = mFootSwitchFunction;
  if (m <= 1 && f <= 1 && which >= 1 && which <= 3) {
    static constexpr UCHAR kNotes[2][3] = {{0, 0x5B, 0x5C}, {0x5F, 0x5E, 0x5D}};
    static constexpr UCHAR kPairs[2][3] = {{0, 0x01, 0x02}, {0x05, 0x04, 0x03}};
    if (which == 1 && f == 0) {
      // Still counting means a short press, which sends its on and off messages together. After a
      // long press the countdown is -1 and nothing more is sent.
      if (mHoldCountdown > 0) {
        if (m == 0) {
          note(0x5E, kNoteVelocity);
          note(0x5E, 0);
        } else {
          pair(0x44);
          injectInputMessage(kControlChange, 0x2F, 0x04);
        }
      }
    } else if (m == 0) {
      note(kNotes[f][which - 1], 0);
    } else {
      pair(kPairs[f][which - 1]);
    }
  }
  // Outside the checks above, so that letting go of switch 1 ends the countdown even if mode or
  // function changed while it was held.
  if (which == 1) {
    mHoldCountdown = -1;
  }
}

// Counts down a held switch 1 and does nothing when no hold is running. The tick that reaches zero
// sends the long action at once, without waiting for the release.
void ZV::footSwitchTick() {
  if (mFootSwitchFunction != 0 || mHoldCountdown <= 0 || mFootSwitchMode > 1) {
    return;
  }
  if (--mHoldCountdown != 0) {
    return;
  }
  if (mFootSwitchMode == 0) {
    note(0x5D, kNoteVelocity);
    note(0x5D, 0);
  } else {
    pair(0x43);
    injectInputMessage(kControlChange, 0x2F, 0x03);
  }
  mHoldCountdown = -1;
}
