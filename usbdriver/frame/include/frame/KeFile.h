// KeFile: the record behind every open client file (its FsContext). Generic files live in the slots of the device's
// VlDriverSM; the other kinds are pool objects of their own. Its spin lock serialises the notifications (sent at up
// to DISPATCH_LEVEL), the take of the pending notification, the signals of its registrations and their closing.
#pragma once

#include <cstdint>

#include "frame/ClientCallbackInfo.h"
#include "frame/ClientFileType.h"
#include "frame/ClientRecords.h"
#include "kernel/PoolObject.h"
#include "nt/Mdl.h"
#include "nt/SpinLock.h"
#include "platform/WinTypes.h"

class VlDriverSM;

class KeFile : public PoolObject {
 public:
  KeFile();
  KeFile(const KeFile&) = delete;
  KeFile& operator=(const KeFile&) = delete;

  // At PASSIVE_LEVEL, in the creating client's thread: records the kind, the process (PsGetCurrentProcessId), whether
  // its token is an administrator's and the access its open was granted.
  void captureCaller(ClientFileType type, bool administrator, bool readAccess, bool writeAccess);

  // Up to DISPATCH_LEVEL: ORs the code in, replaces the value and sets the notification client's event.
  void notify(std::uint32_t code, std::uint32_t value);
  // The same under the lock, held by the caller.
  void notifyLocked(std::uint32_t code, std::uint32_t value);
  // Up to DISPATCH_LEVEL: copies code and value out and clears both, in one step.
  void takeNotification(std::uint32_t& code, std::uint32_t& value);
  // Request 2: the pending notification into the record's result.
  void getNotificationCode(VnIOCTL& record);

  // At PASSIVE_LEVEL, in the registering client's thread (ClientCallbackInfo::registerClient). The audio client
  // is boosted and is accepted only on stream files: STATUS_INVALID_DEVICE_REQUEST on any other kind.
  NTSTATUS registerAudioClient(HANDLE thread, HANDLE event);
  NTSTATUS registerNotificationClient(HANDLE thread, HANDLE event);
  // Up to DISPATCH_LEVEL, once per buffer period; allocates nothing.
  void signalAudioClient();
  // Empties both registrations.
  void closeClients();

  // At PASSIVE_LEVEL: removes the file's user view when the calling process owns it. In another process (a close
  // from a duplicated handle, a system thread) nothing is unmapped there: false, and the view stays recorded.
  bool unmapUserView();
  bool hasUserView() const { return mpViewMdl != nullptr; }
  PVOID userViewAddress() const { return mpViewAddress; }
  std::uint32_t userViewProcessId() const { return mViewProcessId; }
  // Records a new view made in the calling process.
  void setUserView(PMDL mdl, PVOID address);
  // Hands the view over (to be unmapped later in its process) and forgets it.
  void releaseUserView(PMDL& mdl, PVOID& address, std::uint32_t& processId);

  ClientFileType type() const { return mType; }
  std::uint32_t processId() const { return mProcessId; }
  bool isAdministrator() const { return mbAdministrator != 0; }
  bool hasReadAccess() const { return mbReadAccess != 0; }
  bool hasWriteAccess() const { return mbWriteAccess != 0; }

  // Slot state of the block's records (VlDriverSM); changed under the lock only.
  KSPIN_LOCK& lock() { return mLock; }
  // Under lock: every field but the lock and the registrations back to its initial state, for processId.
  void clearLocked(std::uint32_t processId);

  UCHAR mInUse = 0;
  ULONG mFirmwareUpdate = 0;
  UCHAR mGeneric = 0;
  LONG mLevelMeterAttaches = 0;
  PVOID mpDeviceFile = nullptr;   // the stream file of an "\IO_ASIO" or "\IO_SINGLE_INSTANCE" open
  PVOID mpControlSlot = nullptr;  // the control slot of a "\CONTROL" open
  VlDriverSM* mpBlock = nullptr;  // the block whose slot this is (generic files)

 private:
  // Sets the notification client's event when one is registered; the caller holds the lock.
  void signalNotificationClient();

  PMDL mpViewMdl = nullptr;
  PVOID mpViewAddress = nullptr;
  std::uint32_t mViewProcessId = 0;
  ClientCallbackInfo mNotificationClient;
  std::uint32_t mNotificationCode = 0;
  std::uint32_t mNotificationValue = 0;
  ClientCallbackInfo mAudioClient;
  ClientFileType mType = ClientFileType::unknown;
  std::uint32_t mProcessId = 0;
  UCHAR mbAdministrator = 0;
  UCHAR mbReadAccess = 0;
  UCHAR mbWriteAccess = 0;
  KSPIN_LOCK mLock;
};
