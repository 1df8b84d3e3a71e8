/*
 * Sends a fixed round of MIDI messages through the driver and times how long each takes to come
 * back. start() runs run() in a client process of its own; there the pins are opened and set
 * running, and each message is sent and awaited before the next. Results gather in mReport, which
 * finish() hands out after it has finished the client. Every message sent ends up as exact, wrong
 * or lost, so these three add up to the number sent.
 */
#include "MidiRoundTrip.h"

#include <algorithm>
#include <vector>

#include "ks/MidiService.h"
#include "machine/Clock.h"
#include "nt/KeWait.h"

namespace asiodemo {
namespace {

using Bytes = std::vector<BYTE>;

constexpr char16_t kFilterName[] = u"TARVIKMIDI";
constexpr ULONG kRenderPin = 0;
constexpr ULONG kCapturePin = 4;
// How long a message may take through the device before it counts as lost.
constexpr std::int64_t kReturnMs = 100;
constexpr std::int64_t kPollMs = 1;

struct Message {
  // Differs from back where running status is used: the second note is sent without its status
  // byte and returns with it.
  Bytes sent;
  Bytes back;  // as it returns: every message with its status byte
};

// One round: a note, two notes in running status, a SysEx message over several event packets, a program change
// and the note's end.
const std::vector<Message>& round() {
  static const std::vector<Message> messages = {
      {{0x90, 0x3C, 0x7F}, {0x90, 0x3C, 0x7F}},
      {{0x93, 0x40, 0x64, 0x43, 0x50}, {0x93, 0x40, 0x64, 0x93, 0x43, 0x50}},
      {{0xF0, 0x7E, 0x00, 0x06, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x7F, 0xF7},
       {0xF0, 0x7E, 0x00, 0x06, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x7F, 0xF7}},
      {{0xC5, 0x10}, {0xC5, 0x10}},
      {{0x80, 0x3C, 0x00}, {0x80, 0x3C, 0x00}},
  };
  return messages;
}

double msSince(machine::Ticks since) {
  return static_cast<double>(machine::Clock::now() - since) / static_cast<double>(machine::kTicksPerMillisecond);
}

// The bytes that came back until want of them arrived or the wait ran out.
Bytes awaitReturn(ks::MidiServicePin& capture, std::size_t want, machine::Ticks sent) {
  Bytes back;
  // Can return more than want, when the last batch brings extra bytes; the caller's comparison
  // then counts the message as wrong.
  while (back.size() < want && msSince(sent) < static_cast<double>(kReturnMs)) {
    LARGE_INTEGER timeout;
    // A negative timeout is relative to now. The short wait brings the loop back to check the
    // deadline, and the pin is read whether or not the event was signalled.
    timeout.QuadPart = -kPollMs * machine::kTicksPerMillisecond;
    KeWaitForSingleObject(capture.receivedEvent(), Executive, KernelMode, FALSE, &timeout);
    for (const ks::MidiServicePin::Received& event : capture.take()) {
      back.insert(back.end(), event.bytes.begin(), event.bytes.end());
    }
  }
  return back;
}

}  // namespace

MidiRoundTrip::MidiRoundTrip(std::int64_t ms, std::int64_t leadMs) : mMs(ms), mLeadMs(leadMs) {}

MidiRoundTrip::~MidiRoundTrip() {
  // run() works on the members, so the client has to be finished before they go. After an explicit
  // finish() this is a second call.
  finish();
}

bool MidiRoundTrip::start() {
  if (!mClient.start([this] { run(); })) {
    mReport.failure = "the MIDI service's process did not start";
    return false;
  }
  return true;
}

const MidiReport& MidiRoundTrip::finish() {
  mClient.finish();
  return mReport;
}

void MidiRoundTrip::run() {
  ks::MidiService service;
  if (!service.open(kFilterName)) {
    mReport.failure = "no DirectMusic filter named TARVIKMIDI is registered";
    return;
  }
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  std::unique_ptr<ks::MidiServicePin> render = service.openPin(kRenderPin, &status);
  std::unique_ptr<ks::MidiServicePin> capture = service.openPin(kCapturePin, &status);
  // Both pins must be running before the first message, or its return could be missed.
  if (render == nullptr || capture == nullptr || render->setState(KSSTATE_RUN) != STATUS_SUCCESS ||
      capture->setState(KSSTATE_RUN) != STATUS_SUCCESS) {
    mReport.failure = "the MIDI pins did not open and run";
    return;
  }
  LARGE_INTEGER lead;
  lead.QuadPart = -mLeadMs * machine::kTicksPerMillisecond;
  KeDelayExecutionThread(KernelMode, FALSE, &lead);
  double totalMs = 0;
  const machine::Ticks started = machine::Clock::now();
  // The time is checked between messages, so one sent just before the end still gets its full
  // wait.
  for (std::size_t i = 0; msSince(started) < static_cast<double>(mMs); i = (i + 1) % round().size()) {
    const Message& message = round()[i];
    const machine::Ticks sent = machine::Clock::now();
    if (render->send(message.sent.data(), static_cast<ULONG>(message.sent.size())) != STATUS_SUCCESS) {
      mReport.failure = "the render pin refused a message";
      break;
    }
    ++mReport.sent;
    const Bytes back = awaitReturn(*capture, message.back.size(), sent);
    const double tookMs = msSince(sent);
    // Nothing at all counts as lost; a part of the message counts as wrong.
    if (back.empty()) {
      ++mReport.lost;
      continue;
    }
    if (back != message.back) {
      ++mReport.wrong;
      continue;
    }
    ++mReport.exact;
    // Times are taken from exact returns alone, and the first of them sets the shortest, as there
    // is nothing yet to compare it with.
    totalMs += tookMs;
    mReport.shortestMs = mReport.exact == 1 ? tookMs : std::min(mReport.shortestMs, tookMs);
    mReport.longestMs = std::max(mReport.longestMs, tookMs);
  }
  // Also reached after a refused message, so the figures cover what was measured until then.
  mReport.meanMs = mReport.exact != 0 ? totalMs / static_cast<double>(mReport.exact) : 0;
  // The pins are closed and released before the service they were opened from.
  render->close();
  capture->close();
  render.reset();
  capture.reset();
  service.close();
}

}  // namespace asiodemo
