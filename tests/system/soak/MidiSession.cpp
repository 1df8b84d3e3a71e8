/*
 * Sends numbered note-ons both ways through the MIDI stack and compares each arrival with the
 * number due next. Outgoing notes enter at the render pin and end as bytes in DeviceSide::out,
 * filled on the bus thread; incoming ones are queued on the device side as event packets and end
 * at the capture pin. check() collects both ends on the soak's thread, and pump() and drain() go
 * through it. Each direction has a send counter and an expected counter, which survive stop(), so
 * the numbering runs on across sessions. Until start() has succeeded, pump() and settle() do
 * nothing.
 */
#include "MidiSession.h"

#include <array>
#include <functional>
#include <mutex>
#include <utility>

#include "MachineTime.h"
#include "StreamClientRequests.h"
#include "ZvMidiDevice.h"
#include "engine/ClientStreamSM.h"
#include "hardware/VendorPortEndpoints.h"
#include "machine/Thread.h"
#include "win32/Handles.h"
#include "win32/Synchronization.h"

namespace soak {

// The device's end of the MIDI pipes: IN transfers answered from the queued event packets, the bytes of OUT
// transfers kept (filler left out) until the session takes them. Its hooks run on the bus thread.
struct MidiSession::DeviceSide {
  hardware::VendorPortEndpoints in;
  // Guards out and malformed, which the bus thread fills and check() empties.
  std::mutex lock;
  std::vector<BYTE> out;
  std::uint32_t malformed = 0;  // OUT transfers larger than a packet or not of whole words

  // A malformed transfer is counted, yet its bytes are kept and its whole size is reported as
  // done, so the sender sees no error here and check() raises the fault later.
  hardware::EndpointResult consume(std::span<const BYTE> data) {
    std::lock_guard guard(lock);
    if (data.size() > systest::kZvMidiPacket || data.size() % 4 != 0) {
      ++malformed;
    }
    for (const BYTE byte : data) {
      if (byte != systest::kZvMidiFiller) {
        out.push_back(byte);
      }
    }
    return hardware::EndpointResult::done(data.size());
  }
};

namespace {

constexpr char16_t kFilter[] = u"TARVIKMIDI";
constexpr std::uint32_t kKeys = 1u << 14;   // a note-on carries 14 bits of its counter in its two data bytes
constexpr std::uint32_t kPerTransfer = 16;  // event packets in one IN transfer of 64 bytes
constexpr BYTE kNoteOn = 0x90;
constexpr BYTE kCableNoteOn = 0x09;  // cable 0, code index of a note-on
constexpr std::uint32_t kTriggerFrames = 256;
constexpr LONGLONG kDrainMs = 3000;
constexpr LONGLONG kDrainStepMs = 5;
// Limits the texts waiting for takeFaults(); faults beyond it are still counted in mFaultsSeen.
constexpr std::size_t kFaultsKept = 16;

// Runs body in a thread of process and waits for it in machine time.
void runIn(const std::shared_ptr<machine::Process>& process, const std::function<void()>& body) {
  // The thread borrows body by reference, which holds because the wait has no deadline. If no
  // thread could be created, body never runs, and start() then finds attached still false.
  auto thread = machine::Thread::start(process, [&]() -> std::uint32_t {
    body();
    return 0;
  });
  if (thread != nullptr) {
    machine::wait(*thread, machine::kNoDeadline);
  }
}

// Undoes the split into two 7-bit data bytes made in pump(): key 300 travels as 0x2C and 0x02, and
// 44 + 2 * 128 gives 300 again.
std::uint32_t keyOf(BYTE low, BYTE high) {
  return static_cast<std::uint32_t>(low) | static_cast<std::uint32_t>(high) << 7;
}

}  // namespace

MidiSession::MidiSession(const hardware::FamilyModel& zv) : mDevice(std::make_shared<DeviceSide>()) {
  // Both hooks hold a share of the device side, so they stay valid for transfers that come after
  // the session is gone.
  zv.endpoint(systest::kZvMidiIn)
      ->setProducer([device = mDevice](const hardware::EndpointTransaction&, std::span<BYTE> buffer) {
        return device->in.produce(buffer);
      });
  zv.endpoint(systest::kZvMidiOut)
      ->setConsumer([device = mDevice](const hardware::EndpointTransaction&, std::span<const BYTE> data) {
        return device->consume(data);
      });
  mBlock = static_cast<ClientStreamSM*>(mProcess->addressSpace().allocate(sizeof(ClientStreamSM)));
}

// stop() has to withdraw the stream block before its memory is freed. The loop then waits, in
// machine time, until nothing but this session holds the process.
MidiSession::~MidiSession() {
  stop();
  mProcess->addressSpace().free(mBlock);
  while (mProcess.use_count() > 1) {
    sleepMs(1);
  }
}

bool MidiSession::start(const std::u16string& path, PDEVICE_OBJECT adapter) {
  stop();
  if (adapter == nullptr || path.empty() || !mService.open(kFilter, adapter)) {
    fault("the MIDI service found no filter of tarvmidi on the ZV device");
    return false;
  }
  mRender = mService.openPin(systest::kZvRenderPin);
  mCapture = mService.openPin(systest::kZvCapturePin);
  if (mRender == nullptr || mCapture == nullptr || mRender->setState(KSSTATE_RUN) != STATUS_SUCCESS ||
      mCapture->setState(KSSTATE_RUN) != STATUS_SUCCESS) {
    // Either pin may be missing here; stop() copes with a session built only in part.
    fault("the MIDI pins did not open and run");
    stop();
    return false;
  }
  mDropped = 0;
  mPartial.clear();
  bool attached = false;
  runIn(mProcess, [&] {
    const std::u16string asio = path + u"\\IO_ASIO";
    mStream = CreateFileW(asio.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (mStream == INVALID_HANDLE_VALUE) {
      return;
    }
    // The block is filled in before transmitStreamInfo() hands it over. mAttachRequest stays 0
    // through both requests and is raised only after them.
    mBlock->mTriggerFrames = kTriggerFrames;
    mBlock->mReadCursor = -1;
    mBlock->mAttachRequest = 0;
    // Resets itself after releasing one wait, and starts unsignalled.
    mEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    attached = systest::transmitStreamInfo(mStream, mBlock) && systest::registerAudioThread(mStream, mEvent);
    mBlock->mAttachRequest = 1;
  });
  if (!attached) {
    fault("the ZV device's stream client did not attach");
    stop();
    return false;
  }
  ++mCounts.sessions;
  return true;
}

void MidiSession::pump(std::uint32_t messages) {
  if (!isRunning()) {
    return;
  }
  check();
  std::vector<BYTE> block;
  for (std::uint32_t m = 0; m < messages; ++m) {
    const BYTE note[] = {kNoteOn, static_cast<BYTE>(mOutKey & 0x7F), static_cast<BYTE>(mOutKey >> 7 & 0x7F)};
    const NTSTATUS status = mRender->send(note, sizeof note);
    // Leaving before mOutKey moves means a note that was not sent is never expected. Packets
    // already built for the other direction are still queued below the loop.
    if (status != STATUS_SUCCESS) {
      fault("the MIDI service could not send note " + std::to_string(mOutKey) + ": " + std::to_string(status));
      break;
    }
    mOutKey = (mOutKey + 1) % kKeys;
    ++mCounts.sent;
    // One USB-MIDI event packet of four bytes: for mInKey 200 it is 09 90 48 01, since 200 is 0x48
    // + 1 * 128.
    for (const BYTE byte :
         {kCableNoteOn, kNoteOn, static_cast<BYTE>(mInKey & 0x7F), static_cast<BYTE>(mInKey >> 7 & 0x7F)}) {
      block.push_back(byte);
    }
    mInKey = (mInKey + 1) % kKeys;
    // Sixteen packets fill a transfer: pump(40) queues 64, 64 and then 32 bytes, the last one
    // after the loop.
    if (block.size() == 4 * kPerTransfer) {
      mDevice->in.queueIn(std::exchange(block, {}));
    }
  }
  if (!block.empty()) {
    mDevice->in.queueIn(std::move(block));
  }
}

void MidiSession::checkDelivered(BYTE status, std::uint32_t key) {
  if (status != kNoteOn || key != mOutExpected) {
    fault("the device received status " + std::to_string(status) + " key " + std::to_string(key) + " where note " +
          std::to_string(mOutExpected) + " was due");
  } else {
    ++mCounts.delivered;
  }
  // Follows the key received instead of the one due, so one lost note costs one fault: if 6 comes
  // where 5 was due, 7 is expected next.
  mOutExpected = (key + 1) % kKeys;
}

void MidiSession::check() {
  std::vector<BYTE> bytes;
  std::uint32_t malformed = 0;
  {
    // Only the swap happens under the lock, so the bus thread is not held up while the bytes are
    // compared.
    std::lock_guard guard(mDevice->lock);
    bytes.swap(mDevice->out);
    malformed = std::exchange(mDevice->malformed, 0);
  }
  if (malformed != 0) {
    fault(std::to_string(malformed) + " MIDI OUT transfers were not whole words within a packet");
  }
  for (const BYTE byte : bytes) {
    // A byte with its top bit set starts a message, so an unfinished one before it was cut off.
    // mPartial outlives the call because a message may be split between two checks.
    if (byte >= 0x80 && !mPartial.empty()) {
      fault("the device received a message torn after " + std::to_string(mPartial.size()) + " bytes");
      mPartial.clear();
    }
    mPartial.push_back(byte);
    if (mPartial.size() == 3) {
      checkDelivered(mPartial[0], keyOf(mPartial[1], mPartial[2]));
      mPartial.clear();
    }
  }
  if (mCapture == nullptr) {
    return;
  }
  for (const ks::MidiServicePin::Received& event : mCapture->take()) {
    const std::vector<BYTE>& message = event.bytes;
    // Two 7-bit data bytes reach at most 16383, so kKeys marks a message of the wrong length and
    // can never equal mInExpected.
    const std::uint32_t key = message.size() == 3 ? keyOf(message[1], message[2]) : kKeys;
    if (message.size() != 3 || message[0] != kNoteOn || key != mInExpected) {
      fault("the MIDI service received " + std::to_string(message.size()) + " bytes, key " + std::to_string(key) +
            ", where note " + std::to_string(mInExpected) + " was due");
    } else {
      ++mCounts.returned;
    }
    mInExpected = (key + 1) % kKeys;
  }
  const ULONG dropped = mCapture->dropped();
  // The pin's count is compared with the one last seen, so each drop is reported once.
  if (dropped != mDropped) {
    fault("the MIDI capture record dropped " + std::to_string(dropped - mDropped) + " events");
    mDropped = dropped;
  }
}

// Equal counters mean that the latest note seen was the last one sent. A gap before it was already
// reported by check() and does not keep drain() waiting.
bool MidiSession::allArrived() const {
  return mOutExpected == mOutKey && mInExpected == mInKey && mDevice->in.inQueued() == 0;
}

void MidiSession::drain() {
  for (LONGLONG waited = 0; waited < kDrainMs; waited += kDrainStepMs) {
    check();
    if (allArrived()) {
      return;
    }
    sleepMs(kDrainStepMs);
  }
  // The last sleep may have let something in, so there is one more look before the loss is
  // declared.
  check();
  if (!allArrived()) {
    fault("MIDI lost: note " + std::to_string(mOutExpected) + " due of " + std::to_string(mOutKey) + " out, note " +
          std::to_string(mInExpected) + " due of " + std::to_string(mInKey) + " in, " +
          std::to_string(mDevice->in.inQueued()) + " IN transfers not taken");
  }
  // What did not arrive is gone: the next session expects what it sends.
  mOutExpected = mOutKey;
  mInExpected = mInKey;
}

// drain() comes first because notes can only arrive while the pins and the stream client are up.
// Once mRender is reset isRunning() is false, so a repeated stop() does not wait again.
void MidiSession::stop() {
  if (isRunning()) {
    drain();
  }
  mRender.reset();
  mCapture.reset();
  mService.close();
  closeClient();
  // Event packets the device still held go with the session.
  while (mDevice->in.inQueued() != 0) {
    std::array<BYTE, systest::kZvMidiPacket> sink;
    mDevice->in.produce(sink);
  }
  mPartial.clear();
}

// Counts through mFaultsSeen, so faults whose text was not kept are included, and removes only the
// texts this drain added. With 15 texts waiting and 4 new faults, one text is added and dropped
// again, and 4 is returned.
std::size_t MidiSession::settle() {
  if (!isRunning()) {
    return 0;
  }
  const std::size_t seen = mFaultsSeen;
  const std::size_t kept = mFaults.size();
  drain();
  mFaults.resize(kept);
  return mFaultsSeen - seen;
}

void MidiSession::closeClient() {
  if (mStream == INVALID_HANDLE_VALUE && mEvent == nullptr) {
    return;
  }
  // The handles belong to mProcess, so a thread of that process has to close them. After a failed
  // start only one of them may exist.
  runIn(mProcess, [&] {
    if (mStream != INVALID_HANDLE_VALUE) {
      systest::transmitStreamInfo(mStream, nullptr);
      CloseHandle(mStream);
    }
    if (mEvent != nullptr) {
      CloseHandle(mEvent);
    }
  });
  mStream = INVALID_HANDLE_VALUE;
  mEvent = nullptr;
}

std::vector<std::string> MidiSession::takeFaults() {
  return std::exchange(mFaults, {});
}

void MidiSession::fault(const std::string& text) {
  ++mFaultsSeen;
  if (mFaults.size() < kFaultsKept) {
    mFaults.push_back("at " + std::to_string(nowMs()) + " ms: " + text);
  }
}

}  // namespace soak
