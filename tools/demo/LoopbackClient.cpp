/*
 * Plays a test signal through the driver from a thread in a new process, records the input, and
 * checks the recording once streaming is over. stream() maps the input ring, hands the driver an
 * output block and then loops on the audio event: it copies new input, advances the read cursor
 * and refills the output ring ahead of it. The read cursor in the block also tells the state of
 * the stream, -1 meaning not attached. Where each attach begins in the recording is kept, since
 * verify() has to find the latency anew there.
 */
#include "LoopbackClient.h"

#include <cmath>
#include <numbers>

#include "engine/ClientStreamSM.h"
#include "engine/StreamInfoStruct.h"
#include "frame/ClientRecords.h"
#include "machine/Clock.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "nt/IoControl.h"
#include "win32/DeviceIo.h"
#include "win32/HandleDuplication.h"
#include "win32/Handles.h"
#include "win32/Synchronization.h"
#include "win32/Threads.h"

namespace demo {
namespace {

constexpr ULONG code(ULONG function) {
  return CTL_CODE(0x22, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}
constexpr ULONG kGenericRequest = code(4);
constexpr ULONG kTransmitStreamInfo = code(12);
constexpr ULONG kRegisterAudioClient = code(57);
constexpr std::uint32_t kSharedBytes = 1577040;  // the driver block's shared part: interface word, input ring
constexpr std::uint32_t kInputRingOffset = 4;
constexpr std::uint32_t kPeriod = 256;
constexpr std::uint32_t kOutputLead = 8 * kPeriod;
constexpr std::uint32_t kChannels = 2;

// The signal's 24-bit sample of channel c at frame n of the client's output.
std::int32_t signalAt(std::uint32_t n, std::uint32_t c, std::uint32_t rate) {
  // Counting from 1 keeps frame 0 apart from silence, and 23 bits keep the sample positive. The
  // counter is back at 0 at n = 8388607.
  if (c == 1) {
    return static_cast<std::int32_t>((n + 1) & 0x7FFFFF);
  }
  // 997 whole cycles fit in rate frames, so the sine repeats after that many and n can be reduced
  // first, which keeps the phase small and exact on long runs.
  const double phase = 2 * std::numbers::pi * 997.0 * (n % rate) / rate;
  return static_cast<std::int32_t>(std::lround(std::sin(phase) * 0x3FFFFF));
}

// The record is both input and output, so the answer overwrites the request in place.
bool send(HANDLE handle, ULONG ioControl, void* record, DWORD bytes) {
  DWORD answered = 0;
  return DeviceIoControl(handle, ioControl, record, bytes, record, bytes, &answered, nullptr) != FALSE;
}

bool transmit(HANDLE stream, const void* block) {
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block));
  // A null block gives a record of zeros, which stream() sends when it is done; otherwise the
  // address travels as two 32-bit halves.
  StreamInfoStruct record{block != nullptr ? 1u : 0u, static_cast<std::uint32_t>(address),
                          static_cast<std::uint32_t>(address >> 32)};
  DWORD answered = 0;
  return DeviceIoControl(stream, kTransmitStreamInfo, nullptr, 0, &record, sizeof record, &answered, nullptr) != FALSE;
}

// In each stretch of the recording between restarts of the stream the first returned frame tells the latency
// (channel 1 counts the client's frames from the stretch's attach); every frame after it must be the signal.
void verify(ClientReport& report, const std::vector<std::size_t>& stretches) {
  const std::size_t frames = report.recording.size() / kChannels;
  for (std::size_t s = 0; s < stretches.size(); ++s) {
    const std::size_t begin = stretches[s];
    const std::size_t end = s + 1 < stretches.size() ? stretches[s + 1] : frames;
    std::int64_t latency = -1;
    for (std::size_t p = begin; p < end; ++p) {
      const std::uint32_t counter = report.recording[p * kChannels + 1] >> 8;
      if (latency < 0) {
        if (counter == 0) {
          continue;
        }
        // A counter of 5 at offset 304 is client frame 4, so the latency is 300; offset 310 is
        // then compared with frame 10. The report keeps the first latency found, while later
        // stretches use their own.
        latency = static_cast<std::int64_t>(p - begin) - (counter - 1);
        report.latency = report.latency < 0 ? latency : report.latency;
      }
      const auto n = static_cast<std::uint32_t>(static_cast<std::int64_t>(p - begin) - latency);
      bool same = true;
      for (std::uint32_t c = 0; c < kChannels; ++c) {
        // The whole 32-bit word is compared, so the low eight bits have to be zero as well.
        same = same && report.recording[p * kChannels + c] == static_cast<std::uint32_t>(signalAt(n, c, report.rate)) << 8;
      }
      if (same) {
        ++report.verified;
      } else {
        ++report.mismatched;
      }
    }
  }
}

void stream(const std::u16string& path, std::int64_t ms, const std::function<void(std::int64_t, std::uint64_t)>& progress,
            ClientReport& report) {
  const std::u16string asio = path + u"\\IO_ASIO";
  HANDLE generic = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE stream = CreateFileW(asio.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  VnIOCTL map{24, VnIOCTL::kMapSharedPart, VnIOCTL::kMemoryTypeShared, kSharedBytes, 0, 0};
  if (generic == INVALID_HANDLE_VALUE || stream == INVALID_HANDLE_VALUE || !send(generic, kGenericRequest, &map, sizeof map)) {
    return;
  }
  const auto view = static_cast<std::uintptr_t>(std::uint64_t{map.mResultHigh} << 32 | map.mResultLow);
  const volatile AudioSM& input = *reinterpret_cast<const AudioSM*>(view + kInputRingOffset);
  auto* block = static_cast<ClientStreamSM*>(machine::Process::current().addressSpace().allocate(sizeof(ClientStreamSM)));
  block->mTriggerFrames = kPeriod;
  // The loop below takes -1 as not attached yet, so the cursor must hold it before the driver
  // learns of the block.
  block->mReadCursor = -1;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = nullptr;
  // GetCurrentThread returns a pseudo handle that means whichever thread uses it; the duplicate is
  // a real handle to this one.
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
  ThreadRegistration registration{reinterpret_cast<ULONG_PTR>(thread), reinterpret_cast<ULONG_PTR>(event)};
  DWORD answered = 0;
  if (transmit(stream, block) &&
      DeviceIoControl(stream, kRegisterAudioClient, nullptr, 0, &registration, sizeof registration, &answered, nullptr)) {
    // Attaching is asked for last, once the driver has accepted both the block and the event.
    block->mAttachRequest = 1;
  }
  report.period = kPeriod;
  volatile ClientStreamSM& client = *block;
  const machine::Ticks start = machine::Clock::now();
  machine::Ticks shown = start;
  std::uint32_t cursor = 0;
  std::uint32_t firstFrame = 0;
  std::uint32_t written = 0;
  std::int32_t underrunsAtStart = 0;
  bool counting = false;
  std::vector<std::size_t> stretches;
  while (machine::Clock::now() - start < ms * machine::kTicksPerMillisecond) {
    // The timeout lets the loop notice the end of its time and a restart even when no signal
    // comes.
    WaitForSingleObject(event, 50);
    // A stream that started again set the client up anew: its cursor waits for the next attach.
    if (written != 0 && client.mReadCursor == -1) {
      ++report.restarts;
      written = 0;
    }
    if (written == 0) {
      if (client.mReadCursor == -1) {
        continue;
      }
      // First pass after an attach: the stretch starts at the present end of the recording, and
      // signal frame 0 goes to the ring position of the cursor.
      stretches.push_back(report.recording.size() / kChannels);
      cursor = firstFrame = static_cast<std::uint32_t>(client.mReadCursor);
      report.rate = input.mSampleRate;
      report.channels = input.nChannels;
      if (report.channels != kChannels || client.mRing.nChannels != kChannels || report.rate == 0) {
        break;
      }
    }
    const std::uint32_t ringFrames = input.mRingFrames;
    // Unsigned arithmetic keeps the distance right when the positions wrap: a write position of 10
    // and a cursor of 0xFFFFFFFA are 16 frames apart.
    const std::uint32_t available = input.mWritePosition + input.mWriteOffset - cursor;
    if (available > ringFrames) {
      continue;  // lapped, or the ring was set up again: the restart shows in the cursor
    }
    for (std::uint32_t i = 0; i < available && ringFrames != 0; ++i, ++cursor) {
      for (std::uint32_t c = 0; c < kChannels; ++c) {
        report.recording.push_back(static_cast<std::uint32_t>(input.mInterleaved[(cursor % ringFrames) * kChannels + c]));
      }
    }
    // The cursor moves only after the frames have been copied out of the ring.
    client.mReadCursor = static_cast<std::int32_t>(cursor);
    const std::uint32_t outFrames = client.mRing.mRingFrames;
    // Fills up to 2048 frames past the cursor. With firstFrame at 1000 and the cursor at 1256,
    // writing stops at position 3304. Each pass ends exactly on its target and the target only
    // moves forward, so the test for inequality also holds across a wrap.
    for (; firstFrame + written != cursor + kOutputLead && outFrames != 0; ++written) {
      const std::uint32_t q = firstFrame + written;
      for (std::uint32_t c = 0; c < kChannels; ++c) {
        client.mRing.mInterleaved[(q % outFrames) * kChannels + c] = signalAt(written, c, report.rate);
      }
    }
    // The new position is stored after the samples, so it does not announce frames still to be
    // written.
    client.mRing.mWritePosition = firstFrame + written;
    // The baseline is taken once, after the first write, and is kept across restarts; underruns
    // from before there was any output stay out of the report.
    if (!counting) {
      underrunsAtStart = client.mUnderrunCounter;
      counting = true;
    }
    report.underruns = client.mUnderrunCounter - underrunsAtStart;
    if (machine::Clock::now() - shown >= 250 * machine::kTicksPerMillisecond) {
      shown = machine::Clock::now();
      progress((shown - start) / machine::kTicksPerMillisecond, report.recording.size() / kChannels);
    }
  }
  report.streamed = !report.recording.empty();
  // The driver is told to let go of the block while the stream handle is still open.
  transmit(stream, nullptr);
  CloseHandle(thread);
  CloseHandle(event);
  CloseHandle(stream);
  CloseHandle(generic);
  verify(report, stretches);
}

}  // namespace

ClientReport runLoopbackClient(const std::u16string& path, std::int64_t ms,
                               const std::function<void(std::int64_t, std::uint64_t)>& progress) {
  ClientReport report;
  auto thread = machine::Thread::start(machine::Process::create(), [&] {
    stream(path, ms, progress, report);
    return 0u;
  });
  // The thread works on report, path and progress by reference, so this call must outlast it. If
  // no thread started, the report keeps its defaults.
  if (thread) {
    machine::wait(*thread, machine::kNoDeadline);
  }
  return report;
}

}  // namespace demo
