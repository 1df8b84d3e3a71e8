/*
 * Plays one audio client against the driver, going from open() through attach() to repeated
 * serve() turns, then detach() or close(). Device calls and ring accesses run inside
 * runIn(mProcess), because the handles and mapped addresses belong to the client's process.
 * mCursor ties the two directions together: readInput() moves it up to the input write position,
 * and writeOutput() fills the output ring to kOutputLead frames beyond it. Positions are
 * free-running 32-bit frame counts, reduced by the ring size only when indexing.
 */
#include "StreamClient.h"

#include <utility>

#include "FuzzMachine.h"
#include "engine/StreamInfoStruct.h"
#include "frame/ClientRecords.h"
#include "nt/IoControl.h"
#include "win32/DeviceIo.h"
#include "win32/HandleDuplication.h"
#include "win32/Handles.h"
#include "win32/Synchronization.h"
#include "win32/Threads.h"

namespace fuzzing {

namespace {

constexpr ULONG code(ULONG function) {
  return CTL_CODE(0x22, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}
constexpr ULONG kGenericRequest = code(4);
constexpr ULONG kTransmitStreamInfo = code(12);
constexpr ULONG kRegisterAudioClient = code(57);
// The shared part of the driver block a generic client maps: its interface word, then the input ring.
constexpr std::uint32_t kSharedBytes = 1577040;
constexpr std::uint32_t kInputRingOffset = 4;
constexpr std::uint32_t kRingWords = AudioSM::InterleavedBytes / sizeof(std::int32_t);

// Whether a ring of these frames and channels fits the interleaved area.
bool usable(std::uint32_t frames, std::uint32_t channels) {
  // The product is taken in 64 bits: 0x80000000 frames of 2 channels would wrap to 0 in 32 bits
  // and pass. Refusing 0 frames also protects the modulo in both ring loops.
  return frames != 0 && channels != 0 && channels <= AudioSM::MaxChannels &&
         std::uint64_t{frames} * channels <= kRingWords;
}

}  // namespace

StreamClient::StreamClient(std::u16string path, std::uint32_t id, std::uint32_t triggerFrames)
    : mPath(std::move(path)), mId(id), mTriggerFrames(triggerFrames) {}

StreamClient::~StreamClient() {
  close();
  endProcess(mProcess);
}

std::int32_t StreamClient::rampOf(std::uint32_t client, std::uint32_t q, std::uint32_t c) {
  // The low part runs from 1 to 65536, below the client step of 1 << 18, so clients cannot share a
  // value. Client 1, frame 3, channel 1 gives 7 + 1 + 262144 = 262152.
  return static_cast<std::int32_t>(((q * 2 + c) & 0xFFFF) + 1 + (client << 18));
}

bool StreamClient::open() {
  bool opened = false;
  runIn(mProcess, [&] {
    const std::u16string asio = mPath + u"\\IO_ASIO";
    mStream = CreateFileW(asio.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    mGeneric = CreateFileW(mPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (mStream == INVALID_HANDLE_VALUE || mGeneric == INVALID_HANDLE_VALUE) {
      return;
    }
    // The same record is request and answer; the mapped address comes back in its two result
    // halves.
    VnIOCTL record{24, VnIOCTL::kMapSharedPart, VnIOCTL::kMemoryTypeShared, kSharedBytes, 0, 0};
    DWORD bytes = 0;
    if (!DeviceIoControl(mGeneric, kGenericRequest, &record, sizeof record, &record, sizeof record, &bytes, nullptr)) {
      return;
    }
    const auto view = static_cast<std::uintptr_t>(std::uint64_t{record.mResultHigh} << 32 | record.mResultLow);
    if (view == 0) {
      return;
    }
    mInputRing = reinterpret_cast<const AudioSM*>(view + kInputRingOffset);
    mBlock = static_cast<ClientStreamSM*>(machine::Process::current().addressSpace().allocate(sizeof(ClientStreamSM)));
    mEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (mBlock == nullptr || mEvent == nullptr) {
      return;
    }
    mBlock->mTriggerFrames = mTriggerFrames;
    // -1 marks a cursor not yet placed; serve() does no transfer until it reads another value
    // here.
    mBlock->mReadCursor = -1;
    opened = true;
  });
  return opened;
}

bool StreamClient::transmit(std::uint32_t run) {
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(run != 0 ? mBlock : nullptr));
  StreamInfoStruct record{run, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(address >> 32)};
  BOOL done = FALSE;
  runIn(mProcess, [&] {
    DWORD bytes = 0;
    done = DeviceIoControl(mStream, kTransmitStreamInfo, nullptr, 0, &record, sizeof record, &bytes, nullptr);
  });
  return done != FALSE;
}

bool StreamClient::attach() {
  if (mBlock == nullptr || !transmit(1)) {
    return false;
  }
  BOOL registered = FALSE;
  runIn(mProcess, [&] {
    HANDLE thread = nullptr;
    // GetCurrentThread() yields a pseudo handle that means whichever thread uses it, so a real
    // handle is made for the registration.
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      return;
    }
    ThreadRegistration registration{reinterpret_cast<ULONG_PTR>(thread), reinterpret_cast<ULONG_PTR>(mEvent)};
    DWORD bytes = 0;
    registered =
        DeviceIoControl(mStream, kRegisterAudioClient, nullptr, 0, &registration, sizeof registration, &bytes, nullptr);
    // The registration holds the thread; a handle left would keep the process alive through it.
    CloseHandle(thread);
    mBlock->mAttachRequest = 1;
  });
  // Reached even when the registration failed, since the attach record was already accepted;
  // serve() then runs although attach() returns false.
  mAttached = true;
  mPlaced = false;
  mWritten = 0;
  mInput.clear();
  return registered != FALSE;
}

void StreamClient::detach() {
  if (mBlock != nullptr) {
    transmit(0);
  }
  mAttached = false;
}

void StreamClient::serve() {
  if (!mAttached) {
    return;
  }
  runIn(mProcess, [&] {
    // A zero timeout consumes a pending signal of the auto-reset event without blocking; the turn
    // goes on either way.
    WaitForSingleObject(mEvent, 0);
    if (!mPlaced) {
      const std::int32_t cursor = static_cast<volatile ClientStreamSM*>(mBlock)->mReadCursor;
      if (cursor == -1) {
        return;
      }
      mPlaced = true;
      mCursor = static_cast<std::uint32_t>(cursor);
      mFirstFrame = mCursor;
      const volatile AudioSM& ring = *mInputRing;
      mChannels = ring.nChannels;
      mFrames = ring.mRingFrames;
    }
    readInput();
    // Published only after readInput() has copied or skipped the frames before it.
    static_cast<volatile ClientStreamSM*>(mBlock)->mReadCursor = static_cast<std::int32_t>(mCursor);
    writeOutput();
  });
}

void StreamClient::readInput() {
  const volatile AudioSM& ring = *mInputRing;
  const std::uint32_t frames = mFrames;
  // Unsigned subtraction survives counter wrap: write position 5 and cursor 0xFFFFFFFE give 7. A
  // cursor beyond the write position gives a huge count and is handled as an overrun.
  const std::uint32_t available = ring.mWritePosition + ring.mWriteOffset - mCursor;
  if (!usable(frames, mChannels) || available > frames) {
    ++mOverruns;
    // Jumps to the write position without storing anything, so after an overrun mInput is no
    // longer contiguous from mFirstFrame.
    mCursor += available;
    return;
  }
  for (std::uint32_t i = 0; i < available; ++i, ++mCursor) {
    for (std::uint32_t c = 0; c < mChannels; ++c) {
      // With 512 frames of 2 channels, cursor 1025 and channel 1 read word (1025 % 512) * 2 + 1 =
      // 3.
      mInput.push_back(static_cast<std::uint32_t>(ring.mInterleaved[(mCursor % frames) * mChannels + c]));
    }
  }
}

void StreamClient::writeOutput() {
  volatile AudioSM& out = mBlock->mRing;
  // Geometry is copied once per turn and checked as copied, so a change in the shared block cannot
  // move the indexes out of bounds.
  const std::uint32_t frames = out.mRingFrames;
  const std::uint32_t channels = out.nChannels;
  if (!usable(frames, channels)) {
    return;
  }
  std::uint32_t ahead = mCursor + kOutputLead - (mFirstFrame + mWritten);
  // Bounds the loop after a large cursor jump by skipping to the last ring's worth. With 1024
  // frames and ahead 5000, mWritten grows by 3976 and 1024 frames are written, still ending at
  // mCursor + kOutputLead.
  if (ahead > frames + kOutputLead) {
    mWritten += ahead - frames;
    ahead = frames;
  }
  for (std::uint32_t q = mFirstFrame + mWritten; ahead != 0; ++q, ++mWritten, --ahead) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      out.mInterleaved[(q % frames) * channels + c] = rampOf(mId, q, c);
    }
  }
  // Set after the samples, so the position does not announce frames still unwritten.
  out.mWritePosition = mFirstFrame + mWritten;
}

void StreamClient::close() {
  // Makes a repeated call harmless, as when the destructor follows an explicit close().
  if (mStream == INVALID_HANDLE_VALUE && mGeneric == INVALID_HANDLE_VALUE) {
    return;
  }
  runIn(mProcess, [&] {
    for (HANDLE* handle : {&mStream, &mGeneric}) {
      if (*handle != INVALID_HANDLE_VALUE) {
        CloseHandle(*handle);
        *handle = INVALID_HANDLE_VALUE;
      }
    }
  });
  mAttached = false;
}

}  // namespace fuzzing
