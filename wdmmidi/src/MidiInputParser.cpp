/*
 * Turns the bytes of two FIFOs into MIDI events of at most three bytes. process empties the
 * real-time FIFO first, then works through the main one: classify reads the leading byte and sets
 * what is expected, and sendExpected or sendSysExChunk sends it. Bytes to be sent are only peeked
 * at and leave the FIFO once the sender accepts the event, so a refusal loses nothing and the next
 * pass resumes there. The state lives on between passes, which must not overlap.
 */
#include "wdmmidi/MidiInputParser.h"

#include "wdmmidi/MidiByteFifo.h"

namespace {

constexpr UCHAR kSysExStart = 0xF0;
constexpr UCHAR kSysExEnd = 0xF7;
constexpr UCHAR kFirstRealtime = 0xF8;

bool isStatus(UCHAR byte) {
  return byte >= 0x80;
}

bool isTwoDataChannelStatus(UCHAR byte) {
  return (byte >= 0x80 && byte <= 0xBF) || (byte >= 0xE0 && byte <= 0xEF);
}

bool isOneDataChannelStatus(UCHAR byte) {
  return byte >= 0xC0 && byte <= 0xDF;
}

// Real-time bytes without meaning on input: undefined 0xF9 and 0xFD.
bool isDroppedRealtime(UCHAR byte) {
  return byte == 0xF9 || byte == 0xFD;
}

}  // namespace

void MidiInputParser::reset() {
  mExpected = 0;
  mChannelGroup = 0;
  mSysEx = false;
  mRunningStatus = 0;
  mPending = false;
}

void MidiInputParser::process(MidiByteFifo& main, MidiByteFifo& realtime, MidiEventSender& sender) {
  if (!processRealtime(realtime, sender)) {
    return;
  }
  while (main.count() > 0) {
    bool going;
    if (mExpected > 0) {
      // An incomplete message stays in the FIFO: with 90 3C held and three bytes expected, the
      // pass ends until the third arrives.
      if (main.count() < mExpected) {
        return;
      }
      going = sendExpected(main, sender);
    } else if (mSysEx) {
      going = sendSysExChunk(main, sender);
    } else {
      going = classify(main, sender);
    }
    if (!going) {
      return;
    }
  }
}

bool MidiInputParser::processRealtime(MidiByteFifo& realtime, MidiEventSender& sender) {
  while (realtime.count() > 0) {
    const UCHAR byte = realtime.peek(0);
    // A dropped byte skips the sender but is still removed below.
    if (!isDroppedRealtime(byte) && !sender.sendEvent(1, 0, byte, 0, 0)) {
      return false;
    }
    realtime.read(nullptr, 1);
  }
  return true;
}

bool MidiInputParser::sendExpected(MidiByteFifo& main, MidiEventSender& sender) {
  UCHAR bytes[3] = {};
  for (ULONG i = 0; i < mExpected && i < 3; ++i) {
    bytes[i] = main.peek(i);
  }
  // With running status the FIFO holds only data bytes and the remembered status goes in front:
  // after 90 3C 40, the bytes 3E 40 are sent as 90 3E 40.
  const bool sent = mPending ? sender.sendEvent(mExpected + 1, mChannelGroup, mRunningStatus, bytes[0], bytes[1])
                             : sender.sendEvent(mExpected, mChannelGroup, bytes[0], bytes[1], bytes[2]);
  if (!sent) {
    return false;
  }
  main.read(nullptr, mExpected);
  mExpected = 0;
  mPending = false;
  mChannelGroup = 0;
  return true;
}

// Sends up to three bytes of an exclusive message without waiting for more: 01 02 03 04 F7 goes
// out as 01 02 03 and then 04 F7.
bool MidiInputParser::sendSysExChunk(MidiByteFifo& main, MidiEventSender& sender) {
  const UCHAR first = main.peek(0);
  if (first >= kFirstRealtime) {
    // A real-time byte is sent alone and leaves the exclusive message open.
    return classify(main, sender);
  }
  if (isStatus(first) && first != kSysExEnd) {
    // A status byte ends the exclusive message; the byte itself is classified on the next round.
    if (!sender.sendEvent(1, 0, kSysExEnd, 0, 0)) {
      return false;
    }
    mSysEx = false;
    return true;
  }
  UCHAR chunk[3] = {};
  ULONG length = 0;
  ULONG taken = 0;
  bool ended = false;
  const ULONG held = main.count();
  // The checks above leave a data byte or F7 in front, so at least one byte is collected.
  while (length < 3 && taken < held) {
    const UCHAR byte = main.peek(taken);
    if (byte == kSysExEnd) {
      chunk[length++] = byte;
      ++taken;
      ended = true;
      break;
    }
    if (byte >= kFirstRealtime) {
      break;
    }
    // An end byte is supplied and the status byte stays unread: 05 90 sends 05 F7 and removes only
    // 05.
    if (isStatus(byte)) {
      chunk[length++] = kSysExEnd;
      ended = true;
      break;
    }
    chunk[length++] = byte;
    ++taken;
  }
  if (!sender.sendEvent(length, 0, chunk[0], chunk[1], chunk[2])) {
    return false;
  }
  main.read(nullptr, taken);
  if (ended) {
    mSysEx = false;
  }
  return true;
}

bool MidiInputParser::classify(MidiByteFifo& main, MidiEventSender& sender) {
  const UCHAR byte = main.peek(0);
  if (isTwoDataChannelStatus(byte) || isOneDataChannelStatus(byte)) {
    // The status byte is still in the FIFO and is included in the count.
    mExpected = isOneDataChannelStatus(byte) ? 2 : 3;
    mChannelGroup = byte & 0x0F;
    mRunningStatus = byte;
    return true;
  }
  if (!isStatus(byte)) {
    // A data byte in front relies on the last channel status, so only data bytes are expected.
    // Without such a status the byte is dropped.
    if (isTwoDataChannelStatus(mRunningStatus) || isOneDataChannelStatus(mRunningStatus)) {
      mExpected = isOneDataChannelStatus(mRunningStatus) ? 1 : 2;
      mChannelGroup = mRunningStatus & 0x0F;
      mPending = true;
    } else {
      main.read(nullptr, 1);
    }
    return true;
  }
  // System common and exclusive bytes cancel running status; real-time bytes leave it alone.
  if (byte < kFirstRealtime) {
    mRunningStatus = 0;
  }
  switch (byte) {
    case kSysExStart:
      // F0 goes out as an event of its own; mSysEx then routes what follows to sendSysExChunk.
      mExpected = 1;
      mChannelGroup = 0;
      mSysEx = true;
      return true;
    case 0xF1:
    case 0xF3:
      mExpected = 2;
      mChannelGroup = 0;
      return true;
    case 0xF2:
      mExpected = 3;
      mChannelGroup = 0;
      return true;
    // Undefined bytes, and an F7 with no exclusive message open, are removed without an event.
    case 0xF4:
    case 0xF5:
    case kSysExEnd:
    case 0xF9:
    case 0xFD:
      main.read(nullptr, 1);
      return true;
    default:
      // 0xF6 and the real-time bytes go alone.
      if (!sender.sendEvent(1, 0, byte, 0, 0)) {
        return false;
      }
      main.read(nullptr, 1);
      return true;
  }
}
