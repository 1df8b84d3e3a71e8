// The TQ4950's user flash: the four 512-byte pages 124 to 127 behind address 0xF800, read and written with
// streaming suspended.
#include <cstring>

#include "devices/DeviceNames.h"
#include "engine/VLDevice.h"
#include "records/Uc3FlashRecord.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

// Reads and writes the flash through vendor requests, one page each. Both entry points check the
// record first, then suspend streaming, move the pages through transferFlashPages and resume. A
// write also fills the record's read-back buffer, so the caller can see what the flash holds
// afterwards.
constexpr UCHAR kFlashPageRequest = 0x55;
// Requests name a page, not a byte address: 0xF800 / 512 = 124.
constexpr USHORT kFirstPage = Uc3FlashRecord::kUserFlashAddress / Uc3FlashRecord::kPageBytes;
constexpr ULONG kFlashTries = 5;
constexpr ULONG kPageWriteSettleMs = 10;

// Used for the traces only; page 125 gives 125 * 512 = 0xFA00.
ULONG pageAddress(ULONG page) {
  return page * static_cast<ULONG>(Uc3FlashRecord::kPageBytes);
}

}  // namespace

// Runs before streaming is touched, so a refused record leaves nothing to resume. The address must
// match exactly; an offset into the area is refused.
bool VLDevice::flashRecordAccepted(const Uc3FlashRecord* record, const char* enter) const {
  if (record == nullptr) {
    return false;
  }
  Core::debugPrint(enter, static_cast<unsigned>(record->mAddress));
  if (!identity().is(DeviceLabels::TQ4950)) {
    return false;
  }
  if (record->mAddress != Uc3FlashRecord::kUserFlashAddress) {
    Core::debugPrint("+wrong address\n");
    return false;
  }
  return true;
}

// Pages from the first on into (or from) data, page after page; false at the first failed or short page.
bool VLDevice::transferFlashPages(bool write, UCHAR* data, ULONG pages, const char* failure) {
  for (ULONG i = 0; i < pages; ++i) {
    const auto page = static_cast<USHORT>(kFirstPage + i);
    UCHAR* at = data + i * Uc3FlashRecord::kPageBytes;
    // Set afresh for each page, because the check after the request compares it with the full page
    // size.
    ULONG length = Uc3FlashRecord::kPageBytes;
    const NTSTATUS status = vendorRequest(!write, kFlashPageRequest, 0, page, at, length, kFlashTries);
    if (write) {
      Core::debugPrint("...write at %08X %p\n", static_cast<unsigned>(pageAddress(page)), static_cast<void*>(at));
    } else {
      Core::debugPrint("...read from %08X %p %d\n", static_cast<unsigned>(pageAddress(page)), static_cast<void*>(at),
                       static_cast<int>(length));
    }
    // A request that succeeds with a short length counts as failed. Pages already written stay
    // written, as nothing is rolled back.
    if (!NT_SUCCESS(status) || length != Uc3FlashRecord::kPageBytes) {
      Core::debugPrint(failure, static_cast<unsigned>(pageAddress(page)), static_cast<unsigned>(length));
      return false;
    }
    if (write) {
      // The pause follows the last page as well, so a read-back right after the write also waits
      // for it. The caller must be on a thread that may sleep.
      threadSleep(kPageWriteSettleMs);
    }
  }
  return true;
}

bool VLDevice::readUC3UserFlash(Uc3FlashRecord* record) {
  if (!flashRecordAccepted(record, "+readUC3UserFlash from %08X\n") || !suspendStreaming()) {
    return false;
  }
  const bool result =
      transferFlashPages(false, record->mReadBack, Uc3FlashRecord::kPages, "...read failed at %08X len:%08X\n");
  resumeStreaming();
  Core::debugPrint("-readUC3UserFlash\n");
  return result;
}

// Succeeds only if the first read, the write and the read-back all do. The bytes read back are not
// compared with mData here.
bool VLDevice::writeUC3UserFlash(Uc3FlashRecord* record) {
  if (!flashRecordAccepted(record, "+writeUC3UserFlash at %08X\n") || !suspendStreaming()) {
    return false;
  }
  // A failure here does not stop the write, but it does make the final result false.
  bool result = transferFlashPages(false, record->mReadBack, 1, "...read failed at %08X len:%08X\n");
  if (!transferFlashPages(true, record->mData, Uc3FlashRecord::kPages, "...write failed at %08X\n")) {
    result = false;
  }
  // All pages are read back only if both steps so far succeeded; otherwise just the first, which
  // still shows the caller some of the flash's state.
  const ULONG readBack = result ? Uc3FlashRecord::kPages : 1;
  if (!transferFlashPages(false, record->mReadBack, readBack, "...read failed at %08X len:%08X\n")) {
    result = false;
  }
  // Reached on each path after a successful suspend, including failed transfers.
  resumeStreaming();
  Core::debugPrint("-writeUC3UserFlash\n");
  return result;
}
