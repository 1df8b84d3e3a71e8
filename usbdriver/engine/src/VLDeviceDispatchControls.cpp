// The property requests of the device controls: codec registers (35 read, 36 write) and the channel map
// (43 read, 44 write, 46 write with the stream format, 47 read with it).
#include <cstring>

#include "engine/VLDevice.h"
#include "records/CodecRegisterRecord.h"
#include "records/DispatchRecord.h"
#include "records/VostrelConfigAndChannelMap.h"

namespace {

// payloadAs and answer copy the full size of their type without a check at run time, so these
// asserts are what keeps the copies inside the payload. A new record type needs its own.
static_assert(sizeof(CodecRegisterRecord) <= DispatchRecord::kPayloadBytes);
static_assert(sizeof(VostrelConfigAndChannelMap) <= DispatchRecord::kPayloadBytes);
static_assert(VLDevice::kChannelMapWords * sizeof(ULONG) <= DispatchRecord::kPayloadBytes);

template <typename T>
T payloadAs(const DispatchRecord& record) {
  // Copied rather than cast, so the payload needs neither the alignment nor the type of T.
  T value;
  std::memcpy(&value, record.mPayload, sizeof value);
  return value;
}

template <typename T>
void answer(DispatchRecord& record, const T& value) {
  std::memcpy(record.mPayload, &value, sizeof value);
}

}  // namespace

NTSTATUS VLDevice::dispatchDeviceControl(DispatchRecord& record) {
  switch (record.mCode) {
    case 35:
    case 36: {
      CodecRegisterRecord codec = payloadAs<CodecRegisterRecord>(record);
      const NTSTATUS status = record.mCode == 35 ? WM8776Get(codec) : WM8776Set(codec);
      // On failure the payload stays as the client sent it.
      if (NT_SUCCESS(status)) {
        answer(record, codec);
      }
      return status;
    }
    case 43:
    case 44: {
      ULONG words[kChannelMapWords];
      // The write shares the read's path: 44 sets the map first, then both codes answer with the
      // map as getChannelMap reports it, not with an echo of the request.
      if (record.mCode == 44) {
        std::memcpy(words, record.mPayload, sizeof words);
        setVostrelChannelMap(words, true);
      }
      getChannelMap(words);
      // T is deduced as the array type here, so all kChannelMapWords words are copied, not the
      // size of a pointer.
      answer(record, words);
      return STATUS_SUCCESS;
    }
    case 46:
    case 47: {
      VostrelConfigAndChannelMap map = payloadAs<VostrelConfigAndChannelMap>(record);
      if (record.mCode == 46) {
        setVostrelConfigAndChannelMap(map);
      }
      getVostrelConfigAndChannelMap(map);
      answer(record, map);
      return STATUS_SUCCESS;
    }
    default:
      return STATUS_INVALID_PARAMETER;
  }
}
