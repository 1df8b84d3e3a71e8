// VlDriverSM: the device's shared driver block. One run of physical pages holds the shared part (the interface word
// and the input AudioSM ring), mapped read-write into every generic client that asks, and, from the first page
// boundary after it, the private part: this object with its 16 generic file slots, which no view reaches. The
// driver addresses the ring only through geometry kept here (AudioSMView), never through words of the shared part.
//
// The block is reference-counted: term drops the creator's reference and every generic slot in use holds one, so
// the pages stay until the last generic file is closed.
#pragma once

#include <cstdint>

#include "frame/ClientRecords.h"
#include "frame/KeFile.h"
#include "nt/Mdl.h"
#include "nt/NtStatus.h"
#include "platform/Layout.h"
#include "records/DriverSharedPart.h"
#include "vncore/AudioSM.h"
#include "vncore/AudioSMView.h"

class VlDriverSM {
 public:
  static constexpr ULONG kSharedBytes = sizeof(VlDriverSharedPart);
  static constexpr ULONG kPrivateOffset = static_cast<ULONG>((kSharedBytes + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1));
  static constexpr ULONG kFileSlots = 16;
  // The generic slots one process may hold, so that no client locks out the others or the audio child.
  static constexpr ULONG kSlotsPerProcess = 4;

  // At PASSIVE_LEVEL: the block, or null when its pages cannot be had whole or mapped (logged).
  static VlDriverSM* create();
  // At PASSIVE_LEVEL: releases the creator's reference; the block goes with its last generic file. Null logs.
  static void term(VlDriverSM* block);

  // At PASSIVE_LEVEL, under the dispatch lock: the first free slot, cleared and marked in use, for the calling
  // process; null with STATUS_NO_MORE_FILES when all are taken, STATUS_TOO_MANY_OPENED_FILES when the process holds
  // kSlotsPerProcess already.
  KeFile* fileCreate(NTSTATUS* status = nullptr);
  // At PASSIVE_LEVEL: unmaps the slot's view in its process (a close in another process keeps the view until the
  // driver runs in its process again, that process ends or the block goes), marks the slot free and drops its
  // reference. The block may be gone on return. An unknown pointer changes nothing.
  void fileClose(KeFile* file);
  // True only for a slot of this block that is in use.
  bool isValidFile(const KeFile* file) const;

  // Request 1 in the requesting client's thread: maps the shared part into the calling process.
  static NTSTATUS mapToUser(VlDriverSM* block, KeFile* file, VnIOCTL* record);
  // At PASSIVE_LEVEL: unmaps the views left by closes elsewhere that belong to the calling process.
  void unmapLeftViewsOfCurrentProcess();

  // Up to DISPATCH_LEVEL: KeFile::notify on every slot in use.
  void notifyAll(std::uint32_t code, std::uint32_t value);

  VlDriverSharedPart& shared() const { return *mpShared; }
  // The input ring with its private geometry; the engine writes through it.
  AudioSMView& inputRing() { return mInputRing; }
  KeFile& slot(ULONG index) { return mFiles[index]; }
  LONG references() const { return mReferences; }

  VlDriverSM(const VlDriverSM&) = delete;
  VlDriverSM& operator=(const VlDriverSM&) = delete;

 private:
  struct LeftView {
    PMDL mdl;
    PVOID address;
    std::uint32_t processId;
  };

  VlDriverSM(PMDL pages, VlDriverSharedPart* shared);
  ~VlDriverSM();
  void reference();
  void dereference();
  // Frees the block's pages with this object in them.
  void destroy();
  // Views kept after a close in another process; at most one per slot.
  void keepLeftView(KeFile& file);
  // At PASSIVE_LEVEL: unmaps a kept view in its process, attached to it, and frees its MDL; a view whose process
  // has ended went with it.
  void unmapInItsProcess(LeftView& left);

  PMDL mpPages;
  VlDriverSharedPart* mpShared;
  AudioSMView mInputRing;
  volatile LONG mReferences = 1;
  KeFile mFiles[kFileSlots];
  LeftView mLeftViews[kFileSlots] = {};
};
