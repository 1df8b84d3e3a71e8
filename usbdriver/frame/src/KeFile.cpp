/*
 * Keeps the state of one client file: its caller, its pending notification, its registered clients
 * and its mapped user view. Notifications gather under mLock until the client takes them, and the
 * same lock is handed to the clients when they register or close.
 */
#include "frame/KeFile.h"

#include "nt/MemoryManager.h"
#include "nt/PsThread.h"
#include "vncore/Trace.h"

namespace {

std::uint32_t currentProcessId() {
  return static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
}

}  // namespace

KeFile::KeFile() {
  KeInitializeSpinLock(&mLock);
}

void KeFile::captureCaller(ClientFileType type, bool administrator, bool readAccess, bool writeAccess) {
  mType = type;
  mProcessId = currentProcessId();
  mbAdministrator = administrator ? 1 : 0;
  mbReadAccess = readAccess ? 1 : 0;
  mbWriteAccess = writeAccess ? 1 : 0;
}

void KeFile::notify(std::uint32_t code, std::uint32_t value) {
  KIRQL irql;
  KeAcquireSpinLock(&mLock, &irql);
  notifyLocked(code, value);
  KeReleaseSpinLock(&mLock, irql);
}

// The caller must hold mLock, as notify does.
void KeFile::notifyLocked(std::uint32_t code, std::uint32_t value) {
  // Codes merge until taken, but only the last value survives: code 1 with value 10, then code 4
  // with value 20, reads as 5 and 20.
  mNotificationCode |= code;
  mNotificationValue = value;
  signalNotificationClient();
}

void KeFile::signalNotificationClient() {
  mNotificationClient.signalLocked();
}

void KeFile::takeNotification(std::uint32_t& code, std::uint32_t& value) {
  KIRQL irql;
  KeAcquireSpinLock(&mLock, &irql);
  code = mNotificationCode;
  value = mNotificationValue;
  // Cleared under the same lock as the read, so a code posted meanwhile is not lost.
  mNotificationCode = 0;
  mNotificationValue = 0;
  KeReleaseSpinLock(&mLock, irql);
}

void KeFile::getNotificationCode(VnIOCTL& record) {
  std::uint32_t code = 0;
  std::uint32_t value = 0;
  takeNotification(code, value);
  record.mResultLow = code;
  record.mResultHigh = value;
  if (code != 0) {
    Core::debugPrint("KeFile::getNotificationCode returned :%d\n", static_cast<int>(code));
  }
}

NTSTATUS KeFile::registerAudioClient(HANDLE thread, HANDLE event) {
  // Only a call with both handles is refused here; with either one null it goes on to
  // registerClient for any file type.
  if (!isStreamFile(mType) && (thread != nullptr && event != nullptr)) {
    Core::debugPrint("KeFile::registerAudioClient refused on a file of type %d\n", static_cast<int>(mType));
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  return mAudioClient.registerClient(thread, event, true, mLock);
}

NTSTATUS KeFile::registerNotificationClient(HANDLE thread, HANDLE event) {
  return mNotificationClient.registerClient(thread, event, false, mLock);
}

void KeFile::signalAudioClient() {
  KIRQL irql;
  KeAcquireSpinLock(&mLock, &irql);
  mAudioClient.signalLocked();
  KeReleaseSpinLock(&mLock, irql);
}

void KeFile::closeClients() {
  mAudioClient.close(mLock);
  mNotificationClient.close(mLock);
}

bool KeFile::unmapUserView() {
  if (mpViewMdl == nullptr) {
    return true;
  }
  if (mpViewAddress != nullptr) {
    // A user mapping can only be undone in the process that holds it. On false the fields stay, so
    // releaseUserView can still hand the view over.
    if (mViewProcessId != currentProcessId()) {
      Core::debugPrint("KeFile::unmapUserView view of process %u left, not unmapped in process %u\n",
                       static_cast<unsigned>(mViewProcessId), static_cast<unsigned>(currentProcessId()));
      return false;
    }
    Core::debugPrint("..need to unmap memory\n");
    MmUnmapLockedPages(mpViewAddress, mpViewMdl);
  }
  IoFreeMdl(mpViewMdl);
  mpViewMdl = nullptr;
  mpViewAddress = nullptr;
  mViewProcessId = 0;
  return true;
}

void KeFile::setUserView(PMDL mdl, PVOID address) {
  mpViewMdl = mdl;
  mpViewAddress = address;
  mViewProcessId = currentProcessId();
}

// Ownership moves to the caller; nothing is unmapped or freed here.
void KeFile::releaseUserView(PMDL& mdl, PVOID& address, std::uint32_t& processId) {
  mdl = mpViewMdl;
  address = mpViewAddress;
  processId = mViewProcessId;
  mpViewMdl = nullptr;
  mpViewAddress = nullptr;
  mViewProcessId = 0;
}

// Drops the view's pointers without unmapping or freeing, so the view must be unmapped or released
// beforehand.
void KeFile::clearLocked(std::uint32_t processId) {
  mInUse = 0;
  mFirmwareUpdate = 0;
  mGeneric = 0;
  mLevelMeterAttaches = 0;
  mpDeviceFile = nullptr;
  mpControlSlot = nullptr;
  mpBlock = nullptr;
  mpViewMdl = nullptr;
  mpViewAddress = nullptr;
  mViewProcessId = 0;
  mNotificationCode = 0;
  mNotificationValue = 0;
  mType = ClientFileType::unknown;
  mProcessId = processId;
  mbAdministrator = 0;
  mbReadAccess = 0;
  mbWriteAccess = 0;
}
