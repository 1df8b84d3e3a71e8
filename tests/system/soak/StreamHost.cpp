/*
 * Acts as a streaming client of the driver: it opens the device, shares a client block with the
 * driver, checks the keyed input and writes keyed output ahead of it. The public calls for the
 * stream hand commands to one audio thread, which carries them out between its waits and its
 * streaming turns. A stream needs open before attach. A stretch begins once the block's read
 * cursor has been placed, and a cursor back at -1 ends it until the next placing. Counts and fault
 * texts are shared under mLock.
 */
#include "StreamHost.h"

#include <cstdio>
#include "StreamClientRequests.h"

#include "MachineTime.h"
#include "frame/VlIoctlCodes.h"
#include "win32/Synchronization.h"

namespace soak {
namespace {

// How far ahead of its read cursor the host writes its output, as the ASIO driver's output offset does.
constexpr std::uint32_t kOutputLead = 2048;
constexpr DWORD kWaitMs = 5;
constexpr std::size_t kFaultsKept = 16;

}  // namespace

StreamHost::StreamHost(std::uint32_t source) : mSource(source) {
  mThread = machine::Thread::start(mProcess, [this] { return audioThread(); });
}

StreamHost::~StreamHost() {
  quit();
}

bool StreamHost::open(const std::u16string& path) {
  mPath = path;
  return mCommands.run(Command::open);
}

bool StreamHost::attach(std::uint32_t triggerFrames) {
  mTriggerFrames = triggerFrames;
  return mCommands.run(Command::attach);
}

bool StreamHost::detach() {
  return mCommands.run(Command::detach);
}
bool StreamHost::close() {
  return mCommands.run(Command::close);
}

std::optional<std::uint32_t> StreamHost::countClients() {
  if (!mCommands.run(Command::countClients)) {
    return std::nullopt;
  }
  return mClients;
}

void StreamHost::quit() {
  if (mThread == nullptr) {
    return;
  }
  mCommands.run(Command::quit);
  awaitHostEnd(mThread, mProcess);
}

StreamHostCounts StreamHost::counts() const {
  std::lock_guard guard(mLock);
  return mCounts;
}

std::vector<std::string> StreamHost::takeFaults() {
  std::lock_guard guard(mLock);
  std::vector<std::string> faults;
  faults.swap(mFaults);
  return faults;
}

std::size_t StreamHost::openHandles() const {
  return mProcess->handles().size();
}
std::size_t StreamHost::lockedPages() const {
  return mProcess->addressSpace().lockedPages();
}

std::uint32_t StreamHost::audioThread() {
  mEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  mBlock = static_cast<ClientStreamSM*>(mProcess->addressSpace().allocate(sizeof(ClientStreamSM)));
  while (!mDone) {
    // The auto-reset event wakes the thread for stream work; the 5 ms limit lets commands be
    // served while nothing signals it.
    WaitForSingleObject(mEvent, kWaitMs);
    mCommands.serve([this](Command command) { return perform(command); });
    if (mAttached) {
      serve();
    }
  }
  CloseHandle(mEvent);
  mProcess->addressSpace().free(mBlock);
  return 0;
}

bool StreamHost::perform(Command command) {
  switch (command) {
    case Command::open:
      return doOpen();
    case Command::attach:
      return doAttach();
    case Command::detach:
      // Cleared first, so that serving ends even when the request to the driver fails.
      mAttached = false;
      return mOpen && systest::transmitStreamInfo(mStream, nullptr);
    case Command::close:
      doClose();
      return true;
    case Command::countClients: {
      DWORD bytes = 0;
      return mOpen && DeviceIoControl(mStream, VLIOCTL_COUNT_CLIENTS, nullptr, 0, &mClients, sizeof mClients, &bytes,
                                      nullptr) != FALSE;
    }
    case Command::quit:
      doClose();
      mDone = true;
      return true;
    case Command::none:
      break;
  }
  return false;
}

bool StreamHost::doOpen() {
  // Opening again first closes what an earlier open left, and a partly failed open is undone
  // below, so a failure keeps neither handle.
  doClose();
  const std::u16string asio = mPath + u"\\IO_ASIO";
  mGeneric = CreateFileW(mPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  mStream = CreateFileW(asio.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  mInput = mGeneric != INVALID_HANDLE_VALUE ? systest::mapInputRing(mGeneric) : nullptr;
  mOpen = mStream != INVALID_HANDLE_VALUE && mInput != nullptr;
  if (!mOpen) {
    doClose();
  }
  return mOpen;
}

bool StreamHost::doAttach() {
  if (!mOpen) {
    return false;
  }
  // The block is filled in before the driver is given it, and the attach request is raised only
  // once both the block and the event are registered. The -1 marks a cursor that is not placed
  // yet.
  mBlock->mTriggerFrames = mTriggerFrames;
  mBlock->mReadCursor = -1;
  mBlock->mAttachRequest = 0;
  if (!systest::transmitStreamInfo(mStream, mBlock) || !systest::registerAudioThread(mStream, mEvent)) {
    return false;
  }
  mBlock->mAttachRequest = 1;
  mPlaced = false;
  mAttached = true;
  return true;
}

void StreamHost::doClose() {
  mAttached = false;
  mOpen = false;
  mInput = nullptr;
  for (HANDLE* handle : {&mStream, &mGeneric}) {
    if (*handle != INVALID_HANDLE_VALUE) {
      CloseHandle(*handle);
      *handle = INVALID_HANDLE_VALUE;
    }
  }
}

// One turn of the audio thread, as the ASIO driver's: the new input frames, then the output written ahead.
void StreamHost::serve() {
  volatile ClientStreamSM& block = *mBlock;
  // A stream that started again set the host up anew: its cursor waits for the next attach.
  if (mPlaced && block.mReadCursor == -1) {
    mPlaced = false;
    std::lock_guard guard(mLock);
    ++mCounts.restarts;
  }
  if (!mPlaced) {
    if (block.mReadCursor == -1) {
      return;
    }
    mPlaced = true;
    // The stretch counts its output from here: mWritten restarts at 0, and adding mFirstFrame
    // turns it into a stream position.
    mCursor = mFirstFrame = static_cast<std::uint32_t>(block.mReadCursor);
    mWritten = 0;
    mUnderrunsSeen = block.mUnderrunCounter;
    std::lock_guard guard(mLock);
    mChecker.beginStretch(++mCounts.stretches);
  }
  const volatile AudioSM& input = *mInput;
  const std::uint32_t ringFrames = input.mRingFrames;
  const std::uint32_t channels = input.nChannels;
  // Unsigned arithmetic carries the difference over the wrap: cursor 0xFFFFFFF0 and write end 0x10
  // give 32 frames. A cursor just beyond the write end gives a huge number, which the test below
  // turns away.
  const std::uint32_t available = input.mWritePosition + input.mWriteOffset - mCursor;
  if (ringFrames == 0 || channels != kChannels || available > ringFrames) {
    return;  // lapped, or the ring was set up again: the restart shows in the cursor
  }
  // The frames are copied out first and checked only after the exchange below has succeeded, so a
  // cursor reset during the copy raises no false fault.
  mTurn.resize(std::size_t{available} * kChannels);
  for (std::uint32_t i = 0; i < available; ++i) {
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      mTurn[std::size_t{i} * kChannels + c] =
          static_cast<std::uint32_t>(input.mInterleaved[((mCursor + i) % ringFrames) * kChannels + c]);
    }
  }
  // The cursor moves on unless the driver set it back meanwhile: then what was read belongs to no stretch.
  std::int32_t placed = static_cast<std::int32_t>(mCursor);
  if (!__atomic_compare_exchange_n(&mBlock->mReadCursor, &placed, static_cast<std::int32_t>(mCursor + available), false,
                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return;
  }
  const std::int32_t underruns = block.mUnderrunCounter;
  if (underruns != mUnderrunsSeen) {
    // The gap must be allowed before the frames are fed. Underruns are added as a difference: a
    // counter going from 3 to 5 adds 2.
    mChecker.allowGap();
    std::lock_guard guard(mLock);
    mCounts.underruns += underruns - mUnderrunsSeen;
    mUnderrunsSeen = underruns;
  }
  std::uint64_t heard = 0;
  for (std::uint32_t i = 0; i < available; ++i, ++mCursor) {
    const std::span<const std::uint32_t> frame(&mTurn[std::size_t{i} * kChannels], kChannels);
    if (std::optional<std::string> found = mChecker.feed(mSource, frame)) {
      char words[24];
      // The two words with their brackets and spaces take 20 characters and the terminator one
      // more, within the 24.
      std::snprintf(words, sizeof words, " (%08X %08X)", frame[0], frame[1]);
      fault("input frame " + std::to_string(mCursor) + ": " + *found + words);
    }
    heard += fieldOf(mSource, frame[0]) != 0 ? 1 : 0;
  }
  volatile AudioSM& out = mBlock->mRing;
  const std::uint32_t outFrames = out.mRingFrames;
  if (outFrames != 0 && out.nChannels == kChannels) {
    // Fills up to 2048 frames past the read cursor. With a first frame of 1000 and the cursor
    // moved on to 1256, mWritten runs to 2304; reading another 256 frames then adds 256. Comparing
    // with != still works when the 32-bit positions wrap.
    for (; static_cast<std::uint32_t>(mFirstFrame + mWritten) != mCursor + kOutputLead; ++mWritten) {
      const std::uint32_t q = mFirstFrame + static_cast<std::uint32_t>(mWritten);
      for (std::uint32_t c = 0; c < kChannels; ++c) {
        out.mInterleaved[(q % outFrames) * kChannels + c] = keyedSample(mSource, mWritten, c, mCounts.stretches);
      }
    }
    // Moved on only after the samples are stored, so that the position does not announce frames
    // still to be written.
    out.mWritePosition = mFirstFrame + static_cast<std::uint32_t>(mWritten);
  }
  std::lock_guard guard(mLock);
  mCounts.framesChecked += available;
  mCounts.framesHeard += heard;
}

void StreamHost::fault(const std::string& text) {
  std::lock_guard guard(mLock);
  ++mCounts.faults;
  // The limit holds between two calls of takeFaults(), which empties the list; mCounts.faults also
  // counts the texts dropped here.
  if (mFaults.size() < kFaultsKept) {
    mFaults.push_back("host " + std::to_string(mSource) + " at " + std::to_string(nowMs()) + " ms: " + text);
  }
}

}  // namespace soak
