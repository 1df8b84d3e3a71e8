// A host for driving an ASIO driver in tests: it loads the driver through COM, hands it callbacks that record what
// the driver reports (buffer switches with their time information, rate changes, the messages it asked) and answers
// the driver's questions as configured. The callbacks record carries no context, so one host is active in a process
// at a time: the one that created buffers last.
#pragma once

#include <mutex>
#include <vector>

#include "asio/AsioHost.h"

namespace asiohost {

class AsioTestHost {
 public:
  struct Switch {
    int32_t index;
    bool withTime;
    uint64_t samplePosition;  // from the time record; 0 without it
    uint64_t systemTime;
    double sampleRate;
    uint32_t flags;
  };

  AsioTestHost();
  ~AsioTestHost();
  AsioTestHost(const AsioTestHost&) = delete;
  AsioTestHost& operator=(const AsioTestHost&) = delete;

  // Creates the driver (COM must be initialised on the calling thread); its HRESULT.
  HRESULT load(const InstalledDriver& driver);
  // Takes a driver created elsewhere, with its reference.
  void adopt(IASIO* driver);
  // Releases the driver; its Release answer (0 when none was held).
  ULONG unload();
  IASIO* driver() const { return mpDriver; }

  // createBuffers for inputs input and outputs output channels from 0, frames each, with this host's callbacks.
  ASIOError createBuffers(int32_t inputs, int32_t outputs, int32_t frames);
  const std::vector<ASIOBufferInfo>& buffers() const { return mBuffers; }

  // The answers to kAsioSupportsTimeInfo and kAsioResetRequest (both 1 unless set).
  void setAnswers(int32_t supportsTimeInfo, int32_t resetRequest);

  // Waits (platform wait, so virtual time runs on) until count switches were recorded; false on time-out.
  bool waitForSwitches(size_t count, DWORD timeoutMs);
  std::vector<Switch> switches() const;
  std::vector<double> rateChanges() const;
  std::vector<int32_t> messagesAsked() const;

 private:
  static void onBufferSwitch(int32_t index, ASIOBool directProcess);
  static void onSampleRateDidChange(ASIOSampleRate rate);
  static int32_t onAsioMessage(int32_t selector, int32_t value, void* message, double* opt);
  static ASIOTime* onBufferSwitchTimeInfo(ASIOTime* time, int32_t index, ASIOBool directProcess);
  void record(const Switch& entry);

  static AsioTestHost* sActive;

  IASIO* mpDriver = nullptr;
  ASIOCallbacks mCallbacks;
  std::vector<ASIOBufferInfo> mBuffers;
  int32_t miSupportsTimeInfo = 1;
  int32_t miResetRequest = 1;
  HANDLE mSwitched;
  mutable std::mutex mLock;
  std::vector<Switch> mSwitches;
  std::vector<double> mRates;
  std::vector<int32_t> mMessages;
};

}  // namespace asiohost
