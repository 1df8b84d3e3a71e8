// MidiInputParser: turns the bytes of a capture stream's two FIFOs into complete MIDI messages: channel messages
// with running status, system common messages, system exclusive data in chunks of at most three bytes, and the
// system real-time bytes, which go first. A message leaves its FIFO only once it has been sent, so a refused send
// leaves it there for the next pass; a message split over several deliveries completes when its last byte comes.
#pragma once

#include "platform/WinTypes.h"

class MidiByteFifo;

// Takes one parsed message of count bytes (1 to 3); false when it could not be passed on.
class MidiEventSender {
 public:
  virtual bool sendEvent(ULONG count, USHORT channelGroup, UCHAR byte0, UCHAR byte1, UCHAR byte2) = 0;

 protected:
  ~MidiEventSender() = default;
};

class MidiInputParser {
 public:
  // Forgets any message in progress and the running status.
  void reset();
  // The FIFOs' reader: parses until they are empty, a message waits for more bytes, or a send fails.
  void process(MidiByteFifo& main, MidiByteFifo& realtime, MidiEventSender& sender);

 private:
  bool processRealtime(MidiByteFifo& realtime, MidiEventSender& sender);
  bool sendExpected(MidiByteFifo& main, MidiEventSender& sender);
  bool sendSysExChunk(MidiByteFifo& main, MidiEventSender& sender);
  bool classify(MidiByteFifo& main, MidiEventSender& sender);

  ULONG mExpected = 0;  // bytes of the current message still to be taken
  USHORT mChannelGroup = 0;
  bool mSysEx = false;
  UCHAR mRunningStatus = 0;
  bool mPending = false;  // the bytes to take are data under running status
};
