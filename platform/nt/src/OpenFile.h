// Internal: an open file on a device, and the handle records that keep it open.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "machine/KernelObject.h"
#include "nt/FileObject.h"
#include "nt/KeTypes.h"
#include "nt/NtStatus.h"
#include "nt/ProcessorMode.h"

namespace nt::detail {

// The file object and its two counts: handles (the last one closed sends IRP_MJ_CLEANUP) and references (each
// handle and each request in progress holds one; the last one sends IRP_MJ_CLOSE and ends the file).
class OpenFile {
 public:
  // Sends IRP_MJ_CREATE for name to target on behalf of the calling thread's process. namedDevice and target come
  // with a reference each, which the file keeps (and drops at its end, or here when the create fails). On success
  // *file holds the new file with one reference, the caller's.
  // grantedAccess (mapped file rights) sets ReadAccess and WriteAccess of the file object.
  static NTSTATUS open(PDEVICE_OBJECT namedDevice, PDEVICE_OBJECT target, std::u16string_view name,
                       ACCESS_MASK grantedAccess, OpenFile** file);

  FILE_OBJECT& fileObject() { return mFileObject; }
  PDEVICE_OBJECT target() const { return mTarget; }

  void reference();
  void dereference();
  void addHandle();
  void removeHandle();

 private:
  OpenFile(PDEVICE_OBJECT namedDevice, PDEVICE_OBJECT target, std::u16string_view name);
  ~OpenFile();
  // Sends a request of the file's own (cleanup, close) and waits for it; they do not fail for want of pool.
  void sendFileRequest(UCHAR majorFunction, KPROCESSOR_MODE mode);

  FILE_OBJECT mFileObject{};
  std::u16string mName;
  PDEVICE_OBJECT mTarget;
  std::atomic<LONG> mHandles{0};
  std::atomic<LONG> mReferences{1};
};

// What a handle of a file holds: one handle of the file and one reference.
class FileHandle final : public machine::KernelObject {
 public:
  explicit FileHandle(OpenFile& file);
  ~FileHandle() override;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  OpenFile& file() const { return mFile; }

 private:
  OpenFile& mFile;
};

}  // namespace nt::detail
