// The two WM8776 codec chips of the device that has them (the capability record's codec count, at most 2), at
// passive level under the dispatch lock. Every register written is cached, marked loaded, sent to the device by
// vendor request and stored in the registry under the codec's key; the cache is restored at every stream
// preparation.
#pragma once

#include "engine/IsocFormatChoice.h"
#include "nt/NtStatus.h"
#include "platform/WinTypes.h"

class KernelDeviceLink;
struct CodecRegisterRecord;

class CodecChips {
 public:
  static constexpr ULONG kCodecChips = 2;
  static constexpr ULONG kCodecRegisters = 24;
  static constexpr ULONG kMaxCodecValue = 511;
  // Called after a write that asks for it, once the register is cached: the input post-processor follows the
  // codecs' input selectors.
  using InputSelectorChanged = void (*)(void* owner);

  // link: the kernel device that sends the requests and holds the capabilities; null sends and loads nothing.
  CodecChips(KernelDeviceLink* link, InputSelectorChanged changed, void* owner)
      : m_cKernelDevice(link), mChanged(changed), mpOwner(owner) {}

  // The cached value of a loaded register; STATUS_INVALID_PARAMETER for a codec or register out of range or
  // not loaded.
  NTSTATUS WM8776Get(CodecRegisterRecord& record);
  // Writes a loaded register and answers the cached value; refused as WM8776Get refuses.
  NTSTATUS WM8776Set(CodecRegisterRecord& record);
  // Writes value unless the register is loaded.
  void WM8776SetDefault(ULONG codec, ULONG reg, ULONG value);
  // Caches and sends a value of 0..511 and stores it, whatever the request's outcome; rechoose: the input
  // post-processor is chosen again.
  void WM8776Write(ULONG codec, ULONG reg, ULONG value, bool rechoose);
  // At stream preparation: the caches cleared, the stored values written again (storedValues: only the device
  // that keeps them), then the defaults.
  void WM8776LoadFromRegistry(bool storedValues);
  // The input selector (register 21) of each codec, where cached.
  CodecInputSelection codecInputSelection() const;

 private:
  KernelDeviceLink* m_cKernelDevice;
  InputSelectorChanged mChanged;
  void* mpOwner;
  ULONG mCodecCount = 0;
  ULONG mCodecValues[kCodecChips][kCodecRegisters] = {};
  UCHAR mCodecLoaded[kCodecChips][kCodecRegisters] = {};
};
