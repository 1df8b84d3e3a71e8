// The test host hands a driver its callbacks and records what the driver's audio thread reports through them.
#include "asio/AsioTestHost.h"

#include <gtest/gtest.h>

#include "win32/Handles.h"
#include "win32/Synchronization.h"
#include "win32/Threads.h"

namespace {

// A driver whose start runs three buffer switches on a thread of its own, with time information when the host
// asks for it.
class SwitchingDriver final : public IASIO {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++mReferences; }
  // Only counts, since the driver lives on the test's stack and must not delete itself.
  ULONG Release() override { return --mReferences; }
  ASIOBool init(void*) override { return ASIOTrue; }
  void getDriverName(char* name) override { name[0] = 0; }
  int32_t getDriverVersion() override { return 1; }
  void getErrorMessage(char* text) override { text[0] = 0; }
  ASIOError start() override {
    mThread = CreateThread(nullptr, 0, run, this, 0, nullptr);
    return mThread != nullptr ? ASE_OK : ASE_HWMalfunction;
  }
  // Joins the thread, which ends by itself after its three switches. Needs a successful start
  // before it, and one call for each start.
  ASIOError stop() override {
    WaitForSingleObject(mThread, INFINITE);
    CloseHandle(mThread);
    return ASE_OK;
  }
  ASIOError getChannels(int32_t*, int32_t*) override { return ASE_OK; }
  ASIOError getLatencies(int32_t*, int32_t*) override { return ASE_OK; }
  ASIOError getBufferSize(int32_t*, int32_t*, int32_t*, int32_t*) override { return ASE_OK; }
  ASIOError canSampleRate(ASIOSampleRate) override { return ASE_OK; }
  ASIOError getSampleRate(ASIOSampleRate* rate) override {
    *rate = 48000;
    return ASE_OK;
  }
  // Reports on the calling thread, and only after createBuffers has stored the callbacks.
  ASIOError setSampleRate(ASIOSampleRate rate) override {
    mCallbacks->sampleRateDidChange(rate);
    return ASE_OK;
  }
  ASIOError getClockSources(ASIOClockSource*, int32_t*) override { return ASE_OK; }
  ASIOError setClockSource(int32_t) override { return ASE_OK; }
  ASIOError getSamplePosition(ASIOSamples*, ASIOTimeStamp*) override { return ASE_OK; }
  ASIOError getChannelInfo(ASIOChannelInfo*) override { return ASE_OK; }
  ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t frames, ASIOCallbacks* callbacks) override {
    mCallbacks = callbacks;
    mFrames = frames;
    mChannels = count;
    mInputs = 0;
    for (int32_t i = 0; i < count; ++i) {
      // ASIOTrue is 1, so the sum is the number of inputs.
      mInputs += infos[i].isInput;
    }
    // Asked once here and kept for all switches, so the host's answer has to be set before
    // createBuffers.
    mTimeInfo = callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0;
    return ASE_OK;
  }
  ASIOError disposeBuffers() override { return ASE_OK; }
  ASIOError controlPanel() override { return ASE_NotPresent; }
  ASIOError future(int32_t, void*) override { return ASE_NotPresent; }
  ASIOError outputReady() override { return ASE_OK; }

  // Starts at the one reference that adopt hands to the host.
  ULONG mReferences = 1;
  int32_t mFrames = 0;
  int32_t mChannels = 0;
  int32_t mInputs = 0;

 private:
  static DWORD run(LPVOID parameter) {
    auto* driver = static_cast<SwitchingDriver*>(parameter);
    for (uint64_t i = 0; i < 3; ++i) {
      // Alternates between the two buffer halves: 0, 1, 0.
      const auto index = static_cast<int32_t>(i % 2);
      if (driver->mTimeInfo) {
        // The record lives only for this turn of the loop, so the host has to copy what it wants
        // to keep.
        ASIOTime time{};
        // With 256 frames the positions are 0, 256 and 512.
        time.timeInfo.samplePosition = asioSamples(i * static_cast<uint64_t>(driver->mFrames));
        // Made-up times one million nanoseconds, or one millisecond, apart, so the test can
        // compare exact values.
        time.timeInfo.systemTime = asioSamples(1000000 * i);
        time.timeInfo.sampleRate = 48000;
        time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        driver->mCallbacks->bufferSwitchTimeInfo(&time, index, ASIOTrue);
      } else {
        driver->mCallbacks->bufferSwitch(index, ASIOTrue);
      }
    }
    return 0;
  }

  ASIOCallbacks* mCallbacks = nullptr;
  bool mTimeInfo = false;
  HANDLE mThread = nullptr;
};

TEST(AsioTestHost, RecordsTheSwitchesTheDriversThreadReportsWithTheirTimes) {
  // Declared before the host, so that it is destroyed after it and the host's destructor can still
  // release a driver it holds if an assertion ends the test early.
  SwitchingDriver driver;
  asiohost::AsioTestHost host;
  host.adopt(&driver);
  ASSERT_EQ(host.createBuffers(2, 4, 256), ASE_OK);
  // 2 inputs and 4 outputs reach the driver as one list of 6.
  EXPECT_EQ(driver.mChannels, 6);
  EXPECT_EQ(driver.mInputs, 2);
  EXPECT_EQ(host.messagesAsked(), std::vector<int32_t>{kAsioSupportsTimeInfo});
  ASSERT_EQ(driver.start(), ASE_OK);
  // Waits for the third record before the list is read, as the switches come from another thread.
  ASSERT_TRUE(host.waitForSwitches(3, 5000));
  EXPECT_EQ(driver.stop(), ASE_OK);
  const std::vector<asiohost::AsioTestHost::Switch> switches = host.switches();
  ASSERT_EQ(switches.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(switches[i].withTime);
    EXPECT_EQ(switches[i].index, static_cast<int32_t>(i % 2));
    EXPECT_EQ(switches[i].samplePosition, 256 * i);
    EXPECT_EQ(switches[i].systemTime, 1000000 * i);
    // The three validity bits together: 1 + 2 + 4 = 7.
    EXPECT_EQ(switches[i].flags, 7u);
  }
  EXPECT_EQ(driver.setSampleRate(96000), ASE_OK);
  EXPECT_EQ(host.rateChanges(), std::vector<double>{96000});
  // The host held the only reference, so its release leaves none.
  EXPECT_EQ(host.unload(), 0u);
}

TEST(AsioTestHost, WithoutTimeInfoTheDriverSwitchesPlainly) {
  SwitchingDriver driver;
  asiohost::AsioTestHost host;
  // Comes before createBuffers, where the driver asks; the 0 makes it use the plain bufferSwitch
  // callback.
  host.setAnswers(0, 1);
  host.adopt(&driver);
  ASSERT_EQ(host.createBuffers(1, 1, 64), ASE_OK);
  ASSERT_EQ(driver.start(), ASE_OK);
  ASSERT_TRUE(host.waitForSwitches(3, 5000));
  driver.stop();
  for (const asiohost::AsioTestHost::Switch& entry : host.switches()) {
    EXPECT_FALSE(entry.withTime);
  }
  EXPECT_EQ(host.unload(), 0u);
  // Without a driver the host answers by itself and calls nothing.
  EXPECT_EQ(host.createBuffers(1, 1, 64), ASE_NotPresent);
}

}  // namespace
