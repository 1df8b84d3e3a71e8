// A kernel device for the engine's tests: a re-entrant dispatch lock (a kernel mutex) that records its holder,
// a descriptor read with a scripted status, a record of the stream-broken handling and an I/O count.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "devices/DeviceCapabilities.h"
#include "engine/IsocStreamState.h"
#include "engine/KernelDeviceLink.h"
#include "frame/VendorOrClassRequest.h"
#include "nt/KeEvent.h"
#include "nt/KeMutex.h"
#include "records/DeviceDescriptorRecord.h"
#include "records/DeviceSettings.h"

class FakeKernelDevice : public KernelDeviceLink {
 public:
  FakeKernelDevice();

  void dispatchLock(const char* holder) override;
  void dispatchUnlock() override;
  NTSTATUS readDeviceDescriptor(DeviceDescriptorRecord& destination) override;
  void dispatchHandleStreamBroken() override;
  LONG ioIncrement() override { return ++mIoCount; }
  LONG ioDecrement() override { return --mIoCount; }
  bool isRemovalInProgress() const override { return mRemovalInProgress; }
  bool driverSetupActive() const override { return mDriverSetupActive; }
  DeviceSettings& deviceSettings() override { return mSettings; }
  const DeviceCapabilities& capabilities() const override { return mCapabilities; }
  void persistSettings() override { ++mSaves; }
  void validateSettings() override { mSettings.clamp(); }
  ULONG streamingModeSetting() const override { return mStreamingMode; }
  ULONG setStreamingModeSetting(ULONG mode) override;
  NTSTATUS deviceRequest(UCHAR direction, UCHAR type, UCHAR recipient, UCHAR request, USHORT value, USHORT index,
                         PVOID buffer, ULONG& length, bool pauseStreaming, ULONG retries, bool allowInFailure) override;
  bool setSampleFrequency(UsbEndpoint* pipeA, UsbEndpoint* pipeB, UsbEndpoint* pipeC, ULONG rate) override;
  ULONG getSampleFrequency(UsbEndpoint* pipeA, UsbEndpoint* pipeB, UsbEndpoint* pipeC) override;
  bool setPipeTransferSize(UsbEndpoint* pipe, ULONG size) override;
  void selectAlternateSetting(bool streaming, UsbInterface*, UsbEndpoint*) override {
    ++(streaming ? mAlternateSelections : mIdleSelections);
  }
  bool queueWork(UCHAR command, const char*) override;
  void clearStreamingDone() override { ++mStreamingDoneClears; }
  void restartDevice() override { mActions.push_back("restart"); }
  void resetPortAndReconfigure() override { mActions.push_back("reset"); }
  void deconfigureDevice() override { mActions.push_back("deconfigure"); }
  void holdMidiUrbs() override { mActions.push_back("hold"); }
  void releaseMidiUrbs() override { mActions.push_back("release"); }
  bool hasMainThread() const override { return mHasMainThread; }
  bool postToMainThread(LONG_PTR (*function)(void*), void* argument) override;
  void surpriseRemovalPreparation() override { mActions.push_back("removal"); }
  void prepareDeviceControls() override;
  // A bus frame that stands still; a block is released unsent, its start frame recorded.
  ULONG currentFrame() override { return mCurrentFrame; }
  bool submitIsoc(VLIsocRB& block, IsocRoutine, volatile LONG*) override;
  void registerStreamingDoneWork(ULONG code, const char*) override { mStreamingDoneCode = code; }
  void onStreamingDone() override { ++mStreamingDones; }
  ULONG mCurrentFrame = 100;
  std::vector<ULONG> mSubmittedFrames;
  // When set, a submitted block is counted outstanding and kept in mHeldBlocks until the test completes it.
  bool mHoldSubmitted = false;
  std::vector<VLIsocRB*> mHeldBlocks;
  ULONG mStreamingDoneCode = 0;
  int mStreamingDones = 0;

  // Waits (machine time) until the stream-broken handler has run count times; false after the limit.
  bool waitForHandled(int count);

  NTSTATUS mReadStatus = STATUS_SUCCESS;
  std::atomic<int> mReads{0};
  std::atomic<int> mHandled{0};
  std::atomic<int> mLockDepth{0};
  // The holder text of the outermost take while the handler ran.
  std::string mHolderInHandler;
  std::atomic<LONG> mIoCount{0};
  bool mRemovalInProgress = false;
  bool mDriverSetupActive = false;

  // One control request as sent.
  struct Request {
    UCHAR direction, type, recipient, request;
    USHORT value, index;
    std::vector<UCHAR> data;
    ULONG retries;
    bool allowInFailure;
  };
  DeviceSettings mSettings{};
  DeviceCapabilities mCapabilities{};
  std::vector<Request> mRequests;
  // The values of the vendor requests to the device with that request code and index, in the order sent.
  std::vector<USHORT> vendorWriteValues(UCHAR request, USHORT index) const {
    std::vector<USHORT> values;
    for (const Request& r : mRequests) {
      if (r.type == control::kVendor && r.direction == control::kHostToDevice && r.request == request &&
          r.index == index) {
        values.push_back(r.value);
      }
    }
    return values;
  }
  NTSTATUS mRequestStatus = STATUS_SUCCESS;
  std::vector<ULONG> mFrequencies;  // rates sent, one per setSampleFrequency
  int mFrequencyReads = 0;          // getSampleFrequency calls with a pipe
  std::vector<ULONG> mTransferSizes;
  std::vector<UCHAR> mCommands;  // work commands queued
  std::vector<std::string> mActions;
  // The bytes an IN request answers (at most its length).
  std::vector<UCHAR> mInAnswer;
  // When set, answers every request in place of mRequestStatus and mInAnswer: the status, and the bytes of an IN
  // request (at most its length).
  std::function<NTSTATUS(const Request&, std::vector<UCHAR>& answer)> mAnswer;
  bool mHasMainThread = false;
  bool mPostSucceeds = true;
  int mPosts = 0;
  ULONG mStreamingMode = 2;
  int mSaves = 0;
  int mAlternateSelections = 0;
  int mIdleSelections = 0;
  int mStreamingDoneClears = 0;
  int mControlPreparations = 0;
  // The log as it was at the last preparation of the device controls.
  std::string mLogAtControls;

 private:
  KMUTEX mMutex;
  KEVENT mHandledEvent;
  std::string mHolder;
};
