/*
 * Keeps a cache of codec register values in step with the chips and the registry.
 * WM8776LoadFromRegistry has to run first: it empties the cache, takes the number of codecs from
 * the device, replays stored values and fills the gaps from kDefaults. After that WM8776Get and
 * WM8776Set serve client records, but only for registers that have been loaded. Every change
 * passes through WM8776Write, which updates the cache, sends a vendor request if there is a device
 * and stores the value in the registry.
 */
#include "engine/CodecChips.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "devices/DeviceCapabilities.h"
#include "engine/KernelDeviceLink.h"
#include "frame/VendorOrClassRequest.h"
#include "nt/RtlRegistry.h"
#include "records/CodecRegisterRecord.h"
#include "vncore/Trace.h"

namespace {

constexpr UCHAR kCodecWriteRequest = 0x41;
constexpr USHORT kCodecIndex[CodecChips::kCodecChips] = {0x0102, 0x0106};
constexpr ULONG kCodecWriteTries = 2;
// Lies outside the 9-bit register range, so it cannot be mistaken for a usable value.
constexpr ULONG kAbsent = 0xFFFFFFFF;
constexpr ULONG kInputSelectorRegister = 21;
constexpr const WCHAR* kCodecKeys[CodecChips::kCodecChips] = {
    u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\TARVIK\\WM8776_1",
    u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\TARVIK\\WM8776_2"};

struct CodecDefault {
  ULONG codec, reg, value;
};
// Applied only to registers that are not loaded yet. The two chips differ just in register 21: 1
// on codec 0, 4 on codec 1.
constexpr CodecDefault kDefaults[] = {{0, 7, 144}, {0, 21, 1}, {0, 22, 1}, {1, 7, 144}, {1, 21, 4}, {1, 22, 1}};

// The register's value name: its number in decimal.
struct RegisterName {
  // Room for three digits and the terminator, so reg must stay below 1000. The loop runs to i ==
  // length in order to copy the terminator too; 21 becomes "21".
  explicit RegisterName(ULONG reg) {
    char digits[4];
    const int length = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(reg));
    for (int i = 0; i <= length; ++i) {
      text[i] = static_cast<WCHAR>(digits[i]);
    }
  }
  WCHAR text[4] = {};
};

// Returns kAbsent when the value is missing, has a type other than REG_DWORD or the query fails. A
// missing value takes the default entry, which is also kAbsent.
ULONG readStoredValue(ULONG codec, ULONG reg) {
  ULONG value = kAbsent;
  ULONG fallback = kAbsent;
  RegisterName name(reg);
  // The second, zeroed entry ends the table for RtlQueryRegistryValues.
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK |
                   (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT);
  table[0].Name = name.text;
  table[0].EntryContext = &value;
  table[0].DefaultType = REG_DWORD;
  table[0].DefaultData = &fallback;
  table[0].DefaultLength = sizeof fallback;
  if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, kCodecKeys[codec], table,
                                         nullptr, nullptr))) {
    return kAbsent;
  }
  return value;
}

void storeValue(ULONG codec, ULONG reg, ULONG value) {
  RegisterName name(reg);
  const NTSTATUS status =
      RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kCodecKeys[codec], name.text, REG_DWORD, &value, sizeof value);
  // A failed write is only traced: cache and chip keep the new value, but the next load will not
  // find it.
  if (!NT_SUCCESS(status)) {
    Core::debugPrint("VLDevice::WM8776Write registry write failed ntStatus:%08X\n", static_cast<unsigned>(status));
  }
}

}  // namespace

// The record's fields come from a client: both are compared unsigned before any use as an index.
NTSTATUS CodecChips::WM8776Get(CodecRegisterRecord& record) {
  const ULONG codec = record.mCodec;
  const ULONG reg = record.mRegister;
  // mCodecCount is what the device has, kCodecChips the size of the arrays; the index must be
  // below both.
  if (codec >= mCodecCount || codec >= kCodecChips) {
    Core::debugPrint("VLDevice::WM8776Get codec out of range %d\n", static_cast<int>(codec));
    return STATUS_INVALID_PARAMETER;
  }
  if (reg >= kCodecRegisters) {
    Core::debugPrint("VLDevice::WM8776Get register out of range %d\n", static_cast<int>(reg));
    return STATUS_INVALID_PARAMETER;
  }
  // A register never written has no known value, so the caller gets an error instead of the zero
  // in the cache.
  if (mCodecLoaded[codec][reg] == 0) {
    Core::debugPrint("VLDevice::WM8776Get %d,%d - not loaded\n", static_cast<int>(codec), static_cast<int>(reg));
    return STATUS_INVALID_PARAMETER;
  }
  record.mValue = static_cast<USHORT>(mCodecValues[codec][reg] & 0xFFFF);
  return STATUS_SUCCESS;
}

NTSTATUS CodecChips::WM8776Set(CodecRegisterRecord& record) {
  const ULONG codec = record.mCodec;
  const ULONG reg = record.mRegister;
  if (codec >= mCodecCount || codec >= kCodecChips) {
    Core::debugPrint("VLDevice::WM8776Set codec out of range %d\n", static_cast<int>(codec));
    return STATUS_INVALID_PARAMETER;
  }
  if (reg >= kCodecRegisters) {
    Core::debugPrint("VLDevice::WM8776Set register out of range %d\n", static_cast<int>(reg));
    return STATUS_INVALID_PARAMETER;
  }
  if (mCodecLoaded[codec][reg] == 0) {
    Core::debugPrint("VLDevice::WM8776Set %d,%d - not loaded\n", static_cast<int>(codec), static_cast<int>(reg));
    return STATUS_INVALID_PARAMETER;
  }
  // The write returns no status, so the record is refilled from the cache. A value above
  // kMaxCodecValue is not taken: with 144 cached and 600 requested, the client gets 144 back along
  // with STATUS_SUCCESS.
  WM8776Write(codec, reg, record.mValue, true);
  record.mValue = static_cast<USHORT>(mCodecValues[codec][reg] & 0xFFFF);
  return STATUS_SUCCESS;
}

void CodecChips::WM8776SetDefault(ULONG codec, ULONG reg, ULONG value) {
  if (codec >= mCodecCount || codec >= kCodecChips) {
    Core::debugPrint("VLDevice::WM8776SetDefault codec out of range %d\n", static_cast<int>(codec));
    return;
  }
  if (reg >= kCodecRegisters) {
    Core::debugPrint("VLDevice::WM8776SetDefault register out of range %d\n", static_cast<int>(reg));
    return;
  }
  if (value > kMaxCodecValue) {
    Core::debugPrint("VLDevice::WM8776SetDefault value out of range %08X\n", static_cast<unsigned>(value));
    return;
  }
  // A value that is already loaded wins over the default.
  if (mCodecLoaded[codec][reg] != 0) {
    return;
  }
  WM8776Write(codec, reg, value, false);
}

// Cache, device and registry are updated in that order. A failed device request is only traced,
// and the value stays cached and is stored all the same. rechoose is true only for client changes,
// so loading does not trigger mChanged.
void CodecChips::WM8776Write(ULONG codec, ULONG reg, ULONG value, bool rechoose) {
  if (codec >= mCodecCount || codec >= kCodecChips) {
    Core::debugPrint("VLDevice::WM8776Write codec out of range %d\n", static_cast<int>(codec));
    return;
  }
  if (reg >= kCodecRegisters) {
    Core::debugPrint("VLDevice::WM8776Write register out of range %d\n", static_cast<int>(reg));
    return;
  }
  if (value > kMaxCodecValue) {
    Core::debugPrint("VLDevice::WM8776Write value out of range %08X\n", static_cast<unsigned>(value));
    return;
  }
  mCodecValues[codec][reg] = value;
  mCodecLoaded[codec][reg] = 1;
  if (m_cKernelDevice != nullptr) {
    ULONG length = 0;
    // The request value packs the register number above the 9 value bits: register 21 with value 4
    // gives 21 * 512 + 4 = 0x2A04. The range check above keeps a value from spilling into the
    // register number.
    const NTSTATUS status = m_cKernelDevice->deviceRequest(
        control::kHostToDevice, control::kVendor, control::kToDevice, kCodecWriteRequest,
        static_cast<USHORT>(reg << 9 | value), kCodecIndex[codec], nullptr, length, true, kCodecWriteTries, false);
    if (!NT_SUCCESS(status)) {
      Core::debugPrint("VLDevice::WM8776Write %d,%d failed ntStatus:%08X\n", static_cast<int>(codec),
                       static_cast<int>(reg), static_cast<unsigned>(status));
    }
    // Called after the cache update, so the owner already sees the new value through
    // codecInputSelection.
    if (rechoose && mChanged != nullptr) {
      mChanged(mpOwner);
    }
  }
  // Defaults are stored too, so a later load with storedValues set finds them as stored values.
  storeValue(codec, reg, value);
}

// A stored value beyond the register's 9 bits is neither cached nor sent, so that its default applies.
void CodecChips::WM8776LoadFromRegistry(bool storedValues) {
  // Clears all array rows, not just those of present codecs, so nothing remains from a device with
  // more chips.
  for (ULONG codec = 0; codec < kCodecChips; ++codec) {
    std::fill(std::begin(mCodecValues[codec]), std::end(mCodecValues[codec]), 0);
    std::fill(std::begin(mCodecLoaded[codec]), std::end(mCodecLoaded[codec]), 0);
  }
  // Without a device the count is 0, and every get, set and default is then refused as out of
  // range.
  mCodecCount = m_cKernelDevice != nullptr ? std::min(m_cKernelDevice->capabilities().mCodecCount, kCodecChips) : 0;
  if (storedValues) {
    for (ULONG codec = 0; codec < mCodecCount; ++codec) {
      for (ULONG reg = 0; reg < kCodecRegisters; ++reg) {
        const ULONG value = readStoredValue(codec, reg);
        if (value == kAbsent) {
          continue;
        }
        if (value > kMaxCodecValue) {
          Core::debugPrint("VLDevice::WM8776LoadFromRegistry %d,%d value out of range %08X\n",
                           static_cast<int>(codec), static_cast<int>(reg), static_cast<unsigned>(value));
          continue;
        }
        WM8776Write(codec, reg, value, false);
      }
    }
  }
  // Has to follow the stored values, because WM8776SetDefault skips loaded registers. With
  // storedValues false, the defaults overwrite the registry entries of their registers.
  for (const CodecDefault& entry : kDefaults) {
    WM8776SetDefault(entry.codec, entry.reg, entry.value);
  }
}

// A codec the device lacks reports cached as false and a value of 0. Only the low 8 of the
// register's 9 bits are passed on.
CodecInputSelection CodecChips::codecInputSelection() const {
  CodecInputSelection selection;
  for (ULONG codec = 0; codec < kCodecChips; ++codec) {
    selection.cached[codec] = codec < mCodecCount && mCodecLoaded[codec][kInputSelectorRegister] != 0;
    selection.value[codec] = static_cast<UCHAR>(mCodecValues[codec][kInputSelectorRegister]);
  }
  return selection;
}
