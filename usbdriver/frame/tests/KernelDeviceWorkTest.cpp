// Streaming control on the simulated bus: the mode each family's configuration starts, the work commands that
// stop, restart, replug and recover the stream, and the count of broken streams.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FamilyStackFixture.h"
#include "UsbStackFixture.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "frame/KeDispatchLock.h"
#include "frame/KernelDeviceWorkCommands.h"
#include "frame/DriverIdentity.h"
#include "frame/RegistryAccess.h"
#include "frame/ServiceRegistry.h"
#include "hardware/IsoStreams.h"
#include "nt/DeviceInstances.h"
#include "nt/KeWait.h"
#include "usb/UsbDevice.h"
#include "usb/UsbFault.h"

namespace frametest {
namespace {

using hardware::FamilyKey;

constexpr UCHAR kVendorOutToDevice = 0x40;
constexpr UCHAR kClassOutToEndpoint = 0x22;
constexpr UCHAR kSetCur = 0x01;

class KernelDeviceWorkTest : public FamilyStackTest {
 protected:
  // The device's isochronous endpoints send and take audio in the format the driver chose, so that the input
  // keeps its frame pattern.
  void startStreaming() {
    mStreams = hardware::IsoStreams::attach(family());
    locked([this](VLKernelDevice&, VLDevice& device) {
      const std::pair<hardware::EndpointUse, const PcmFormat*> directions[] = {
          {hardware::EndpointUse::audioIn, &device.inputFormat()}, {hardware::EndpointUse::audioOut, &device.outputFormat()}};
      for (const auto& [use, format] : directions) {
        if (family().role(use) != nullptr && format->mWireChannels != 0) {
          mStreams->setFormat(family().role(use)->address, {format->mWireChannels, format->mBytesPerSample});
        }
      }
      device.startStreaming();
    });
  }
  bool streaming() { return kernelDevice().device()->isStreamingStarted() != 0; }
  void queue(UCHAR command) { ASSERT_TRUE(kernelDevice().workThread().queueCmd(command, "KernelDeviceWorkTest")); }

  std::shared_ptr<hardware::IsoStreams> mStreams;
};

struct FamilyModeCase {
  FamilyKey key;
  VLDevice::StreamingMode mode;
  const char* log;
};

// The pipes each family's configuration binds choose its mode; the start sends the rate to the device.
TEST_F(KernelDeviceWorkTest, EachFamilyStartsTheModeOfItsPipes) {
  using Mode = VLDevice::StreamingMode;
  const FamilyModeCase cases[] = {
      {FamilyKey::classCompliant, Mode::isocInIsocOut, "Streaming: isoc in, isoc out\n"},
      {FamilyKey::spanholt1, Mode::isocInIsocOut, "Streaming: isoc in, isoc out\n"},
      {FamilyKey::spanholt2, Mode::interruptAudio, "Streaming: interrupt audio\n"},
      {FamilyKey::zelm20, Mode::isocInIsocOut, "Streaming: isoc in, isoc out\n"},
      {FamilyKey::bulkPlatform, Mode::bulkAudio, "Streaming: bulk audio\n"},
      {FamilyKey::interruptStreaming, Mode::isocOutBulkIn, "Streaming: isoc out, bulk in\n"},
  };
  for (const FamilyModeCase& c : cases) {
    SCOPED_TRACE(hardware::familyIdentity(c.key).device);
    startFamily(c.key);
    startStreaming();
    EXPECT_TRUE(streaming());
    EXPECT_TRUE(logged(c.log));
    EXPECT_EQ(kernelDevice().device()->streamingModeInForce(), c.mode);
    stopFamily();
  }
}

TEST_F(KernelDeviceWorkTest, TheClassDeviceGetsItsRateOnceAtTheFirstStart) {
  startFamily(FamilyKey::classCompliant);
  startStreaming();
  EXPECT_EQ(requestCount(kClassOutToEndpoint, kSetCur), 2u) << "input and output endpoint";
  locked([](VLKernelDevice&, VLDevice& device) {
    device.stopStreaming(1, "KernelDeviceWorkTest");
    device.startStreaming();
  });
  EXPECT_EQ(requestCount(kClassOutToEndpoint, kSetCur), 2u);
}

TEST_F(KernelDeviceWorkTest, StopAfterAHardwareErrorEndsTheStream) {
  startFamily(FamilyKey::classCompliant);
  startStreaming();
  queue(kWorkStopStreamAfterHwError);
  ASSERT_TRUE(waitForLog("called from WORK_STOP_STREAM_AFTER_HW_ERROR"));
  EXPECT_TRUE(logged("WORK_STOP_STREAM_AFTER_HW_ERROR\n"));
  EXPECT_FALSE(streaming());
}

TEST_F(KernelDeviceWorkTest, RestartStopsAndStartsAPresentDevice) {
  startFamily(FamilyKey::zelm20);
  startStreaming();
  queue(kWorkRestartStream);
  ASSERT_TRUE(waitForLog("DO_WORK_RESTART_STREAM done\n"));
  EXPECT_TRUE(logged("DO_WORK_RESTART_STREAM init\n"));
  EXPECT_TRUE(logged("VLDevice::stopStream called from DO_WORK_RESTART_STREAM\n"));
  EXPECT_TRUE(streaming());
  EXPECT_FALSE(logged("before IoCallDriver cycle port")) << "the device answered";
}

// Once a firmware update was prepared, the commands queued run nothing: the stream is not stopped.
TEST_F(KernelDeviceWorkTest, CommandsAfterAFirmwareUpdatePreparationDoNothing) {
  startFamily(FamilyKey::classCompliant);
  startStreaming();
  locked([](VLKernelDevice&, VLDevice& device) { device.enterFirmwareUpdateMode(); });
  queue(kWorkStopStreamAfterHwError);
  queue(kWorkRestartStream);
  EXPECT_FALSE(waitForLog("WORK_STOP_STREAM_AFTER_HW_ERROR\n", 1, 500));
  EXPECT_FALSE(logged("DO_WORK_RESTART_STREAM init"));
  EXPECT_TRUE(streaming());
}

// After a recorded hardware failure the restart runs nothing; a later command still runs.
TEST_F(KernelDeviceWorkTest, RestartDoesNothingAfterAHardwareFailure) {
  startFamily(FamilyKey::zelm20);
  startStreaming();
  locked([](VLKernelDevice&, VLDevice& device) { device.onHardwareDeviceFailure(STATUS_UNSUCCESSFUL); });
  queue(kWorkRestartStream);
  queue(kWorkStopStreamAfterHwError);
  ASSERT_TRUE(waitForLog("WORK_STOP_STREAM_AFTER_HW_ERROR\n"));
  EXPECT_FALSE(logged("DO_WORK_RESTART_STREAM init"));
}

// The replug request goes with 3 retries even after a hardware failure; 'r' for all but four TOLVA models.
TEST_F(KernelDeviceWorkTest, ReplugSendsTheLowerResetRequestEvenAfterAFailure) {
  startFamily(FamilyKey::interruptStreaming);
  startStreaming();
  locked([](VLKernelDevice&, VLDevice& device) { device.onHardwareDeviceFailure(STATUS_UNSUCCESSFUL); });
  queue(kWorkCallReplug);
  ASSERT_TRUE(waitForLog("RESET REQUEST TO DEVICE\n"));
  EXPECT_TRUE(waitForLog("called from WORK_CALL_REPLUG"));
  locked([](VLKernelDevice&, VLDevice&) {});
  EXPECT_EQ(requestCount(kVendorOutToDevice, 'r'), 1u);
  EXPECT_EQ(requestCount(kVendorOutToDevice, 'R'), 0u);
  EXPECT_FALSE(streaming());
}

class TolvaReplugTest : public UsbStackTest {};

TEST_F(TolvaReplugTest, FourTolvaModelsTakeTheUpperResetRequest) {
  const DeviceEntry& entry = entryOf(DeviceLabels::TQ481);
  startDevice(entry.idVendor(), entry.idProduct);
  ASSERT_TRUE(kernelDevice().workThread().queueCmd(kWorkCallReplug, "TolvaReplugTest"));
  for (int round = 0; round < 1000 && requestsOf(kVendorOutToDevice, 'R').empty(); ++round) {
    LARGE_INTEGER interval = testkit::relativeMs(10);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
  KeDispatchLock lock(&kernelDevice(), "TolvaReplugTest");
  EXPECT_EQ(requestsOf(kVendorOutToDevice, 'R').size(), 1u);
  EXPECT_TRUE(requestsOf(kVendorOutToDevice, 'r').empty());
}

// Stream starts that keep failing: the settings are read again from the registry and saved, and the device is
// configured afresh and streams.
TEST_F(KernelDeviceWorkTest, RecoveryReloadsTheSettingsAndConfiguresTheDeviceAgain) {
  startFamily(FamilyKey::classCompliant);
  PCWSTR unitKey = nullptr;
  locked([&](VLKernelDevice& kernel, VLDevice&) {
    unitKey = kernel.settings().unitKey().get();
    registrySetLong(unitKey, u"Frequency", 48000);
    // A value in memory that the registry does not hold.
    kernel.settings().mSettings.mChannels.mSampleRate = 96000;
    kernel.settings().mSettings.mPerformance.mUsbLen = 1;
    registrySetLong(unitKey, u"ROUTING_IN_3", 7);
  });
  queue(kWorkInitRecovery);
  ASSERT_TRUE(waitForLog("WORK_INIT_RECOVERY done\n"));
  EXPECT_TRUE(logged("...init recovery\n"));
  locked([&](VLKernelDevice& kernel, VLDevice& device) {
    EXPECT_EQ(kernel.settings().mSettings.mChannels.mSampleRate, 48000u);
    EXPECT_EQ(registryGetLong(unitKey, u"Frequency", 0), 48000u);
    EXPECT_EQ(device.isStreamingStarted(), 1);
    // The route tables were read with the settings and written back with them.
    EXPECT_EQ(registryGetLong(unitKey, u"ROUTING_IN_3", 0xFFFFFFFF), 7u);
    EXPECT_EQ(registryGetLong(unitKey, u"ROUTING_OUT_5", 0xFFFFFFFF), 5u);
  });
  EXPECT_EQ(requestCount(0x00, 9), 2u) << "deconfigured, then configured";
}

// A new rate on a class device outside the rate-only list restarts the device: it is configured again at the
// rate stored and saved, and a new configuration number resets the port instead.
TEST_F(KernelDeviceWorkTest, AFormatChangeRestartsOrReconfiguresTheDevice) {
  startFamily(FamilyKey::classCompliant);
  startStreaming();
  locked([](VLKernelDevice&, VLDevice& device) {
    ChannelSettings requested{48000, 2, 2, 0, 24, 24};
    device.setChannels(requested);
  });
  EXPECT_TRUE(logged("------------ CALLING RESTART DEVICE\n"));
  EXPECT_EQ(requestCount(0x00, 9), 2u) << "deconfigured, then configured";
  locked([](VLKernelDevice& kernel, VLDevice& device) {
    EXPECT_EQ(kernel.settings().mSettings.mChannels.mSampleRate, 48000u);
    EXPECT_EQ(registryGetLong(kernel.settings().unitKey().get(), u"Frequency", 0), 48000u);
    EXPECT_EQ(device.isSuspended(), 0) << "the format set-up of the new configuration resumed the stream";
    EXPECT_EQ(device.isStreamingStarted(), 1);
  });
  clearLog();
  locked([](VLKernelDevice&, VLDevice& device) {
    ChannelSettings requested{48000, 2, 2, 1, 24, 24};
    device.setChannels(requested);
  });
  EXPECT_FALSE(logged("CALLING RESTART DEVICE"));
  EXPECT_TRUE(logged("VLDevice::stopStream called from VLDevice::setChannels\n"));
  EXPECT_GE(requestCount(0x00, 9), 4u) << "the port reset deconfigured and configured the device again";
  locked([](VLKernelDevice&, VLDevice& device) {
    EXPECT_EQ(device.isSuspended(), 0) << "the format set-up of the new configuration resumed the stream";
    EXPECT_EQ(device.isStreamingStarted(), 1);
  });
}

// A selection the device refuses: its result is kept in the service key, and the settings and both channel
// routes go back to their defaults (identity).
TEST_F(KernelDeviceWorkTest, AFailedSelectionResetsTheRoutesToIdentity) {
  startFamily(FamilyKey::classCompliant);
  mController.port(0).device()->faults().onControl({0x00, 9, std::nullopt, std::nullopt},
                                                   usb::Fault::stall().always());
  locked([](VLKernelDevice& kernel, VLDevice& device) {
    device.inputRoute().mMap[0] = 1;
    device.outputRoute().mMap[1] = 0;
    EXPECT_FALSE(NT_SUCCESS(kernel.configureDevice(false)));
    EXPECT_EQ(device.inputRoute().mMap[0], 0u);
    EXPECT_EQ(device.outputRoute().mMap[1], 1u);
  });
  EXPECT_TRUE(logged("Select configuration failed - ntStatus:")) << log();
  EXPECT_NE(registryGetLong(serviceKeyPath(), u"LAST_CONFIG_RESULT", 0), 0u);
  mController.port(0).device()->faults().clear();
}

// A stop while streaming: the stream is stopped by the stop itself, under the dispatch lock, before the device is
// deconfigured; a start brings the device back.
TEST_F(KernelDeviceWorkTest, AStopEndsTheStreamItselfAndAStartBringsTheDeviceBack) {
  startFamily(FamilyKey::classCompliant);
  startStreaming();
  clearLog();
  ASSERT_EQ(sendPnp(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_TRUE(logged("VLDevice::stopStream called from IRP_MN_STOP_DEVICE")) << log();
  EXPECT_FALSE(logged("called from VLKernelDevice::markStopped")) << "nothing left running for the deconfiguration";
  EXPECT_FALSE(kernelDevice().isStarted());
  EXPECT_FALSE(streaming());
  ASSERT_EQ(sendPnp(IRP_MN_START_DEVICE), STATUS_SUCCESS);
  EXPECT_TRUE(kernelDevice().isStarted());
}

// A new streaming mode is saved, the main thread asks the device to enumerate again, and the device that then
// starts streams in the new mode.
TEST_F(KernelDeviceWorkTest, AStreamingModeChangeReachesTheDeviceThatEnumeratesAgain) {
  startFamily(FamilyKey::zelm20);
  locked([](VLKernelDevice&, VLDevice& device) { EXPECT_EQ(device.setStreamingMode(1), 1u); });
  ASSERT_TRUE(waitForLog("deviceRequest for long wait returned:"));
  EXPECT_EQ(requestCount(kVendorOutToDevice, 0x72), 1u);
  stopFamily();
  startFamily(FamilyKey::zelm20);
  EXPECT_EQ(kernelDevice().device()->getStreamingMode(), 1u);
}

// Eleven breaks of a present Trellis-compatible device: the eleventh queues the replug instead of reconfiguring.
// A replug the device refuses: it is started again in the mode it runs, with its interface there for clients.
TEST_F(KernelDeviceWorkTest, AFailedReplugLeavesTheDeviceUsableInItsMode) {
  startFamily(FamilyKey::zelm20);
  const ULONG before = kernelDevice().device()->getStreamingMode();
  mController.port(0).device()->faults().onControl({kVendorOutToDevice, 0x72, std::nullopt, std::nullopt},
                                                   usb::Fault::stall().always());
  // The other mode than the one in force, whatever an earlier device of the machine left stored.
  const ULONG other = before == 1 ? 2 : 1;
  locked([other](VLKernelDevice&, VLDevice& device) { EXPECT_EQ(device.setStreamingMode(other), 1u); });
  ASSERT_TRUE(waitForLog("startDevice returned 00000000")) << log();
  EXPECT_TRUE(logged("deviceRequest for long wait returned:"));
  EXPECT_EQ(kernelDevice().device()->getStreamingMode(), before);
  EXPECT_TRUE(kernelDevice().isStarted());
  EXPECT_EQ(nt::enabledDeviceInterfaces(kTarvikInterfaceClass).size(), 1u);
  mController.port(0).device()->faults().clear();
}

TEST_F(KernelDeviceWorkTest, TheEleventhBreakOfATrellisDeviceQueuesTheReplug) {
  startFamily(FamilyKey::zelm20);
  for (int i = 0; i < 10; ++i) {
    kernelDevice().dispatchHandleStreamBroken();
  }
  EXPECT_EQ(machine::LogSink::instance().count("configureDevice returned"), 10u);
  EXPECT_EQ(kernelDevice().device()->streamBreakCount(), 10);
  clearLog();
  kernelDevice().dispatchHandleStreamBroken();
  EXPECT_FALSE(logged("configureDevice returned"));
  EXPECT_TRUE(logged("KernelThread::queueCmd cmd:4 from:dispatchHandleStreamBroken"));
  EXPECT_EQ(kernelDevice().device()->streamBreakCount(), 0);
  EXPECT_TRUE(waitForLog("RESET REQUEST TO DEVICE\n"));
}

TEST_F(KernelDeviceWorkTest, ABreakWhileSurpriseRemovedOnlyLogs) {
  startFamily(FamilyKey::zelm20);
  startStreaming();
  ASSERT_EQ(sendPnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  clearLog();
  kernelDevice().dispatchHandleStreamBroken();
  EXPECT_TRUE(logged("VLKernelDevice::handleStreamBroken\n"));
  EXPECT_EQ(kernelDevice().device()->streamBreakCount(), 0);
}

// A second streaming-done code before the first was served replaces it, with its two lines; the stream's end
// then reports the new one.
TEST_F(KernelDeviceWorkTest, ASecondStreamingDoneCodeReplacesTheFirst) {
  startFamily(FamilyKey::classCompliant);
  clearLog();
  KernelDeviceLink& link = *kernelDevice().device()->kernelDevice();
  link.registerStreamingDoneWork(7, "first");
  EXPECT_FALSE(logged("registerStreamingDoneWork")) << log();
  link.registerStreamingDoneWork(3, "second");
  const std::string text = log();
  const std::size_t first =
      text.find("ERROR: VLKernelDevice::registerStreamingDoneWork already contains mStreamingDoneCode:7 from :s\n");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("....new is mStreamingDoneCode:3 from :s\n"),
            first + std::strlen("ERROR: VLKernelDevice::registerStreamingDoneWork already contains "
                                "mStreamingDoneCode:7 from :s\n"))
      << "the two lines, nothing between";
  EXPECT_EQ(machine::LogSink::instance().count("registerStreamingDoneWork"), 1u);
  link.onStreamingDone();
  EXPECT_TRUE(logged("VLKernelDevice::onStreamingDone mStreamingDoneCode:3 from :second\n"));
  EXPECT_FALSE(logged("KernelThread::queueCmd")) << "only code 7 restarts the stream";
}

}  // namespace
}  // namespace frametest

