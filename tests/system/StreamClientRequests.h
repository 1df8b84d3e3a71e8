// The requests a stream client sends tarvusb as the ASIO driver does, from a thread of the client's process: the
// view of the shared input ring through a generic handle, the attach and detach record of the "\IO_ASIO" handle
// and the audio thread's registration.
#pragma once

#include <cstdint>

#include "engine/ClientStreamSM.h"
#include "engine/StreamInfoStruct.h"
#include "frame/ClientRecords.h"
#include "frame/VlIoctlCodes.h"
#include "vncore/AudioSM.h"
#include "win32/DeviceIo.h"
#include "win32/HandleDuplication.h"
#include "win32/Handles.h"
#include "win32/Threads.h"

namespace systest {

// The shared part of the driver block a generic client maps: its interface word, then the input ring.
inline constexpr std::uint32_t kSharedBytes = 1577040;
inline constexpr std::uint32_t kInputRingOffset = 4;

// Maps the shared part through generic into the calling process; its input ring, or null.
inline const AudioSM* mapInputRing(HANDLE generic) {
  VnIOCTL record{24, VnIOCTL::kMapSharedPart, VnIOCTL::kMemoryTypeShared, kSharedBytes, 0, 0};
  DWORD bytes = 0;
  if (!DeviceIoControl(generic, VLIOCTL_GENERIC_REQUEST, &record, sizeof record, &record, sizeof record, &bytes,
                       nullptr)) {
    return nullptr;
  }
  const auto view = static_cast<std::uintptr_t>(std::uint64_t{record.mResultHigh} << 32 | record.mResultLow);
  return view != 0 ? reinterpret_cast<const AudioSM*>(view + kInputRingOffset) : nullptr;
}

// The attach record with block, or the detach record with null.
inline bool transmitStreamInfo(HANDLE stream, const ClientStreamSM* block) {
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block));
  StreamInfoStruct record{block != nullptr ? 1u : 0u, static_cast<std::uint32_t>(address),
                          static_cast<std::uint32_t>(address >> 32)};
  DWORD bytes = 0;
  return DeviceIoControl(stream, VLIOCTL_TRANSMIT_STREAM_INFO_STRUCT, nullptr, 0, &record, sizeof record, &bytes,
                         nullptr) != FALSE;
}

// Registers the calling thread with event as the client's audio thread.
inline bool registerAudioThread(HANDLE stream, HANDLE event) {
  HANDLE thread = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  ThreadRegistration registration{reinterpret_cast<ULONG_PTR>(thread), reinterpret_cast<ULONG_PTR>(event)};
  DWORD bytes = 0;
  const bool registered = DeviceIoControl(stream, VLIOCTL_REGISTER_THREADED_CLIENT_AUDIO, nullptr, 0, &registration,
                                          sizeof registration, &bytes, nullptr) != FALSE;
  // The registration holds the thread; a handle left would keep the process alive through it.
  CloseHandle(thread);
  return registered;
}

}  // namespace systest
